#include "src/device/identity.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

#include "common/sha256.h"
#include "common/utf8.h"
#include "infra/vault-crypto/os_random.h"
#include "platform/sim/credentials.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::app::device {

namespace vc = infra::vault_crypto;

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string store_text(platform::Platform& platform, std::uint32_t code) {
  if (auto message = platform::system_message_text(platform.errors(), code)) return *message;
  return platform::hex_code(code);
}

bool is_blank(char32_t c) {
  // Unicode White_Space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 seed bytes the stored text holds, when it holds them.
std::optional<vc::SecretBytes> seed_from(const std::vector<std::uint8_t>& blob) {
  std::u32string text;
  std::size_t i = 0;
  // The text as code points (UTF-8; anything else is no seed).
  const std::string_view bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
  while (i < bytes.size()) {
    const Utf8Step step = decode_utf8_step(bytes, i);
    if (!step.valid) return std::nullopt;
    text.push_back(step.code_point);
    i += step.length;
  }
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  if (end - begin != 64) return std::nullopt;
  vc::SecretBytes seed(32);
  for (std::size_t k = 0; k < 32; ++k) {
    const char32_t high = text[begin + 2 * k];
    const char32_t low = text[begin + 2 * k + 1];
    if (high > 0x7F || low > 0x7F) return std::nullopt;
    const int h = hex_value(static_cast<char>(high));
    const int l = hex_value(static_cast<char>(low));
    if (h < 0 || l < 0) return std::nullopt;
    seed[k] = static_cast<std::uint8_t>(h << 4 | l);
  }
  vc::secure_wipe(text.data(), text.size() * sizeof(char32_t));
  return seed;
}

std::optional<DeviceKey> key_from_seed(vc::SecretBytes seed) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (key == nullptr) return std::nullopt;
  DeviceKey made;
  std::size_t size = made.public_key.size();
  const bool ok = EVP_PKEY_get_raw_public_key(key, made.public_key.data(), &size) == 1 && size == 32;
  EVP_PKEY_free(key);
  if (!ok) return std::nullopt;
  made.seed = std::move(seed);
  return made;
}

std::expected<DeviceKey, std::string> load_or_make(platform::Platform& platform, platform::Credentials& store,
                                                   std::string_view service) {
  const std::u16string target = device_key_target(service);
  // Opening the entry: a service and a target name the store takes.
  if (service.empty() || target.size() > platform::kMaxGenericTargetName) {
    return std::unexpected("keychain: " + store_text(platform, platform::os_error::invalid_parameter));
  }
  if (auto stored = store.read(target)) {
    auto seed = seed_from(stored->blob);
    vc::secure_wipe(stored->blob.data(), stored->blob.size());
    if (seed) {
      if (auto key = key_from_seed(std::move(*seed))) return std::move(*key);
    }
  }
  auto seed = vc::os_random_bytes(platform.random(), 32);
  if (!seed) return std::unexpected(std::move(seed.error()));
  platform::GenericCredential entry;
  entry.target_name = target;
  entry.user_name = platform::utf8_to_utf16(kDeviceKeyUser);
  entry.blob.reserve(64);
  for (const std::uint8_t b : *seed) {
    entry.blob.push_back(static_cast<std::uint8_t>(kHex[b >> 4]));
    entry.blob.push_back(static_cast<std::uint8_t>(kHex[b & 15]));
  }
  auto written = store.write(entry);
  vc::secure_wipe(entry.blob.data(), entry.blob.size());
  if (!written) return std::unexpected("keychain: " + store_text(platform, written.error().code));
  auto key = key_from_seed(std::move(*seed));
  if (!key) return std::unexpected(std::string("keychain: the stored key does not load"));
  return std::move(*key);
}

class Ed25519Signer final : public infra::device_core::DeviceSigner {
 public:
  explicit Ed25519Signer(const DeviceKey& key)
      : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size())),
        public_key_(key.public_key) {}
  ~Ed25519Signer() override { EVP_PKEY_free(key_); }

  std::vector<std::uint8_t> public_key() const override { return {public_key_.begin(), public_key_.end()}; }
  std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const override {
    std::array<std::uint8_t, 64> signature{};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t size = signature.size();
    if (context != nullptr && key_ != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1) {
      EVP_DigestSign(context, signature.data(), &size, message.data(), message.size());
    }
    EVP_MD_CTX_free(context);
    return signature;
  }

 private:
  EVP_PKEY* key_;
  std::array<std::uint8_t, 32> public_key_;
};

}  // namespace

std::string app_identifier() { return kAppIdentifier; }

std::u16string device_key_target(std::string_view service) {
  return platform::utf8_to_utf16(std::string(kDeviceKeyUser) + "." + std::string(service));
}

std::expected<DeviceKey, std::string> DeviceKeyCell::get(platform::Platform& platform, platform::Credentials& store,
                                                         std::string_view service) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !loading_; });
  if (key_) return DeviceKey{vc::SecretBytes(key_->seed), key_->public_key};
  loading_ = true;
  lock.unlock();
  auto made = load_or_make(platform, store, service);
  lock.lock();
  loading_ = false;
  if (made) key_ = DeviceKey{vc::SecretBytes(made->seed), made->public_key};
  lock.unlock();
  changed_.notify_all();
  return made;
}

platform::Credentials& default_credentials() {
  auto* desktop = dynamic_cast<platform::sim::SimDesktop*>(&platform::default_platform());
  if (desktop == nullptr) return platform::unavailable_credentials();
  return desktop->credentials();
}

std::expected<DeviceKey, std::string> device_key() {
  static DeviceKeyCell cell;
  return cell.get(platform::default_platform(), default_credentials(), app_identifier());
}

std::optional<std::string> machine_identifier_from(std::string_view reg_output) {
  const std::string text = platform::utf16_to_utf8(platform::utf8_to_utf16(reg_output));
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("MachineGuid") != std::string_view::npos) {
      std::size_t last_end = line.size();
      while (last_end > 0 && is_blank(static_cast<unsigned char>(line[last_end - 1]))) --last_end;
      std::size_t last_begin = last_end;
      while (last_begin > 0 && !is_blank(static_cast<unsigned char>(line[last_begin - 1]))) --last_begin;
      const std::string guid(line.substr(last_begin, last_end - last_begin));
      const std::string hashed = std::string(kMachinePrefix) + guid;
      return sha256_hex(hashed);
    }
    if (end == text.size()) break;
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> compute_machine_identifier(platform::Platform& platform) {
  const auto folder = platform.system().system_directory(260);
  if (folder.text.empty()) return std::nullopt;
  const std::u16string reg = folder.text + u"\\reg.exe";
  const std::vector<std::u16string> arguments = {u"query", u"HKLM\\SOFTWARE\\Microsoft\\Cryptography", u"/v",
                                                 u"MachineGuid"};
  auto run = platform.processes().run_program(reg, arguments, std::chrono::seconds(30), 64 * 1024);
  if (!run) return std::nullopt;
  return machine_identifier_from(run->standard_output);
}

std::optional<std::string> MachineIdentifierCell::get(platform::Platform& platform) {
  std::call_once(once_, [&] { value_ = compute_machine_identifier(platform); });
  return value_;
}

std::optional<std::string> machine_identifier() {
  static MachineIdentifierCell cell;
  return cell.get(platform::default_platform());
}

std::string computer_name(platform::Platform& platform) {
  auto value = platform.system().environment_variable(u"HOSTNAME");
  if (!value || value->empty()) return "My computer";
  // Valid Unicode: no unpaired surrogate.
  for (std::size_t i = 0; i < value->size(); ++i) {
    const char16_t u = (*value)[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= value->size() || (*value)[i + 1] < 0xDC00 || (*value)[i + 1] > 0xDFFF) return "My computer";
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return "My computer";
    }
  }
  return platform::utf16_to_utf8(*value);
}

std::string computer_name() { return computer_name(platform::default_platform()); }

std::shared_ptr<infra::device_core::DeviceSigner> make_device_signer(const DeviceKey& key) {
  return std::make_shared<Ed25519Signer>(key);
}

}  // namespace zor::app::device
