#pragma once

// Registration tells the service that this computer belongs to the signed-in
// account and answers the service's id of it (the computer id). The pairing
// check repeats it whenever the signed-in account may have changed, so that
// the stored id stays the one the service knows for the current account,
// and adopts a new id: the settings file gets it and a tunnel supervisor
// for it starts. The old id's supervisor ends by itself once the service
// reports that id not paired.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/clock.h"
#include "infra/device-core/link_context.h"
#include "src/app/app.h"
#include "src/session/session.h"
#include "src/device/identity.h"
#include "src/device/supervisor.h"
#include "src/device/tunnel_config.h"

namespace zor::app::device {

inline constexpr char kRegisterPath[] = "/api/trpc/vorn.devices.register";
inline constexpr char kUnreachableText[] = "Couldn't reach Vorn. Check the internet connection and try again.";
inline constexpr char kNotAddedText[] = "Vorn couldn't add this computer. Try again.";
inline constexpr char kPairingLogPrefix[] = "vorn: this Mac wasn't paired to the signed-in account: ";

struct RegisterContext {
  // The clock the HTTP client's limits (30 s to connect, 60 s in all) run on.
  const Clock* clock = &system_clock();
  std::function<std::expected<DeviceKey, std::string>()> key = [] { return device_key(); };
  // The base address (used as it comes), the name, the machine identifier.
  std::function<TunnelInputs()> inputs = tunnel_inputs;
};

// The request's compact body: {"json":{"name","platform":"windows",
// "publicKey" (standard base64, 44 characters),"machine" when known}}.
std::string registration_body(std::string_view name, const std::array<std::uint8_t, 32>& public_key,
                              const std::optional<std::string>& machine);

// The computer id from the service's answer, or the text for the person:
// 2xx: result.data.json read as a record with one text "computerId" (or an
// array of that one text), else "Vorn's answer: " and why not; otherwise the
// service's message when its code is "BAD_REQUEST", else "Vorn couldn't add
// this computer. Try again.".
std::expected<std::string, std::string> read_registration_answer(unsigned status, std::string_view body);

// POST base + "/api/trpc/vorn.devices.register" with "Bearer " + token (a
// sensitive header), on a new HTTP client.
boost::asio::awaitable<std::expected<std::string, std::string>> device_register(std::string token,
                                                                                RegisterContext context = {});

struct PairingContext {
  RegisterContext registration;
  std::function<void(std::string_view)> log = infra::device_core::write_log_line_to_stderr;
  // Handed to the supervisor of an adopted id.
  SupervisorContext supervisor;
};

// With an active account and a stored id: registers again and, on a new id,
// stores and saves it under the settings lock (a failed save stops here,
// silently, the id kept in memory), applies a pending unpaired mark through
// a status snapshot and starts a supervisor for it. A failure is one log
// line. Reads the stored id once before the request and writes once after.
boost::asio::awaitable<void> device_pairing_check(App& app, Session& session, PairingContext context = {});

}  // namespace zor::app::device
