#include "src/app/commands_stand_in.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "platform/platform.h"

namespace zor::app {

namespace {

std::string invalid_args(std::string_view command, std::string_view key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

const char* type_words(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

struct Call {
  std::string name;
  Json payload;
  std::function<void(CommandAnswer)> reply;
};

boost::asio::awaitable<void> run_task(Call call, VaultCommandContext context) {
  const auto text = [&](std::string_view key) { return read_text_argument(call.payload, call.name, key); };
  auto& pool = context.pool != nullptr ? *context.pool : vault::way_store_pool();
  CommandAnswer answer;
  if (call.name == "vault_secret_new" || call.name == "vault_secret_forget" || call.name == "vault_secret") {
    auto way = text("way");
    if (!way) {
      call.reply(std::unexpected(Json(way.error())));
      co_return;
    }
    if (call.name == "vault_secret") {
      auto reason = text("reason");
      if (!reason) {
        call.reply(std::unexpected(Json(reason.error())));
        co_return;
      }
      answer = co_await vault::vault_secret(std::move(*way), std::move(*reason), context.ways, pool);
    } else if (call.name == "vault_secret_new") {
      answer = co_await vault::vault_secret_new(std::move(*way), context.ways, pool);
    } else {
      answer = co_await vault::vault_secret_forget(std::move(*way), context.ways, pool);
    }
  } else if (call.name == "vault_export_pick") {
    answer = co_await vault::vault_export_pick(context.pick);
  } else {
    answer = co_await exchange::vault_exchange_take(context.exchange != nullptr ? *context.exchange
                                                                                : exchange::export_exchange());
  }
  call.reply(std::move(answer));
}

}  // namespace

std::expected<std::string, std::string> read_text_argument(const Json& payload, std::string_view command,
                                                           std::string_view key) {
  const Json* value = find_member(payload, key);
  if (value == nullptr) {
    return std::unexpected(
        invalid_args(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  if (!value->is_string()) {
    std::string shown = type_words(*value);
    if (value->is_number() || value->is_boolean()) shown += " `" + compact(*value) + "`";
    return std::unexpected(invalid_args(command, key, "invalid type: " + shown + ", expected a string"));
  }
  return value->get<std::string>();
}

bool invoke_vault_command(App& app, std::string_view name, Json payload, std::function<void(CommandAnswer)> reply,
                          VaultCommandContext context) {
  if (name == "vault_export_remove") {
    auto& files = context.pick.files != nullptr ? *context.pick.files : platform::default_platform().files();
    auto& slot = context.pick.slot != nullptr ? *context.pick.slot : vault::picked_export_path();
    reply(vault::vault_export_remove(slot, files));
    return true;
  }
  if (name == "vault_exchange_waiting") {
    reply(exchange::vault_exchange_waiting(context.exchange != nullptr ? *context.exchange : exchange::export_exchange()));
    return true;
  }
  if (name != "vault_secret" && name != "vault_secret_new" && name != "vault_secret_forget" &&
      name != "vault_export_pick" && name != "vault_exchange_take") {
    return false;
  }
  boost::asio::co_spawn(app.runtime, run_task(Call{std::string(name), std::move(payload), std::move(reply)}, std::move(context)),
                        boost::asio::detached);
  return true;
}

}  // namespace zor::app
