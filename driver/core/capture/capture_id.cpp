#include "driver/core/capture/capture_id.h"

#include <cstring>

namespace zor::driver::core::capture {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::size_t CaptureIdHash::operator()(const CaptureId& id) const noexcept {
  // Every id of one registry shares the registry part; the sequence carries
  // the difference, the registry part keeps other registries' ids apart.
  std::uint64_t head = 0;
  std::memcpy(&head, id.registry_id.data(), sizeof head);
  std::uint64_t mixed = id.sequence * 0x9E3779B97F4A7C15ULL ^ head;
  mixed ^= mixed >> 29;
  return static_cast<std::size_t>(mixed);
}

std::string capture_id_display(const CaptureId& id) {
  std::string text(kCaptureIdPrefix);
  text.reserve(kCaptureIdLength);
  for (std::uint8_t byte : id.registry_id) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0F]);
  }
  text.push_back('_');
  for (int shift = 60; shift >= 0; shift -= 4) {
    text.push_back(kHex[(id.sequence >> shift) & 0x0F]);
  }
  return text;
}

std::optional<CaptureId> parse_capture_id(std::string_view text) {
  if (!text.starts_with(kCaptureIdPrefix)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(kCaptureIdPrefix.size());
  // The first separator after the prefix must stand right after the 32
  // digits, with exactly 16 characters behind it.
  std::size_t separator = rest.find('_');
  if (separator != 32 || rest.size() != 32 + 1 + 16) {
    return std::nullopt;
  }
  CaptureId id;
  for (std::size_t i = 0; i < id.registry_id.size(); ++i) {
    int high = hex_value(rest[2 * i]);
    int low = hex_value(rest[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    id.registry_id[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  for (char c : rest.substr(33)) {
    int digit = hex_value(c);
    if (digit < 0) {
      return std::nullopt;
    }
    id.sequence = id.sequence << 4 | static_cast<std::uint64_t>(digit);
  }
  return id;
}

}  // namespace zor::driver::core::capture
