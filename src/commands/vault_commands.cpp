#include "src/commands/vault_commands.h"

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "platform/platform.h"
#include "src/app/app.h"
#include "src/commands/commands.h"

namespace zor::app::commands {

namespace {

namespace asio = boost::asio;
namespace web = shell::web;

void answer(web::Reply& reply, CommandAnswer result) {
  if (result) {
    reply.ok(std::move(*result));
  } else {
    reply.error(std::move(result.error()));
  }
}

// The waiting rows' work, on the runtime.
asio::awaitable<CommandAnswer> vault_task(std::string name, Json args, VaultCommandContext context) {
  auto& pool = context.pool != nullptr ? *context.pool : vault::way_store_pool();
  const auto text = [&](const char* key) { return args[key].get<std::string>(); };
  if (name == "vault_secret") co_return co_await vault::vault_secret(text("way"), text("reason"), context.ways, pool);
  if (name == "vault_secret_new") co_return co_await vault::vault_secret_new(text("way"), context.ways, pool);
  if (name == "vault_secret_forget") co_return co_await vault::vault_secret_forget(text("way"), context.ways, pool);
  if (name == "vault_export_pick") co_return co_await vault::vault_export_pick(context.pick);
  co_return co_await exchange::vault_exchange_take(context.exchange != nullptr ? *context.exchange
                                                                               : exchange::export_exchange());
}

}  // namespace

std::function<void(CommandContext&, const web::PageCall&, const Json&, web::Reply)> vault_body(std::string_view name) {
  if (name == "vault_export_remove") {
    return [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
      const vault::ExportPickContext& pick = context.vault.pick;
      auto& files = pick.files != nullptr ? *pick.files : platform::default_platform().files();
      auto& slot = pick.slot != nullptr ? *pick.slot : vault::picked_export_path();
      answer(reply, vault::vault_export_remove(slot, files));
    };
  }
  if (name == "vault_exchange_waiting") {
    return [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
      answer(reply, exchange::vault_exchange_waiting(context.vault.exchange != nullptr ? *context.vault.exchange
                                                                                      : exchange::export_exchange()));
    };
  }
  if (name != "vault_secret" && name != "vault_secret_new" && name != "vault_secret_forget" &&
      name != "vault_export_pick" && name != "vault_exchange_take") {
    return nullptr;
  }
  return [name = std::string(name)](CommandContext& context, const web::PageCall&, const Json& args, web::Reply reply) {
    auto app = context.shell->try_state<App>();
    asio::co_spawn(app->runtime, vault_task(name, args, context.vault),
                   [reply](std::exception_ptr failure, CommandAnswer result) mutable {
                     if (failure) {
                       // Only an exhausted memory gets here: the bodies answer
                       // their own failures. Answered as the vault's "unable".
                       reply.error(vault::way_problem_to_json({vault::WayProblem::Kind::unable, 0}));
                     } else {
                       answer(reply, std::move(result));
                     }
                   });
  };
}

}  // namespace zor::app::commands
