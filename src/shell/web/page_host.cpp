#include "src/shell/web/page_host.h"

#include "common/json_text.h"

#include <brotli/decode.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace zor::app::shell::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

extern const std::string_view kPageInterfaceScript;  // page_interface.js, compiled in

namespace {

constexpr std::array<std::string_view, 5> kLabels = {"main", "card", "ring", "aura", "tray"};
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kMessageLimit = 16u * 1024u * 1024u;
constexpr std::size_t kMaxConnections = 256;
constexpr auto kHeadTimeout = std::chrono::seconds(10);
constexpr std::string_view kBridgePath = "/__vorn/bridge";
constexpr std::string_view kInterfacePath = "/__vorn/shell.js";

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Splits a field's value at `separator`, each part trimmed.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = text.find(separator);
    parts.push_back(trim(text.substr(0, at)));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

// Whether a path is one the host looks up: from "/", no "." or ".."
// segment, no backslash, no percent sign, nothing below a space. Such a path
// is refused, never normalised.
bool plain_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (char c : path)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\' || c == '%') return false;
  for (auto segment : split(path.substr(1), '/'))
    if (segment == "." || segment == "..") return false;
  return true;
}

bool accepts_brotli(std::string_view accept) {
  for (auto part : split(accept, ',')) {
    auto fields = split(part, ';');
    if (lower(fields[0]) != "br") continue;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      std::string f = lower(fields[i]);
      if (f == "q=0" || f == "q=0.0" || f == "q=0.00" || f == "q=0.000") return false;
    }
    return true;
  }
  return false;
}

bool passive_media(std::string_view type) {
  return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/") ||
         type == "application/pdf";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

bool system_random(std::span<unsigned char> bytes) {
  return RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
}

std::string hex_of(std::span<const unsigned char> bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A fresh 256-bit secret as 64 lower-case hex digits; empty when the source
// fails.
std::string fresh_secret(const std::function<bool(std::span<unsigned char>)>& random) {
  std::array<unsigned char, 32> bytes{};
  if (!random(bytes)) return {};
  std::string out = hex_of(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return out;
}

// The capability's MAC: HMAC-SHA256 keyed with the files key's text, over
// "LABEL\nPATH\nEXPIRY", as lower-case hex.
std::string capability_mac(std::string_view key, std::string_view label, std::string_view path,
                           std::string_view expiry) {
  std::string message;
  message.reserve(label.size() + path.size() + expiry.size() + 2);
  message.append(label).append("\n").append(path).append("\n").append(expiry);
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), mac.data(), &size) == nullptr) {
    return {};
  }
  return hex_of(std::span<const unsigned char>(mac.data(), size));
}

// The JavaScript media types (by their essence): a stored file of one of
// these is never handed out as a script.
bool script_type(std::string_view type) {
  type = trim(type.substr(0, type.find(';')));
  static constexpr std::string_view kScripts[] = {
      "application/ecmascript", "application/javascript", "application/x-ecmascript", "application/x-javascript",
      "text/ecmascript",        "text/javascript",        "text/javascript1.0",       "text/javascript1.1",
      "text/javascript1.2",     "text/javascript1.3",     "text/javascript1.4",       "text/javascript1.5",
      "text/jscript",           "text/livescript",        "text/x-ecmascript",        "text/x-javascript"};
  const std::string folded = lower(type);
  for (std::string_view script : kScripts)
    if (folded == script) return true;
  return false;
}

// Destinations a stored file is never served to: it would run, or style a
// page, in whatever page asked for it.
bool refused_destination(std::string_view destination) {
  const std::string folded = lower(trim(destination));
  return folded == "script" || folded == "style" || folded == "worker" || folded == "sharedworker" ||
         folded == "serviceworker";
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view extension, type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& kind : kKinds)
    if (name.size() > kind.extension.size() && name.ends_with(kind.extension)) return kind.type;
  return "application/octet-stream";
}

std::string_view page_interface_script() { return kPageInterfaceScript; }

// ---- answer slots ---------------------------------------------------------

struct Reply::State {
  std::function<void(bool, Json)> send;
  std::atomic<bool> answered{false};
};

Reply::Reply(std::function<void(bool, Json)> send) : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
}
void Reply::ok(Json value) const {
  if (state_ && !state_->answered.exchange(true)) state_->send(true, std::move(value));
}
void Reply::error(Json value) const {
  if (state_ && !state_->answered.exchange(true)) state_->send(false, std::move(value));
}
bool Reply::answered() const { return state_ && state_->answered.load(); }

struct ProtocolResponder::State {
  std::function<void(ProtocolAnswer)> send;
  std::atomic<bool> answered{false};
  ~State() {
    if (!answered.exchange(true)) send(ProtocolAnswer{500, "text/plain; charset=utf-8", "no answer"});
  }
};

ProtocolResponder::ProtocolResponder(std::function<void(ProtocolAnswer)> send) : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
}
ProtocolResponder::~ProtocolResponder() = default;
void ProtocolResponder::respond(ProtocolAnswer answer) {
  if (state_ && !state_->answered.exchange(true)) state_->send(std::move(answer));
}

// ---- the host -------------------------------------------------------------

class BridgeSession;

struct PageHost::Impl : std::enable_shared_from_this<PageHost::Impl> {
  PageHostOptions options;
  const Capabilities* caps = &Capabilities::builtin();
  asio::io_context ioc{1};
  tcp::acceptor pages{ioc};
  tcp::acceptor files{ioc};
  std::uint16_t port = 0;
  std::uint16_t files_port = 0;
  std::array<std::string, 5> tokens;
  std::array<std::string, 5> files_keys;
  std::string cookie;        // the asset cookie's name
  std::string cookie_value;  // and its value
  std::string origin;
  std::string files_origin;
  std::string page_policy;
  std::string payment_policy;
  // The files the payment frame page loads (its scripts and styles, and
  // what they load in turn): the frame's opaque origin never has the cookie,
  // so these are served without it. They are the build's public code.
  std::set<std::string, std::less<>> payment_assets;
  std::thread thread;
  std::size_t connections = 0;  // I/O thread only
  std::int64_t next_listener = 1;
  std::set<std::shared_ptr<BridgeSession>> bridges;  // I/O thread only
  std::mutex cache_mutex;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> decoded;
  std::mutex protocol_mutex;
  struct Protocol {
    ProtocolHandler handler;
    ProtocolOptions options;
  };
  std::map<std::string, Protocol, std::less<>> protocols;
  // How to cut off each open connection, by session (I/O thread only).
  std::map<const void*, std::function<void()>> closers;
  bool stopping = false;

  std::optional<std::size_t> label_index(std::string_view label) const {
    for (std::size_t i = 0; i < kLabels.size(); ++i)
      if (kLabels[i] == label) return i;
    return std::nullopt;
  }
  std::optional<std::string_view> label_token(std::string_view label) const {
    if (auto i = label_index(label)) return tokens[*i];
    return std::nullopt;
  }

  const Clock& clock() const { return options.clock ? *options.clock : system_clock(); }

  void log(std::string_view line) const {
    if (options.log) options.log(line);
  }

  // The label whose token this is; none for any other text.
  std::optional<std::string_view> label_of(std::string_view token) const {
    std::optional<std::string_view> found;
    for (std::size_t i = 0; i < tokens.size(); ++i)
      if (equal_in_constant_time(token, tokens[i])) found = kLabels[i];
    return found;
  }

  // Whether the request carries the asset cookie.
  bool has_asset_cookie(const http::request_header<>& head) const {
    for (auto field = head.find(http::field::cookie); field != head.end() && field->name() == http::field::cookie;
         ++field) {
      for (auto pair : split(field->value(), ';')) {
        auto eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != cookie) continue;
        if (equal_in_constant_time(pair.substr(eq + 1), cookie_value)) return true;
      }
    }
    return false;
  }

  // The label of a window address's query, "t=TOKEN&k=KEY" with the token
  // and the files key of one window; none for anything else.
  std::optional<std::string_view> address_label(std::string_view query) const {
    if (!query.starts_with("t=")) return std::nullopt;
    const std::size_t amp = query.find('&');
    if (amp == std::string_view::npos || query.substr(amp + 1, 2) != "k=") return std::nullopt;
    const std::string_view key = query.substr(amp + 3);
    if (key.find('&') != std::string_view::npos) return std::nullopt;
    const auto label = label_of(query.substr(2, amp - 2));
    if (!label || !equal_in_constant_time(key, files_keys[*label_index(*label)])) return std::nullopt;
    return label;
  }

  // Whether a files-origin request's query is a capability for `path`
  // ("w=LABEL&e=EXPIRY&c=MAC"): a window's label, an expiry still to come
  // and within the horizon, and that window's MAC of them.
  bool capability_admits(std::string_view path, std::string_view query) const {
    if (!query.starts_with("w=")) return false;
    const std::size_t e = query.find("&e=");
    if (e == std::string_view::npos) return false;
    const std::size_t c = query.find("&c=", e + 3);
    if (c == std::string_view::npos) return false;
    const std::string_view label = query.substr(2, e - 2);
    const std::string_view expiry = query.substr(e + 3, c - e - 3);
    const std::string_view mac = query.substr(c + 3);
    const auto index = label_index(label);
    if (!index || expiry.empty() || expiry.size() > 12 || mac.size() != 64) return false;
    std::int64_t until = 0;
    for (char digit : expiry) {
      if (digit < '0' || digit > '9') return false;
      until = until * 10 + (digit - '0');
    }
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock().wall_now().time_since_epoch()).count();
    if (until <= now || until - now > kCapabilityHorizon.count()) return false;
    const std::string expected = capability_mac(files_keys[*index], label, path, expiry);
    return !expected.empty() && equal_in_constant_time(mac, expected);
  }

  // Every file below "/assets/" whose name the payment page, or a file
  // already found, mentions. Names are the build's hashed ones, so a
  // mention is a reference; one found too many is only served without the
  // cookie, never to another page.
  void find_payment_assets();

  // The decompressed bytes of a row, decoded once and kept.
  std::shared_ptr<const std::string> decode(const app::AssetRow& row) {
    std::lock_guard lock(cache_mutex);
    if (auto it = decoded.find(row.path); it != decoded.end()) return it->second;
    auto bytes = std::make_shared<std::string>(row.size, '\0');
    std::size_t size = row.size;
    auto result = BrotliDecoderDecompress(row.brotli.size(), row.brotli.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(bytes->data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != row.size) return nullptr;
    decoded.emplace(std::string(row.path), bytes);
    return bytes;
  }

  void deliver(const std::optional<std::string>& label, const std::string& event, const Json& payload);
  void accept_pages();
  void accept_files();
};

namespace {

using Head = http::request_header<>;

template <class Body>
void common_fields(http::response<Body>& answer) {
  answer.set("X-Content-Type-Options", "nosniff");
  answer.set(http::field::cache_control, "no-store");
}

http::response<http::string_body> plain_answer(http::status status, unsigned version, std::string body = {}) {
  http::response<http::string_body> answer{status, version};
  common_fields(answer);
  answer.set(http::field::content_type, "text/plain; charset=utf-8");
  answer.body() = std::move(body);
  answer.keep_alive(false);
  answer.prepare_payload();
  return answer;
}

}  // namespace

// One page's bridge websocket.
class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
 public:
  BridgeSession(std::shared_ptr<PageHost::Impl> host, websocket::stream<beast::tcp_stream> ws, std::string label)
      : host_(std::move(host)), ws_(std::move(ws)), label_(std::move(label)) {}

  const std::string& label() const { return label_; }

  void start(Head head, std::string protocol) {
    own_origin_ = head[http::field::origin] == host_->origin;
    ws_.read_message_max(kMessageLimit);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& answer) {
      answer.set(http::field::sec_websocket_protocol, protocol);
      answer.set("X-Content-Type-Options", "nosniff");
    }));
    http::request<http::empty_body> request(std::move(head));
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->close();
      if (self->host_->stopping) return self->close();
      self->host_->bridges.insert(self);
      BridgeSession* raw = self.get();
      self->host_->closers[raw] = [raw] { raw->close(); };
      self->read();
    });
  }

  // Sends one text frame, in order. I/O thread only.
  void send(std::string text) {
    if (gone_) return;
    out_.push_back(std::move(text));
    if (out_.size() == 1) write();
  }

  void event(const std::string& name, const Json& payload) {
    for (const auto& [id, listened] : listeners_)
      if (listened == name) send(compact(Json{{"event", name}, {"listener", id}, {"payload", payload}}));
  }

 private:
  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      std::string data = beast::buffers_to_string(self->in_.data());
      self->in_.consume(self->in_.size());
      if (!self->take(self->ws_.got_text(), std::move(data))) {
        self->ws_.async_close(websocket::close_code::policy_error, [self](beast::error_code) { self->close(); });
        return;
      }
      self->read();
    });
  }

  // One frame from the page; false for one that is no invoke (the page is
  // then cut off: it cannot be answered).
  bool take(bool text, std::string data) {
    PageCall call;
    call.label = label_;
    call.own_origin = own_origin_;
    std::int64_t n = 0;
    JsonLimits limits{.max_bytes = kMessageLimit, .max_depth = 64};
    if (text) {
      // Read as `parse_json` reads, keeping which objects named a member
      // twice: a command's argument reader refuses those.
      RepeatedMembers repeated;
      std::optional<Json> doc;
      if (data.size() <= limits.max_bytes) {
        auto built = detail::build_json_tree(data, limits.max_depth, /*refuse_duplicate_members=*/false, &repeated);
        if (built) doc = std::move(*built);
      }
      if (!doc || !doc->is_object()) return false;
      for (const std::string& pointer : repeated.pointers) {
        if (pointer == "/args" || pointer.starts_with("/args/")) call.repeated.push_back(pointer.substr(5));
      }
      // A list cut short cannot say where the repeats are: the arguments
      // count as repeated.
      if (repeated.incomplete) call.repeated.emplace_back();
      const Json* id = find_member(*doc, "invoke");
      const Json* cmd = find_member(*doc, "cmd");
      const Json* args = find_member(*doc, "args");
      if (!id || !id->is_number_integer() || !cmd || !cmd->is_string()) return false;
      n = id->get<std::int64_t>();
      call.command = cmd->get<std::string>();
      call.args = args && !args->is_null() ? *args : Json::object();
    } else {
      if (data.size() < 4) return false;
      std::size_t length = (std::size_t(std::uint8_t(data[0])) << 24) | (std::size_t(std::uint8_t(data[1])) << 16) |
                            (std::size_t(std::uint8_t(data[2])) << 8) | std::size_t(std::uint8_t(data[3]));
      if (length > data.size() - 4) return false;
      auto doc = parse_json(std::string_view(data).substr(4, length), limits);
      if (!doc || !doc->is_object()) return false;
      const Json* id = find_member(*doc, "invoke");
      const Json* cmd = find_member(*doc, "cmd");
      if (!id || !id->is_number_integer() || !cmd || !cmd->is_string()) return false;
      n = id->get<std::int64_t>();
      call.command = cmd->get<std::string>();
      call.bytes = true;
      call.args = Json::object();
      call.raw = data.substr(4 + length);
    }
    std::weak_ptr<BridgeSession> weak = weak_from_this();
    std::weak_ptr<PageHost::Impl> host = host_;
    Reply reply([weak, host, n](bool ok, Json value) {
      auto live = host.lock();
      if (!live) return;
      auto send = [weak, n, ok, value = std::move(value)] {
        auto self = weak.lock();
        if (!self) return;  // the page has gone: the answer is dropped
        Json answer{{"answer", n}};
        answer[ok ? "ok" : "error"] = value;
        self->send(compact(answer));
      };
      // On the I/O thread the answer goes out at once, ahead of any event
      // for a listener it names.
      if (live->ioc.get_executor().running_in_this_thread()) send();
      else asio::post(live->ioc, std::move(send));
    });
    dispatch(std::move(call), std::move(reply));
    return true;
  }

  void dispatch(PageCall call, Reply reply) {
    if (auto allowed = host_->caps->check(call.command, label_); !allowed) return reply.error(allowed.error());
    if (call.command.starts_with("plugin:event|")) return events(call, reply);
    if (served(call, reply)) return;
    if (call.command.starts_with("plugin:")) {
      if (host_->options.plugins) return host_->options.plugins(std::move(call), std::move(reply));
      return reply.error("Command " + call.command + " is not served by this shell");
    }
    if (host_->options.commands) return host_->options.commands(std::move(call), std::move(reply));
    reply.error("Command " + call.command + " not found");
  }

  // The app queries, and the two window operations the host hands on.
  bool served(const PageCall& call, const Reply& reply) {
    const AppFacts& app = host_->options.app;
    const std::pair<std::string_view, const std::string*> facts[] = {
        {"plugin:app|version", &app.version}, {"plugin:app|name", &app.name},
        {"plugin:app|identifier", &app.identifier}, {"plugin:app|bundle_type", &app.bundle_type},
        {"plugin:app|shell_version", &app.shell_version}};
    for (const auto& [name, value] : facts) {
      if (call.command == name) {
        reply.ok(*value);
        return true;
      }
    }
    if (call.command == "plugin:app|supports_multiple_windows") {
      reply.ok(true);
      return true;
    }
    auto hand_on = [&](const Json& value) {
      if (host_->options.window_operations) {
        host_->options.window_operations(label_, call.command.substr(std::string_view("plugin:window|").size()), value);
      }
    };
    if (call.command == "plugin:window|start_dragging") {
      hand_on(nullptr);
      reply.ok(nullptr);
      return true;
    }
    if (call.command == "plugin:window|set_badge_count") {
      const Json* count = call.bytes ? nullptr : find_member(call.args, "count");
      if (count && !count->is_null() && !count->is_number_integer()) {
        reply.error("invalid args `count` for command `set_badge_count`: expected an integer or null");
        return true;
      }
      hand_on(count ? *count : Json(nullptr));
      reply.ok(nullptr);
      return true;
    }
    return false;
  }

  // The event service: listen, unlisten, emit, emit_to.
  void events(const PageCall& call, const Reply& reply) {
    std::string_view op = std::string_view(call.command).substr(std::string_view("plugin:event|").size());
    auto invalid = [&](std::string_view key, std::string reason) {
      reply.error("invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + reason);
    };
    auto missing = [&](std::string_view key) {
      invalid(key, "command " + call.command + " missing required key " + std::string(key));
    };
    if (call.bytes) {
      return invalid("event", "command " + call.command +
                                  " expected a value for key event but the IPC call used a bytes payload");
    }
    if (!call.args.is_object()) return invalid("event", "expected an object of arguments");
    const Json* event = find_member(call.args, "event");
    if (!event) return missing("event");
    if (!event->is_string()) return invalid("event", "expected a string, found " + std::string(event->type_name()));
    std::string name = event->get<std::string>();
    const Json* payload_member = find_member(call.args, "payload");
    Json payload = payload_member ? *payload_member : Json(nullptr);
    if (op == "listen") {
      const Json* handler = find_member(call.args, "handler");
      if (!handler) return missing("handler");
      if (!handler->is_number_integer()) return invalid("handler", "expected an integer");
      std::int64_t id = host_->next_listener++;
      listeners_[id] = name;
      return reply.ok(id);
    }
    if (op == "unlisten") {
      const Json* id = find_member(call.args, "eventId");
      if (!id) return missing("eventId");
      if (!id->is_number_integer()) return invalid("eventId", "expected an integer");
      listeners_.erase(id->get<std::int64_t>());
      return reply.ok(nullptr);
    }
    if (op == "emit") {
      reply.ok(nullptr);
      if (host_->options.events) host_->options.events(label_, std::nullopt, name, payload);
      host_->deliver(std::nullopt, name, payload);
      return;
    }
    if (op == "emit_to") {
      const Json* target = find_member(call.args, "target");
      if (!target) return missing("target");
      if (!target->is_string()) return invalid("target", "expected a window label");
      std::string to = target->get<std::string>();
      reply.ok(nullptr);
      if (host_->options.events) host_->options.events(label_, to, name, payload);
      host_->deliver(to, name, payload);
      return;
    }
    reply.error("Command " + call.command + " not found");
  }

  void write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(out_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->gone_) return;
      if (ec) return self->close();
      self->out_.pop_front();
      if (!self->out_.empty()) self->write();
    });
  }

  void close() {
    if (gone_) return;
    gone_ = true;
    out_.clear();
    listeners_.clear();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    if (host_->connections) --host_->connections;
    host_->closers.erase(this);
    host_->bridges.erase(shared_from_this());
  }

  std::shared_ptr<PageHost::Impl> host_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string label_;
  bool own_origin_ = false;
  beast::flat_buffer in_;
  std::deque<std::string> out_;
  std::map<std::int64_t, std::string> listeners_;
  bool gone_ = false;
};

void PageHost::Impl::deliver(const std::optional<std::string>& label, const std::string& event, const Json& payload) {
  // A copy: a delivery may end a session.
  auto targets = bridges;
  for (const auto& bridge : targets)
    if (!label || bridge->label() == *label) bridge->event(event, payload);
}

namespace {

// One HTTP connection of either listener; requests in turn.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<PageHost::Impl> host, tcp::socket socket, bool files)
      : host_(std::move(host)), stream_(std::move(socket)), files_(files) {}

  void start() {
    HttpSession* raw = this;
    host_->closers[raw] = [raw] { raw->end(); };
    read();
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The body is never read: its size does not matter, and a request
    // that has one ends its connection after the answer.
    parser_->body_limit(boost::none);
    stream_.expires_after(kHeadTimeout);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::header_limit) {
        return self->finish(plain_answer(http::status::request_header_fields_too_large, 11));
      }
      if (ec) return self->end();
      self->stream_.expires_never();
      if (self->host_->stopping) return self->end();
      self->handle();
    });
  }

  void handle() {
    const Head& head = parser_->get().base();
    keep_alive_ = parser_->get().keep_alive() && !parser_->chunked() &&
                  (!parser_->content_length() || *parser_->content_length() == 0);
    const std::string host_field = std::string(head[http::field::host]);
    const std::string expected = "127.0.0.1:" + std::to_string(files_ ? host_->files_port : host_->port);
    if (host_field != expected) return unauthorized();
    std::string_view target(head.target().data(), head.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query = target.find('?') == std::string_view::npos ? "" : target.substr(target.find('?') + 1);
    // The payment frame's own files, asked from its opaque origin: no
    // cookie, a cross-site fetch; readable there (a module script is a CORS
    // fetch), since they are public code.
    if (!files_ && target.find('?') == std::string_view::npos && host_->payment_assets.contains(path) &&
        !websocket::is_upgrade(parser_->get())) {
      if (head.method() != http::verb::get) {
        return finish(plain_answer(http::status::method_not_allowed, head.version()));
      }
      return serve_asset(head, *host_->options.assets->find(path), true);
    }

    // Another site's page (another loopback port counts as the same site
    // to cookies) must not reach the pages. The files origin is the same
    // site as the pages, whose pictures and sounds it serves; what admits
    // a request there is the file's capability, which only the window's
    // own script can make.
    if (auto site = head["Sec-Fetch-Site"]; !site.empty() && site != "same-origin" && site != "none") {
      if (!(files_ && site == "same-site")) return unauthorized();
    }
    if (files_) return serve_file(head, path, query);

    if (websocket::is_upgrade(parser_->get())) {
      if (path != kBridgePath) return unauthorized();
      if (head[http::field::origin] != host_->origin) return unauthorized();
      std::optional<std::string_view> label;
      std::string chosen;
      for (auto offer : split(head[http::field::sec_websocket_protocol], ',')) {
        if (!offer.starts_with("bearer.")) continue;
        if (auto found = host_->label_of(offer.substr(7))) {
          label = found;
          chosen = std::string(offer);
        }
      }
      if (!label) return unauthorized();
      websocket::stream<beast::tcp_stream> ws(std::move(stream_));
      auto bridge = std::make_shared<BridgeSession>(host_, std::move(ws), std::string(*label));
      counted_ = false;  // the bridge counts the connection from here
      bridge->start(parser_->release().base(), chosen);
      return;
    }

    // A page addressed with its window's token and files key names its
    // label; everything else needs the asset cookie, and is answered with
    // no label (the page's script has its own from its first load).
    std::optional<std::string_view> label;
    bool from_address = false;
    if (!query.empty()) {
      label = host_->address_label(query);
      from_address = label.has_value();
      if (!label) return unauthorized();
    } else if (!host_->has_asset_cookie(head)) {
      return unauthorized();
    }
    if (head.method() != http::verb::get) {
      return finish(plain_answer(http::status::method_not_allowed, head.version()));
    }
    if (!plain_path(path)) return finish(plain_answer(http::status::bad_request, head.version()));
    if (path == kInterfacePath) return serve_interface(head);

    std::string wanted = path == "/" ? "/index.html" : std::string(path);
    const app::AssetRow* row = host_->options.assets->find(wanted);
    if (!row) {
      for (const std::string& again : {wanted + ".html", wanted + "/index.html", std::string("/index.html")}) {
        if ((row = host_->options.assets->find(again))) break;
      }
      host_->log("vorn: no asset " + wanted + (row ? ": served " + std::string(row->path) : ": nothing to serve"));
      if (!row) return finish(plain_answer(http::status::not_found, head.version()));
    }
    if (from_address && !row->path.ends_with(".html")) return unauthorized();
    if (row->path.ends_with(".html")) return serve_page(head, *row, label.value_or(""), from_address);
    serve_asset(head, *row);
  }

  void serve_interface(const Head& head) {
    http::response<http::string_body> answer{http::status::ok, head.version()};
    common_fields(answer);
    answer.set(http::field::content_type, "text/javascript; charset=utf-8");
    answer.body() = std::string(kPageInterfaceScript);
    answer.keep_alive(keep_alive_);
    answer.prepare_payload();
    finish(std::move(answer));
  }

  void serve_page(const Head& head, const app::AssetRow& row, std::string_view label, bool from_address) {
    auto bytes = host_->decode(row);
    if (!bytes) return finish(plain_answer(http::status::internal_server_error, head.version()));
    const bool payment = row.path == host_->options.payment_page;
    std::string page = *bytes;
    if (!payment) {
      // The page interface first, before any script of the page.
      std::string first = "<meta name=\"vorn-shell\" content=\"" + std::string(label) + "\" data-files=\"" +
                          host_->files_origin + "\"><script src=\"" + std::string(kInterfacePath) + "\"></script>";
      std::string folded = lower(page);
      std::size_t at = folded.find("<head");
      if (at != std::string::npos) at = folded.find('>', at);
      page.insert(at == std::string::npos ? 0 : at + 1, first);
    }
    http::response<http::string_body> answer{http::status::ok, head.version()};
    common_fields(answer);
    answer.set(http::field::content_type, "text/html; charset=utf-8");
    answer.set("Content-Security-Policy", payment ? host_->payment_policy : host_->page_policy);
    answer.set("Referrer-Policy", "no-referrer");
    if (from_address && !payment) {
      answer.set(http::field::set_cookie, host_->cookie + "=" + host_->cookie_value + "; Path=/; HttpOnly; SameSite=Strict");
    }
    answer.body() = std::move(page);
    answer.keep_alive(keep_alive_);
    answer.prepare_payload();
    finish(std::move(answer));
  }

  void serve_asset(const Head& head, const app::AssetRow& row, bool for_payment_frame = false) {
    http::response<http::span_body<const char>> answer{http::status::ok, head.version()};
    common_fields(answer);
    if (for_payment_frame) answer.set(http::field::access_control_allow_origin, "*");
    answer.set(http::field::content_type, content_type_for(row.path));
    answer.set(http::field::vary, "Accept-Encoding");
    std::shared_ptr<const void> keep;
    if (accepts_brotli(head[http::field::accept_encoding])) {
      answer.set(http::field::content_encoding, "br");
      answer.body() = {reinterpret_cast<const char*>(row.brotli.data()), row.brotli.size()};
    } else {
      auto bytes = host_->decode(row);
      if (!bytes) return finish(plain_answer(http::status::internal_server_error, head.version()));
      answer.body() = {bytes->data(), bytes->size()};
      keep = bytes;
    }
    answer.keep_alive(keep_alive_);
    answer.prepare_payload();
    finish(std::move(answer), std::move(keep));
  }

  void serve_file(const Head& head, std::string_view path, std::string_view query) {
    // Cookies open nothing here: only the file's own capability does.
    if (!host_->capability_admits(path, query)) return unauthorized();
    if (head.method() != http::verb::get) {
      return finish(plain_answer(http::status::method_not_allowed, head.version()));
    }
    // A stored file is never a page's script, style sheet or worker.
    if (refused_destination(head["Sec-Fetch-Dest"])) {
      return finish(plain_answer(http::status::forbidden, head.version(), "Not served to a script, style or worker"));
    }
    if (path.size() < 2 || path.front() != '/') return finish(plain_answer(http::status::not_found, head.version()));
    auto slash = path.find('/', 1);
    if (slash == std::string_view::npos) return finish(plain_answer(http::status::not_found, head.version()));
    std::string protocol(path.substr(1, slash - 1));
    ProtocolHandler handler;
    ProtocolOptions protocol_options;
    {
      std::lock_guard lock(host_->protocol_mutex);
      if (auto it = host_->protocols.find(protocol); it != host_->protocols.end()) {
        handler = it->second.handler;
        protocol_options = it->second.options;
      }
    }
    if (!handler) return finish(plain_answer(http::status::not_found, head.version()));
    ProtocolRequest request;
    request.protocol = std::move(protocol);
    request.raw_path = std::string(path.substr(slash + 1));
    if (!protocol_options.raw_paths) {
      auto decoded = percent_decode(request.raw_path);
      if (!decoded) return finish(plain_answer(http::status::bad_request, head.version()));
      request.path = std::move(*decoded);
    }
    for (const auto& field : head) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    // The session waits for its answer: the responder holds it.
    std::shared_ptr<HttpSession> waiting = shared_from_this();
    std::weak_ptr<PageHost::Impl> host = host_;
    unsigned version = head.version();
    bool keep_alive = keep_alive_;
    ProtocolResponder responder([waiting, host, version, keep_alive](ProtocolAnswer given) {
      auto live = host.lock();
      if (!live) return;
      asio::post(live->ioc, [self = waiting, version, keep_alive, given = std::move(given)]() mutable {
        // A status HTTP cannot carry is the handler's fault.
        if (given.status < 100 || given.status > 999) {
          given = ProtocolAnswer{500, "text/plain; charset=utf-8", "no answer", {}};
        }
        http::response<http::string_body> answer{static_cast<http::status>(given.status), version};
        common_fields(answer);
        std::string type = given.content_type.empty() ? "application/octet-stream" : given.content_type;
        answer.set(http::field::content_type, type);
        for (const auto& [name, value] : given.headers) answer.set(name, value);
        // Decided on the type the answer goes out with, whichever field gave it.
        type = std::string(answer[http::field::content_type]);
        if (script_type(type)) {
          // A stored script is text to read, never code to run.
          type = "text/plain";
          answer.set(http::field::content_type, type);
          answer.set(http::field::content_disposition, "attachment");
        }
        if (!passive_media(type)) answer.set("Content-Security-Policy", "sandbox");
        answer.set("X-Content-Type-Options", "nosniff");
        // No Cross-Origin-Resource-Policy: Chromium takes two ports of
        // 127.0.0.1 for two sites there, so "same-site" would refuse the
        // windows' own pictures and sounds. Other sites are refused by
        // Sec-Fetch-Site above, other ports of this host by the capability.
        answer.keep_alive(keep_alive);
        // An answer without a body (1xx, 204, 304) keeps its fields as
        // given and sends no body; any other is framed by its length.
        const unsigned code = static_cast<unsigned>(given.status);
        if (code < 200 || code == 204 || code == 304) {
          answer.erase(http::field::transfer_encoding);
          if (code != 304) answer.erase(http::field::content_length);
        } else {
          answer.body() = std::move(given.body);
          // A length given with the answer stays in its place when it is
          // the body's; any other is replaced.
          if (answer[http::field::content_length] != std::to_string(answer.body().size())) answer.prepare_payload();
        }
        self->finish(std::move(answer));
      });
    });
    handler(std::move(request), std::move(responder));
  }

  void unauthorized() {
    auto answer = plain_answer(http::status::unauthorized, 11);
    finish(std::move(answer));
  }

  template <class Body>
  void finish(http::response<Body> given, std::shared_ptr<const void> keep = nullptr) {
    auto answer = std::make_shared<http::response<Body>>(std::move(given));
    stream_.expires_after(std::chrono::seconds(60));
    http::async_write(stream_, *answer,
                      [self = shared_from_this(), answer, keep](beast::error_code ec, std::size_t) {
                        if (ec || !answer->keep_alive()) return self->end();
                        self->read();
                      });
  }

  void end() {
    host_->closers.erase(this);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 public:
  ~HttpSession() {
    host_->closers.erase(this);
    if (counted_ && host_->connections) --host_->connections;
  }

 private:
  std::shared_ptr<PageHost::Impl> host_;
  beast::tcp_stream stream_;
  bool files_;
  bool counted_ = true;
  bool keep_alive_ = false;
  beast::flat_buffer buffer_{kHeaderLimit + 4096};
  std::optional<http::request_parser<http::empty_body>> parser_;
};

}  // namespace

void PageHost::Impl::find_payment_assets() {
  const app::AssetRow* page = options.assets->find(options.payment_page);
  if (page == nullptr) return;
  std::vector<const app::AssetRow*> todo{page};
  while (!todo.empty()) {
    const app::AssetRow* row = todo.back();
    todo.pop_back();
    auto text = decode(*row);
    if (!text) continue;
    for (const app::AssetRow& other : options.assets->rows) {
      if (!other.path.starts_with("/assets/") || payment_assets.contains(other.path)) continue;
      const std::string_view name = other.path.substr(other.path.rfind('/') + 1);
      if (text->find(name) == std::string::npos) continue;
      payment_assets.emplace(other.path);
      todo.push_back(&other);
    }
  }
}

std::string websocket_origin_of(std::string_view base) {
  std::string scheme;
  if (base.starts_with("https://")) {
    scheme = "wss://";
    base.remove_prefix(8);
  } else if (base.starts_with("http://")) {
    scheme = "ws://";
    base.remove_prefix(7);
  } else {
    return {};
  }
  const std::string_view authority = base.substr(0, base.find('/'));
  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return {};
    if (host.substr(1, close - 1).find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return {};
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && !port.starts_with(':')) return {};
    if (!port.empty()) port.remove_prefix(1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    if (port.empty()) return {};
  }
  const bool named = !host.starts_with('[');
  if (host.empty() || (named && host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                                    std::string_view::npos)) {
    return {};
  }
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return {};
  if (!port.empty() && std::stoul(std::string(port)) > 65535) return {};
  return scheme + std::string(host) + (port.empty() ? "" : ":" + std::string(port));
}

void PageHost::Impl::accept_pages() {
  pages.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      if (self->connections >= kMaxConnections) {
        socket.close(ec);
      } else {
        ++self->connections;
        std::make_shared<HttpSession>(self, std::move(socket), false)->start();
      }
    }
    self->accept_pages();
  });
}

void PageHost::Impl::accept_files() {
  files.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      if (self->connections >= kMaxConnections) {
        socket.close(ec);
      } else {
        ++self->connections;
        std::make_shared<HttpSession>(self, std::move(socket), true)->start();
      }
    }
    self->accept_files();
  });
}

std::expected<std::unique_ptr<PageHost>, std::string> PageHost::start(PageHostOptions options) {
  if (!options.assets) return std::unexpected("the page host needs the asset table");
  auto impl = std::make_shared<Impl>();
  auto random = options.random ? options.random : system_random;
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    impl->tokens[i] = fresh_secret(random);
    impl->files_keys[i] = fresh_secret(random);
    if (impl->tokens[i].empty() || impl->files_keys[i].empty()) {
      return std::unexpected("the random source failed: no window tokens");
    }
  }
  impl->cookie_value = fresh_secret(random);
  if (impl->cookie_value.empty()) return std::unexpected("the random source failed: no window tokens");
  impl->options = std::move(options);
  auto listen = [&](tcp::acceptor& acceptor, std::uint16_t port) -> std::expected<std::uint16_t, std::string> {
    beast::error_code ec;
    tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(at.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("couldn't listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    return acceptor.local_endpoint().port();
  };
  auto pages_port = listen(impl->pages, impl->options.port);
  if (!pages_port) return std::unexpected(pages_port.error());
  auto files_port = listen(impl->files, impl->options.files_port);
  if (!files_port) return std::unexpected(files_port.error());
  impl->port = *pages_port;
  impl->files_port = *files_port;
  impl->cookie = "vorn_" + std::to_string(impl->port);
  impl->origin = "http://127.0.0.1:" + std::to_string(impl->port);
  impl->files_origin = "http://127.0.0.1:" + std::to_string(impl->files_port);
  const std::string& self = impl->origin;
  const std::string& files = impl->files_origin;
  std::string frame = self + impl->options.payment_page;
  const std::string service_socket = websocket_origin_of(impl->options.service_base);
  impl->page_policy = "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; connect-src 'self' ws://127.0.0.1:" +
                      std::to_string(impl->port) + (service_socket.empty() ? "" : " " + service_socket) +
                      "; img-src 'self' data: " + files + "; media-src 'self' data: " +
                      files + "; frame-src " + files + " " + frame +
                      "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  impl->payment_policy = "sandbox allow-scripts allow-forms allow-popups; default-src 'none'; script-src 'self' " +
                         impl->options.payment_script_origin + "; style-src 'self' 'unsafe-inline'; connect-src " +
                         impl->options.payment_script_origin + "; frame-src " + impl->options.payment_script_origin +
                         "; img-src 'self' data: " + impl->options.payment_script_origin +
                         "; object-src 'none'; base-uri 'none'; frame-ancestors " + self;
  impl->find_payment_assets();
  impl->accept_pages();
  impl->accept_files();
  impl->thread = std::thread([raw = impl.get()] { raw->ioc.run(); });
  return std::unique_ptr<PageHost>(new PageHost(std::move(impl)));
}

PageHost::PageHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageHost::~PageHost() { stop(); }

void PageHost::stop() {
  if (!impl_->thread.joinable()) return;
  // Every connection is cut off and the listeners closed; the loop then runs
  // out of work and the thread ends.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    impl->stopping = true;
    beast::error_code ignored;
    impl->pages.close(ignored);
    impl->files.close(ignored);
    auto closers = impl->closers;
    for (auto& [session, close] : closers) close();
  });
  impl_->thread.join();
}

std::uint16_t PageHost::port() const { return impl_->port; }
std::uint16_t PageHost::files_port() const { return impl_->files_port; }
std::string PageHost::cookie_name() const { return impl_->cookie; }
std::string PageHost::cookie_value() const { return impl_->cookie_value; }

std::string PageHost::token_of(std::string_view label) const {
  auto token = impl_->label_token(label);
  return token ? std::string(*token) : std::string();
}

std::string PageHost::files_key_of(std::string_view label) const {
  auto index = impl_->label_index(label);
  return index ? impl_->files_keys[*index] : std::string();
}

std::string PageHost::window_address(std::string_view label, std::string_view page) const {
  auto index = impl_->label_index(label);
  if (!index) return {};
  std::string path(page);
  if (!path.starts_with("/")) path.insert(0, "/");
  return impl_->origin + path + "?t=" + impl_->tokens[*index] + "&k=" + impl_->files_keys[*index];
}

void PageHost::emit_to_page(const std::string& label, const std::string& event, const Json& payload) {
  std::weak_ptr<Impl> weak = impl_;
  asio::post(impl_->ioc, [weak, label, event, payload] {
    if (auto impl = weak.lock()) impl->deliver(label, event, payload);
  });
}

void PageHost::emit_to_all(const std::string& event, const Json& payload) {
  std::weak_ptr<Impl> weak = impl_;
  asio::post(impl_->ioc, [weak, event, payload] {
    if (auto impl = weak.lock()) impl->deliver(std::nullopt, event, payload);
  });
}

void PageHost::register_async_protocol(const std::string& name, ProtocolHandler handler, ProtocolOptions options) {
  std::lock_guard lock(impl_->protocol_mutex);
  impl_->protocols[name] = Impl::Protocol{std::move(handler), options};
}

}  // namespace zor::app::shell::web
