#include "src/commands/account_commands.h"

#include <exception>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "src/app/app.h"
#include "src/app/setup.h"
#include "src/app/status.h"
#include "src/device/identity.h"
#include "src/push/push.h"
#include "src/service/api_proxy.h"
#include "src/session/accounts.h"
#include "src/session/session.h"

namespace zor::app::commands {

namespace asio = boost::asio;
namespace web = shell::web;

namespace {

// What a body needs to reach the accounts and announce their changes; the
// shared handles keep them alive for the body's task.
struct Accounts {
  std::shared_ptr<App> app;
  std::shared_ptr<Session> session;
  std::shared_ptr<AccountsHost> owned;  // when the context names no host
  AccountsHost* host = nullptr;
};

Accounts accounts_of(CommandContext& context) {
  Accounts out;
  out.app = context.shell->try_state<App>();
  // The accounts are managed from the start on; without them the process
  // cannot go on.
  out.session = std::shared_ptr<Session>(context.shell->try_state<Session>());
  if (!out.session) (void)context.shell->state<Session>();
  out.host = context.accounts;
  if (out.host == nullptr) {
    out.owned = std::make_shared<ShellAccountsHost>(*context.shell, out.session, nullptr);
    out.host = out.owned.get();
  }
  return out;
}

push::PushRecords& records_of(CommandContext& context) {
  return context.push != nullptr ? *context.push : push::push_records();
}

// Runs `work` on the application's runtime and answers its value; a task
// that ends abnormally answers the failure's words.
template <class Work, class Answer>
void run_task(const std::shared_ptr<App>& app, Work work, web::Reply reply, Answer answer) {
  asio::co_spawn(app->runtime, std::move(work),
                 [reply = std::move(reply), answer = std::move(answer)](std::exception_ptr failure, auto result) mutable {
                   if (failure) {
                     std::string text = "the task ended abnormally";
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       text += std::string(": ") + e.what();
                     } catch (...) {
                     }
                     reply.error(Json(std::move(text)));
                     return;
                   }
                   answer(reply, std::move(result));
                 });
}

std::vector<std::string> repeated_below(const std::vector<std::string>& repeated, std::string_view key) {
  const std::string at = "/" + std::string(key);
  std::vector<std::string> out;
  for (const std::string& pointer : repeated) {
    if (pointer == at) out.emplace_back();
    else if (pointer.starts_with(at + "/")) out.push_back(pointer.substr(at.size()));
  }
  return out;
}

}  // namespace

std::expected<void, std::string> install_mic_step(std::shared_ptr<App> app) {
  app.reset();
  return std::unexpected(std::string(kNothingToInstall));
}

Body api_body() {
  return [](CommandContext& context, const web::PageCall& call, const Json& args, web::Reply reply) {
    auto read = service::read_call(args["call"], repeated_below(call.repeated, "call"));
    if (!read) {
      reply.error(Json("invalid args `call` for command `api`: " + read.error()));
      return;
    }
    Accounts accounts = accounts_of(context);
    auto proxy = std::make_shared<service::ApiProxyContext>();
    proxy->session = accounts.session.get();
    proxy->accounts = accounts.host;
    proxy->road = context.service;
    proxy->device_name = device::computer_name(context.shell->platform());
    auto work = [](Accounts keep, std::shared_ptr<service::ApiProxyContext> through,
                   service::Call asked) -> asio::awaitable<std::expected<service::CallReply, std::string>> {
      (void)keep;
      co_return co_await service::proxy_api_call(*through, std::move(asked));
    };
    auto app = accounts.app;
    run_task(app, work(std::move(accounts), std::move(proxy), std::move(*read)), std::move(reply),
             [](web::Reply& done, std::expected<service::CallReply, std::string> result) {
               if (result) {
                 done.ok(service::call_reply_json(*result));
               } else {
                 done.error(Json(std::move(result.error())));
               }
             });
  };
}

Body accounts_body() {
  return [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
    Accounts accounts = accounts_of(context);
    auto work = [](Accounts keep, service::ServiceRoad road) -> asio::awaitable<Json> {
      co_return co_await account_list_task(*keep.session, *keep.host, road);
    };
    auto app = accounts.app;
    run_task(app, work(std::move(accounts), context.service), std::move(reply),
             [](web::Reply& done, Json list) { done.ok(std::move(list)); });
  };
}

Body sign_out_body() {
  return [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
    Accounts accounts = accounts_of(context);
    auto work = [](Accounts keep, service::ServiceRoad road) -> asio::awaitable<bool> {
      co_await push::sign_out(*keep.session, *keep.host, std::move(road));
      co_return true;
    };
    auto app = accounts.app;
    run_task(app, work(std::move(accounts), context.service), std::move(reply),
             [](web::Reply& done, bool) { done.ok(Json(nullptr)); });
  };
}

Body push_opened_body() {
  return [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
    reply.ok(records_of(context).take_opened());
  };
}

Body on_screen_body() {
  return [](CommandContext& context, const web::PageCall&, const Json& args, web::Reply reply) {
    const auto text = [&](const char* key) {
      const Json& value = args[key];
      return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    };
    records_of(context).set_on_screen(args["looking"].get<bool>(), push::OnScreen{text("vorn"), text("task")});
    reply.ok(Json(nullptr));
  };
}

Body ask_settled_body() {
  return [](CommandContext& context, const web::PageCall&, const Json& args, web::Reply reply) {
    records_of(context).ask_settled(args["id"].get<std::string>());
    reply.ok(Json(nullptr));
  };
}

Body pushed_ask_vorns_body() {
  return [](CommandContext&, const web::PageCall&, const Json&, web::Reply reply) {
    reply.ok(push::pushed_ask_vorns());
  };
}

Body install_mic_body() {
  return [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
    auto app = context.shell->try_state<App>();
    auto step = context.mic_step ? context.mic_step : MicStep(install_mic_step);
    // The step blocks: it runs on a thread of its own, never on the
    // runtime, which only hears its end.
    std::thread([app, step = std::move(step), reply = std::move(reply)]() mutable {
      std::expected<void, std::string> done;
      try {
        done = step(app);
      } catch (const std::exception& e) {
        reply.error(Json(std::string("the installation ended abnormally: ") + e.what()));
        return;
      } catch (...) {
        reply.error(Json(std::string("the installation ended abnormally")));
        return;
      }
      if (!done) {
        reply.error(Json(std::move(done.error())));
        return;
      }
      Json status = app_status_json(app_status_snapshot(*app));
      // The state is let go of before the page hears, so that the last
      // share never ends on this thread after its owner stopped.
      app.reset();
      reply.ok(std::move(status));
    }).detach();
  };
}

Body switch_account_body() {
  return [](CommandContext& context, const web::PageCall&, const Json& args, web::Reply reply) {
    Accounts accounts = accounts_of(context);
    auto switched = switch_account(*accounts.session, *accounts.host, args.at("key").get<std::string>());
    if (!switched) {
      reply.error(Json(std::move(switched.error())));
      return;
    }
    reply.ok(Json(nullptr));
  };
}

}  // namespace zor::app::commands
