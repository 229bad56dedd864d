#pragma once

// What crosses the hub's wire: the websocket addresses made from the
// connect answer's host, the handshake's one added header, the hub's `Ask`
// and the computer's hello, share and refused messages (compact JSON, keys
// in a fixed order).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "infra/device-core/address.h"

namespace zor::infra::device_core {

// "https://" → "wss://", then "http://" → "ws://", everywhere in `base`;
// `path` appended unchanged (a trailing "/" of the base is kept).
std::string hub_ws_url(std::string_view base, std::string_view path);

struct HubWsRequest {
  NetAddress address;  // ws:// or wss://
  std::string authorization;  // "VornCap " + grant
};

// The handshake request for `url` with the grant: "bad grant" when the
// header value would hold a control byte (below 0x20 other than tab, or
// 0x7F); an address that is not ws:// or wss:// with a host fails with its
// own text.
std::expected<HubWsRequest, std::string> hub_ws_request(std::string_view url, std::string_view grant);

struct Ask {
  std::string t;
  std::uint64_t s = 0;
  std::uint16_t port = 0;
  std::optional<std::string> addr;
  friend bool operator==(const Ask&, const Ask&) = default;
};

// One text frame as an `Ask`: a JSON object with `t` (string), `s`
// (unsigned 64-bit), `port` (0 to 65535) and optionally `addr` (string or
// null); other keys ignored whatever they hold. None for anything else: not
// an object, a missing or mistyped member, a key given twice.
std::optional<Ask> parse_ask(std::string_view text);

// {"t":"hello","name":…,"platform":…,"version":…[,"sharesInternet":…]}
std::string hello_message(std::string_view name, std::string_view platform, std::string_view version,
                          std::optional<bool> shares_internet);
// {"t":"share","on":…}
std::string share_message(bool on);
// {"t":"refused","s":…,"why":…}
std::string refused_message(std::uint64_t s, std::string_view why);

}  // namespace zor::infra::device_core
