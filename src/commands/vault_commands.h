#pragma once

// The vault's seven rows of the command table: the way secrets
// ("vault_secret", "vault_secret_new", "vault_secret_forget"), the password
// export pick and its removal, and the export exchange. Their arguments are
// the table's ("way", and "reason" for vault_secret), read before a body
// runs; the bodies that wait (the secrets, the pick, the exchange's take)
// run as tasks on the app's runtime and answer from there,
// "vault_export_remove" and "vault_exchange_waiting" answer at once.

#include <functional>
#include <string_view>

#include "common/json.h"
#include "infra/device-agent/server/blocking_pool.h"
#include "src/exchange/export_exchange.h"
#include "src/shell/web/page_host.h"
#include "src/vault/command_answer.h"
#include "src/vault/export_pick.h"
#include "src/vault/way_commands.h"

namespace zor::app {

// What the vault's rows work with; each part left empty is the process's
// own.
struct VaultCommandContext {
  vault::WayStore ways;
  infra::device_agent::server::BlockingPool* pool = nullptr;  // none: `way_store_pool()`
  vault::ExportPickContext pick;
  exchange::ExportExchange* exchange = nullptr;  // none: `export_exchange()`
};

namespace commands {

struct CommandContext;

// The body of the vault row named `name` (null for another name), with
// the table's body signature.
std::function<void(CommandContext& context, const shell::web::PageCall& call, const Json& args,
                   shell::web::Reply reply)>
vault_body(std::string_view name);

}  // namespace commands
}  // namespace zor::app
