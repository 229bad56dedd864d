#pragma once

// A tab whose DevTools peer answers from a script: per method, the replies
// in order (the last one repeats); a method without a script fails. Every
// command sent is recorded.

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/core/browser/input/tab_session.h"

namespace zor::driver::core::browser::testing {

class ScriptedTab final : public TabCommands {
 public:
  using Reply = std::expected<Json, CdpCommandError>;

  explicit ScriptedTab(std::string session = "S1") : session_(std::move(session)) {}

  void answer(const std::string& method, Json result) { script_[method].push_back(std::move(result)); }
  void fail(const std::string& method, std::string text) {
    script_[method].push_back(std::unexpected(CdpCommandError{CdpCommandError::Kind::failed, std::move(text)}));
  }

  std::expected<Json, CdpCommandError> send(std::string_view method, const Json& params) override {
    sent.emplace_back(std::string(method), params);
    auto found = script_.find(std::string(method));
    if (found == script_.end() || found->second.empty()) {
      return std::unexpected(CdpCommandError{CdpCommandError::Kind::failed, "not scripted: " + std::string(method)});
    }
    Reply reply = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    return reply;
  }
  std::string_view session_id() const override { return session_; }

  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const auto& [method, params] : sent) names.push_back(method);
    return names;
  }

  std::vector<std::pair<std::string, Json>> sent;

 private:
  std::string session_;
  std::map<std::string, std::deque<Reply>> script_;
};

}  // namespace zor::driver::core::browser::testing
