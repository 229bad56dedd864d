#pragma once

// The page host: serves the embedded front end to the five windows on this
// host's loopback interface, and carries the pages' calls and events over one
// websocket per page. The shell plugs into it through the callbacks of
// `PageHostOptions`; no Asio in this header, and the host keeps its I/O
// thread to itself.
//
// Who may talk to it. Anything on this computer can connect to a loopback
// port, so nothing is open. Two random 256-bit secrets are made at start for
// each window label: its bridge token and its files key. A window's address
// carries both ("http://127.0.0.1:PORT/index.html?t=TOKEN&k=KEY"); the page's
// own script keeps them in its memory and its session storage (per origin,
// port included) and sends the token as the bridge websocket's subprotocol
// offer "bearer.TOKEN", with the Origin "http://127.0.0.1:PORT". Neither is
// ever a cookie or in a page's markup: a browser sends a loopback host's
// cookies to every port of it.
//
// The page answer to a window's address sets the asset cookie, a third
// random value, HttpOnly, SameSite=Strict, named with the port (two programs'
// cookies must not overwrite each other). It admits GETs of the build's own
// files (the pages, the bundle, styles, fonts, pictures) and nothing else:
// not the bridge, not a command, not a stored file. The Host field must name
// the listener. Anything else is answered 401 before anything else of it is
// read. The label a call runs under is its token's label, never one the page
// claims.
//
// Stored files (custom protocols) are served from a second loopback listener,
// the files origin, so that a stored HTML file never shares the bridge's
// origin. Each of its addresses carries a capability the page interface
// mints for one file and one window ("?w=LABEL&e=EXPIRY&c=MAC": an
// HMAC-SHA256, keyed with the window's files key, over the label, the
// address's path and the expiry in seconds since the epoch); the files
// origin checks it with its own copy of the key and refuses anything else.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "src/app/assets.h"
#include "src/shell/web/capabilities.h"

namespace zor::app::shell::web {

// The answer slot of one call: answered once, with a JSON value (`ok`) or an
// error value. A second answer is ignored; an answer for a page that has
// gone is dropped. Safe to call from any thread.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::function<void(bool ok, Json value)> send);
  void ok(Json value) const;
  void error(Json value) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One call from a page, as the command handler receives it.
struct PageCall {
  std::string label;         // the calling window: its token's label
  std::string command;       // compared exactly by the handler
  Json args;       // an object (empty when the page sent none)
  bool bytes = false;        // the payload came as bytes (a binary frame)
  std::string raw;           // those bytes, when `bytes`
  // The JSON pointers, below the arguments ("" for the arguments object
  // itself), of the objects that named a member twice.
  std::vector<std::string> repeated;
  // The calling page is of the page host's own origin (its bridge opened
  // with that Origin). Commands that hand out file contents need it.
  bool own_origin = false;
};

// One request of a custom protocol on the files origin.
struct ProtocolRequest {
  std::string protocol;
  std::string path;  // percent-decoded; empty for a protocol that takes raw paths
  // The path after "/<protocol>/" as it came, undecoded.
  std::string raw_path;
  // The request's header fields in the order received (names as sent).
  std::vector<std::pair<std::string, std::string>> headers;
};
struct ProtocolAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  // Further header fields, in this order after the content type; one named
  // like a field the host sets itself (cache-control) replaces it.
  std::vector<std::pair<std::string, std::string>> headers;
};
struct ProtocolOptions {
  // The handler decodes the path itself: the host hands over `raw_path`
  // only and refuses no escape.
  bool raw_paths = false;
};
// Answers once; a second answer is ignored, one dropped unanswered is 500.
class ProtocolResponder {
 public:
  explicit ProtocolResponder(std::function<void(ProtocolAnswer)> send);
  ~ProtocolResponder();
  ProtocolResponder(ProtocolResponder&&) noexcept = default;
  ProtocolResponder& operator=(ProtocolResponder&&) noexcept = default;
  void respond(ProtocolAnswer answer);

 private:
  struct State;
  std::shared_ptr<State> state_;
};
using ProtocolHandler = std::function<void(ProtocolRequest, ProtocolResponder)>;

// What the app queries answer.
struct AppFacts {
  std::string name = "Vorn";
  std::string version;
  std::string identifier;
  std::string shell_version;
  std::string bundle_type;
};

struct PageHostOptions {
  const app::AssetTable* assets = nullptr;
  std::uint16_t port = 0;        // 0: an ephemeral port
  std::uint16_t files_port = 0;  // the files origin's; 0: ephemeral
  // Application commands (names not beginning "plugin:"), on the host's I/O
  // thread; the handler answers through the reply, now or later.
  std::function<void(PageCall, Reply)> commands;
  // The app queries' answers ("plugin:app|version", "name", "identifier",
  // "bundle_type", "shell_version", "supports_multiple_windows").
  AppFacts app;
  // Plug-in commands the capability check allowed and the host does not
  // serve itself (all but the event service, the app queries,
  // "start_dragging" and "set_badge_count"): the open dialog and the window
  // queries, which the shell answers. None set: each answers an error of
  // its own.
  std::function<void(PageCall, Reply)> plugins;
  // The two window operations the host answers itself (null, at once) and
  // hands on for the shell to carry out: `operation` "start_dragging"
  // (`value` null) or "set_badge_count" (`value` the count, an integer, or
  // null to clear it), for the calling window's label. Called on the host's
  // I/O thread; the host keeps none of them.
  std::function<void(const std::string& label, const std::string& operation, const Json& value)> window_operations;
  // A page's emit: `target` is the window it was sent to, none for every
  // window. Called on the host's I/O thread.
  std::function<void(const std::string& from, const std::optional<std::string>& target, const std::string& event,
                     const Json& payload)>
      events;
  // Log lines ("vorn: " is added).
  std::function<void(std::string_view)> log;
  // The page that holds the payment provider's form: served sandboxed.
  std::string payment_page = "/payment.html";
  // Where the provider's script comes from (an https origin).
  std::string payment_script_origin = "https://js.payments.invalid";
  // The service's base address: the pages may open websockets to its
  // origin (the watch stream), as ws or wss.
  std::string service_base;
  // Fills bytes from a cryptographic source; false when it fails.
  std::function<bool(std::span<unsigned char>)> random;
  // The wall clock the files origin reads a capability's expiry on; the
  // system's when none.
  const Clock* clock = nullptr;
};

// The longest a files-origin capability may still run: one that ends later
// than this from now is refused (the page interface mints them for 60 to 90
// minutes).
inline constexpr std::chrono::seconds kCapabilityHorizon{2 * 60 * 60};

class PageHost {
 public:
  static std::expected<std::unique_ptr<PageHost>, std::string> start(PageHostOptions options);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  std::uint16_t port() const;
  std::uint16_t files_port() const;
  // "http://127.0.0.1:PORT/<page>?t=<token>&k=<files key>"; empty for a
  // label not of the five.
  std::string window_address(std::string_view label, std::string_view page) const;
  // For tests and the shell's windows.
  std::string token_of(std::string_view label) const;
  std::string files_key_of(std::string_view label) const;
  // The asset cookie's name ("vorn_PORT") and value.
  std::string cookie_name() const;
  std::string cookie_value() const;

  // Sends a backend event to every listener of `event` in the pages of
  // `label`, or of every page. Safe from any thread.
  void emit_to_page(const std::string& label, const std::string& event, const Json& payload);
  void emit_to_all(const std::string& event, const Json& payload);

  // "/<protocol>/<percent-encoded path>" on the files origin; register before
  // pages use it.
  void register_async_protocol(const std::string& name, ProtocolHandler handler, ProtocolOptions options = {});

  // Ends both listeners and every connection; joins the I/O thread.
  void stop();

  struct Impl;

 private:
  explicit PageHost(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The content type served for a path, by its extension.
std::string_view content_type_for(std::string_view path);

// The page interface script every page loads first.
std::string_view page_interface_script();

// The websocket origin of an http or https base address ("https://h:1/x"
// -> "wss://h:1"), for the pages' policy; empty unless the address is an
// http(s) origin of letters, digits, "." and "-" (or a bracketed IPv6
// address) with an optional port, then nothing or a path.
std::string websocket_origin_of(std::string_view base);

}  // namespace zor::app::shell::web
