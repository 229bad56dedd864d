#pragma once

// Watches the secret blocks released while it lives: how many, how many
// bytes, and whether any held a non-zero byte when it was handed back.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "infra/vault-crypto/secret.h"

namespace zor::infra::vault_crypto::testing {

class WipeWatch {
 public:
  WipeWatch() { set_wipe_hook(&WipeWatch::seen, this); }
  ~WipeWatch() { set_wipe_hook(nullptr, nullptr); }
  WipeWatch(const WipeWatch&) = delete;
  WipeWatch& operator=(const WipeWatch&) = delete;

  std::size_t blocks() const {
    std::lock_guard lock(mutex_);
    return sizes_.size();
  }
  std::size_t dirty() const {
    std::lock_guard lock(mutex_);
    return dirty_;
  }
  // Whether a block of exactly `size` bytes was released.
  bool released_size(std::size_t size) const {
    std::lock_guard lock(mutex_);
    for (const std::size_t s : sizes_) {
      if (s == size) return true;
    }
    return false;
  }

 private:
  static void seen(const std::uint8_t* block, std::size_t size, void* context) {
    auto* self = static_cast<WipeWatch*>(context);
    bool zero = true;
    for (std::size_t i = 0; i < size; ++i) zero = zero && block[i] == 0;
    std::lock_guard lock(self->mutex_);
    self->sizes_.push_back(size);
    if (!zero) ++self->dirty_;
  }

  mutable std::mutex mutex_;
  std::vector<std::size_t> sizes_;
  std::size_t dirty_ = 0;
};

}  // namespace zor::infra::vault_crypto::testing
