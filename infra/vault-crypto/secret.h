#pragma once

// Buffers for secret bytes and texts. Their allocator overwrites every block
// with zeros (OPENSSL_cleanse) before it gives the block back, so neither
// dropping a buffer nor growing it leaves a copy of its bytes behind. Both
// are built on std::vector, which keeps its bytes in the allocated block
// only (no small-buffer copy inside the object); a move takes the block.
//
// A test hook sees every released block after it was wiped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zor::infra::vault_crypto {

// Overwrites `bytes` with zeros in a way the compiler keeps.
void secure_wipe(void* bytes, std::size_t size);

// The hook called with each released secret block, after it was wiped and
// before it is freed. Null for none (the default). Set it while no other
// thread allocates secret buffers.
using WipeHook = void (*)(const std::uint8_t* block, std::size_t size, void* context);
void set_wipe_hook(WipeHook hook, void* context);

namespace detail {
void release_secret_block(void* block, std::size_t size);
}

template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* block, std::size_t n) noexcept { detail::release_secret_block(block, n * sizeof(T)); }

  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline SecretBytes secret_bytes(std::span<const std::uint8_t> bytes) { return SecretBytes(bytes.begin(), bytes.end()); }

// Text (UTF-8 or not) held like `SecretBytes`.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : bytes_(text.begin(), text.end()) {}

  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
  }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void reserve(std::size_t n) { bytes_.reserve(n); }
  void push_back(char c) { bytes_.push_back(c); }
  void append(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  // Wipes the bytes; the block stays for reuse.
  void clear() {
    secure_wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }

 private:
  std::vector<char, WipingAllocator<char>> bytes_;
};

// Compares in time that depends on the sizes only.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace zor::infra::vault_crypto
