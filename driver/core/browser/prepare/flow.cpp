#include "driver/core/browser/prepare/flow.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "driver/core/browser/backoff.h"
#include "driver/core/browser/cdp/endpoints.h"
#include "driver/core/browser/prepare/route.h"
#include "lib/devtools/port_file.h"

namespace zor::driver::core::browser {

namespace {

constexpr std::string_view kNoOwnedEndpoint =
    "no owned endpoint is available; pass allow_launch=true with an isolated profile and verified approval";
constexpr std::string_view kNeedsProfile = "acting setup requires profile.mode=isolated_new or isolated_named";
constexpr std::string_view kExecutableNotProven = "could not prove the requested browser executable for isolated launch";
constexpr std::string_view kStopped = "browser_prepare was stopped before the isolated browser was ready";
constexpr std::string_view kPromptOpen =
    "A Keychain or password prompt is open, so Zor Driver did not launch a browser: another launch could add "
    "another prompt. Zor Driver never answers these prompts. Ask the user to deal with it (Deny is safe for a "
    "browser's Safe Storage prompt), then retry.";
constexpr std::string_view kPromptAppeared =
    "A Keychain or password prompt appeared while Zor Driver was launching an isolated browser, so it stopped that "
    "browser and will not retry for now. Zor Driver launches isolated browsers with a mock keychain on macOS, so "
    "this browser build ignored that switch or another process raised the prompt. Zor Driver never answers these "
    "prompts. Ask the user to deal with it (Deny is safe for a browser's Safe Storage prompt).";

BrowserRefusal refusal(BrowserRefusalKind kind, std::string_view message, std::optional<Json> detail = std::nullopt) {
  auto out = new_browser_error(kind, message);
  out.detail = std::move(detail);
  return out;
}

BrowserRefusal prompt_appeared() {
  return refusal(BrowserRefusalKind::route_unavailable, kPromptAppeared, Json{{"reason", "security_prompt_appeared"}});
}

// Whether something accepts a TCP connection on 127.0.0.1:`port`; the
// connection is closed at once and nothing is sent.
bool loopback_port_accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

// The engine of the browser an executable path names, by its file name.
std::pair<BrowserEngineFamily, BrowserProductKind> identify_executable(std::string_view executable) {
  const std::string name = std::filesystem::path(std::string(executable)).filename().string();
  struct Row {
    std::string_view name;
    BrowserEngineFamily family;
    BrowserProductKind product;
  };
  static constexpr Row kRows[] = {
      {"chromium", BrowserEngineFamily::chromium, BrowserProductKind::chromium},
      {"chromium-browser", BrowserEngineFamily::chromium, BrowserProductKind::chromium},
      {"chrome", BrowserEngineFamily::chromium, BrowserProductKind::google_chrome},
      {"google-chrome", BrowserEngineFamily::chromium, BrowserProductKind::google_chrome},
      {"chrome.exe", BrowserEngineFamily::chromium, BrowserProductKind::google_chrome},
      {"msedge", BrowserEngineFamily::chromium, BrowserProductKind::microsoft_edge},
      {"msedge.exe", BrowserEngineFamily::chromium, BrowserProductKind::microsoft_edge},
      {"brave", BrowserEngineFamily::chromium, BrowserProductKind::brave},
      {"brave.exe", BrowserEngineFamily::chromium, BrowserProductKind::brave},
      {"firefox", BrowserEngineFamily::gecko, BrowserProductKind::firefox},
      {"firefox-esr", BrowserEngineFamily::gecko, BrowserProductKind::firefox},
      {"firefox.exe", BrowserEngineFamily::gecko, BrowserProductKind::firefox},
  };
  for (const auto& row : kRows) {
    if (row.name == name) return {row.family, row.product};
  }
  return {BrowserEngineFamily::unknown, BrowserProductKind::other};
}

// Holds a launched browser until the registration takes it: otherwise, on
// every way out, the browser is ended and waited for and a throw-away
// profile removed under its marker.
class LaunchGuard {
 public:
  LaunchGuard(const ProfileHost& host, std::unique_ptr<LaunchedBrowserProcess> process, IsolatedProfileDir profile)
      : host_(host), process_(std::move(process)), profile_(std::move(profile)) {}
  LaunchGuard(const LaunchGuard&) = delete;
  LaunchGuard& operator=(const LaunchGuard&) = delete;
  ~LaunchGuard() { end(); }

  LaunchedBrowserProcess& process() { return *process_; }
  const IsolatedProfileDir& profile() const { return profile_; }
  std::unique_ptr<LaunchedBrowserProcess> take() { return std::move(process_); }

  // Ends the browser now (errors ignored).
  void end() {
    if (!process_) return;
    (void)process_->terminate();
    (void)process_->wait_exit();
    if (profile_.remove_on_exit) {
      (void)process_->with_browser_token([&] { remove_owned_profile_dir(host_, profile_); });
    }
    process_.reset();
  }

 private:
  const ProfileHost& host_;
  std::unique_ptr<LaunchedBrowserProcess> process_;
  IsolatedProfileDir profile_;
};

struct IsolatedEndpoint {
  std::string url;
  std::uint16_t port = 0;
  std::int64_t launcher_pid = 0;
};

// Fails the launch after it started: the guard ends the browser, the
// failure is counted.
BrowserRefusal launch_failure(BrowserToolState& state, LaunchGuard& guard, BrowserRefusal why) {
  guard.end();
  const bool immediate = why.detail && why.detail->is_object() && why.detail->value("reason", "") ==
                                                                      "security_prompt_appeared";
  record_isolated_launch_failure(state.backoff, state.clock.now(), immediate, why.message);
  return why;
}

std::expected<IsolatedEndpoint, BrowserRefusal> wait_for_endpoint(BrowserToolState& state, LaunchGuard& guard,
                                                                  const PrepareContext& context) {
  auto& process = guard.process();
  const auto deadline = state.clock.now() + context.options.endpoint_limit;
  bool launcher_exited_cleanly = false;
  for (;;) {
    if (context.stop.stop_requested()) return std::unexpected(refusal(BrowserRefusalKind::route_unavailable, kStopped));
    if (state.platform->security_prompt_is_open()) return std::unexpected(prompt_appeared());
    if (!launcher_exited_cleanly) {
      auto status = process.try_status();
      if (!status) {
        return std::unexpected(refusal(BrowserRefusalKind::route_unavailable,
                                       "could not inspect the isolated browser process: " + status.error()));
      }
      if (*status && **status != 0) {
        return std::unexpected(refusal(
            BrowserRefusalKind::route_unavailable,
            "isolated browser exited before exposing DevTools (exit code: " + std::to_string(**status) + ")"));
      }
      if (*status) launcher_exited_cleanly = true;
    }
    std::optional<std::string> url;
    const std::string dir = guard.profile().path;
    if (auto read = process.with_browser_token([&] { url = read_isolated_endpoint(dir); }); !read) {
      return std::unexpected(refusal(BrowserRefusalKind::route_unavailable,
                                     "could not read the isolated browser profile with the browser's token: " +
                                         read.error()));
    }
    if (url) {
      if (const auto port = ws_endpoint_port(*url); port && loopback_port_accepts(*port)) {
        return IsolatedEndpoint{*url, *port, process.process_id()};
      }
    }
    if (state.clock.now() >= deadline) {
      return std::unexpected(refusal(
          BrowserRefusalKind::route_unavailable,
          launcher_exited_cleanly ? "isolated browser launcher exited cleanly, but its process tree did not expose "
                                    "a loopback DevTools endpoint before timeout"
                                  : "isolated browser did not expose a loopback DevTools endpoint before timeout"));
    }
    state.clock.sleep_for(context.options.pacing);
  }
}

std::expected<EndpointOwnershipProof, BrowserRefusal> prove_endpoint(BrowserToolState& state,
                                                                     const IsolatedEndpoint& endpoint,
                                                                     const PrepareContext& context) {
  const auto deadline = state.clock.now() + context.options.proof_limit;
  for (;;) {
    if (context.stop.stop_requested()) return std::unexpected(refusal(BrowserRefusalKind::route_unavailable, kStopped));
    auto proof = state.platform->prove_spawned_browser_endpoint(endpoint.launcher_pid, endpoint.url, context.stop);
    if (!proof) return std::unexpected(proof.error());
    if (*proof && (*proof)->port == endpoint.port && (*proof)->websocket_url == endpoint.url) {
      const auto& found = **proof;
      const std::int64_t socket_pid = found.listener_pid ? *found.listener_pid : found.owner_pid;
      EndpointOwnershipProof out;
      out.method = EndpointOwnershipMethod::spawned_by_driver;
      out.owner_pid = found.owner_pid;
      out.listener_pid = found.listener_pid;
      out.detail = std::string(socket_pid == endpoint.launcher_pid ? kOwnedProofDetail : kPromotedProofDetail);
      out.websocket_url = endpoint.url;
      out.port = endpoint.port;
      return out;
    }
    if (state.clock.now() >= deadline) {
      return std::unexpected(refusal(BrowserRefusalKind::endpoint_owner_mismatch,
                                     "the isolated browser profile endpoint did not match live loopback socket "
                                     "ownership"));
    }
    state.clock.sleep_for(context.options.pacing);
  }
}

PrepareOutcome isolated_launch(BrowserToolState& state, const PrepareRequest& request, const PrepareContext& context) {
  const ProfileRequest& profile = *request.profile;
  if (auto named = validate_profile_name(profile); !named) return std::unexpected(named.error());

  // The executable: the running browser's own for a pid, else the trusted
  // installation.
  std::string executable;
  if (request.pid) {
    auto identity = state.platform->read_process_identity(*request.pid, context.stop);
    if (!identity) return std::unexpected(identity.error());
    if (!*identity || !(*identity)->executable) {
      return std::unexpected(refusal(BrowserRefusalKind::route_unavailable, kExecutableNotProven));
    }
    const auto [family, product] = identify_executable(*(*identity)->executable);
    if (family != BrowserEngineFamily::chromium) {
      return std::unexpected(describe_browser_route(family, product, "prepare_isolated_profile"));
    }
    executable = *(*identity)->executable;
  } else {
    auto trusted = state.platform->resolve_trusted_browser_executable();
    if (!trusted) return std::unexpected(trusted.error());
    executable = std::move(*trusted);
  }

  if (auto waiting = check_isolated_launch_backoff(state.backoff, state.clock.now())) {
    return std::unexpected(std::move(*waiting));
  }
  if (state.platform->security_prompt_is_open()) {
    return std::unexpected(
        refusal(BrowserRefusalKind::route_unavailable, kPromptOpen, Json{{"reason", "security_prompt_open"}}));
  }
  const bool managed_policy = state.platform->read_managed_extension_policy(executable).has_value();

  // What the launches of a program that was killed left under the root
  // goes first (a folder another running program's browser holds stays).
  if (auto root = resolve_profile_root(context.profiles)) {
    (void)sweep_stale_isolated_profiles(context.profiles, *root, *state.platform, context.stop);
  }
  auto dir = prepare_isolated_profile_dir(context.profiles, profile);
  if (!dir) return std::unexpected(dir.error());
  auto root = resolve_profile_root(context.profiles);
  if (!root) return std::unexpected(root.error());
  auto command = build_isolated_launch_command(context.profiles, executable, *root, *dir, managed_policy);
  if (!command) {
    remove_owned_profile_dir(context.profiles, *dir);
    return std::unexpected(command.error());
  }
  auto launched = state.platform->launch_isolated_browser_process(*command, dir->path);
  if (!launched) {
    remove_owned_profile_dir(context.profiles, *dir);
    record_isolated_launch_failure(state.backoff, state.clock.now(), false, launched.error().message);
    return std::unexpected(launched.error());
  }
  LaunchGuard guard(context.profiles, std::move(*launched), *dir);
  if (context.options.after_launch && context.options.after_launch()) {
    return std::unexpected(refusal(BrowserRefusalKind::route_unavailable, kStopped));
  }

  auto endpoint = wait_for_endpoint(state, guard, context);
  if (!endpoint) return std::unexpected(launch_failure(state, guard, std::move(endpoint.error())));
  auto proof = prove_endpoint(state, *endpoint, context);
  if (!proof) return std::unexpected(launch_failure(state, guard, std::move(proof.error())));
  if (state.platform->security_prompt_is_open()) return std::unexpected(launch_failure(state, guard, prompt_appeared()));

  // Registration.
  reset_isolated_launch_backoff(state.backoff);
  const auto keys = request.session_keys();
  const std::int64_t browser_pid = proof->owner_pid;
  std::optional<ProcessIdentity> identity;
  if (auto read = state.platform->read_process_identity(browser_pid, context.stop); read && *read) identity = **read;
  if (identity && state.launched_processes) {
    if (auto recorded = authz::launched_process_identity(*identity)) {
      for (const auto& key : keys) {
        state.launched_processes->remember_launched_process(
            context.launched_process_key ? context.launched_process_key(key) : key, *recorded);
      }
    }
  }
  OwnedBrowserLaunch record;
  record.identity = identity;
  record.profile_dir = guard.profile().path;
  record.marker = guard.profile().marker;
  record.owners = keys;
  record.browser_pid = browser_pid;
  record.remove_profile_on_release = guard.profile().remove_on_exit;
  const bool created = guard.profile().created;
  record.process = guard.take();
  state.launches.add(std::move(record));

  PrepareSuccess success;
  success.prepared_pid = browser_pid;
  success.endpoint_ownership = std::move(*proof);
  success.message = std::string(kLaunchedIsolatedMessage);
  success.side_effects.launched_browser = true;
  success.side_effects.created_profile = created;
  success.side_effects.reused_driver_profile = !created;
  success.action = PrepareAction::launched_isolated_browser;
  return success;
}

// The existing-profile path inside the platform's foreground hooks: a
// guard that keeps the browser on its own Space, one that keeps it in
// front, and the restoring of the application that was in front before.
// Platforms without these hooks answer nothing, and nothing changes.
PrepareOutcome existing_profile_path(BrowserToolState& state, const PrepareRequest& request,
                                     const AttachContext& attach) {
  auto& platform = *state.platform;
  const bool foreground = request.delivery_mode == contract::inputs::InputDeliveryMode::foreground;
  std::unique_ptr<ActivationGuard> space_guard;
  if (!foreground && request.pid && request.window_id) {
    const auto front_name = platform.frontmost_application_name();
    const auto front_pid = platform.frontmost_application_pid();
    if (front_name && front_pid != request.pid) {
      space_guard = platform.take_space_activation_guard(*request.pid, *request.window_id);
    }
  }
  std::optional<std::int64_t> previous_front;
  if (request.pid && (foreground || space_guard)) {
    const auto front = platform.frontmost_application_pid();
    if (front && *front != *request.pid) previous_front = front;
  }
  std::unique_ptr<ActivationGuard> activation_guard;
  if (request.pid) activation_guard = platform.take_activation_guard(*request.pid);

  auto outcome = attach_existing_profile(state, request, attach);

  bool foregrounded = false;
  if (space_guard) foregrounded = space_guard->release() || foregrounded;
  if (activation_guard) foregrounded = activation_guard->release() || foregrounded;
  std::optional<bool> restored;
  if (previous_front) {
    if (platform.frontmost_application_pid() == request.pid) foregrounded = true;
    restored = platform.restore_frontmost_application(*previous_front, *request.pid);
  }
  if (outcome) {
    outcome->side_effects.foregrounded_window = outcome->side_effects.foregrounded_window || foregrounded;
    if (restored) outcome->side_effects.restored_frontmost_app = *restored;
  } else if (outcome.error().detail && outcome.error().detail->is_object()) {
    if (foregrounded) (*outcome.error().detail)["foregrounded_window"] = true;
    if (restored) (*outcome.error().detail)["restored_frontmost_app"] = *restored;
  }
  return outcome;
}

}  // namespace

std::optional<std::string> read_isolated_endpoint(const std::string& profile_dir) {
  auto url = devtools::read_devtools_endpoint(profile_dir);
  if (!url) return std::nullopt;
  // "ws://127.0.0.1:<port>" then the path.
  const auto path = url->find('/', std::string_view("ws://").size());
  if (path == std::string::npos || std::string_view(*url).substr(path).rfind("/devtools/browser/", 0) != 0) {
    return std::nullopt;
  }
  return url;
}

PrepareOutcome execute_browser_prepare(BrowserToolState& state, const PrepareRequest& request,
                                       const PrepareContext& context) {
  if (request.existing_profile_strategy()) return existing_profile_path(state, request, context.attach);
  if (request.pid) {
    auto owned = state.platform->prepare_owned_endpoint(owned_endpoint_request(request), context.stop);
    if (owned) {
      if (!owned->prepared_pid && owned->endpoint_ownership) owned->prepared_pid = owned->endpoint_ownership->owner_pid;
      return owned;
    }
    if (owned.error().kind != BrowserRefusalKind::requires_setup) return owned;
  }
  if (!request.allow_launch) return std::unexpected(refusal(BrowserRefusalKind::requires_setup, kNoOwnedEndpoint));
  if (!request.profile) return std::unexpected(refusal(BrowserRefusalKind::consent_required, kNeedsProfile));
  return isolated_launch(state, request, context);
}

}  // namespace zor::driver::core::browser
