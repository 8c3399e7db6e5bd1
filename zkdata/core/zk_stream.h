// The input side of the codecs: a bounded reader over the caller's bytes. It never reads past
// its end, so every length a decoder takes from the input is checked against what is left.
// Encoders write to a std::string.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zk::encoding {

class byte_reader {
 public:
  byte_reader(const uint8_t* data, size_t size) noexcept : begin_(data), cur_(data), end_(data + size) {}

  size_t remaining() const noexcept { return static_cast<size_t>(end_ - cur_); }
  size_t position() const noexcept { return static_cast<size_t>(cur_ - begin_); }
  const uint8_t* current() const noexcept { return cur_; }
  bool at_end() const noexcept { return cur_ == end_; }

  // Next byte, or -1 at the end.
  int get() noexcept { return cur_ < end_ ? *cur_++ : -1; }
  int peek() const noexcept { return cur_ < end_ ? *cur_ : -1; }
  void unget() noexcept {
    if (cur_ > begin_) --cur_;
  }
  void skip(size_t n) noexcept { cur_ += n <= remaining() ? n : remaining(); }

  // A reader over the next n bytes (n <= remaining()); this reader moves past them.
  byte_reader take(size_t n) noexcept {
    byte_reader sub(cur_, n);
    cur_ += n;
    return sub;
  }

 private:
  const uint8_t* begin_;
  const uint8_t* cur_;
  const uint8_t* end_;
};

}  // namespace zk::encoding
