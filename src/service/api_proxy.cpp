#include "src/service/api_proxy.h"

#include <algorithm>

#include "common/asio_frame_warning.h"
#include "common/utf8.h"
#include "infra/device-core/http_client.h"
#include "src/service/client.h"

namespace zor::app::service {

namespace core = infra::device_core;

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Visible ASCII, space and tab: what a header value may hold to be shown
// or kept.
bool is_plain_header_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "a value";
  }
}

std::string wrong(std::string_view member, const Json& found, std::string_view wanted) {
  return "`" + std::string(member) + "`: invalid type: " + kind_of(found) + ", expected " + std::string(wanted);
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

std::expected<std::string, std::string> read_text(const Json& value, std::string_view member) {
  if (!value.is_string()) return std::unexpected(wrong(member, value, "a string"));
  return value.get<std::string>();
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_headers(const Json& value) {
  if (!value.is_object()) return std::unexpected(wrong("headers", value, "a map of texts"));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, item] : value.items()) {
    if (!item.is_string()) return std::unexpected(wrong("headers", item, "a string"));
    out.emplace_back(name, item.get<std::string>());
  }
  return out;
}

std::expected<std::optional<std::string>, std::string> read_body(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return std::unexpected(wrong("body", value, "a string or null"));
  return std::optional<std::string>(value.get<std::string>());
}

// One path segment is "." or ".." once %2e and %2E read as ".".
bool is_dot_segment(std::string_view segment) {
  std::string plain;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
        (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
      plain.push_back('.');
      i += 2;
    } else {
      plain.push_back(segment[i]);
    }
    if (plain.size() > 2) return false;
  }
  return plain == "." || plain == "..";
}

}  // namespace

std::expected<Call, std::string> read_call(const Json& value, const std::vector<std::string>& repeated) {
  Call call;
  if (value.is_array()) {
    if (value.size() != 4) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 4 elements");
    }
    if (contains(repeated, "/2")) return std::unexpected(std::string("`headers`: a member is given twice"));
    auto method = read_text(value[0], "method");
    if (!method) return std::unexpected(method.error());
    auto path = read_text(value[1], "path");
    if (!path) return std::unexpected(path.error());
    auto headers = read_headers(value[2]);
    if (!headers) return std::unexpected(headers.error());
    auto body = read_body(value[3]);
    if (!body) return std::unexpected(body.error());
    return Call{std::move(*method), std::move(*path), std::move(*headers), std::move(*body)};
  }
  if (!value.is_object()) return std::unexpected("invalid type: " + kind_of(value) + ", expected a map");
  if (contains(repeated, "")) return std::unexpected(std::string("a member of the call is given twice"));
  if (contains(repeated, "/headers")) return std::unexpected(std::string("`headers`: a member is given twice"));
  const Json* method = find_member(value, "method");
  if (method == nullptr) return std::unexpected(std::string("missing field `method`"));
  auto method_text = read_text(*method, "method");
  if (!method_text) return std::unexpected(method_text.error());
  const Json* path = find_member(value, "path");
  if (path == nullptr) return std::unexpected(std::string("missing field `path`"));
  auto path_text = read_text(*path, "path");
  if (!path_text) return std::unexpected(path_text.error());
  call.method = std::move(*method_text);
  call.path = std::move(*path_text);
  if (const Json* headers = find_member(value, "headers")) {
    auto read = read_headers(*headers);
    if (!read) return std::unexpected(read.error());
    call.headers = std::move(*read);
  }
  if (const Json* body = find_member(value, "body")) {
    auto read = read_body(*body);
    if (!read) return std::unexpected(read.error());
    call.body = std::move(*read);
  }
  return call;
}

Json call_reply_json(const CallReply& reply) {
  Json out = Json::object();
  out["status"] = reply.status;
  out["headers"] = reply.headers;
  out["body"] = reply.body;
  return out;
}

bool is_own_api_path(std::string_view path) {
  if (path.size() < 5 || path.substr(0, 5) != "/api/") return false;
  const std::string_view before_query = path.substr(0, path.find('?'));
  std::size_t start = 1;
  while (start <= before_query.size()) {
    const std::size_t end = std::min(before_query.find('/', start), before_query.size());
    if (is_dot_segment(before_query.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

Json visible_reply_headers(const std::vector<std::pair<std::string, std::string>>& fields) {
  Json out = Json::object();
  for (const auto& [name, value] : fields) {
    if (ascii_iequal(name, "set-auth-token") || ascii_iequal(name, "set-cookie")) continue;
    if (!is_plain_header_text(value)) continue;
    out[lower_ascii(name)] = value;
  }
  return out;
}

SignInCapture capture_sign_in(std::optional<std::string> header_token, std::string body) {
  SignInCapture out{std::move(header_token), std::move(body)};
  auto parsed = parse_json(out.body);
  if (!parsed || !parsed->is_object()) return out;
  const auto found = parsed->find("token");
  if (found == parsed->end() || !found->is_string()) return out;
  std::string body_token = found->get<std::string>();
  *found = nullptr;
  out.body = compact(*parsed);
  if (!out.token) out.token = std::move(body_token);
  return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      out.push_back(char(b));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // The lead and as many continuation bytes as fit: a whole sequence is
    // copied, a broken one becomes one U+FFFD for the part read.
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < bytes.size()) {
      const unsigned char c = at(j);
      if (c < low || c > high) break;
      low = 0x80;
      high = 0xBF;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i = j;
  }
  return out;
}

ZOR_QUIET_ASIO_FRAME_DELETE_BEGIN
boost::asio::awaitable<std::expected<CallReply, std::string>> proxy_api_call(const ApiProxyContext& context,
                                                                             Call call) {
  // 1, 2. The path before the method; nothing is sent for either.
  if (!is_own_api_path(call.path)) co_return std::unexpected(std::string(kNotOwnApi));
  if (call.method.empty() || !core::is_http_token(call.method)) co_return std::unexpected(std::string(kBadMethod));

  // 4 to 6. The request, the token copied now.
  core::HttpRequest request;
  request.method = call.method;
  request.url = app_base_url() + call.path;
  request.headers.push_back({"origin", app_base_url(), false});
  request.headers.push_back({"x-vorn-device-id", context.accounts ? context.accounts->install_id() : std::string(), false});
  request.headers.push_back({"x-vorn-device-name", context.device_name, false});
  for (auto& [name, value] : call.headers) {
    if (ascii_iequal(name, "origin") || ascii_iequal(name, "cookie") || ascii_iequal(name, "authorization")) continue;
    // The body's framing and the host are the client's: a page's own would
    // contradict them.
    if (ascii_iequal(name, "content-length") || ascii_iequal(name, "transfer-encoding") || ascii_iequal(name, "host")) {
      continue;
    }
    request.headers.push_back({std::move(name), std::move(value), false});
  }
  if (auto token = context.session ? session_active_token(*context.session) : std::nullopt) {
    request.headers.push_back({"authorization", "Bearer " + *token, true});
  }
  if (call.body) {
    request.body = std::move(*call.body);
    request.framing = core::BodyFraming::length;
  } else {
    request.framing = core::BodyFraming::none;
  }

  // 7 to 10. The answer, read whole.
  auto opened = co_await context.road.http().open(std::move(request));
  if (!opened) co_return std::unexpected(kNetworkPrefix + opened.error());
  const core::HttpHead& head = opened->head();
  CallReply reply;
  reply.status = head.status;
  std::vector<std::pair<std::string, std::string>> fields;
  fields.reserve(head.fields.size());
  std::optional<std::string> header_token;
  bool token_seen = false;
  for (const core::HttpField& field : head.fields) {
    fields.emplace_back(field.name, field.value);
    if (!token_seen && ascii_iequal(field.name, "set-auth-token")) {
      token_seen = true;
      if (is_plain_header_text(field.value)) header_token = field.value;
    }
  }
  reply.headers = visible_reply_headers(fields);
  auto bytes = co_await opened->read_all(kApiBodyLimit);
  if (!bytes) co_return std::unexpected(kNetworkPrefix + bytes.error());
  reply.body = decode_utf8_lossy(*bytes);

  // 11. A sign-in hands its token over; the page never sees it.
  constexpr std::string_view kSignIn = "/api/auth/sign-in/";
  if (std::string_view(call.path).starts_with(kSignIn) && reply.status >= 200 && reply.status <= 299) {
    SignInCapture captured = capture_sign_in(std::move(header_token), std::move(reply.body));
    reply.body = std::move(captured.body);
    // An empty token names no account.
    if (captured.token && !captured.token->empty() && context.session) {
      session_add_and_save(*context.session, std::move(*captured.token));
      if (context.accounts) session_changed_broadcast(*context.session, *context.accounts);
    }
  }

  // 12. The sign-out route, whatever the status.
  if (call.path == "/api/auth/sign-out" && context.session) {
    session_remove_active(*context.session);
    if (context.accounts) session_changed_broadcast(*context.session, *context.accounts);
  }
  co_return reply;
}
ZOR_QUIET_ASIO_FRAME_DELETE_END

}  // namespace zor::app::service
