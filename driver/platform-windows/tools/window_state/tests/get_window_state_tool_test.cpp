#include "driver/platform-windows/tools/window_state/get_window_state_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/tests/bounded_wait.h"
#include "driver/core/capture/registry.h"
#include "driver/core/session/registry.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/window_state/defaults.h"
#include "driver/core/window_state/read_store.h"
#include "driver/core/window_state/revision_tracker.h"
#include "driver/core/window_state/truncation.h"
#include "driver/core/expectation/observer.h"
#include "driver/core/expectation/verify_state.h"
#include "driver/core/recording/hook_cells.h"
#include "driver/platform-windows/state/build.h"
#include "driver/platform-windows/state/registration_table.h"
#include "driver/platform-windows/tools/window_pixels.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::window_state {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using core::window_state::TreeFormat;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;
using testing_support::BoundedLatch;
using testing_support::take_signal;

constexpr std::uint64_t kForm = 256;     // pid 7: three rows with an index
constexpr std::uint64_t kOther = 512;    // pid 9
constexpr std::uint64_t kBlank = 768;    // pid 13: text only, no index
constexpr std::uint64_t kBrowser = 1024; // pid 11, browser.exe
constexpr std::string_view kSession = "session-a";

Json fixture() {
  const Json form_tree = Json::parse(R"({"id": 1, "control_type": "Window", "name": "Form", "children": [
      {"id": 2, "control_type": "MenuItem", "name": "File", "patterns": ["ExpandCollapse"], "rect": [110, 60, 150, 80]},
      {"id": 3, "control_type": "Text", "name": "Status", "rect": [110, 90, 300, 110]},
      {"id": 4, "control_type": "Button", "name": "OK", "patterns": ["Invoke"], "rect": [120, 300, 200, 330]},
      {"id": 5, "control_type": "Edit", "name": "Name", "value": "Ana", "patterns": ["Value"],
       "rect": [120, 200, 400, 230]}]})");
  const auto window = [](std::uint64_t hwnd, std::string_view title, int pid, Json rect, Json uia) {
    return Json{{"hwnd", hwnd}, {"class", "Form"},         {"title", title}, {"pid", pid},
                {"rect", rect}, {"content", {{"fill", "#204060"}}}, {"uia", uia}};
  };
  return Json{
      {"monitors", Json::array({Json{{"rect", {0, 0, 1920, 1080}}, {"primary", true}}})},
      {"processes", Json::array({Json{{"pid", 7}, {"image", "C:\\Apps\\app.exe"}},
                                 Json{{"pid", 9}, {"image", "C:\\Apps\\other.exe"}},
                                 Json{{"pid", 11}, {"image", "C:\\Apps\\browser.exe"}},
                                 Json{{"pid", 13}, {"image", "C:\\Apps\\blank.exe"}}})},
      {"windows", Json::array({window(kForm, "Form", 7, {100, 50, 500, 350}, form_tree),
                               window(kOther, "Other", 9, {600, 50, 800, 250},
                                      Json{{"id", 20}, {"control_type", "Window"}, {"name", "Other"}}),
                               window(kBlank, "Blank", 13, {900, 50, 1100, 250},
                                      Json::parse(R"({"id": 30, "control_type": "Window", "name": "Blank",
                                        "children": [{"id": 31, "control_type": "Text", "name": "Just text"}]})")),
                               window(kBrowser, "Start - Browser", 11, {100, 400, 500, 700},
                                      Json{{"id", 40}, {"control_type", "Window"}, {"name", "Browser"}})})},
      {"volume", {{"drives", Json::array({Json{{"letter", "C"}}})},
                  {"entries", Json::array({Json{{"path", "C:\\Shots"}, {"kind", "directory"}}})}}}};
}

// A driver state of its own: snapshot store, capture registry, settings,
// and window-state stores on the test's clock.
struct Harness {
  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  core::session::SessionRegistry sessions{clock};
  core::window_state::TreeRevisionTracker tracker{clock};
  core::window_state::WindowReadStore reads{clock};
  std::shared_ptr<state::WindowsDriverState> state = std::make_shared<state::WindowsDriverState>();
  GetWindowStateEnv env;

  explicit Harness(std::uint32_t configured_limit = 0) {
    auto made = SimDesktop::from_json(fixture(), clock);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    if (made) desktop = std::move(*made);
    state->snapshot_store = std::make_shared<core::snapshot::SnapshotStore>("get-window-state-test", sessions);
    state->platform_config = std::make_shared<state::SharedPlatformConfig>(
        state::PlatformConfig{.capture_mode = "ax", .max_image_dimension = configured_limit});
    auto registry = core::capture::CaptureRegistry::create({}, clock);
    EXPECT_TRUE(registry.has_value());
    if (registry) state->capture_registry = *registry;
    env.platform = desktop.get();
    env.state = state;
    env.stores.emplace(core::window_state::WindowStateStores{tracker, reads, clock});
  }

  ToolResult call(Json arguments, const core::tool::CallContext& context = {}) const {
    return get_window_state_run(env, context, arguments);
  }
  std::future<ToolResult> call_async(Json arguments) const {
    return std::async(std::launch::async, [this, arguments = std::move(arguments)] { return call(arguments); });
  }
};

Json read_of(std::uint64_t window, int pid, Json more = Json::object()) {
  Json arguments = {{"pid", pid}, {"window_id", window}, {"_session_id", kSession}};
  arguments.update(more);
  return arguments;
}

std::vector<std::string> texts(const ToolResult& result) {
  std::vector<std::string> out;
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<contract::TextContent>(&item)) out.push_back(text->text);
  }
  return out;
}

bool has_image(const ToolResult& result) {
  for (const auto& item : result.content) {
    if (const auto* image = std::get_if<contract::ImageContent>(&item)) return image->mime_type == "image/png";
  }
  return false;
}

std::string error_text(const ToolResult& result) {
  EXPECT_EQ(result.is_error, true);
  EXPECT_FALSE(result.structured_content.has_value());
  return result.content.size() == 1 ? std::get<contract::TextContent>(result.content[0]).text : "";
}

const Json& structured(const ToolResult& result) {
  static const Json kNone;
  EXPECT_NE(result.is_error, true) << (texts(result).empty() ? "" : texts(result)[0]);
  return result.structured_content ? *result.structured_content : kNone;
}

// ---- The definition -----------------------------------------------------------

TEST(GetWindowStateDefinition, PublishedShape) {
  const core::tool::ToolDefinition& definition = get_window_state_definition();
  EXPECT_EQ(&definition, &get_window_state_definition());
  EXPECT_EQ(definition.name, "get_window_state");
  EXPECT_TRUE(definition.annotations.read_only_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint || definition.annotations.idempotent_hint ||
               definition.annotations.open_world_hint);
  const Json& schema = definition.input_schema;
  EXPECT_EQ(schema["required"], Json::array({"pid", "window_id"}));
  EXPECT_EQ(schema["additionalProperties"], false);
  std::vector<std::string> names;
  for (const auto& [name, property] : schema["properties"].items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"session", "pid", "window_id", "capture_mode",
                                             "include_accessibility_tree", "include_screenshot",
                                             "screenshot_out_file", "query", "max_elements", "max_depth",
                                             "timeout_ms", "max_image_dimension", "max_dimension", "tree_format",
                                             "since", "verbose", "full_output", "display_only"}));
  const Json& timeout = schema["properties"]["timeout_ms"];
  EXPECT_EQ(timeout["minimum"], 100);
  EXPECT_EQ(timeout["maximum"], 120000);
  EXPECT_EQ(timeout["default"], 1000);
  EXPECT_NE(timeout["description"].get<std::string>().find("(default 1000, min 100, max 120000)"), std::string::npos);
  EXPECT_EQ(schema["properties"]["max_image_dimension"]["minimum"], 0);
  EXPECT_EQ(schema["properties"]["capture_mode"]["enum"], Json::array({"ax", "vision"}));
  // Fourteen paragraphs, the last one fixed.
  const std::string& text = definition.description;
  std::size_t breaks = 0;
  for (std::size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 2)) ++breaks;
  EXPECT_EQ(breaks, 13u);
  EXPECT_TRUE(text.ends_with("\n\nWindows requires no special permissions."));
}

TEST(GetWindowStateDefinition, TheFactoryNeedsThePlatformAndTheState) {
  Harness h;
  state::ToolMaterials materials;
  materials.platform = h.desktop.get();
  EXPECT_EQ(state::windows_tool_factories().at("get_window_state")(materials), nullptr);
  materials.state = h.state;
  const auto tool = state::windows_tool_factories().at("get_window_state")(materials);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(&tool->definition(), &get_window_state_definition());
  const ToolResult result = tool->call({}, read_of(kForm, 7, {{"include_screenshot", false}}));
  EXPECT_EQ(structured(result)["element_count"], 3);
}

// ---- The arguments ---------------------------------------------------------

TEST(GetWindowStateArguments, TargetChecksComeFirst) {
  const std::string pid_text = "Missing required integer field pid.";
  const std::string window_text =
      "Missing required integer field window_id. Use `list_windows` to enumerate the target app's windows, or read "
      "`launch_app`'s `windows` array.";
  const struct {
    const char* arguments;
    std::string error;
  } cases[] = {
      {R"({"pid": 7, "window_id": 1, "display_only": true})", "display_only requires include_accessibility_tree:false"},
      {R"({"pid": 7, "window_id": 1, "display_only": true, "include_accessibility_tree": 0})",
       "display_only requires include_accessibility_tree:false"},
      // The display_only check runs before the pid's.
      {R"({"display_only": true})", "display_only requires include_accessibility_tree:false"},
      {R"({"window_id": 1})", pid_text},
      {R"({"pid": "7", "window_id": 1})", pid_text},
      {R"({"pid": 7.0, "window_id": 1})", pid_text},
      {R"({"pid": -1, "window_id": 1})", pid_text},
      // Past 32 bits: refused, never cut to pid 7.
      {R"({"pid": 4294967303, "window_id": 1})", pid_text},
      {R"({"pid": 7})", window_text},
      {R"({"pid": 7, "window_id": -1})", window_text},
      {R"({"pid": 7, "window_id": 1.5})", window_text},
      {R"({"pid": 7, "window_id": "256"})", window_text},
      {"[7, 256]", pid_text},
  };
  for (const auto& c : cases) {
    const auto read = read_window_state_target(Json::parse(c.arguments));
    ASSERT_FALSE(read.has_value()) << c.arguments;
    EXPECT_EQ(read.error(), c.error) << c.arguments;
  }
  const auto read = read_window_state_target(
      Json::parse(R"({"pid": 4294967295, "window_id": 18446744073709551615, "display_only": true,
                      "include_accessibility_tree": false})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->pid, 4294967295u);
  EXPECT_EQ(read->window.value, 18446744073709551615u);
  EXPECT_TRUE(read->display_only);
}

// Saved defaults are process-wide: each case sets them and puts them back.
struct SavedDefaults {
  explicit SavedDefaults(std::optional<std::uint64_t> elements, std::optional<std::uint64_t> depth) {
    core::window_state::store_window_state_defaults({elements, depth});
  }
  ~SavedDefaults() { core::window_state::store_window_state_defaults({}); }
};

TEST(GetWindowStateArguments, DerivedValues) {
  const struct {
    const char* what;
    const char* arguments;
    std::optional<std::uint64_t> saved_elements = std::nullopt;
    std::optional<std::uint64_t> saved_depth = std::nullopt;
    std::uint64_t timeout_ms = 1000;
    std::chrono::milliseconds walk_deadline = 1500ms;
    std::uint64_t max_elements = 250;
    std::uint64_t max_depth = 25;
  } cases[] = {
      {"defaults", "{}"},
      {"a timeout below the floor", R"({"timeout_ms": 50})", {}, {}, 100, 600ms},
      {"a timeout above the ceiling", R"({"timeout_ms": 500000})", {}, {}, 120000, 120500ms},
      {"a timeout as text", R"({"timeout_ms": "2000"})", {}, {}, 1000, 1500ms},
      {"a negative timeout", R"({"timeout_ms": -5})", {}, {}, 1000, 1500ms},
      {"a fractional timeout", R"({"timeout_ms": 2000.5})", {}, {}, 1000, 1500ms},
      {"zero caps read as one", R"({"max_elements": 0, "max_depth": 0})", {}, {}, 1000, 1500ms, 1, 1},
      {"a query widens both despite saved defaults", R"({"query": "ok"})", 800, 7, 1000, 1500ms, 5000, 25},
      {"a blank query does not", R"({"query": " \t"})", 800, 7, 1000, 1500ms, 800, 7},
      {"saved defaults", "{}", 800, 7, 1000, 1500ms, 800, 7},
      {"a full read takes the wide budget", R"({"full_output": true})", 800, 7, 1000, 1500ms, 5000, 25},
      {"an observation-only read too", R"({"_observation_only": true})", 800, 7, 1000, 1500ms, 5000, 25},
      {"given caps win", R"({"max_elements": 12, "max_depth": 3, "query": "x"})", 800, 7, 1000, 1500ms, 12, 3},
  };
  for (const auto& c : cases) {
    SavedDefaults saved(c.saved_elements, c.saved_depth);
    const auto read = read_window_state_options(Json::parse(c.arguments), 1568, false);
    ASSERT_TRUE(read.has_value()) << c.what << ": " << read.error();
    EXPECT_EQ(read->timeout_ms, c.timeout_ms) << c.what;
    EXPECT_EQ(read->walk_deadline(), c.walk_deadline) << c.what;
    EXPECT_EQ(read->max_elements, c.max_elements) << c.what;
    EXPECT_EQ(read->max_depth, c.max_depth) << c.what;
  }
}

TEST(GetWindowStateArguments, ScreenshotLimit) {
  const struct {
    const char* arguments;
    std::uint32_t configured;
    std::uint32_t limit;
  } cases[] = {
      {"{}", 1568, 1568},
      {R"({"max_image_dimension": 0})", 1568, 0},
      {R"({"max_image_dimension": 4000, "max_dimension": 10})", 1568, 4000},
      {R"({"max_dimension": 800})", 1568, 800},
      {R"({"max_dimension": 3000})", 1568, 1568},
      {R"({"max_dimension": 0})", 1568, 1},
      {R"({"max_dimension": 3000})", 0, 3000},
      {R"({"max_dimension": 4294967296})", 1568, 1568},
      {R"({"max_dimension": -3})", 1568, 1568},
      {R"({"max_dimension": "800"})", 1568, 1568},
  };
  for (const auto& c : cases) {
    const auto read = read_window_state_options(Json::parse(c.arguments), c.configured, false);
    ASSERT_TRUE(read.has_value()) << c.arguments;
    EXPECT_EQ(read->screenshot_limit, c.limit) << c.arguments << " configured " << c.configured;
  }
}

TEST(GetWindowStateArguments, FormatsSinceAndRefusals) {
  const std::string range = "max_image_dimension must be an integer between 0 and 4294967295.";
  const std::string nothing =
      "Nothing to return: both include_accessibility_tree:false and include_screenshot:false. Set at least one to "
      "true, or pass screenshot_out_file to force a capture.";
  const struct {
    const char* arguments;
    std::string error;
  } refused[] = {
      {R"({"max_image_dimension": 4294967296})", range},
      {R"({"max_image_dimension": -1})", range},
      {R"({"max_image_dimension": null})", range},
      {R"({"max_image_dimension": "800"})", range},
      {R"({"tree_format": "Markdown"})", "tree_format must be one of \"markdown\", \"elements\", \"both\"; got \"Markdown\"."},
      {R"({"tree_format": 1})", "tree_format must be one of \"markdown\", \"elements\", \"both\"."},
      {R"({"since": 42})", "since must be a snapshot_id string from an earlier get_window_state."},
      {R"({"include_accessibility_tree": false, "include_screenshot": false})", nothing},
      // The range check comes before the format's.
      {R"({"max_image_dimension": -1, "tree_format": "x"})", range},
  };
  for (const auto& c : refused) {
    const auto read = read_window_state_options(Json::parse(c.arguments), 1568, false);
    ASSERT_FALSE(read.has_value()) << c.arguments;
    EXPECT_EQ(read.error(), c.error) << c.arguments;
  }
  // display_only that turned the tree off and the screenshot too.
  const auto display = read_window_state_options(
      Json::parse(R"({"include_accessibility_tree": false, "include_screenshot": false, "display_only": true})"), 0,
      true);
  ASSERT_FALSE(display.has_value());
  EXPECT_EQ(display.error(), nothing);

  const struct {
    const char* arguments;
    std::optional<std::string> since;
    TreeFormat format;
  } read_as[] = {
      {R"({"since": "NONE"})", std::nullopt, TreeFormat::markdown},
      {R"({"since": "None"})", std::nullopt, TreeFormat::markdown},
      {R"({"since": " null "})", std::nullopt, TreeFormat::markdown},
      {R"({"since": ""})", std::nullopt, TreeFormat::markdown},
      {R"({"since": null, "tree_format": null})", std::nullopt, TreeFormat::markdown},
      {R"({"since": " s0000002a\n", "tree_format": "elements"})", "s0000002a", TreeFormat::elements},
      {R"({"since": "latest", "full_output": true})", std::nullopt, TreeFormat::both},
      {R"({"full_output": true, "tree_format": "markdown"})", std::nullopt, TreeFormat::markdown},
  };
  for (const auto& c : read_as) {
    const auto read = read_window_state_options(Json::parse(c.arguments), 1568, false);
    ASSERT_TRUE(read.has_value()) << c.arguments;
    EXPECT_EQ(read->since, c.since) << c.arguments;
    EXPECT_EQ(read->tree_format, c.format) << c.arguments;
  }

  // An out file forces the capture with both flags off.
  const auto forced = read_window_state_options(
      Json::parse(R"({"include_accessibility_tree": false, "include_screenshot": false,
                      "screenshot_out_file": "C:\\Shots\\a.png"})"),
      0, false);
  ASSERT_TRUE(forced.has_value());
  EXPECT_TRUE(forced->capture_wanted);
  EXPECT_FALSE(forced->include_tree);
  const auto flags = read_window_state_options(
      Json::parse(R"({"include_screenshot": "no", "include_accessibility_tree": 0, "verbose": 1, "full_output": "true"})"),
      0, false);
  ASSERT_TRUE(flags.has_value());
  EXPECT_TRUE(flags->include_screenshot);
  EXPECT_TRUE(flags->include_tree);
  EXPECT_FALSE(flags->verbose);
  EXPECT_FALSE(flags->full_output);
}

// ---- The call: order and failures -------------------------------------------

TEST(GetWindowStateCall, TheWindowIsLookedUpBeforeTheRestIsRead) {
  Harness h;
  int walks = 0;
  h.env.walk = [&walks](platform::Platform& p, const TreeWalkRequest& r) {
    ++walks;
    return walk_window_tree_job(p, r);
  };
  // A bad format and a window that is not there: the window is reported.
  EXPECT_EQ(error_text(h.call(read_of(4242, 7, {{"tree_format", "Markdown"}}))),
            "No window with window_id 4242 exists. Call `list_windows({\"pid\": 7})` for candidates.");
  EXPECT_EQ(error_text(h.call(read_of(kOther, 7))),
            "window_id 512 belongs to pid 9, not pid 7. Call `list_windows({\"pid\": 7})` to get this pid's own "
            "windows.");
  EXPECT_EQ(error_text(h.call(read_of(kForm, 7, {{"max_image_dimension", -1}}))),
            "max_image_dimension must be an integer between 0 and 4294967295.");
  // A window that was there and is closed.
  ASSERT_TRUE(h.desktop->destroy_window(platform::WindowId{kBlank}));
  EXPECT_EQ(error_text(h.call(read_of(kBlank, 13))),
            "No window with window_id 768 exists. Call `list_windows({\"pid\": 13})` for candidates.");
  EXPECT_EQ(walks, 0);
  EXPECT_EQ(h.state->snapshot_store->record_count(), 0u);
  EXPECT_EQ(h.state->capture_registry->live_count(), 0u);
}

TEST(GetWindowStateCall, AWalkThatThrowsEndsTheCall) {
  Harness h;
  h.env.walk = [](platform::Platform&, const TreeWalkRequest&) -> TreeWalkOutcome {
    throw std::runtime_error("provider exploded");
  };
  EXPECT_EQ(error_text(h.call(read_of(kForm, 7))), "UIA walk task panicked: Task error: provider exploded");
  EXPECT_EQ(h.state->snapshot_store->record_count(), 0u);
}

TEST(GetWindowStateCall, ACaptureJobErrorEndsTheCall) {
  Harness h;
  h.env.capture = [](platform::Platform&, const ScreenshotJobRequest&)
      -> std::expected<ScreenshotJobOutcome, std::string> { return std::unexpected("Access is denied. (os error 5)"); };
  EXPECT_EQ(error_text(h.call(read_of(kForm, 7))), "Error: Access is denied. (os error 5)");
}

// A provider that never answers its cache build: after timeout_ms + 500 ms
// the call answers with the provider-did-not-answer text, and the
// screenshot is still taken.
TEST(GetWindowStateCall, AHungProviderYieldsAfterItsDeadline) {
  Harness h;
  BoundedLatch walk_ended(1);
  h.env.walk = [&walk_ended](platform::Platform& p, const TreeWalkRequest& r) {
    TreeWalkOutcome outcome = walk_window_tree_job(p, r);
    outcome = TreeWalkOutcome{};  // abandoned: released before the desktop can go
    walk_ended.count_down();
    return outcome;
  };
  const auto block = h.desktop->faults().add(
      {.call = Call::build_updated_cache, .target = FaultTarget::element(1),
       .action = FaultAction::block()});
  auto pending = h.call_async(read_of(kForm, 7, {{"full_output", true}}));
  ASSERT_TRUE(h.desktop->faults().wait_until_blocked(block, 1, 30s));
  // The walk's 1.5 s count from its start on the worker; the clock moves on
  // by that much until the call answers (the capture that follows has 4 s).
  for (int moves = 0; pending.wait_for(moves == 0 ? 0s : 5s) != std::future_status::ready; ++moves) {
    if (moves == 3) {
      ADD_FAILURE() << "the call did not answer";
      std::abort();  // the walk stays blocked: nothing could end the call
    }
    h.clock.await_waiters(1);
    h.clock.advance(1500ms);
  }
  const ToolResult result = take_signal(std::move(pending));
  h.desktop->faults().release(block);
  walk_ended.wait();

  const Json& out = structured(result);
  const auto items = texts(result);
  ASSERT_FALSE(items.empty());
  EXPECT_NE(items[0].find("(The UIA provider for hwnd 0x100, class 'Form', did not answer. Act by pixel off the "
                          "screenshot, or send press_key with delivery_mode:\"foreground\" for a dialog's default "
                          "accelerator.)"),
            std::string::npos)
      << items[0];
  EXPECT_TRUE(has_image(result));
  EXPECT_EQ(out["element_count"], 0);
  EXPECT_EQ(out["truncation_reason"], "timeout");
  EXPECT_EQ(out["walk_elapsed_ms"], 1500);
  EXPECT_EQ(out["degraded"], true);
  const auto note = core::window_state::describe_partial_tree(core::window_state::WalkTruncation{
      .timeout_ms = 1000, .walk_elapsed_ms = 1500, .reason = core::window_state::TruncationReason::timeout});
  EXPECT_EQ(out["degraded_reason"], *note);
  EXPECT_FALSE(out.contains("escalation"));
  EXPECT_TRUE(out.contains("capture_id"));
}

// A lookup slower than the walk's deadline (it has none of its own): the
// walk's deadline counts from the walk's start, so a walk that answers
// leaves the read whole, and one that hangs yields 1.5 s after it began: the
// call, waiting for the lookup alone by then, is told when the lookup ends.
TEST(GetWindowStateCall, ALookupSlowerThanTheWalksDeadlineLeavesTheWalkItsTime) {
  for (const bool walk_hangs : {false, true}) {
    SCOPED_TRACE(walk_hangs ? "the walk hangs" : "the walk answers");
    Harness h;
    BoundedLatch walk_ended(1);
    h.env.walk = [&walk_ended](platform::Platform& p, const TreeWalkRequest& r) {
      TreeWalkOutcome outcome = walk_window_tree_job(p, r);
      walk_ended.count_down();
      return outcome;
    };
    const auto lookup = h.desktop->faults().add(
        {.call = Call::create_toolhelp32_snapshot, .action = FaultAction::block()});  // the process name
    std::optional<platform::sim::RuleId> walk;
    if (walk_hangs) {
      walk = h.desktop->faults().add(
          {.call = Call::build_updated_cache, .target = FaultTarget::element(1), .action = FaultAction::block()});
    }
    auto pending = h.call_async(read_of(kForm, 7, {{"full_output", true}}));
    ASSERT_TRUE(h.desktop->faults().wait_until_blocked(lookup, 1, 30s));
    for (int move = 0; move < 3; ++move) {
      h.clock.await_waiters(1);
      h.clock.advance(1500ms);
    }
    EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout) << "the lookup has no deadline";
    h.desktop->faults().release(lookup);
    if (walk) {
      ASSERT_TRUE(h.desktop->faults().wait_until_blocked(*walk, 1, 30s));
      for (int moves = 0; moves < 3 && pending.wait_for(moves == 0 ? 0s : 5s) != std::future_status::ready; ++moves) {
        h.clock.await_waiters(1);
        h.clock.advance(1500ms);
      }
      EXPECT_EQ(pending.wait_for(0s), std::future_status::ready) << "the call was not told of the lookup";
      h.desktop->faults().release(*walk);
    }
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
    const ToolResult result = pending.get();
    walk_ended.wait();
    const Json& out = structured(result);
    if (walk_hangs) {
      EXPECT_EQ(out["truncation_reason"], "timeout");
      EXPECT_EQ(out["walk_elapsed_ms"], 1500);
    } else {
      EXPECT_EQ(out["element_count"], 3);
      EXPECT_EQ(out["elements_complete"], true);
      EXPECT_FALSE(out.contains("truncation_reason"));
      EXPECT_EQ(h.state->snapshot_store->record_count(), 1u);
    }
  }
}

// A capture that takes 5 s: the call answers after 4 s without an image.
TEST(GetWindowStateCall, ALateCaptureLeavesTheScreenshotOut) {
  Harness h;
  BoundedLatch started(1), release(1), ended(1);
  h.env.capture = [&](platform::Platform&, const ScreenshotJobRequest&)
      -> std::expected<ScreenshotJobOutcome, std::string> {
    started.count_down();
    release.wait();
    ended.count_down();
    return ScreenshotJobOutcome{};
  };
  auto pending = h.call_async(read_of(kForm, 7, {{"include_screenshot", true}}));
  started.wait();
  h.clock.await_waiters(1);
  h.clock.advance(4s);
  const ToolResult result = take_signal(std::move(pending));
  release.count_down();
  ended.wait();

  EXPECT_FALSE(has_image(result));
  const auto items = texts(result);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back(), "screenshot unavailable: window capture did not finish within 4s");
  EXPECT_EQ(structured(result)["screenshot_error"], "window capture did not finish within 4s");
  EXPECT_FALSE(structured(result).contains("capture_id"));
  // The tree still made a snapshot, with a frame-less record.
  EXPECT_TRUE(structured(result).contains("snapshot_id"));
}

// ---- Composition --------------------------------------------------------------

TEST(GetWindowStateResult, AFullReadPublishesItsSnapshotAndCapture) {
  Harness h;
  const ToolResult result = h.call(read_of(kForm, 7, {{"tree_format", "both"}}));
  const Json& out = structured(result);
  const auto items = texts(result);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].rfind("window_id=256 pid=7 elements=3", 0), 0u) << items[0];
  EXPECT_TRUE(has_image(result));

  ASSERT_TRUE(out["snapshot_id"].is_string());
  const std::string id = out["snapshot_id"];
  EXPECT_EQ(out["element_count"], 3);
  EXPECT_EQ(out["elements_complete"], true);
  EXPECT_EQ(out["total_element_count"], 3);
  EXPECT_EQ(out["returned_element_count"], 3);
  ASSERT_EQ(out["elements"].size(), 3u);
  const Json& file = out["elements"][0];
  EXPECT_EQ(file["element_token"], id + ":0");
  EXPECT_EQ(file["label"], "File");
  // Screenshot pixels: the frame less the screen point of the capture's
  // pixel 0,0.
  const platform::Point origin = capture_point_to_screen(*h.desktop, platform::WindowId{kForm}, {0, 0});
  EXPECT_EQ(file["screenshot_frame"]["x"].get<std::int64_t>(), file["frame"]["x"].get<std::int64_t>() - origin.x);
  EXPECT_EQ(file["screenshot_frame"]["y"].get<std::int64_t>(), file["frame"]["y"].get<std::int64_t>() - origin.y);
  EXPECT_EQ(out["screenshot_mime_type"], "image/png");
  EXPECT_EQ(out["screenshot_width"], 398);
  EXPECT_EQ(out["screenshot_height"], 298);
  EXPECT_FALSE(out.contains("frame_scale"));
  ASSERT_TRUE(out["capture_id"].is_string());
  EXPECT_EQ(out["window_title"], "Form");
  EXPECT_EQ(out["window_bounds"], Json::parse(R"({"x": 100, "y": 50, "width": 400, "height": 300})"));
  EXPECT_EQ(out["app_name"], "app.exe");
  EXPECT_EQ(out["coordinate_frame"], "window");
  EXPECT_FALSE(out.contains("_note"));  // dropped unless verbose
  EXPECT_FALSE(out.contains("capture_coverage"));
  EXPECT_FALSE(out.contains("degraded"));
  ASSERT_TRUE(out["observations"].is_array());
  EXPECT_EQ(out["observations"].size(), 2u);  // the window and the status text

  EXPECT_EQ(h.state->snapshot_store->record_count(), 1u);
  EXPECT_EQ(h.state->capture_registry->live_count(), 1u);
  Json token_call = {{"element_token", id + ":2"}, {"window_id", kForm}, {"_session_id", kSession}};
  const auto target = h.state->snapshot_store->resolve_snapshot_element_target(7, token_call);
  EXPECT_TRUE(std::holds_alternative<core::snapshot::ElementTarget>(target));

  // The next read replaces it and says so.
  const ToolResult again = h.call(read_of(kForm, 7, {{"tree_format", "both"}}));
  EXPECT_EQ(structured(again)["invalidated_snapshot_ids"], Json::array({id}));
  const auto again_items = texts(again);
  EXPECT_NE(std::find(again_items.begin(), again_items.end(),
                      "Invalidated snapshots " + id + ": their element_tokens are stale."),
            again_items.end());
  EXPECT_EQ(h.state->snapshot_store->record_count(), 1u);
}

TEST(GetWindowStateResult, AScreenshotOnlyReadKeepsTheCurrentSnapshotsTokens) {
  Harness h;
  const ToolResult first = h.call(read_of(kForm, 7));
  const std::string id = structured(first)["snapshot_id"];

  const ToolResult shot =
      h.call(read_of(kForm, 7, {{"include_accessibility_tree", false}, {"verbose", true}}));
  const Json& out = structured(shot);
  EXPECT_EQ(out["snapshot_id"], id);
  EXPECT_EQ(out["screenshot_refreshed_snapshot"], true);
  const auto items = texts(shot);
  EXPECT_NE(std::find(items.begin(), items.end(),
                      "Screenshot only: snapshot " + id + " keeps its rows, and its element_tokens (" + id +
                          ":N) stay valid."),
            items.end());
  EXPECT_FALSE(out.contains("invalidated_snapshot_ids"));
  Json token_call = {{"element_token", id + ":1"}, {"window_id", kForm}, {"_session_id", kSession}};
  EXPECT_TRUE(std::holds_alternative<core::snapshot::ElementTarget>(
      h.state->snapshot_store->resolve_snapshot_element_target(7, token_call)));
  EXPECT_EQ(h.state->capture_registry->live_count(), 2u);
}

TEST(GetWindowStateResult, AScreenshotOnlyReadWithoutASnapshotRecordsOneSilently) {
  Harness h;
  const ToolResult shot = h.call(read_of(kForm, 7, {{"include_accessibility_tree", false}}));
  const Json& out = structured(shot);
  EXPECT_FALSE(out.contains("snapshot_id"));
  EXPECT_FALSE(out.contains("screenshot_refreshed_snapshot"));
  const auto record = h.state->snapshot_store->find_window_snapshot(7, kForm, kSession);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->rows.empty());
  ASSERT_TRUE(record->frame.has_value());
  EXPECT_EQ(record->frame->width, 398);
  EXPECT_TRUE(has_image(shot));
}

TEST(GetWindowStateResult, ObservationOnlyReadsPublishNothing) {
  Harness h;
  const ToolResult display = h.call(read_of(
      kForm, 7, {{"display_only", true}, {"include_accessibility_tree", false}}));
  const Json& shown = structured(display);
  EXPECT_EQ(shown["display_only"], true);
  EXPECT_EQ(shown["frame_note"],
            "Display-only preview; not registered for input actions. Obtain a normal get_window_state screenshot "
            "before acting.");
  EXPECT_FALSE(shown.contains("capture_id"));
  EXPECT_TRUE(has_image(display));

  const ToolResult observed = h.call(read_of(kForm, 7, {{"_observation_only", true}}));
  const Json& out = structured(observed);
  EXPECT_EQ(out["elements_complete"], false);
  ASSERT_EQ(out["elements"].size(), 3u);
  for (const Json& element : out["elements"]) EXPECT_FALSE(element.contains("element_token")) << element;
  EXPECT_FALSE(out.contains("snapshot_id"));
  EXPECT_FALSE(out.contains("capture_id"));
  // Not composed: the note stays, no revision is stamped.
  EXPECT_TRUE(out.contains("_note"));
  EXPECT_FALSE(out.contains("ui_tree_revision"));

  EXPECT_EQ(h.state->snapshot_store->record_count(), 0u);
  EXPECT_EQ(h.state->capture_registry->live_count(), 0u);
  // The observation-only read released its rows.
  EXPECT_EQ(h.desktop->live_element_references(), 0);
}

// A display-only read of a window with a current snapshot: the snapshot,
// its frame and its tokens stay as they were, and no capture is added.
TEST(GetWindowStateResult, ADisplayOnlyReadLeavesTheCurrentSnapshotAlone) {
  Harness h;
  const std::string id = structured(h.call(read_of(kForm, 7)))["snapshot_id"];
  const auto before = h.state->snapshot_store->find_window_snapshot(7, kForm, kSession);
  ASSERT_TRUE(before && before->frame);

  const ToolResult shown =
      h.call(read_of(kForm, 7, {{"display_only", true}, {"include_accessibility_tree", false}}));
  EXPECT_TRUE(has_image(shown));
  const Json& out = structured(shown);
  EXPECT_FALSE(out.contains("snapshot_id"));
  EXPECT_FALSE(out.contains("screenshot_refreshed_snapshot"));
  EXPECT_FALSE(out.contains("invalidated_snapshot_ids"));
  for (const std::string& text : texts(shown)) EXPECT_EQ(text.find("Screenshot only"), std::string::npos) << text;

  const auto after = h.state->snapshot_store->find_window_snapshot(7, kForm, kSession);
  ASSERT_TRUE(after && after->frame);
  EXPECT_EQ(after->snapshot_number, before->snapshot_number);
  EXPECT_EQ(after->frame->frame_id, before->frame->frame_id);
  EXPECT_EQ(h.state->snapshot_store->record_count(), 1u);
  EXPECT_EQ(h.state->capture_registry->live_count(), 1u);
  Json token_call = {{"element_token", id + ":2"}, {"window_id", kForm}, {"_session_id", kSession}};
  EXPECT_TRUE(std::holds_alternative<core::snapshot::ElementTarget>(
      h.state->snapshot_store->resolve_snapshot_element_target(7, token_call)));
}

TEST(GetWindowStateResult, DegradedWalks) {
  Harness h;
  const ToolResult empty = h.call(read_of(kBlank, 13));
  const Json& out = structured(empty);
  EXPECT_EQ(out["element_count"], 0);
  EXPECT_EQ(out["degraded"], true);
  EXPECT_EQ(out["degraded_reason"].get<std::string>().rfind("ax_tree_empty: the UIA walk returned no actionable", 0),
            0u);
  EXPECT_EQ(out["escalation"],
            Json::parse(R"({"recommended": "px", "reason": "non-AX surface \u2014 act by pixel (x,y) off the )"
                        R"(screenshot in this response (an element px action)."})"));

  // One row read through MSAA marks the whole read, however many it found.
  h.env.walk = [](platform::Platform& p, const TreeWalkRequest& r) {
    TreeWalkOutcome outcome = walk_window_tree_job(p, r);
    outcome.walk.elements.back().element = platform::AccessibleRef{};
    return outcome;
  };
  const ToolResult msaa = h.call(read_of(kForm, 7));
  EXPECT_EQ(structured(msaa)["element_count"], 3);
  EXPECT_EQ(structured(msaa)["degraded_reason"],
            "msaa_fallback_partial: the UIA provider was unavailable and Zor Driver used a partial MSAA tree. Treat "
            "it as discovery evidence only; it cannot prove checked state.");
  EXPECT_FALSE(structured(msaa).contains("escalation"));
}

TEST(GetWindowStateResult, AQueryProjectsTheElements) {
  Harness h;
  const ToolResult result = h.call(read_of(kForm, 7, {{"query", "ok"}, {"tree_format", "elements"}}));
  const Json& out = structured(result);
  EXPECT_EQ(out["total_element_count"], 3);
  EXPECT_EQ(out["returned_element_count"], 1);
  ASSERT_EQ(out["elements"].size(), 1u);
  EXPECT_EQ(out["elements"][0]["label"], "OK");

  // A markdown read counts the same rows without publishing them.
  const ToolResult markdown = h.call(read_of(kForm, 7, {{"query", "ok"}}));
  const Json& counted = structured(markdown);
  EXPECT_EQ(counted["total_element_count"], 3);
  EXPECT_EQ(counted["returned_element_count"], 1);
  EXPECT_FALSE(counted.contains("elements"));
  EXPECT_FALSE(counted.contains("observations"));
  const ToolResult plain = h.call(read_of(kForm, 7));
  EXPECT_EQ(structured(plain)["returned_element_count"], 3);
}

TEST(GetWindowStateResult, AFileScreenshotAndTheBrowserNote) {
  Harness h;
  // The file goes where the call's confirmation settled it.
  core::tool::CallContext confirmed;
  confirmed.confirmed_path = "\\\\?\\C:\\Shots\\form.png";
  const ToolResult written = h.call(read_of(kForm, 7,
                                            {{"include_accessibility_tree", false},
                                             {"include_screenshot", false},
                                             {"screenshot_out_file", "C:\\Shots\\form.png"}}),
                                    confirmed);
  const Json& out = structured(written);
  EXPECT_FALSE(has_image(written));
  const auto items = texts(written);
  EXPECT_NE(std::find(items.begin(), items.end(),
                      "window_id=256 pid=7 size=398x298 screenshot written to \\\\?\\C:\\Shots\\form.png"),
            items.end());
  EXPECT_EQ(out["screenshot_file_path"], "\\\\?\\C:\\Shots\\form.png");
  const auto png = h.desktop->file_content(u"C:\\Shots\\form.png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_EQ(out["screenshot_width"], 398);
  EXPECT_EQ(out["screenshot_height"], 298);

  const ToolResult browser = h.call(read_of(kBrowser, 11));
  EXPECT_EQ(structured(browser)["capture_coverage"]["browser_chrome"]["status"], "not_observable_in_window_scope");
}

TEST(GetWindowStateResult, ALimitDownsizesAndScalesTheFrames) {
  Harness h(200);
  const ToolResult result = h.call(read_of(kForm, 7, {{"tree_format", "both"}}));
  const Json& out = structured(result);
  EXPECT_EQ(out["screenshot_width"], 200);
  EXPECT_EQ(out["screenshot_height"], 150);
  EXPECT_EQ(out["frame_scale"], 200.0 / 398);
  EXPECT_EQ(out["screenshot_original_width"], 398);
  const Json& ok = out["elements"][1];
  EXPECT_EQ(ok["label"], "OK");
  EXPECT_EQ(ok["screenshot_frame"]["x"], 10);  // (120 - 101) × 200 / 398, rounded
  // The store keeps screenshot pixels per window pixel for the pixel actions.
  const auto record = h.state->snapshot_store->find_window_snapshot(7, kForm, kSession);
  ASSERT_TRUE(record && record->frame);
  EXPECT_EQ(record->frame->scale, 200.0 / 398);
}

TEST(GetWindowStateResult, NothingToShowFailsWithTheStructuredObject) {
  Harness h;
  h.env.capture = [](platform::Platform&, const ScreenshotJobRequest&)
      -> std::expected<ScreenshotJobOutcome, std::string> { return ScreenshotJobOutcome{}; };
  const ToolResult result = h.call(read_of(kForm, 7, {{"include_accessibility_tree", false}}));
  EXPECT_EQ(result.is_error, true);
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text,
            "No content produced for window_id 256: the accessibility tree was skipped "
            "(include_accessibility_tree:false) and no screenshot was returned.");
  ASSERT_TRUE(result.structured_content.has_value());
  EXPECT_EQ(result.structured_content->at("window_bounds")["width"], 400);
}

// A capture the registry refuses, or whose geometry is unusable, ends the
// call after the snapshot was published; the snapshot stays, and no
// capture is registered.
TEST(GetWindowStateResult, APublicationFailureLeavesTheSnapshot) {
  {
    Harness h;
    const ToolResult result = h.call(read_of(kForm, 7, {{"_session_id", "   "}}));
    EXPECT_EQ(error_text(result), "Window capture publication failed: capture binding is invalid");
    EXPECT_EQ(h.state->snapshot_store->record_count(), 1u);
    EXPECT_EQ(h.state->capture_registry->live_count(), 0u);
  }
  {
    Harness h;
    h.env.capture = [](platform::Platform& p, const ScreenshotJobRequest& r)
        -> std::expected<ScreenshotJobOutcome, std::string> {
      auto outcome = capture_window_screenshot_job(p, r);
      if (outcome) outcome->returned_height = 0;
      return outcome;
    };
    const ToolResult result = h.call(read_of(kForm, 7));
    EXPECT_EQ(error_text(result), "Window capture geometry is invalid: capture dimensions must be positive");
    EXPECT_EQ(h.state->snapshot_store->record_count(), 1u);
    EXPECT_EQ(h.state->capture_registry->live_count(), 0u);
  }
}

// The picture goes only where the call's confirmation settled it: a call
// that carries no confirmed path writes nothing, not even at the
// argument's own path.
TEST(GetWindowStateResult, AnOutFileNeedsTheConfirmedPath) {
  Harness h;
  const ToolResult refused = h.call(read_of(kForm, 7, {{"screenshot_out_file", "C:\\Shots\\form.png"}}));
  EXPECT_EQ(error_text(refused), "Error: screenshot_out_file needs a confirmed output path");
  EXPECT_FALSE(h.desktop->file_content(u"C:\\Shots\\form.png").has_value());
  EXPECT_EQ(h.state->capture_registry->live_count(), 0u);
  EXPECT_EQ(h.state->snapshot_store->record_count(), 0u);
}

// verify_state looks through the registered get_window_state: a driver
// built from the real factories, with verify_state made from the objects
// the registry holds as its registration makes it; its reads are
// observation-only and publish nothing.
TEST(GetWindowStateResult, VerifyStateObservesThroughTheRegisteredTool) {
  ManualClock clock;
  core::session::SessionRegistry sessions{clock};
  core::recording::RecordingHookCells cells;
  auto desktop = SimDesktop::from_json(fixture(), clock);
  ASSERT_TRUE(desktop.has_value()) << desktop.error();

  state::ToolFactories factories = state::windows_tool_factories();
  std::shared_ptr<state::WindowsDriverState> driver_state;
  const state::ToolFactory read_factory = factories.at("get_window_state");
  factories["get_window_state"] = [&](const state::ToolMaterials& materials) {
    driver_state = materials.state;
    return read_factory(materials);
  };
  factories["verify_state"] = [&clock](const state::ToolMaterials& materials) -> std::unique_ptr<core::tool::Tool> {
    auto list = materials.registry->shared("list_windows");
    auto read = materials.registry->shared("get_window_state");
    if (!list || !read) return nullptr;
    return std::make_unique<core::expectation::VerifyStateTool>(
        std::make_shared<core::expectation::WindowToolsObserver>(std::move(list), std::move(read)), clock);
  };
  state::DriverBuildInputs inputs;
  inputs.sessions = &sessions;
  inputs.recording_cells = &cells;
  inputs.clock = &clock;
  inputs.platform = desktop->get();
  inputs.store_window_state_defaults = [](const core::window_state::LoadedWindowStateDefaults&) {};
  inputs.factories = &factories;
  const auto registry = state::build_windows_driver_state(nullptr, std::nullopt, inputs);
  const core::tool::Tool* verify = registry->tools->lookup("verify_state");
  ASSERT_NE(verify, nullptr);
  ASSERT_NE(driver_state, nullptr);

  const ToolResult result = verify->call({}, Json::parse(R"({"pid": 7, "window_id": 256, "timeout_ms": 0,
      "expect": [{"element": {"selector": {"role": "button", "label_contains": "OK"}}},
                 {"element": {"selector": {"role": "button", "label_contains": "Cancel"}}}]})"));
  ASSERT_NE(result.is_error, true) << texts(result)[0];
  ASSERT_TRUE(result.structured_content.has_value());
  const Json& verdict = *result.structured_content;
  EXPECT_EQ(verdict["predicates"][0]["status"], "satisfied") << verdict.dump();
  // An observation-only read never claims to be complete, so an absence
  // is not proven.
  EXPECT_EQ(verdict["predicates"][1]["status"], "unknown") << verdict.dump();
  EXPECT_EQ(verdict["predicates"][1]["unknown_reason"], "observation_unavailable");
  EXPECT_EQ(driver_state->snapshot_store->record_count(), 0u);
  if (driver_state->capture_registry) {
    EXPECT_EQ(driver_state->capture_registry->live_count(), 0u);
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::window_state
