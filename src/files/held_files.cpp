#include "src/files/held_files.h"

#include <chrono>
#include <cstdio>
#include <limits>

#include "common/asio_frame_warning.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "src/service/client.h"

namespace zor::app::files {

namespace dc = ::zor::infra::device_core;

namespace {

constexpr std::string_view kNoAddress = "Not a file's address";
constexpr std::string_view kNoPass = "No pass to the files here";
constexpr std::string_view kPassFailed = "The pass to your files couldn't be fetched";
constexpr std::string_view kNotOurs = "Not Vorn's files";

constexpr std::chrono::seconds kPassLimit{20};
// The pass is a small record; a larger answer is no pass.
constexpr std::size_t kPassBodyLimit = std::size_t{1} << 20;

constexpr std::string_view kForwarded[] = {"range", "if-none-match", "if-modified-since", "if-range"};
constexpr std::string_view kAnswered[] = {"content-type",  "content-length", "content-range", "accept-ranges",
                                          "cache-control", "etag",           "last-modified", "content-disposition"};

bool ascii_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint64_t whole_seconds(const Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

const char* kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a text";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value";
  }
}

std::string wrong_type(std::string_view where, const Json& value, std::string_view expected) {
  return std::string(where) + " is " + kind_of(value) + " where " + std::string(expected) + " belongs";
}

std::expected<std::string, std::string> text_member(const Json& object, std::string_view name, std::string_view where) {
  const Json* value = find_member(object, name);
  if (value == nullptr) return std::unexpected("missing field `" + std::string(name) + "` in " + std::string(where));
  if (!value->is_string()) {
    return std::unexpected(wrong_type("`" + std::string(name) + "` of " + std::string(where), *value, "a text"));
  }
  return value->get<std::string>();
}

bool repeated_at(const std::vector<std::string>& repeated, std::string_view pointer) {
  for (const std::string& p : repeated) {
    if (p == pointer) return true;
  }
  return false;
}

// R's path part holds a "." or ".." segment, also spelt with %2e, between
// separators written as "/", "\\", %2f or %5c: the storage would resolve it
// out of the pass's folder (a backslash reaches it as it is written).
bool has_dot_segment(std::string_view path) {
  std::string segment;
  const auto dot_segment = [&] { return segment == "." || segment == ".."; };
  for (std::size_t k = 0; k < path.size(); ++k) {
    char c = path[k];
    if (c == '%' && k + 2 < path.size()) {
      const char high = path[k + 1];
      const char low = static_cast<char>(path[k + 2] | 0x20);
      if ((high == '2' && (low == 'e' || low == 'f')) || (high == '5' && low == 'c')) {
        c = low == 'e' ? '.' : '/';
        k += 2;
      }
    }
    if (c == '/' || c == '\\') {
      if (dot_segment()) return true;
      segment.clear();
    } else {
      segment += c;
    }
  }
  return dot_segment();
}

void standard_error_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

enum class Fetched { pass, none, failed };

struct PassOutcome {
  Fetched kind = Fetched::failed;
  Pass pass;
  std::string failure;  // for the log
};

ZOR_QUIET_ASIO_FRAME_DELETE_BEGIN
boost::asio::awaitable<PassOutcome> fetch_pass(const dc::HttpClient& client, const std::string& token) {
  PassOutcome outcome;
  const std::string base = service::app_base_url();
  dc::HttpRequest request;
  request.url = base + "/api/trpc/vorn.files.pass";
  request.headers.push_back({"origin", base, false});
  request.headers.push_back({"authorization", "Bearer " + token, true});
  request.limit = kPassLimit;
  auto opened = co_await client.open(std::move(request));
  if (!opened) {
    outcome.failure = "network: " + opened.error();
    co_return outcome;
  }
  const unsigned status = opened->head().status;
  if (status < 200 || status > 299) {
    outcome.failure = "the pass wasn't given (" + std::to_string(status) + " " +
                      std::string(dc::reason_phrase(status)) + ")";
    co_return outcome;
  }
  auto body = co_await opened->read_all(kPassBodyLimit);
  if (!body) {
    outcome.failure = "the pass: " + body.error();
    co_return outcome;
  }
  RepeatedMembers repeated;
  JsonTextOptions options;
  options.max_bytes = kPassBodyLimit;
  options.repeated_members = &repeated;
  auto read = read_json_text(*body, options);
  if (!read) {
    // The reader's own words may quote the text; only where it stopped.
    outcome.failure = "the pass: the answer isn't JSON (line " + std::to_string(read.error().line) + " column " +
                      std::to_string(read.error().column) + ")";
    co_return outcome;
  }
  const Json* value = &*read;
  for (const char* step : {"result", "data", "json"}) {
    value = value->is_object() ? find_member(*value, step) : nullptr;
    if (value == nullptr) break;
  }
  if (value == nullptr || value->is_null()) {
    outcome.kind = Fetched::none;
    co_return outcome;
  }
  if (repeated.incomplete) {
    outcome.failure = "the pass: too many repeated members to read";
    co_return outcome;
  }
  std::vector<std::string> inside;
  constexpr std::string_view kAt = "/result/data/json";
  for (const std::string& p : repeated.pointers) {
    if (p == kAt) inside.emplace_back();
    else if (p.starts_with(std::string(kAt) + "/")) inside.push_back(p.substr(kAt.size()));
  }
  auto pass = read_pass(*value, inside);
  if (!pass) {
    outcome.failure = "the pass: " + pass.error();
    co_return outcome;
  }
  outcome.kind = Fetched::pass;
  outcome.pass = std::move(*pass);
  co_return outcome;
}
ZOR_QUIET_ASIO_FRAME_DELETE_END

}  // namespace

HeldAnswer plain_answer(std::uint16_t status, std::string_view text) {
  return HeldAnswer{status, {{"content-type", "text/plain; charset=utf-8"}}, std::string(text)};
}

std::optional<std::string> decode_file_address(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    if (i + 2 >= path.size()) return std::nullopt;
    const int hi = hex_digit(path[i + 1]);
    const int lo = hex_digit(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!is_valid_utf8(decoded)) return std::nullopt;
  // A control character, a blank or DEL cannot stand in a request line: no
  // storage link holds one raw, and one would split the storage request.
  for (const char c : decoded) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return std::nullopt;
  }
  return decoded;
}

std::expected<Pass, std::string> read_pass(const Json& value, const std::vector<std::string>& repeated) {
  if (!value.is_object()) return std::unexpected(std::string(kind_of(value)) + " where the pass belongs");
  if (repeated_at(repeated, "")) return std::unexpected(std::string("a member of the pass is given twice"));
  Pass pass;
  auto base = text_member(value, "base", "the pass");  // "missing field `base` in the pass"
  if (!base) return std::unexpected(base.error());
  pass.base = std::move(*base);
  const Json* expires = find_member(value, "expires");
  if (expires == nullptr) return std::unexpected(std::string("missing field `expires` in the pass"));
  if (expires->is_number_unsigned()) {
    pass.expires = expires->get<std::uint64_t>();
  } else if (expires->is_number_integer() && expires->get<std::int64_t>() >= 0) {
    pass.expires = static_cast<std::uint64_t>(expires->get<std::int64_t>());
  } else {
    return std::unexpected(std::string("`expires` is not a whole number of seconds from 0 to 2^64 - 1"));
  }
  const Json* folders = find_member(value, "folders");
  if (folders == nullptr) return std::unexpected(std::string("missing field `folders` in the pass"));
  if (!folders->is_array()) return std::unexpected(wrong_type("`folders`", *folders, "an array"));
  for (std::size_t i = 0; i < folders->size(); ++i) {
    const Json& folder = (*folders)[i];
    const std::string where = "folder " + std::to_string(i);
    if (!folder.is_object()) return std::unexpected(wrong_type(where, folder, "an object"));
    if (repeated_at(repeated, "/folders/" + std::to_string(i))) {
      return std::unexpected("a member of " + where + " is given twice");
    }
    PassFolder read;
    auto path = text_member(folder, "path", where);
    if (!path) return std::unexpected(path.error());
    auto policy = text_member(folder, "policy", where);
    if (!policy) return std::unexpected(policy.error());
    auto signature = text_member(folder, "signature", where);
    if (!signature) return std::unexpected(signature.error());
    auto key_pair_id = text_member(folder, "keyPairId", where);
    if (!key_pair_id) return std::unexpected(key_pair_id.error());
    read.path = std::move(*path);
    read.policy = std::move(*policy);
    read.signature = std::move(*signature);
    read.key_pair_id = std::move(*key_pair_id);
    pass.folders.push_back(std::move(read));
  }
  return pass;
}

bool pass_is_fresh(const Pass& pass, std::uint64_t now) {
  // expires > now + 3600 without overflow.
  return pass.expires > 3600 && pass.expires - 3600 > now;
}

namespace {

// The coroutine of `serve_held_file` (below, which hands it out): g++ gives a
// coroutine's frame the linkage of its function and, in a unity batch,
// warns of a frame of external linkage that holds a lambda or a type of
// this file's own (-Wsubobject-linkage).
ZOR_QUIET_ASIO_FRAME_DELETE_BEGIN
boost::asio::awaitable<HeldAnswer> serve_held_file_body(Session& session, Held& held, HeldRequest request,
                                                        HeldOptions options) {
  // 1. The address, before anything else.
  const auto address = decode_file_address(request.path);
  if (!address) co_return plain_answer(400, kNoAddress);

  // 2. The account.
  const auto token = session_active_token(session);
  if (!token) co_return plain_answer(403, kNoPass);
  const std::string key = session_account_key(*token);

  const std::shared_ptr<const dc::HttpClient> client = options.client ? options.client : service::files_http_client();
  const auto log = [&](std::string_view text) {
    const std::string line = "vorn: files pass: " + std::string(text);
    if (options.log) {
      options.log(line);
    } else {
      standard_error_line(line);
    }
  };

  // 3. The cached pass, decided under the lock.
  std::optional<Pass> pass;
  bool fetch = true;
  {
    std::lock_guard lock(held.mutex);
    if (held.entry && held.entry->account_key == key) {
      if (!held.entry->pass) {
        fetch = false;
      } else if (pass_is_fresh(*held.entry->pass, whole_seconds(*options.clock))) {
        pass = held.entry->pass;
        fetch = false;
      }
    }
  }

  // 4. The fetch, with no lock held.
  if (fetch) {
    PassOutcome outcome = co_await fetch_pass(*client, *token);
    if (outcome.kind == Fetched::failed) {
      log(outcome.failure);
      co_return plain_answer(503, kPassFailed);
    }
    if (outcome.kind == Fetched::pass) pass = std::move(outcome.pass);
    std::lock_guard lock(held.mutex);
    held.entry = Held::Entry{key, pass};
  }

  // 5. No pass.
  if (!pass) co_return plain_answer(403, kNoPass);

  // 6. The storage origin.
  std::string_view b = pass->base;
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  constexpr std::string_view kHttps = "https://";
  if (!b.starts_with(kHttps)) co_return plain_answer(403, kNotOurs);
  const std::string_view host = b.substr(kHttps.size());
  if (!address->starts_with(host) || address->size() <= host.size() || (*address)[host.size()] != '/') {
    co_return plain_answer(403, kNotOurs);
  }
  const std::string_view r = std::string_view(*address).substr(host.size());
  const std::string_view p = r.substr(0, std::min(r.find('?'), r.size()));
  if (has_dot_segment(p)) co_return plain_answer(403, kNotOurs);

  // 7 to 9. The file request.
  dc::HttpRequest file;
  file.url = std::string(b) + std::string(r);
  for (const PassFolder& folder : pass->folders) {
    if (p.starts_with(folder.path)) {
      file.headers.push_back({"cookie",
                              "CloudFront-Policy=" + folder.policy + "; CloudFront-Signature=" + folder.signature +
                                  "; CloudFront-Key-Pair-Id=" + folder.key_pair_id,
                              true});
      break;
    }
  }
  for (const std::string_view name : kForwarded) {
    for (const auto& [given, value] : request.headers) {
      if (ascii_equal(given, name)) {
        file.headers.push_back({std::string(name), value, false});
        break;
      }
    }
  }

  // 10. The head.
  auto opened = co_await client->open(std::move(file));
  if (!opened) co_return plain_answer(502, "The file couldn't be reached: " + opened.error());

  // 11. The answer's head: the storage's status and eight of its headers.
  HeldAnswer answer;
  const unsigned status = opened->head().status;
  for (const std::string_view name : kAnswered) {
    if (const auto value = opened->head().field(name)) answer.headers.emplace_back(std::string(name), std::string(*value));
  }

  // 12. The whole body.
  auto body = co_await opened->read_all(std::numeric_limits<std::size_t>::max());
  if (!body) co_return plain_answer(502, "The file didn't finish: " + body.error());
  bool whole = status >= 100 && status <= 999;
  for (const auto& [name, value] : answer.headers) whole = whole && dc::is_http_field_value(value);
  if (!whole) co_return plain_answer(502, "The file came back broken");
  answer.status = static_cast<std::uint16_t>(status);
  answer.body = std::move(*body);
  co_return answer;
}
ZOR_QUIET_ASIO_FRAME_DELETE_END

}  // namespace

boost::asio::awaitable<HeldAnswer> serve_held_file(Session& session, Held& held, HeldRequest request,
                                                   HeldOptions options) {
  return serve_held_file_body(session, held, std::move(request), std::move(options));
}

}  // namespace zor::app::files
