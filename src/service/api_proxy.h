#pragma once

// The pages' one road to the service's HTTP API: the page describes a
// request below "/api/", the backend sends it with this device's identity
// and the active account's token, and answers the status, the headers
// (never a cookie or a token) and the body as text. A sign-in answered with
// a token keeps it in the accounts (the page sees "token" null); the
// sign-out route drops the active account.
//
// The token is copied while the request is built: a call already sent
// keeps it whatever the accounts do meanwhile. No lock is held across the
// network.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json.h"
#include "src/service/road.h"
#include "src/session/session.h"

namespace zor::app::service {

inline constexpr char kNotOwnApi[] = "Only Vorn's own API";
inline constexpr char kBadMethod[] = "bad method";
inline constexpr char kNetworkPrefix[] = "network: ";
// The most of an answer's body that is read (the whole request stays
// within the shared client's 90 s).
inline constexpr std::size_t kApiBodyLimit = std::size_t{64} << 20;

// The command's `call`.
struct Call {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // none: no body at all
};

// Reads `call` from an object (`method`, `path`, optional `headers` and
// `body`; other members ignored) or an array of exactly those four in that
// order. `repeated` holds the JSON pointers, below `call`, of the objects
// that named a member twice ("" for `call` itself). The error is the reason
// the shell's argument error carries.
std::expected<Call, std::string> read_call(const Json& value, const std::vector<std::string>& repeated = {});

struct CallReply {
  unsigned status = 0;
  Json headers = Json::object();  // lower-case name -> text
  std::string body;
};
// {"status","headers","body"}, in that order.
Json call_reply_json(const CallReply& reply);

// Whether `path` may be sent: it begins with "/api/" and, before its "?",
// has no "." or ".." segment (also written with %2e or %2E).
bool is_own_api_path(std::string_view path);

// The answer's headers as the page may see them: in the order received,
// "set-auth-token" and "set-cookie" left out, a value with a byte outside
// 0x20-0x7E other than tab skipped, names in lower case, the last valid
// value of a name kept.
Json visible_reply_headers(const std::vector<std::pair<std::string, std::string>>& fields);

// A sign-in answer (status 2xx): the token to keep (the header's when
// given, else the body's "token" when it is a string) and the body, with a
// string "token" set to null and written again compactly, members in
// their order. A body that is not JSON stays as it is.
struct SignInCapture {
  std::optional<std::string> token;
  std::string body;
};
SignInCapture capture_sign_in(std::optional<std::string> header_token, std::string body);

// UTF-8 with each invalid sequence (its maximal part) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

struct ApiProxyContext {
  Session* session = nullptr;
  AccountsHost* accounts = nullptr;  // install id and the "session" announcement
  ServiceRoad road;
  std::string device_name;  // `computer_name`
};

// The `api` command's body: the reply, or "Only Vorn's own API", "bad
// method" or "network: " and the client's words (nothing sent before the
// first two; no account changes after a failure).
boost::asio::awaitable<std::expected<CallReply, std::string>> proxy_api_call(const ApiProxyContext& context,
                                                                             Call call);

}  // namespace zor::app::service
