#include "src/app/run_app.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/utf8.h"
#include "driver/core/home/paths.h"
#include "infra/vault-crypto/tls_hybrid.h"
#include "platform/platform.h"
#include "platform/random.h"
#include "src/app/assets.h"
#include "src/app/context.h"
#include "src/app/desktop_profile.h"
#include "src/app/esc_stop.h"
#include "src/app/main_task.h"
#include "src/app/setup.h"
#include "src/app/tray_window.h"
#include "src/commands/commands.h"
#include "src/commands/shell_plugins.h"
#include "src/device/identity.h"
#include "src/files/held_files.h"
#include "src/files/held_files_protocol.h"
#include "src/service/client.h"
#include "src/session/session.h"
#include "src/shell/dialogs.h"
#include "src/shell/shell.h"
#include "src/shell/shortcut.h"
#include "src/shell/single_instance.h"
#include "src/shell/tray.h"
#include "src/shell/web/page_host.h"
#include "src/update/update.h"

const zor::app::AssetTable& zor_web_assets();

namespace zor::app {

namespace {

bool valid_utf8(std::string_view text) { return is_valid_utf8(text); }

std::string data_folder() {
  return driver::core::home::resolve_driver_home_paths(driver::core::home::kDriverApplicationName).local_data_folder;
}

void log_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fputs(text.c_str(), stderr);
}

// The configuration, built on a thread with an 8 MiB stack.
std::optional<AppContext> build_context_on_thread(int& code) {
  struct Job {
    std::optional<AppContext> context;
    std::string failure;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigThreadStack);
  pthread_t thread{};
  const int made = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        auto* out = static_cast<Job*>(raw);
        try {
          out->context = app_context();
        } catch (const std::exception& e) {
          out->failure = e.what();
        } catch (...) {
          out->failure = "an unknown failure";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (made != 0) {
    std::fprintf(stderr, "vorn: unable to create thread with 8MiB stack: %s\n", std::strerror(made));
    code = kStartFailedCode;
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "vorn: building the application context failed: %s\n", job.failure.c_str());
    code = kStartFailedCode;
    return std::nullopt;
  }
  return std::move(job.context);
}

// The window addresses, one line each.
std::string window_lines(const shell::web::PageHost& host, const AppContext& context) {
  const auto address = [&](std::string_view label) {
    const WindowConfig* window = context.window(label);
    return host.window_address(label, window ? window->url : std::string("index.html"));
  };
  std::string out = "The Vorn window: " + address("main") + "\n";
  out += "The tray, card, ring and aura pages: " + address("tray") + " " + address("card") + " " + address("ring") +
         " " + address("aura") + "\n";
  out += "(open the window's address in a browser; the tray's menu is on the simulated desktop)\n";
  return out;
}

}  // namespace

std::string permissions_report(const char* user) {
  const std::string name = user != nullptr && valid_utf8(user) ? std::string(user) : std::string();
  Json report = Json::object();
  report["screen"] = true;
  report["input"] = true;
  report["user"] = name;
  return compact(report);
}

std::optional<int> permissions_report_mode(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] != "--permissions-out") continue;
    if (i + 1 < argv.size()) {
      const std::string text = permissions_report(std::getenv("USER"));
      if (std::FILE* file = std::fopen(argv[i + 1].c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
      }
    }
    return 0;
  }
  return std::nullopt;
}

int run_app(const RunOptions& options) {
  // 2. Before anything can make a TLS context.
  infra::vault_crypto::install_tls_crypto_provider();

  // The signals that end the program are taken by one thread with sigwait,
  // never by a handler; every thread made from here on inherits the mask.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  const std::string data = data_folder();
  std::string root_error;
  const auto root = agent_data_root(data, root_error);
  if (!root) {
    std::fprintf(stderr, "zor: the agent's data root cannot be made: %s\n", root_error.c_str());
    return 1;
  }

  // 9. The configuration.
  int failed = 0;
  auto built_context = build_context_on_thread(failed);
  if (!built_context) return failed;
  const AppContext context = std::move(*built_context);

  // 3. One instance per data folder: a later start hands its arguments and
  // working folder to the running one and ends here.
  std::error_code cwd_error;
  const std::string cwd = std::filesystem::current_path(cwd_error).string();
  auto acquired = shell::SingleInstance::acquire(data, context.identifier, shell::SecondStart{options.argv, cwd},
                                                 system_clock());
  if (!acquired) {
    std::fprintf(stderr, "vorn: Vorn couldn't start: %s\n", acquired.error().c_str());
    return kStartFailedCode;
  }
  if (std::holds_alternative<shell::SingleInstance::Handed>(*acquired)) return 0;
  std::unique_ptr<shell::SingleInstance> instance =
      std::move(std::get<shell::SingleInstance::First>(*acquired).instance);
  // The desktop's profile is the agent's home (only the first instance
  // touches it).
  back_program_desktop_profile();

  // The application's async runtime.
  boost::asio::io_context runtime;
  auto runtime_work = boost::asio::make_work_guard(runtime);
  std::vector<std::thread> runtime_threads;
  const auto stop_runtime = [&] {
    runtime_work.reset();
    runtime.stop();
    for (auto& thread : runtime_threads) thread.join();
    runtime_threads.clear();
  };

  // The main window starts hidden on the simulated desktop: that desktop is
  // the agent's workspace, and a window of ours over its programs would
  // change what every caller of the agent sees and clicks. Its page is
  // reached at the printed address; a second start, a deep link or the tray
  // brings the window up.
  AppContext shell_context = context;
  for (WindowConfig& window : shell_context.windows) {
    if (window.label == "main") window.visible = false;
  }
  shell::Shell shell(shell::Shell::Options{.platform = &platform::default_platform(),
                                           .runtime = runtime.get_executor(),
                                           .context = shell_context,
                                           .config_folder = std::filesystem::path(data),
                                           .record_lifecycle = false,
                                           .argv = options.argv});

  // 4, 5. The accounts and the held files.
  auto session = std::make_shared<Session>();
  session_load(*session, device::default_credentials(), device::app_identifier());
  shell.manage(session);
  shell.manage(std::make_shared<files::Held>());
  auto install_id = std::make_shared<InstallId>(std::filesystem::path(data), platform::default_platform().random());
  ShellAccountsHost accounts(shell, session, install_id);

  // The page host; 6. the held files' protocol on its files origin; 8. the
  // command handler (a name it does not know is "Command NAME not found").
  shell::web::PageHostOptions host_options;
  host_options.assets = &zor_web_assets();
  host_options.port = options.windows_port;
  host_options.payment_page = kPaymentPage;
  host_options.payment_script_origin = kPaymentProviderOrigin;
  // On the simulated desktop the file dialog picks nothing, or what the
  // script named by VORN_SIM_DIALOG_PICKS says (the page tests' seam).
  std::unique_ptr<platform::FileDialog> scripted_dialog;
  if (const char* script = std::getenv("VORN_SIM_DIALOG_PICKS"); script != nullptr && *script != '\0') {
    scripted_dialog = shell::scripted_picks_dialog(script);
  }
  platform::FileDialog& file_dialog = scripted_dialog ? *scripted_dialog : shell::nothing_picked_dialog();
  commands::CommandContext command_context{.shell = &shell, .vault = {}, .data_folder = data, .agent_home = *root};
  command_context.vault.pick.dialog = &file_dialog;
  command_context.accounts = &accounts;
  host_options.commands = [&command_context](shell::web::PageCall call, shell::web::Reply reply) {
    const std::string name = call.command;
    if (!commands::invoke_handler(command_context, std::move(call), reply)) {
      reply.error(Json("Command " + name + " not found"));
    }
  };
  host_options.app = shell::web::AppFacts{.name = context.product_name,
                                          .version = context.version,
                                          .identifier = context.identifier,
                                          .shell_version = context.version,
                                          .bundle_type = "nsis"};
  host_options.log = log_line;
  // A page's emit to every window reaches the backend's listeners too (the
  // ring's and card's "masked" among them); one to a window goes only there.
  host_options.events = [&shell](const std::string&, const std::optional<std::string>& target,
                                 const std::string& event, const Json& payload) {
    if (!target) shell.deliver_page_emit(event, payload);
  };
  host_options.service_base = service::app_base_url();
  // The pages' file and folder picker: on the simulated desktop, the same
  // dialog as the commands'.
  shell::Dialogs dialogs(shell, file_dialog);
  host_options.plugins = commands::shell_plugins(shell, dialogs);
  // A page's drag region and badge count: the shell carries them out on its
  // main thread, where the windows are.
  host_options.window_operations = [&shell](const std::string& label, const std::string& operation,
                                            const Json& value) {
    if (operation == "start_dragging") {
      shell.run_on_main_thread([&shell, label] {
        if (auto started = shell.start_dragging(label); !started) log_line("vorn: couldn't drag the window: " + started.error());
      });
      return;
    }
    std::optional<std::int64_t> count;
    if (value.is_number_unsigned()) {
      count = static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX));
    } else if (value.is_number_integer()) {
      count = value.get<std::int64_t>();
    }
    shell.run_on_main_thread([&shell, label, count] {
      if (auto set = shell.set_badge_count(label, count); !set) log_line("vorn: couldn't set the badge: " + set.error());
    });
  };
  auto host = shell::web::PageHost::start(std::move(host_options));
  if (!host) {
    std::fprintf(stderr, "vorn: Vorn couldn't start: %s\n", host.error().c_str());
    return kStartFailedCode;
  }
  std::shared_ptr<shell::web::PageHost> pages(std::move(*host));
  // One task per request on the runtime; the handler keeps nothing and
  // looks the accounts and the held pass up each time.
  files::register_held_files(*pages, runtime.get_executor(), [&shell] {
    return files::HeldStates{shell.try_state<Session>(), shell.try_state<files::Held>()};
  });
  shell.set_page_sink([pages](std::string_view label, std::string_view event, const Json& payload) {
    pages->emit_to_page(std::string(label), std::string(event), payload);
  });

  // The global shortcut's one handler, the Esc stop; no shortcut is
  // registered here (the activity windows register Esc while it stops the
  // agent).
  // Managed, so that the activity windows' render reaches it.
  auto shortcuts = std::make_shared<shell::GlobalShortcuts>(shell);
  (void)shortcuts->install(esc_shortcut_handler);
  (void)shell.manage(shortcuts);
  shell::Tray tray(shell);

  // 7. The window rules.
  install_window_rules(shell);

  MainTask main_task(MainTaskOptions{.port = options.listen_port,
                                            .streams_port = options.streams_port,
                                            .data_folder = data,
                                            .agent_home = *root,
                                            .after_lines = window_lines(*pages, context)});
  SetupContext setup{.config_folder = [data]() -> std::optional<std::filesystem::path> {
                       if (data.empty()) return std::nullopt;
                       return std::filesystem::path(data);
                     },
                     .home = *root,
                     .session = session,
                     .accounts = &accounts,
                     .tray = &tray,
                     .on_tray_event = on_tray_icon_event,
                     .main_task = [&main_task](shell::Shell& s, std::shared_ptr<App> app) { main_task.run(s, app); },
                     .log = log_line,
                     .runtime = runtime.get_executor()};
  const std::vector<std::string> first_args = options.argv;
  shell.set_setup([&setup, first_args](shell::Shell& s) { run_setup_step(s, setup, first_args); });

  // 11. The exit handling: a held update is installed as the program ends.
  shell.set_run_event_handler([](shell::Shell& s, const shell::RunEvent& event) {
    if (event.kind != shell::RunEvent::Kind::exit) return;
    auto app = s.try_state<App>();
    if (!app) return;
    if (auto slot = app_update_slot(*app)) update::install_pending_on_exit(*slot);
  });

  // A second start: a desktop link as its one argument is a deep link; the
  // main window comes forward either way.
  instance->listen([&shell](shell::SecondStart start) {
    shell.run_on_main_thread([&shell, args = std::move(start.args)] { on_second_start(shell, args); });
  });

  for (int i = 0; i < 4; ++i) runtime_threads.emplace_back([&runtime] { runtime.run(); });

  // SIGINT and SIGTERM end the loop with 0; SIGUSR1 only wakes the thread
  // when the loop ended by itself.
  std::atomic<bool> signalled{false};
  std::thread signals([&shell, &ending, &signalled] {
    int number = 0;
    sigwait(&ending, &number);
    signalled.store(true);
    if (number != SIGUSR1) shell.exit(0);
  });

  const int code = shell.run();

  if (!signalled.load()) pthread_kill(signals.native_handle(), SIGUSR1);
  signals.join();
  instance->close();
  // The update check loop's wait ends so the runtime can stop.
  if (auto app = shell.try_state<App>()) {
    if (auto slot = app_update_slot(*app)) slot->stop_checks();
  }
  stop_runtime();
  const bool agent_ran = main_task.stop();
  pages->stop();
  if (agent_ran) {
    std::printf("The device agent stopped.\n");
    std::fflush(stdout);
  }
  return code;
}

}  // namespace zor::app
