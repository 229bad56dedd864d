#pragma once

// A fixed-size array of integer words that starts all zero without writing
// them: the storage comes from `calloc`, which hands large blocks over as
// fresh pages the system zero-fills when they are first touched. A
// `std::vector` of the same size writes every word once more, which for a
// surface of hundreds of megabytes is most of the cost of making it.

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace zor {

template <class T>
class ZeroedArray {
  static_assert(std::is_integral_v<T>, "all-zero bytes must be the value zero");

 public:
  ZeroedArray() = default;
  // Throws std::bad_alloc when the memory cannot be had.
  explicit ZeroedArray(std::size_t count) {
    if (count == 0) return;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    words_.reset(static_cast<T*>(std::calloc(count, sizeof(T))));
    if (!words_) throw std::bad_alloc();
    size_ = count;
  }
  ZeroedArray(ZeroedArray&& other) noexcept : words_(std::move(other.words_)), size_(other.size_) { other.size_ = 0; }
  ZeroedArray& operator=(ZeroedArray&& other) noexcept {
    words_ = std::move(other.words_);
    size_ = other.size_;
    other.size_ = 0;
    return *this;
  }

  T* data() { return words_.get(); }
  const T* data() const { return words_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return words_[i]; }
  const T& operator[](std::size_t i) const { return words_[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

 private:
  struct Free {
    void operator()(T* words) const noexcept { std::free(words); }
  };
  std::unique_ptr<T[], Free> words_;
  std::size_t size_ = 0;
};

}  // namespace zor
