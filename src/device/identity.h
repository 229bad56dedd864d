#pragma once

// What this computer presents to the service: the Ed25519 device key (its
// seed kept in the person's credential store as 64 lowercase hexadecimal
// digits, service `app_identifier()`, user "device-key"), a machine
// identifier derived from the Windows machine GUID (printed by reg.exe),
// the computer's name, and the service's base address.
//
// `device_key` is single-flight: while one caller loads or makes the key,
// concurrent callers wait for its result instead of reading the store or
// making seeds of their own; a failure wakes them to try themselves. The
// machine identifier is computed once per process, absent or not.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "infra/device-core/signer.h"
#include "infra/vault-crypto/secret.h"
#include "platform/credentials.h"
#include "platform/platform.h"

namespace zor::app::device {

// Our reverse-domain identifier: the credential entry's service name.
inline constexpr char kAppIdentifier[] = "dev.zor.desktop";
std::string app_identifier();

inline constexpr char kDeviceKeyUser[] = "device-key";
// The fixed 16 bytes hashed before the machine GUID.
inline constexpr std::string_view kMachinePrefix = "zor machine id:\n";
static_assert(kMachinePrefix.size() == 16);

// The device key: its seed and RFC 8032 public key.
struct DeviceKey {
  infra::vault_crypto::SecretBytes seed;  // 32 bytes
  std::array<std::uint8_t, 32> public_key{};
};

// The credential entry's target name: user, ".", service.
std::u16string device_key_target(std::string_view service);

// The key cell: empty until a load or creation succeeds, then that key for
// the cell's life.
class DeviceKeyCell {
 public:
  // Loads the stored seed (blanks around it ignored, hexadecimal of either
  // case, exactly 32 bytes) or makes and stores a new one. Errors:
  // "keychain: " and the store's text when the entry cannot be opened (an
  // empty service, a target name too long) or the new seed cannot be
  // written; "no randomness: " and the generator's text.
  std::expected<DeviceKey, std::string> get(platform::Platform& platform, platform::Credentials& store,
                                           std::string_view service);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool loading_ = false;
  std::optional<DeviceKey> key_;
};

// The default desktop's credential store.
platform::Credentials& default_credentials();

// The process's key, on the default platform under `app_identifier()`.
std::expected<DeviceKey, std::string> device_key();

// The identifier from reg.exe's answer: the first line holding
// "MachineGuid" (a carriage return ending it dropped), its last
// blank-separated piece, SHA-256 of the prefix and it in lowercase
// hexadecimal; absent without such a line.
std::optional<std::string> machine_identifier_from(std::string_view reg_output);

// Runs "<system folder>\reg.exe query HKLM\SOFTWARE\Microsoft\Cryptography
// /v MachineGuid" and reads its answer; absent when it cannot start.
std::optional<std::string> compute_machine_identifier(platform::Platform& platform);

// The identifier cell: filled by the first call, never recomputed.
class MachineIdentifierCell {
 public:
  std::optional<std::string> get(platform::Platform& platform);

 private:
  std::once_flag once_;
  std::optional<std::string> value_;
};

// The process's machine identifier on the default platform.
std::optional<std::string> machine_identifier();

// HOSTNAME when set, valid and not empty; else "My computer".
std::string computer_name(platform::Platform& platform);
std::string computer_name();

// The device key as a signer (Ed25519 over OpenSSL's raw private key).
std::shared_ptr<infra::device_core::DeviceSigner> make_device_signer(const DeviceKey& key);

}  // namespace zor::app::device
