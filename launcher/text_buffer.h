#pragma once

#include <array>
#include <cstddef>
#include <string>

// A short text on the stack, a long one on the heap: the line that reports
// running out of memory is short and must not need the heap.
template <class Unit>
class TextBuffer {
public:
  explicit TextBuffer(std::size_t size) : size_(size) {
    if (size > stack_.size()) {
      heap_.resize(size);
    }
  }
  Unit* data() { return size_ > stack_.size() ? heap_.data() : stack_.data(); }
  [[nodiscard]] std::size_t size() const { return size_; }

private:
  std::array<Unit, 1024> stack_;
  std::basic_string<Unit> heap_;
  std::size_t size_;
};
