// The C++ runtime's ways of failing, routed to the failure line.
//
// The launcher is built without exceptions, yet the standard library still
// reports an allocation that cannot succeed or a length past a container's limit
// by throwing; uncaught, that would end the launcher through abort() with exit
// code 3 and a message of the runtime's own, which a caller cannot tell from the
// application's exit code. Every such failure ends here instead: the failure line
// with the system's text for running out of memory, and exit code 1. Replacing
// the library's entry points also keeps its exception, terminate and demangler
// machinery out of the executable.
//
// Linked into launcher.exe (and the test program that forces these failures),
// never into programs built with exceptions.

#include <windows.h>

#include <bits/functexcept.h>

#include <cstdlib>
#include <new>

#include "failure_win.h"
#include "fatal.h"

namespace {

[[noreturn]] void out_of_memory() { fatal(system_error_text(ERROR_NOT_ENOUGH_MEMORY).view()); }

void* allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void* allocate_or_fail(std::size_t size) {
  void* const memory = allocate(size);
  if (memory == nullptr) {
    out_of_memory();
  }
  return memory;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
  return _aligned_malloc(size == 0 ? 1 : size, static_cast<std::size_t>(alignment));
}

void* allocate_aligned_or_fail(std::size_t size, std::align_val_t alignment) {
  void* const memory = allocate_aligned(size, alignment);
  if (memory == nullptr) {
    out_of_memory();
  }
  return memory;
}

}  // namespace

// The throwing forms end the launcher; the nothrow forms answer null, as their
// callers expect (std::stable_sort then sorts without a buffer).
void* operator new(std::size_t size) { return allocate_or_fail(size); }
void* operator new[](std::size_t size) { return allocate_or_fail(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*nothrow*/) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t& /*nothrow*/) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned_or_fail(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned_or_fail(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t& /*nothrow*/) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& /*nothrow*/) noexcept {
  return allocate_aligned(size, alignment);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t& /*nothrow*/) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t& /*nothrow*/) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t /*alignment*/) noexcept { _aligned_free(memory); }
void operator delete[](void* memory, std::align_val_t /*alignment*/) noexcept { _aligned_free(memory); }
void operator delete(void* memory, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  _aligned_free(memory);
}
void operator delete[](void* memory, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  _aligned_free(memory);
}
void operator delete(void* memory, std::align_val_t /*alignment*/, const std::nothrow_t& /*nothrow*/) noexcept {
  _aligned_free(memory);
}
void operator delete[](void* memory, std::align_val_t /*alignment*/, const std::nothrow_t& /*nothrow*/) noexcept {
  _aligned_free(memory);
}

// The library's failure entry points, which its headers call where they would
// throw. Each is a length, an allocation or a precondition that the launcher's
// own code never breaks with valid input, so all of them read as running out of
// memory.
namespace std {
void __throw_bad_exception() { out_of_memory(); }
void __throw_bad_alloc() { out_of_memory(); }
void __throw_bad_array_new_length() { out_of_memory(); }
void __throw_bad_cast() { out_of_memory(); }
void __throw_bad_typeid() { out_of_memory(); }
void __throw_logic_error(const char* /*what*/) { out_of_memory(); }
void __throw_domain_error(const char* /*what*/) { out_of_memory(); }
void __throw_invalid_argument(const char* /*what*/) { out_of_memory(); }
void __throw_length_error(const char* /*what*/) { out_of_memory(); }
void __throw_out_of_range(const char* /*what*/) { out_of_memory(); }
void __throw_out_of_range_fmt(const char* /*format*/, ...) { out_of_memory(); }
void __throw_runtime_error(const char* /*what*/) { out_of_memory(); }
void __throw_range_error(const char* /*what*/) { out_of_memory(); }
void __throw_overflow_error(const char* /*what*/) { out_of_memory(); }
void __throw_underflow_error(const char* /*what*/) { out_of_memory(); }
void __throw_ios_failure(const char* /*what*/) { out_of_memory(); }
void __throw_ios_failure(const char* /*what*/, int /*code*/) { out_of_memory(); }
void __throw_system_error(int /*code*/) { out_of_memory(); }
void __throw_future_error(int /*code*/) { out_of_memory(); }
void __throw_bad_function_call() { out_of_memory(); }
}  // namespace std
