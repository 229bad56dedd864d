#pragma once

// The device ways into the vault: a way whose opening secret the computer
// holds apart from the vault, handed to the web interface only when asked.
// Three commands reach them (`vault_secret_new`, `vault_secret`,
// `vault_secret_forget`); each checks the way name and runs one step of the
// way store as a job on a blocking pool, never on an I/O thread.
//
// This program keeps no device-way secrets: its way store makes, finds and
// removes nothing, shows nothing and calls nothing, so making and revealing
// answer unable (code 0) for every well-formed name and forgetting always
// succeeds. No way name, reason or secret is stored, shown or logged.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/json.h"
#include "infra/device-agent/server/blocking_pool.h"
#include "src/vault/command_answer.h"

namespace zor::app::vault {

inline constexpr std::size_t kWayNameMinBytes = 3;
inline constexpr std::size_t kWayNameMaxBytes = 80;

// 3 to 80 bytes, beginning "vw_", every byte an ASCII letter, digit, "-"
// or "_".
bool way_name_well_formed(std::string_view way);

struct WayProblem {
  enum class Kind { cancelled, missing, unable };
  Kind kind = Kind::unable;
  std::int32_t code = 0;  // unable only

  friend bool operator==(const WayProblem&, const WayProblem&) = default;
};

// {"problem": "cancelled" | "missing" | "unable"}, with "code" after it for
// unable only.
Json way_problem_to_json(const WayProblem& problem);

// The way store's three steps; each owns its texts and drops them.
std::expected<void, WayProblem> way_store_make(std::string way);
std::expected<std::string, WayProblem> way_store_reveal(std::string way, std::string reason);
std::expected<void, WayProblem> way_store_forget(std::string way);

struct WayStore {
  std::function<std::expected<void, WayProblem>(std::string)> make = way_store_make;
  std::function<std::expected<std::string, WayProblem>(std::string, std::string)> reveal = way_store_reveal;
  std::function<std::expected<void, WayProblem>(std::string)> forget = way_store_forget;
};

// The pool the way store's steps run on.
infra::device_agent::server::BlockingPool& way_store_pool();

// The command bodies, after the shell has read their arguments. An
// ill-formed name: missing (forget: null), no job. Else the step's answer:
// null (reveal: the secret as a JSON string), or its problem; a job that
// ends without a result is unable, code 0.
boost::asio::awaitable<CommandAnswer> vault_secret_new(std::string way, const WayStore& store = {},
                                                       infra::device_agent::server::BlockingPool& pool = way_store_pool());
boost::asio::awaitable<CommandAnswer> vault_secret(std::string way, std::string reason, const WayStore& store = {},
                                                   infra::device_agent::server::BlockingPool& pool = way_store_pool());
boost::asio::awaitable<CommandAnswer> vault_secret_forget(std::string way, const WayStore& store = {},
                                                          infra::device_agent::server::BlockingPool& pool = way_store_pool());

}  // namespace zor::app::vault
