#include "common/uuid.h"

#include <openssl/rand.h>

#include <random>

namespace zor {

Uuid random_uuid_v4() {
  Uuid id{};
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
    std::random_device device;
    for (auto& byte : id) {
      byte = static_cast<std::uint8_t>(device());
    }
  }
  return uuid_v4_from(id);
}

Uuid uuid_v4_from(Uuid id) {
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

std::array<char, 36> uuid_chars(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 36> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out[at++] = '-';
    }
    out[at++] = kHex[uuid[i] >> 4];
    out[at++] = kHex[uuid[i] & 0x0F];
  }
  return out;
}

std::string uuid_text(const Uuid& uuid) {
  const std::array<char, 36> chars = uuid_chars(uuid);
  return std::string(chars.data(), chars.size());
}

std::string random_uuid_v4_text() { return uuid_text(random_uuid_v4()); }

}  // namespace zor
