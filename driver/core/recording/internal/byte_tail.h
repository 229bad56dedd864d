#pragma once

// The last bytes of a stream whose whole length is not known in advance (a
// child's output): a ring of at most `limit` bytes and whether anything
// before them was dropped. Memory stays bounded however much is written.

#include <cstddef>
#include <string>
#include <string_view>

namespace zor::driver::core::recording {

class ByteTail {
 public:
  explicit ByteTail(std::size_t limit) : limit_(limit) { ring_.reserve(limit); }

  void append(std::string_view bytes) {
    if (limit_ == 0) {
      dropped_ = dropped_ || !bytes.empty();
      return;
    }
    if (bytes.size() >= limit_) {
      dropped_ = dropped_ || bytes.size() > limit_ || !ring_.empty();
      ring_.assign(bytes.substr(bytes.size() - limit_));
      start_ = 0;
      return;
    }
    for (char c : bytes) {
      if (ring_.size() < limit_) {
        ring_.push_back(c);
      } else {
        ring_[start_] = c;
        start_ = (start_ + 1) % limit_;
        dropped_ = true;
      }
    }
  }

  // The kept bytes, oldest first.
  std::string bytes() const { return ring_.substr(start_) + ring_.substr(0, start_); }
  bool dropped() const { return dropped_; }

 private:
  std::size_t limit_;
  std::string ring_;
  std::size_t start_ = 0;
  bool dropped_ = false;
};

}  // namespace zor::driver::core::recording
