#include "src/app/setup.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/url/parse.hpp>

#include "src/device/registration.h"
#include "src/held/hold_poll.h"
#include "src/push/push.h"
#include "src/session/deep_link.h"
#include "src/update/update_slot.h"
#include "src/update/update.h"

namespace zor::app {

namespace asio = boost::asio;

namespace {

// The tasks keep the state and the accounts alive in their own frames.
asio::awaitable<void> pairing_task(std::shared_ptr<App> app, std::shared_ptr<Session> session) {
  co_await device::device_pairing_check(*app, *session);
}

asio::awaitable<void> hold_task(std::shared_ptr<App> app, std::shared_ptr<Session> session) {
  co_await held::held_poll(*app, *session);
}

}  // namespace

void ShellAccountsHost::emit(std::string_view event, const Json& payload) { shell_.emit(event, payload); }

void ShellAccountsHost::show_and_focus_main() {
  (void)shell_.show("main");
  (void)shell_.set_focus("main");
}

void ShellAccountsHost::start_pairing_check() {
  auto app = shell_.try_state<App>();
  if (!app) return;
  asio::co_spawn(app->runtime, pairing_task(app, session_), asio::detached);
}

void ShellAccountsHost::start_push_registration(std::string token, Json body) {
  auto app = shell_.try_state<App>();
  if (!app) return;
  asio::co_spawn(app->runtime, push::push_register_task(std::move(token), std::move(body), {}), asio::detached);
}

std::string ShellAccountsHost::app_version() { return shell_.context().version; }

std::string ShellAccountsHost::install_id() { return install_id_ ? install_id_->get() : std::string(); }

void emit_tray_changed(shell::Shell& shell) { shell.emit_to("tray", "changed", Json(nullptr)); }

std::expected<void, std::string> app_setup(shell::Shell& shell, SetupContext& context) {
  // 1, 2. The configuration folder and the settings file in it.
  const auto folder = context.config_folder ? context.config_folder() : std::nullopt;
  if (!folder) return std::unexpected(std::string(kNoConfigFolder));
  const std::filesystem::path settings_path = *folder / "settings.json";

  // 4. Deep links, for the application's whole life.
  if (context.session && context.accounts) {
    auto session = context.session;
    AccountsHost* accounts = context.accounts;
    const Clock* clock = context.clock;
    auto log = context.log;
    shell.listen(kDeepLinkEvent, [session, accounts, clock, log](const Json& payload) {
      handle_deep_link(*session, *accounts, *clock, compact(payload), log);
    });
  }

  // 5, 6. The settings (never fails) and the state; an `App` already
  // managed stays, the new one is dropped.
  AppSettings settings = load_settings(settings_path, context.home, context.log);
  auto built = make_app(settings_path, std::move(settings), context.link_version, context.runtime, *context.clock);
  shell.manage(built);
  std::shared_ptr<App> app = shell.try_state<App>();

  // 7. The hold poll.
  if (context.background && context.session) {
    asio::co_spawn(app->runtime, hold_task(app, context.session), asio::detached);
  }

  // 8. The update slot, its check loop, and the slot on the state.
  auto services = std::make_shared<update::UpdateServices>();
  services->configured_feed = shell.context().update_feed;
  services->public_key = shell.context().update_public_key;
  services->version = shell.context().version;
  services->clock = context.clock;
  services->log = context.log;
  services->restart = [&shell] { shell.restart(); };
  services->spawn = [&shell](std::function<void()> task) { shell.spawn(std::move(task)); };
  // Updates here are fetched, verified and saved to the configuration
  // folder's "updates/", never run.
  services->install = [&shell](const update::PendingUpdate& pending) {
    return update::stage_installer(shell.config_folder(), pending);
  };
  auto slot = std::make_shared<update::UpdateSlot>([&shell] { emit_tray_changed(shell); }, std::move(services));
  if (context.background) shell.spawn([slot] { update::update_check_loop(slot); });
  {
    std::lock_guard lock(app->updates_mutex);
    app->updates = slot;
  }

  // 9. The main task.
  if (context.main_task) {
    auto task = context.main_task;
    shell.spawn([task, &shell, app] { task(shell, app); });
  }

  // 10. The pairing check.
  if (context.background && context.session) {
    asio::co_spawn(app->runtime, pairing_task(app, context.session), asio::detached);
  }

  // 11. The tray icon.
  if (context.tray) {
    auto image = shell::decode_png_rgba(context.tray_png);
    if (!image) return std::unexpected("the tray picture: " + image.error());
    auto created = context.tray->create(shell::TrayIcon{
        .id = "vorn",
        .tooltip = "Vorn",
        .image = std::move(*image),
        .handler = context.on_tray_event ? context.on_tray_event : [](shell::Shell&, const shell::TrayEvent&) {}});
    if (!created) return std::unexpected("the tray icon: " + created.error());
  }
  return {};
}

void run_setup_step(shell::Shell& shell, SetupContext& context, const std::vector<std::string>& first_argv) {
  if (auto done = app_setup(shell, context); !done) {
    if (context.log) context.log("vorn: Vorn couldn't start: " + done.error());
    shell.exit(kSetupFailedCode);
    return;
  }
  if (first_argv.size() == 2 && is_desktop_link(first_argv[1])) {
    shell.emit(kDeepLinkEvent, Json::array({first_argv[1]}));
  }
}

bool is_desktop_link(std::string_view text) {
  const auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return false;
  std::string scheme(parsed->scheme());
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == kDeepLinkScheme;
}

void on_second_start(shell::Shell& shell, const std::vector<std::string>& argv) {
  if (argv.size() == 2 && is_desktop_link(argv[1])) shell.emit(kDeepLinkEvent, Json::array({argv[1]}));
  (void)shell.show("main");
  (void)shell.set_focus("main");
}

void install_window_rules(shell::Shell& shell) {
  shell.set_window_event_handler([](shell::Shell& s, std::string_view label, shell::WindowEvent& event) {
    if (label == "tray" && event.kind == shell::WindowEventKind::focus_lost) (void)s.hide("tray");
    if (label == "main" && event.kind == shell::WindowEventKind::close_requested) {
      event.prevent_close = true;
      (void)s.hide("main");
    }
  });
}

}  // namespace zor::app
