#pragma once

// Stand-in for the web interface's command table, until the shell's command
// table replaces it: the vault's commands only. "vault_secret",
// "vault_secret_new", "vault_secret_forget", "vault_export_pick" and
// "vault_exchange_take" run as tasks: the call moves into a new task on the
// app's runtime, which reads the arguments, awaits the body and answers;
// "vault_export_remove" and "vault_exchange_waiting" answer before the call
// returns. Names are matched exactly; another name is declined.

#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "src/app/app.h"
#include "src/exchange/export_exchange.h"
#include "src/vault/command_answer.h"
#include "src/vault/export_pick.h"
#include "src/vault/way_commands.h"

namespace zor::app {

// A text argument read from the page's payload, or the invalid-arguments
// text: "invalid args `KEY` for command `NAME`: " and the reason, "command
// NAME missing required key KEY" for an absent key, or the type mismatch.
std::expected<std::string, std::string> read_text_argument(const Json& payload, std::string_view command,
                                                           std::string_view key);

struct VaultCommandContext {
  vault::WayStore ways;
  infra::device_agent::server::BlockingPool* pool = nullptr;  // none: `way_store_pool()`
  vault::ExportPickContext pick;
  exchange::ExportExchange* exchange = nullptr;  // none: `export_exchange()`
};

// The page's call: answered once through `reply` (at once, or from the
// task). false: no such command here (the reply is not called).
bool invoke_vault_command(App& app, std::string_view name, Json payload, std::function<void(CommandAnswer)> reply,
                          VaultCommandContext context = {});

}  // namespace zor::app
