#pragma once

// The person's stored files for the pages, through the `vornfile` protocol.
// A page asks for "/<percent-encoded storage link without https://>"; the
// server gets the signed-in account's files pass from the service (kept in
// `Held`), checks that the link lies under the pass's storage origin, fetches
// the file with the signed cookies of the first folder that holds it,
// forwarding the page's range and conditional headers, and answers the
// storage's status, eight of its headers and its whole body. Every refusal
// and failure is itself an answer: a short plain text with a fixed status.
//
// The pass is a credential: it lives only in `Held` and in the requests made
// from it, never in a log line, an error text or an answer.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-core/http_client.h"
#include "src/session/session.h"

namespace zor::app::files {

struct PassFolder {
  std::string path;  // a file belongs to the folder when its path begins with these bytes
  std::string policy;
  std::string signature;
  std::string key_pair_id;
};

struct Pass {
  std::string base;  // the storage origin: "https://" and the host, optionally a path
  std::uint64_t expires = 0;  // seconds since the epoch
  std::vector<PassFolder> folders;  // the first that matches wins
};

// The cached pass of one account: its key, and the pass or none (the
// service has none for it). One lock, taken only to decide and to store.
struct Held {
  struct Entry {
    std::string account_key;
    std::optional<Pass> pass;
  };
  std::mutex mutex;
  std::optional<Entry> entry;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The page's request: the path of its address (undecoded, without a query)
// and its headers in order (names in any case). Method, query and body are
// not looked at.
struct HeldRequest {
  std::string path;
  HeaderList headers;
};

struct HeldAnswer {
  std::uint16_t status = 200;
  HeaderList headers;
  std::string body;
};

// `status` with "content-type: text/plain; charset=utf-8" and `text`.
HeldAnswer plain_answer(std::uint16_t status, std::string_view text);

// The address: leading "/" removed, "%XX" decoded (either case; "+" stays),
// valid UTF-8; none for a bad escape, bytes that are no UTF-8, or a decoded
// control character, blank or DEL (which would split the storage request).
std::optional<std::string> decode_file_address(std::string_view path);

// The pass the service gave: members by name, each listed one exactly once
// (`repeated` names the objects that had a member twice, as JSON pointers
// relative to the pass: "" for the pass itself, "/folders/0" …), others
// ignored; `expires` an unsigned 64-bit integer. The reason otherwise,
// which never quotes a value.
std::expected<Pass, std::string> read_pass(const Json& value, const std::vector<std::string>& repeated = {});

// Whether the pass, cached at `now` (whole seconds since the epoch), may be
// used: it ends more than an hour later.
bool pass_is_fresh(const Pass& pass, std::uint64_t now);

struct HeldOptions {
  // The one client of file transfers unless given.
  std::shared_ptr<const infra::device_core::HttpClient> client;
  // Wall time for the pass's expiry.
  const Clock* clock = &system_clock();
  // Where the pass failures' lines go (standard error unless given).
  std::function<void(std::string_view line)> log;
};

// One `vornfile` request. Never fails: every outcome is an answer.
boost::asio::awaitable<HeldAnswer> serve_held_file(Session& session, Held& held, HeldRequest request,
                                                   HeldOptions options = {});

}  // namespace zor::app::files
