#pragma once

// A scripted DevTools browser for the proofs' tests: a hand-driven peer
// whose answers come from a script the test sets, method by method, and a
// connection to it on a clock the test chooses. Every command it receives
// is kept, so a test can show which commands went out and in what order.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/cdp/tests/peer_server.h"

namespace zor::driver::core::browser::testing {

// What the browser sends for one command: events first (in order), then the
// reply, unless `silent`.
struct Scripted {
  std::vector<Json> events_before;
  std::optional<Json> result;                        // {"id", "result"}
  std::optional<std::pair<int, std::string>> error;  // {"id", "error": {code, message}}
  bool silent = false;
};

inline Scripted result_of(Json value) {
  Scripted out;
  out.result = std::move(value);
  return out;
}
inline Scripted error_of(int code, std::string message) {
  Scripted out;
  out.error = std::make_pair(code, std::move(message));
  return out;
}
inline Scripted silence() {
  Scripted out;
  out.silent = true;
  return out;
}

// An event as the browser writes it.
inline Json cdp_event(std::string method, Json params, std::optional<std::string> session = std::nullopt) {
  Json event = Json::object();
  event["method"] = std::move(method);
  event["params"] = std::move(params);
  if (session) event["sessionId"] = *session;
  return event;
}

class ScriptedBrowser {
 public:
  // Per command: the request (method, params, sessionId) to what is sent.
  using Script = std::function<Scripted(const Json& request)>;

  explicit ScriptedBrowser(const Clock& clock = system_clock())
      : server_("127.0.0.1", [this](const std::string& text) { return answer(text); }) {
    auto connected = cdp_connect_websocket(test_loop(), server_.url(), std::chrono::seconds(10), clock);
    if (!connected) {
      ADD_FAILURE() << connected.error();
      return;
    }
    connection_ = std::move(*connected);
  }

  // Answers for one method (the latest set wins); unscripted methods get an
  // empty result.
  void on(const std::string& method, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[method] = std::move(script);
  }
  void on(const std::string& method, Scripted fixed) {
    on(method, [fixed](const Json&) { return fixed; });
  }

  // The commands received so far, parsed; `methods` leaves out the syncs.
  std::vector<Json> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const Json& request : received()) {
      if (request.value("method", "") != "Sync.sync") out.push_back(request.value("method", ""));
    }
    return out;
  }
  // Sends an event outside any command; returns once the reader has routed
  // it (a command answered after it proves that).
  void push_event(const Json& event) {
    server_.send_text(compact(event));
    sync();
  }
  // A round trip: everything sent before has been routed by the reader.
  void sync() {
    auto done = cdp_send_command(*connection_, "Sync.sync", Json::object(), std::nullopt, std::chrono::seconds(10));
    ASSERT_TRUE(done.has_value()) << done.error().text;
  }

  CdpConnection& connection() { return *connection_; }
  std::shared_ptr<CdpConnection> handle() { return connection_; }

 private:
  std::vector<std::string> answer(const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed) return {};
    Script script;
    {
      std::lock_guard lock(mutex_);
      received_.push_back(*parsed);
      auto found = scripts_.find(parsed->value("method", ""));
      if (found != scripts_.end()) script = found->second;
    }
    Scripted what = script ? script(*parsed) : result_of(Json::object());
    std::vector<std::string> out;
    for (const Json& event : what.events_before) out.push_back(compact(event));
    if (what.silent) return out;
    Json reply = Json::object();
    reply["id"] = (*parsed)["id"];
    if (what.error) {
      reply["error"] = Json{{"code", what.error->first}, {"message", what.error->second}};
    } else {
      reply["result"] = what.result.value_or(Json::object());
    }
    out.push_back(compact(reply));
    return out;
  }

  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::vector<Json> received_;
  PeerServer server_;
  std::shared_ptr<CdpConnection> connection_;
};

}  // namespace zor::driver::core::browser::testing
