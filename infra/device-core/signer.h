#pragma once

// The device key as the device link uses it: its RFC 8032 public key and
// pure Ed25519 signatures. Shared by every request of a supervisor.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zor::infra::device_core {

class DeviceSigner {
 public:
  virtual ~DeviceSigner() = default;
  // The 32-byte public key.
  virtual std::vector<std::uint8_t> public_key() const = 0;
  // The 64-byte signature of `message`.
  virtual std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const = 0;
};

}  // namespace zor::infra::device_core
