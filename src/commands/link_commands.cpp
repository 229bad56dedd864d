#include "src/commands/link_commands.h"

#include <chrono>

#include "lib/url/url.h"
#include "src/service/client.h"
#include "src/session/session.h"

namespace zor::app::commands {

namespace web = shell::web;
namespace url = zor::url;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds kSignInLife = 900s;
constexpr std::chrono::seconds kSignUpLife = 3600s;

platform::Random& random_of(CommandContext& context) {
  return context.random != nullptr ? *context.random : context.shell->platform().random();
}

// The system's handler for the address (rundll32 with the address as one
// argument of its vector: no command line is put together).
std::expected<void, std::string> open_in_browser(shell::Shell& shell, std::string_view address) {
  auto opened = shell.open_with_system_handler(address);
  if (!opened) return std::unexpected(kBrowserFailedPrefix + opened.error());
  return {};
}

std::expected<std::string, std::string> new_state(CommandContext& context, std::chrono::seconds life) {
  Session& session = context.shell->state<Session>();
  return new_sign_in_state(session, random_of(context), *context.clock, life);
}

}  // namespace

std::string sign_in_address(std::string_view base, std::string_view provider, std::string_view state) {
  std::string address(base);
  address += "/api/auth/mobile-oauth?provider=";
  address += provider;
  address += "&app=desktop&state=";
  address += state;
  return address;
}

std::optional<std::string> openable_link(std::string_view input) {
  const auto parsed = url::parse_url(input);
  if (!parsed || parsed->scheme.empty()) return std::nullopt;
  if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "mailto") return std::nullopt;
  return url::url_href(input);
}

Body session_body() {
  return [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
    const auto session = context.shell->try_state<Session>();
    const std::optional<std::string> token = session ? session_active_token(*session) : std::nullopt;
    reply.ok(token ? Json(session_account_key(*token)) : Json(nullptr));
  };
}

Body sign_in_browser_body() {
  return [](CommandContext& context, const web::PageCall&, const Json& args, web::Reply reply) {
    const std::string provider = args.at("provider").get<std::string>();
    if (provider != "apple" && provider != "google") {
      reply.error(Json(kNotASignIn));
      return;
    }
    auto state = new_state(context, kSignInLife);
    if (!state) {
      reply.error(Json(std::move(state.error())));
      return;
    }
    auto opened = open_in_browser(*context.shell, sign_in_address(service::app_base_url(), provider, *state));
    if (!opened) {
      reply.error(Json(std::move(opened.error())));
      return;
    }
    reply.ok(Json(nullptr));
  };
}

Body sign_up_state_body() {
  return [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
    auto state = new_state(context, kSignUpLife);
    if (!state) {
      reply.error(Json(std::move(state.error())));
      return;
    }
    reply.ok(Json(std::move(*state)));
  };
}

Body open_link_body() {
  return [](CommandContext& context, const web::PageCall&, const Json& args, web::Reply reply) {
    const std::optional<std::string> address = openable_link(args.at("url").get<std::string>());
    if (!address) {
      reply.error(Json(kNotALink));
      return;
    }
    auto opened = open_in_browser(*context.shell, *address);
    if (!opened) {
      reply.error(Json(std::move(opened.error())));
      return;
    }
    reply.ok(Json(nullptr));
  };
}

Body show_settings_body() {
  return [](CommandContext& context, const web::PageCall&, const Json&, web::Reply reply) {
    shell::Shell& shell = *context.shell;
    if (shell.window_id("tray")) (void)shell.hide("tray");
    if (shell.window_id("main")) {
      (void)shell.show("main");
      (void)shell.set_focus("main");
    }
    reply.ok(Json(nullptr));
  };
}

}  // namespace zor::app::commands
