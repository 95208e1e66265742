#pragma once

#include <cstdint>
#include <utility>

// A value or the Win32 error code of the call that failed. Code 0 stands for a
// failure that came without a system code ("invalid argument").
struct SystemError {
  std::uint32_t code = 0;
};

template <class T>
class [[nodiscard]] Result {
public:
  Result(T value) : value_(std::move(value)) {}             // NOLINT(google-explicit-constructor)
  Result(SystemError error) : error_(error), ok_(false) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const T& value() const& { return value_; }
  [[nodiscard]] T&& value() && { return std::move(value_); }
  [[nodiscard]] std::uint32_t error() const { return error_.code; }

private:
  T value_{};
  SystemError error_{};
  bool ok_ = true;
};
