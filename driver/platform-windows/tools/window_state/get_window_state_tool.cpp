#include "driver/platform-windows/tools/window_state/get_window_state_tool.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "driver/core/args/readers.h"
#include "driver/core/snapshot/record_releaser.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/core/window_state/defaults.h"
#include "driver/core/window_state/white_space.h"
#include "driver/platform-windows/input/background_input.h"
#include "driver/platform-windows/win32/window_identity.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::window_state {
namespace {

using contract::ToolResult;
using core::tool::BlockingStepFailure;
using core::window_state::TreeFormat;

constexpr std::uint64_t kLargestPid = std::numeric_limits<std::uint32_t>::max();

bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }
bool is_false(const Json* value) { return value != nullptr && value->is_boolean() && !value->get<bool>(); }

const Json* member(const Json& arguments, std::string_view key) { return find_member(arguments, key); }

std::optional<std::uint64_t> non_negative(const Json& arguments, std::string_view key) {
  return core::args::json_non_negative_integer(member(arguments, key));
}

bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

std::string trimmed(std::string_view text) {
  const std::size_t start = core::window_state::detail::leading_space(text);
  if (start == text.size()) return {};
  const std::size_t end = core::window_state::detail::without_trailing_space(text);
  return std::string(text.substr(start, end - start));
}

// The long-edge limit of the call: `max_image_dimension` (already checked)
// over the legacy cap over the configured limit.
std::uint32_t screenshot_limit(const Json& arguments, std::uint32_t configured) {
  if (const auto given = non_negative(arguments, "max_image_dimension")) {
    return static_cast<std::uint32_t>(*given);
  }
  const auto legacy = non_negative(arguments, "max_dimension");
  if (!legacy || *legacy > kLargestPid) return configured;
  const auto cap = static_cast<std::uint32_t>(std::max<std::uint64_t>(*legacy, 1));
  return configured == 0 ? cap : std::min(configured, cap);
}

std::string no_window_text(std::uint64_t window, std::uint32_t pid) {
  return "No window with window_id " + std::to_string(window) + " exists. Call `list_windows({\"pid\": " +
         std::to_string(pid) + "})` for candidates.";
}

std::string other_owner_text(std::uint64_t window, std::uint32_t owner, std::uint32_t pid) {
  return "window_id " + std::to_string(window) + " belongs to pid " + std::to_string(owner) + ", not pid " +
         std::to_string(pid) + ". Call `list_windows({\"pid\": " + std::to_string(pid) +
         "})` to get this pid's own windows.";
}

std::string hwnd_hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

constexpr std::string_view kCancelled = "get_window_state was cancelled";

// The earlier of a step's own deadline and the call's.
Clock::Steady step_deadline(const core::tool::CallContext& context, Clock::Steady own) {
  return context.deadline ? std::min(own, *context.deadline) : own;
}

// What a read's lookup and walk job hands its caller, part by part.
struct Identified {
  win32::WindowLookup lookup;
  std::optional<std::string> name;
};
struct ReadSteps {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<Identified> identified;
  std::optional<std::string> identify_failure;
  bool identified_done = false;
  // Whether the walk follows the lookup, and when it began on the call's
  // clock (its deadline counts from there).
  bool walks = false;
  Clock::Steady walk_started{};
  // Set by a caller that waits for the lookup alone (past the first guess
  // of the walk's deadline): the step thread then tells it of the lookup.
  bool lookup_awaited = false;
  std::optional<TreeWalkOutcome> walk;
  std::optional<std::string> walk_failure;
  bool walk_done = false;
};

}  // namespace

std::expected<WindowStateTarget, std::string> read_window_state_target(const Json& arguments) {
  WindowStateTarget target;
  target.display_only = is_true(member(arguments, "display_only"));
  if (target.display_only && !is_false(member(arguments, "include_accessibility_tree"))) {
    return std::unexpected("display_only requires include_accessibility_tree:false");
  }
  // A pid past 32 bits is refused rather than cut to its low bits, which
  // would name another process.
  const Json* pid = member(arguments, "pid");
  const auto pid_value = core::args::json_non_negative_integer(pid);
  if (!pid_value || *pid_value > kLargestPid) {
    return std::unexpected("Missing required integer field pid.");
  }
  target.pid = static_cast<std::uint32_t>(*pid_value);
  const auto window = non_negative(arguments, "window_id");
  if (!window) {
    return std::unexpected(
        "Missing required integer field window_id. Use `list_windows` to enumerate the target app's windows, or read "
        "`launch_app`'s `windows` array.");
  }
  target.window = platform::WindowId{*window};
  return target;
}

std::expected<WindowStateOptions, std::string> read_window_state_options(const Json& arguments,
                                                                         std::uint32_t configured_limit,
                                                                         bool display_only) {
  WindowStateOptions options;
  if (const Json* given = member(arguments, "max_image_dimension"); given != nullptr) {
    const auto value = core::args::json_non_negative_integer(given);
    if (!value || *value > kLargestPid) {
      return std::unexpected("max_image_dimension must be an integer between 0 and 4294967295.");
    }
  }
  options.screenshot_limit = screenshot_limit(arguments, configured_limit);
  options.full_output = is_true(member(arguments, "full_output"));

  options.tree_format = options.full_output ? TreeFormat::both : TreeFormat::markdown;
  if (const Json* format = member(arguments, "tree_format"); format != nullptr && !format->is_null()) {
    if (!format->is_string()) {
      return std::unexpected("tree_format must be one of \"markdown\", \"elements\", \"both\".");
    }
    const auto& text = format->get_ref<const std::string&>();
    if (text == "markdown") {
      options.tree_format = TreeFormat::markdown;
    } else if (text == "elements") {
      options.tree_format = TreeFormat::elements;
    } else if (text == "both") {
      options.tree_format = TreeFormat::both;
    } else {
      return std::unexpected("tree_format must be one of \"markdown\", \"elements\", \"both\"; got \"" + text + "\".");
    }
  }

  if (const Json* since = member(arguments, "since"); since != nullptr && !since->is_null()) {
    if (!since->is_string()) {
      return std::unexpected("since must be a snapshot_id string from an earlier get_window_state.");
    }
    std::string text = trimmed(since->get_ref<const std::string&>());
    if (!text.empty() && !equals_ascii_case_insensitive(text, "null") && !equals_ascii_case_insensitive(text, "none")) {
      options.since = std::move(text);
    }
  }
  if (options.full_output) options.since.reset();

  options.verbose = is_true(member(arguments, "verbose"));
  options.include_tree = !is_false(member(arguments, "include_accessibility_tree"));
  options.query = core::args::json_arg_string(arguments, "query");
  options.session_id = core::args::json_arg_string(arguments, "_session_id");
  options.out_file = core::args::json_arg_string(arguments, "screenshot_out_file");
  options.display_only = display_only;
  options.observation_only = display_only || is_true(member(arguments, "_observation_only"));
  options.max_elements =
      core::window_state::resolve_window_state_max_elements(arguments, options.full_output, options.observation_only);
  options.max_depth =
      core::window_state::resolve_window_state_max_depth(arguments, options.full_output, options.observation_only);
  if (const auto timeout = non_negative(arguments, "timeout_ms")) {
    options.timeout_ms = std::clamp(*timeout, kMinWalkTimeoutMs, kMaxWalkTimeoutMs);
  }
  options.include_screenshot = !is_false(member(arguments, "include_screenshot"));
  options.capture_wanted = options.include_screenshot || options.out_file.has_value();

  if (!options.include_screenshot && !options.out_file && !options.include_tree) {
    return std::unexpected(
        "Nothing to return: both include_accessibility_tree:false and include_screenshot:false. Set at least one to "
        "true, or pass screenshot_out_file to force a capture.");
  }
  return options;
}

TreeWalkOutcome unanswered_walk_outcome(platform::WindowId window, std::string_view class_name,
                                        std::uint64_t timeout_ms, std::uint64_t elapsed_ms) {
  TreeWalkOutcome outcome;
  outcome.walk.tree_text = "(The UIA provider for hwnd 0x" + hwnd_hex(window.value) + ", class '" +
                           std::string(class_name) +
                           "', did not answer. Act by pixel off the screenshot, or send press_key with "
                           "delivery_mode:\"foreground\" for a dialog's default accelerator.)";
  outcome.walk.elements_complete = false;
  outcome.truncation = core::window_state::WalkTruncation{.timeout_ms = timeout_ms,
                                                          .nodes_visited = 0,
                                                          .nodes_pending = 0,
                                                          .walk_elapsed_ms = elapsed_ms,
                                                          .reason = core::window_state::TruncationReason::timeout};
  return outcome;
}

ToolResult get_window_state_run(const GetWindowStateEnv& env, const core::tool::CallContext& context,
                                const Json& arguments) {
  platform::Platform* platform = env.platform;
  const Clock& clock = platform->clock();
  // The call keeps its own hold on the driver state for its whole run.
  const std::shared_ptr<const state::WindowsDriverState> driver_state = env.state;

  auto target = read_window_state_target(arguments);
  if (!target) return contract::tool_error_result_from_string(std::move(target.error()));
  WindowStateRead read;
  read.target = *target;
  const std::uint32_t pid = target->pid;
  const platform::WindowId window = target->window;

  // The window lookup, then the process name of a window found, then the
  // walk: one job on one of the window reads' reused threads (they rely on
  // no thread state but the COM apartment every walk enters), awaited in
  // two parts. The lookup is bounded only by the call. A name job that
  // throws leaves the name absent. The walk follows the lookup on the same
  // thread when the window was found and the options hold (read before the
  // lookup, their refusal reported after it), so the call hands the thread
  // one job, not two.
  const std::uint32_t configured =
      driver_state && driver_state->platform_config ? driver_state->platform_config->read().max_image_dimension : 0;
  auto options = read_window_state_options(arguments, configured, target->display_only);
  std::optional<TreeWalkRequest> walk_request;
  if (options && options->include_tree) {
    walk_request.emplace(TreeWalkRequest{options->query, options->timeout_ms, options->max_elements, window,
                                         options->max_depth});
  }
  auto walk = env.walk ? env.walk : walk_window_tree_job;
  if (context.stop.stop_requested()) return contract::tool_error_result_from_str(kCancelled);
  const auto steps = std::make_shared<ReadSteps>();
  try {
    core::tool::window_read_step_workers().run([steps, platform, window, pid, stop = context.stop,
                                                walk = std::move(walk),
                                                request = std::move(walk_request)]() mutable {
      std::optional<Identified> identified;
      std::optional<std::string> failure;
      try {
        identified.emplace(Identified{win32::resolve_window_identity_job(*platform, window.value, pid), std::nullopt});
        if (std::holds_alternative<win32::WindowFound>(identified->lookup)) {
          try {
            identified->name = win32::process_name_job(*platform, pid);
          } catch (...) {
            identified->name.reset();
          }
        }
      } catch (...) {
        identified.reset();
        failure = core::tool::blocking_step_failure_text(std::current_exception());
      }
      const bool walks = identified && std::holds_alternative<win32::WindowFound>(identified->lookup) && request &&
                         !stop.stop_requested();
      if (!walks) walk = nullptr;
      bool tell = true;
      {
        std::lock_guard lock(steps->mutex);
        steps->identified = std::move(identified);
        steps->identify_failure = std::move(failure);
        steps->identified_done = true;
        steps->walks = walks;
        if (walks) steps->walk_started = platform->clock().now();
        // The caller is told once, when the job ends, unless it awaits the
        // lookup alone.
        tell = walks && steps->lookup_awaited;
      }
      if (tell) steps->changed.notify_all();
      if (!walks) return;
      std::optional<TreeWalkOutcome> walked;
      std::optional<std::string> walk_failure;
      try {
        walked.emplace(walk(*platform, *request));
      } catch (...) {
        walk_failure = core::tool::blocking_step_failure_text(std::current_exception());
      }
      // Whatever the walk held goes before the caller is told.
      walk = nullptr;
      {
        std::lock_guard lock(steps->mutex);
        steps->walk = std::move(walked);
        steps->walk_failure = std::move(walk_failure);
        steps->walk_done = true;
      }
    }, [steps] {
      // Told once the thread is back among the idle ones.
      steps->changed.notify_all();
    });
  } catch (const std::system_error&) {
    return contract::tool_error_result_from_string(no_window_text(window.value, pid));
  }
  // The call is woken once a read: when the walk follows, at its end. Until
  // the lookup has answered, its deadline is not known; it is at the
  // earliest the walk's bound from now, which the first wait takes, and the
  // wait after it the one counted from the walk's start. A lookup still
  // running past that guess is awaited on its own, with the step thread
  // told to wake the call when it answers.
  std::unique_lock steps_lock(steps->mutex);
  std::optional<Clock::Steady> first_wait = context.deadline;
  if (walk_request) first_wait = step_deadline(context, clock.now() + options->walk_deadline());
  bool identify_ended =
      core::tool::await_step_end(clock, steps_lock, steps->changed, context.stop, first_wait,
                                 [&] { return steps->identified_done && (!steps->walks || steps->walk_done); }) ||
      steps->identified_done;
  if (!identify_ended && !context.stop.stop_requested() && first_wait != context.deadline) {
    steps->lookup_awaited = true;
    identify_ended = core::tool::await_step_end(clock, steps_lock, steps->changed, context.stop, context.deadline,
                                                [&] { return steps->identified_done; });
  }
  if (!identify_ended && context.stop.stop_requested()) return contract::tool_error_result_from_str(kCancelled);
  if (!identify_ended || !steps->identified || std::holds_alternative<win32::WindowNotFound>(steps->identified->lookup)) {
    return contract::tool_error_result_from_string(no_window_text(window.value, pid));
  }
  Identified& identified = *steps->identified;
  if (const auto* other = std::get_if<win32::WindowOwnedByOther>(&identified.lookup)) {
    return contract::tool_error_result_from_string(other_owner_text(window.value, other->owner_pid, pid));
  }
  const auto& found = std::get<win32::WindowFound>(identified.lookup).record;
  read.title = found.title;
  read.bounds = found.bounds;
  read.app_name = std::move(identified.name);

  if (!options) return contract::tool_error_result_from_string(std::move(options.error()));
  read.options = std::move(*options);
  const WindowStateOptions& o = read.options;

  if (o.include_tree) {
    if (context.stop.stop_requested()) return contract::tool_error_result_from_str(kCancelled);
    // A walk not started (the call stopped before it) is awaited from now.
    const Clock::Steady started = steps->walks ? steps->walk_started : clock.now();
    const bool walk_ended = core::tool::await_step_end(clock, steps_lock, steps->changed, context.stop,
                                                       step_deadline(context, started + o.walk_deadline()),
                                                       [&] { return steps->walk_done; });
    if (walk_ended && steps->walk) {
      read.walk = std::move(*steps->walk);
    } else if (context.stop.stop_requested()) {
      return contract::tool_error_result_from_str(kCancelled);
    } else if (walk_ended) {
      return contract::tool_error_result_from_string("UIA walk task panicked: " + steps->walk_failure.value_or(""));
    } else {
      // Abandoned: the walk runs on and its rows are released when it ends.
      steps_lock.unlock();
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
      read.walk = unanswered_walk_outcome(window, input::window_class_name(*platform, window), o.timeout_ms,
                                          static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)));
    }
  }
  if (steps_lock.owns_lock()) steps_lock.unlock();

  // Without a screenshot to take, the capture job has nothing to do (it
  // answers an empty outcome at once): no thread is started for it.
  if (!o.capture_wanted && !env.capture) {
    if (context.stop.stop_requested()) return contract::tool_error_result_from_str(kCancelled);
  } else {
    ScreenshotJobRequest shot{o.out_file, window, o.screenshot_limit, o.capture_wanted, context.confirmed_path};
    using ShotAnswer = std::expected<ScreenshotJobOutcome, std::string>;
    std::function<ShotAnswer(platform::Platform&, const ScreenshotJobRequest&)> capture =
        env.capture ? env.capture : [](platform::Platform& p, const ScreenshotJobRequest& r) -> ShotAnswer {
      return capture_window_screenshot_job(p, r);
    };
    auto captured = core::tool::run_blocking_step<ShotAnswer>(
        clock, context.stop, step_deadline(context, clock.now() + kCaptureDeadline),
        [platform, capture = std::move(capture), shot = std::move(shot)] { return capture(*platform, shot); });
    if (captured) {
      if (!*captured) return contract::tool_error_result_from_string("Error: " + captured->error());
      read.screenshot = std::move(**captured);
    } else if (context.stop.stop_requested()) {
      return contract::tool_error_result_from_str(kCancelled);
    } else if (captured.error().kind == BlockingStepFailure::Kind::failed) {
      return contract::tool_error_result_from_string("Error: " + captured.error().text);
    } else {
      read.screenshot.unavailable = "window capture did not finish within " +
                                    std::to_string(std::chrono::seconds(kCaptureDeadline).count()) + "s";
    }
  }

  ToolResult result = compose_window_state_result(env, context, arguments, read);
  // The snapshots the read replaced and the walk's records (their texts:
  // the element references are in the snapshot's rows or released) are
  // dropped on the store's releaser thread when it has one, in one batch;
  // without one, here when the read ends.
  if ((read.walk || !read.departed.empty()) && driver_state && driver_state->snapshot_store) {
    if (auto releaser = driver_state->snapshot_store->record_releaser()) {
      std::shared_ptr<void> walked;
      if (read.walk) walked = std::make_shared<TreeWalkOutcome>(std::move(*read.walk));
      releaser->release(std::move(read.departed), std::move(walked));
      read.walk.reset();
    }
  }
  return result;
}

std::unique_ptr<core::tool::Tool> make_get_window_state_tool(const state::ToolMaterials& materials) {
  GetWindowStateEnv env;
  env.platform = materials.platform;
  env.state = materials.state;
  return std::make_unique<GetWindowStateTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::window_state
