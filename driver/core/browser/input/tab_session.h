#pragma once

// One tab as the input code talks to it: DevTools commands sent to the
// attached page session, one at a time, each waiting for its reply. The
// live form sends over the tab's connection with the 20-second reply limit
// (and the call's stop token and deadline); tests put a scripted peer in its
// place.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "driver/core/browser/cdp/connection.h"

namespace zor::driver::core::browser {

inline constexpr std::chrono::seconds kTabCommandTimeout{20};

class TabCommands {
 public:
  virtual ~TabCommands() = default;
  // The command's result, or its failure (the connection's texts).
  virtual std::expected<Json, CdpCommandError> send(std::string_view method, const Json& params) = 0;
  // The page session the commands go to.
  virtual std::string_view session_id() const = 0;
};

class CdpTabSession final : public TabCommands {
 public:
  CdpTabSession(CdpConnection& connection, std::string session_id, CdpCallWait wait = {})
      : connection_(connection), session_id_(std::move(session_id)), wait_(std::move(wait)) {}

  std::expected<Json, CdpCommandError> send(std::string_view method, const Json& params) override {
    return cdp_send_command(connection_, method, params, session_id_, kTabCommandTimeout, wait_);
  }
  std::string_view session_id() const override { return session_id_; }

 private:
  CdpConnection& connection_;
  std::string session_id_;
  CdpCallWait wait_;
};

}  // namespace zor::driver::core::browser
