#include "driver/platform-windows/state/recording_hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/uuid.h"
#include "lib/image/png_decode.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/platform-windows/capture/gdi.h"
#include "platform/dpi.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::state {
namespace {

using namespace std::chrono_literals;
using core::recording::RecordingElementTarget;
using core::snapshot::ElementBounds;
using core::snapshot::SnapshotRow;
using core::snapshot::SnapshotRowPayload;
using core::snapshot::SnapshotStore;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr std::uint64_t kRecTooWide = 4294967296;  // the first pid that does not fit 32 bits
constexpr std::uint64_t kRecGone = 0xDEAD;         // no window has this handle

// Owners with pop-ups of every kind, and a process (300) whose first
// window is hidden, so its first listed window is the second.
//   owner      0x500  pid 100, disabled, last pop-up "dialog" (pid 100, visible)
//   host       0x520  pid 100, disabled, last pop-up "foreign" (pid 200)
//   shy        0x540  pid 100, disabled, last pop-up "hidden-dialog" (hidden)
//   open       0x560  pid 100, enabled,  last pop-up "open-dialog"
//   tool-hid   0x580  pid 300, hidden
//   tool       0x590  pid 300, with an accessibility tree
constexpr const char* kRecHooksFixture = R"({
  "monitors": [{"rect": [0, 0, 400, 300], "primary": true}],
  "processes": [{"pid": 100, "image": "C:\\app.exe"}, {"pid": 200, "image": "C:\\other.exe"},
                {"pid": 300, "image": "C:\\tool.exe"}],
  "windows": [
    {"id": "owner", "hwnd": 1280, "class": "App", "title": "Owner", "pid": 100, "enabled": false,
     "rect": [100, 50, 300, 200], "last_active_popup": "dialog"},
    {"id": "dialog", "hwnd": 1296, "class": "#32770", "title": "Dialog", "pid": 100, "owner": "owner",
     "rect": [150, 80, 250, 160]},
    {"id": "host", "hwnd": 1312, "class": "App", "title": "Host", "pid": 100, "enabled": false,
     "last_active_popup": "foreign"},
    {"id": "foreign", "hwnd": 1328, "class": "#32770", "title": "Foreign", "pid": 200, "owner": "host"},
    {"id": "shy", "hwnd": 1344, "class": "App", "title": "Shy", "pid": 100, "enabled": false,
     "last_active_popup": "hidden-dialog"},
    {"id": "hidden-dialog", "hwnd": 1360, "class": "#32770", "title": "Hidden", "pid": 100, "owner": "shy",
     "visible": false},
    {"id": "open", "hwnd": 1376, "class": "App", "title": "Open", "pid": 100, "last_active_popup": "open-dialog"},
    {"id": "open-dialog", "hwnd": 1392, "class": "#32770", "title": "Open dialog", "pid": 100, "owner": "open"},
    {"id": "tool-hid", "hwnd": 1408, "class": "Tool", "title": "Tool hidden", "pid": 300, "visible": false},
    {"id": "tool", "hwnd": 1424, "class": "Tool", "title": "Tool", "pid": 300, "rect": [10, 10, 60, 60],
     "uia": {"id": 1, "control_type": "Window", "name": "Tool", "children": [
       {"id": 2, "control_type": "Button", "name": "A", "patterns": ["Invoke"]},
       {"id": 3, "control_type": "Button", "name": "B", "patterns": ["Invoke"]},
       {"id": 4, "control_type": "Text", "name": "Label"}]}}
  ]})";

std::unique_ptr<SimDesktop> rec_load(const Json& fixture, ManualClock& clock) {
  auto loaded = SimDesktop::from_json(fixture, clock);
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
  return loaded ? std::move(*loaded) : nullptr;
}

class RecordingHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = rec_load(Json::parse(kRecHooksFixture), clock_);
    ASSERT_TRUE(desktop_);
  }
  WindowId id(const char* name) const { return desktop_->window(name); }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

// ---- Target resolution ---------------------------------------------------

TEST_F(RecordingHooksTest, ResolvesTheTargetWindow) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> window;
    std::optional<std::uint64_t> pid;
    std::optional<const char*> expected;  // a fixture id; none: nothing
  };
  const Case cases[] = {
      {"a disabled window is represented by its visible pop-up of the pid", 1280, 100, "dialog"},
      {"without a pid the window itself", 1280, std::nullopt, "owner"},
      {"a pid above 32 bits is no pid", 1280, 100 + kRecTooWide, "owner"},
      {"a pop-up of another process", 1312, 100, "host"},
      {"no process check on the window itself", 1312, 200, "foreign"},
      {"a hidden pop-up", 1344, 100, "shy"},
      {"an enabled window keeps its place", 1376, 100, "open"},
      {"a window given with another pid is still that window", 1424, 100, "tool"},
      {"a closed window falls back to the pid's first listed window", kRecGone, 300, "tool"},
      {"window id 0 falls back the same way", 0, 300, "tool"},
      {"only a pid", std::nullopt, 300, "tool"},
      {"a closed window without a pid", kRecGone, std::nullopt, std::nullopt},
      {"a closed window with a pid above 32 bits", kRecGone, 300 + kRecTooWide, std::nullopt},
      {"a pid that lists no window", std::nullopt, 999, std::nullopt},
      {"another process's only window, a pop-up", std::nullopt, 200, "foreign"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto resolved = resolve_target_window(*desktop_, c.window, c.pid);
    if (c.expected) {
      EXPECT_EQ(resolved, id(*c.expected));
    } else {
      EXPECT_EQ(resolved, std::nullopt);
    }
  }
  ASSERT_TRUE(desktop_->set_minimized(id("foreign"), true));
  // The window list keeps minimised windows, flagged: still the pid's first.
  EXPECT_EQ(resolve_target_window(*desktop_, std::nullopt, 200), id("foreign")) << "minimised windows are listed";
}

TEST_F(RecordingHooksTest, APopUpThatWentLeavesTheWindow) {
  ASSERT_TRUE(desktop_->destroy_window(id("dialog")));
  EXPECT_EQ(resolve_target_window(*desktop_, 1280, 100), id("owner"));
}

// ---- Capture ---------------------------------------------------------------

// One window at [100, 50, 300, 200] on one 400 × 300 monitor.
Json rec_capture_fixture() {
  return Json{
      {"monitors", Json::array({Json{{"rect", {0, 0, 400, 300}}, {"primary", true}}})},
      {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\app.exe"}}})},
      {"windows", Json::array({Json{{"id", "app"},
                                    {"hwnd", 1280},
                                    {"class", "App"},
                                    {"title", "App"},
                                    {"pid", 100},
                                    {"rect", {100, 50, 300, 200}},
                                    {"content", {{"fill", "#204060"}}}}})}};
}

Json rec_cover(const char* id, std::uint64_t hwnd, Json rect) {
  return Json{{"id", id},   {"hwnd", hwnd},          {"class", "Cover"},
              {"pid", 100}, {"rect", std::move(rect)}, {"content", {{"fill", "#00FF00"}}}};
}

TEST(RecordingCaptureHook, EveryOutcomeInItsPrecedence) {
  const auto app = [](Json& f) -> Json& { return f["windows"].back(); };
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::optional<Call> failing;  // a call that fails throughout
    std::optional<std::uint64_t> window;
    std::optional<std::uint64_t> pid;
    std::optional<std::string_view> refusal;  // none: an image
    std::uint32_t width = 0;                  // of the image, when it is one
  };
  const auto nothing = [](Json&) {};
  const Case cases[] = {
      {"no target: the primary screen", nothing, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 400},
      {"no target, the screen fails", nothing, Call::get_dc, std::nullopt, std::nullopt, "capture_failed"},
      {"a pid above 32 bits alone is no screen", nothing, std::nullopt, std::nullopt, kRecTooWide,
       "target_unavailable"},
      {"a pid above 32 bits with a closed window", nothing, std::nullopt, kRecGone, kRecTooWide,
       "target_unavailable"},
      {"a closed window without a pid", nothing, std::nullopt, kRecGone, std::nullopt, "target_unavailable"},
      {"a pid without windows", nothing, std::nullopt, std::nullopt, 555, "target_unavailable"},
      {"the window", nothing, std::nullopt, 1280, std::nullopt, std::nullopt, 198},
      {"the pid's first window", nothing, std::nullopt, std::nullopt, 100, std::nullopt, 198},
      {"a closed window falls back to the pid's window", nothing, std::nullopt, kRecGone, 100, std::nullopt, 198},
      {"a minimised window", [&](Json& f) { app(f)["minimized"] = true; }, std::nullopt, 1280, 100,
       "target_minimized"},
      {"only the screen region, under other windows",
       [&](Json& f) {
         app(f)["class"] = "ApplicationFrameWindow";
         app(f)["wgc"] = {{"first_frame_after", "never"}};
         f["windows"].insert(f["windows"].begin(), rec_cover("tr", 0x601, {280, 40, 320, 60}));
         f["windows"].insert(f["windows"].begin(), rec_cover("bl", 0x602, {90, 190, 110, 210}));
       },
       std::nullopt, 1280, 100, "background_occluded"},
      {"every method fails",
       [&](Json& f) {
         app(f)["ex_style"] = {"layered"};
         app(f)["wgc"] = {{"first_frame_after", "never"}};
       },
       Call::get_dc, 1280, 100, "capture_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock clock;
    Json fixture = rec_capture_fixture();
    c.change(fixture);
    auto desktop = rec_load(fixture, clock);
    ASSERT_TRUE(desktop);
    if (c.failing) {
      desktop->faults().add(FaultRule{*c.failing, std::nullopt, std::nullopt, FaultAction::fail(8)});
    }
    const auto captured = recording_capture_hook(*desktop, c.window, c.pid);
    if (c.refusal) {
      ASSERT_FALSE(captured);
      EXPECT_EQ(captured.error(), *c.refusal);
      continue;
    }
    ASSERT_TRUE(captured) << captured.error();
    const auto image = image::decode_png(*captured, image::DecodeChannels::rgba);
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(desktop->gdi_counts(), platform::sim::GdiCounts{}) << "every GDI object was given back";
  }
}

// ---- Window state ---------------------------------------------------------

TEST_F(RecordingHooksTest, TheWindowStateSummaryInItsKeyOrder) {
  const std::int64_t references = desktop_->live_accessibility_references();
  const auto summary = recording_window_state_hook(*desktop_, std::nullopt, 300, 1000);
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary,
            R"({"pid":300,"window_id":1424,"element_count":2,)"
            R"("tree_markdown":"- Window \"Tool\"\n  - [0] Button \"A\" [actions=[invoke]]\n)"
            R"(  - [1] Button \"B\" [actions=[invoke]]\n  - Text \"Label\"\n",)"
            R"("truncated":false,"nodes_visited":4,"nodes_pending":0,"walk_elapsed_ms":0,"timeout_ms":1000})");
  EXPECT_EQ(desktop_->live_accessibility_references(), references) << "the walk's records were released";
  // The thread stays in the per-monitor version 2 context.
  platform::Dpi& dpi = desktop_->dpi();
  EXPECT_TRUE(dpi.are_dpi_awareness_contexts_equal(dpi.thread_dpi_awareness_context(),
                                                   platform::dpi_context::per_monitor_aware_v2));
}

TEST_F(RecordingHooksTest, TheWindowStateReportsTheWalksTimeAndCuts) {
  // The root's children take 7 ms to come: the walk's elapsed time.
  desktop_->faults().add(
      FaultRule{Call::get_cached_children, FaultTarget::element(1), std::nullopt, FaultAction::delay(7ms)});
  auto summary = recording_window_state_hook(*desktop_, 1424, 300, 1000);
  ASSERT_TRUE(summary);
  Json parsed = Json::parse(*summary);
  EXPECT_EQ(parsed["walk_elapsed_ms"], 7);
  EXPECT_EQ(parsed["timeout_ms"], 1000);

  // No time at all: the first element is refused.
  summary = recording_window_state_hook(*desktop_, 1424, 300, 0);
  ASSERT_TRUE(summary);
  parsed = Json::parse(*summary);
  const Json cut = {{"pid", 300},         {"window_id", 1424},          {"element_count", 0},
                    {"tree_markdown", ""}, {"truncated", true},          {"truncation_reason", "timeout"},
                    {"nodes_visited", 0},  {"nodes_pending", 1},         {"walk_elapsed_ms", 0},
                    {"timeout_ms", 0}};
  EXPECT_EQ(parsed, cut);
  EXPECT_EQ(parsed.dump(), cut.dump()) << "the keys in their order";

  // A budget beyond what a duration holds is no budget at all.
  summary = recording_window_state_hook(*desktop_, 1424, 300, UINT64_MAX);
  ASSERT_TRUE(summary);
  parsed = Json::parse(*summary);
  EXPECT_EQ(parsed["truncated"], false);
  EXPECT_EQ(parsed["timeout_ms"], UINT64_MAX);
}

TEST(RecordingWindowStateHook, MoreThan5000ElementsAreCutByTheNodeBudget) {
  Json children = Json::array();
  for (int i = 0; i < 5001; ++i) {
    children.push_back({{"control_type", "Button"}, {"name", "B"}, {"patterns", {"Invoke"}}});
  }
  const Json fixture = {
      {"processes", Json::array({Json{{"pid", 300}, {"image", "C:\\tool.exe"}}})},
      {"windows", Json::array({Json{{"id", "wide"},
                                    {"class", "Tool"},
                                    {"title", "Wide"},
                                    {"pid", 300},
                                    {"uia", {{"control_type", "Window"}, {"name", "Wide"}, {"children", children}}}}})}};
  ManualClock clock;
  auto desktop = rec_load(fixture, clock);
  ASSERT_TRUE(desktop);
  const auto summary = recording_window_state_hook(*desktop, std::nullopt, 300, 60000);
  ASSERT_TRUE(summary);
  const Json parsed = Json::parse(*summary);
  EXPECT_EQ(parsed["truncated"], true);
  EXPECT_EQ(parsed["truncation_reason"], "node_budget");
  EXPECT_EQ(parsed["nodes_visited"], 5000);
  EXPECT_EQ(parsed["nodes_pending"], 2);
  EXPECT_EQ(parsed["element_count"], 4999);
}

TEST_F(RecordingHooksTest, TheWindowStateHookGivesNothingWithoutATarget) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> window;
    std::optional<std::uint64_t> pid;
  };
  const Case cases[] = {
      {"no pid", 1424, std::nullopt},
      {"a pid above 32 bits", 1424, 300 + kRecTooWide},
      {"a closed window of a pid without windows", kRecGone, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recording_window_state_hook(*desktop_, c.window, c.pid, 1000), std::nullopt);
  }
  platform::Dpi& dpi = desktop_->dpi();
  EXPECT_TRUE(dpi.are_dpi_awareness_contexts_equal(dpi.thread_dpi_awareness_context(),
                                                   platform::dpi_context::per_monitor_aware_v2))
      << "the context is entered first";
}

TEST(RecordingWindowStateHook, AFailingDpiContextGivesNothing) {
  for (const FaultAction action : {FaultAction::fail(5), FaultAction::null_result()}) {
    ManualClock clock;
    auto desktop = rec_load(Json::parse(kRecHooksFixture), clock);
    ASSERT_TRUE(desktop);
    desktop->faults().add(FaultRule{Call::set_thread_dpi_awareness_context, std::nullopt, std::nullopt, action});
    const auto walks = desktop->faults().add(FaultRule{Call::element_from_handle, std::nullopt, std::nullopt,
                                                       FaultAction::delay(0ms)});
    EXPECT_EQ(recording_window_state_hook(*desktop, 1424, 300, 1000), std::nullopt);
    EXPECT_EQ(desktop->faults().hits(walks), 0u) << "nothing was walked";
  }
}

// ---- Element target -------------------------------------------------------

// A state that is not a snapshot store, or that claims to be one.
class RecForeignState final : public SessionScopedState {
 public:
  explicit RecForeignState(SessionStateTypeId id) : id_(id) {}
  SessionStateTypeId type_id() const override { return id_; }
  void clear() override {}

 private:
  SessionStateTypeId id_;
};

class RecordingElementTargetTest : public RecordingHooksTest {
 protected:
  void SetUp() override {
    RecordingHooksTest::SetUp();
    store_ = std::make_shared<SnapshotStore>("rec-" + random_uuid_v4_text(), sessions_,
                                             core::snapshot::SessionCursorRemover{});
    ASSERT_TRUE(ensure_automation());
    // The owner's read: a row with bounds and one without.
    owner_read_ = record(100, 1280, {ElementBounds{150, 80, 170, 100, 160, 90}, std::nullopt});
    // A read of a window the pid does not list (it is hidden).
    hidden_read_ = record(100, 1360, {ElementBounds{10, 10, 20, 20, 15, 15}});
    baseline_elements_ = desktop_->live_element_references();
  }

  bool ensure_automation() {
    (void)desktop_->accessibility().initialize_com(platform::Apartment::multithreaded);
    auto automation = desktop_->accessibility().create_automation();
    if (!automation || !*automation) return false;
    automation_ = std::move(*automation);
    return true;
  }

  std::uint32_t record(std::int32_t pid, std::uint64_t window, std::vector<std::optional<ElementBounds>> bounds) {
    std::vector<SnapshotRow> rows;
    for (const auto& b : bounds) {
      auto element = automation_->element_from_handle(WindowId{window});
      EXPECT_TRUE(element && *element);
      rows.emplace_back(SnapshotRowPayload{element ? std::move(*element) : platform::ElementRef{}, b});
    }
    auto recorded = store_->record_window_snapshot(pid, window, std::move(rows), std::nullopt, {});
    EXPECT_TRUE(recorded);
    return recorded ? recorded->snapshot_number : 0;
  }

  static Json token(std::uint32_t number, std::uint64_t row) {
    return Json{{"element_token", core::snapshot::format_element_token(number, row)}};
  }

  // A lookup over a fixed table that notes the labels asked for.
  SessionStateLookup lookup_of(std::map<std::string, std::shared_ptr<SessionScopedState>, std::less<>> states) {
    return [this, states = std::move(states)](std::string_view label) -> std::shared_ptr<SessionScopedState> {
      asked_.emplace_back(label);
      const auto found = states.find(label);
      return found == states.end() ? nullptr : found->second;
    };
  }

  std::optional<RecordingElementTarget> target(const SessionStateLookup& lookup, std::optional<std::string_view> label,
                                               std::uint64_t pid, const Json& arguments, bool click) {
    return recording_element_target_hook(*desktop_, lookup, label, pid, arguments, click);
  }

  core::session::SessionRegistry sessions_{clock_};
  std::shared_ptr<SnapshotStore> store_;
  platform::AutomationRef automation_;
  std::uint32_t owner_read_ = 0;
  std::uint32_t hidden_read_ = 0;
  std::int64_t baseline_elements_ = 0;
  std::vector<std::string> asked_;
};

TEST_F(RecordingElementTargetTest, ResolvesTheWindowAndThePointFromItsTopLeftCorner) {
  const auto lookup = lookup_of({{"legacy", std::make_shared<SnapshotStoreSessionState>(store_)}});
  using Point = std::optional<std::pair<double, double>>;
  struct Case {
    const char* what;
    Json arguments;
    bool click;
    std::optional<std::uint64_t> window;  // none: nothing
    Point point;
  };
  const Case cases[] = {
      {"a click: the centre less the window's corner", token(owner_read_, 0), true, 1280, std::pair{60.0, 40.0}},
      {"not a click: the window alone", token(owner_read_, 0), false, 1280, std::nullopt},
      {"a row without bounds has no point", token(owner_read_, 1), true, 1280, std::nullopt},
      {"a window the pid does not list has no point", token(hidden_read_, 0), true, 1360, std::nullopt},
      {"no element arguments", Json::object(), true, std::nullopt, std::nullopt},
      {"a token of a snapshot that is gone", token(owner_read_ + 100, 0), true, std::nullopt, std::nullopt},
      {"a row the snapshot does not have", token(owner_read_, 7), true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = target(lookup, std::nullopt, 100, c.arguments, c.click);
    if (!c.window) {
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->window_id, *c.window);
    EXPECT_EQ(got->point, c.point);
    EXPECT_EQ(desktop_->live_element_references(), baseline_elements_) << "the element was released";
  }
  EXPECT_EQ(asked_, std::vector<std::string>(std::size(cases), "legacy")) << "no label: the legacy store";
}

TEST_F(RecordingElementTargetTest, OnlyALiveSnapshotStoreOfTheLabelAnswers) {
  const auto snapshot_state = std::make_shared<SnapshotStoreSessionState>(store_);
  const auto lookup = lookup_of({
      {"agent-1", snapshot_state},
      {"foreign", std::make_shared<RecForeignState>(SessionStateTypeId{1, 2})},
      {"forged", std::make_shared<RecForeignState>(kSnapshotStoreTypeId)},
  });
  struct Case {
    const char* what;
    std::optional<std::string_view> label;
    std::uint64_t pid;
    bool answers;
  };
  const Case cases[] = {
      {"the call's label", "agent-1", 100, true},
      {"no entry", "agent-2", 100, false},
      {"no label, no legacy entry", std::nullopt, 100, false},
      {"another type identity", "foreign", 100, false},
      {"the identity without the store", "forged", 100, false},
      {"a pid above 32 bits", "agent-1", 100 + kRecTooWide, false},
      {"another pid's snapshots", "agent-1", 300, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(target(lookup, c.label, c.pid, token(owner_read_, 0), false).has_value(), c.answers);
  }
  EXPECT_EQ(asked_, (std::vector<std::string>{"agent-1", "agent-2", "legacy", "foreign", "forged", "agent-1",
                                              "agent-1"}));
  EXPECT_EQ(desktop_->live_element_references(), baseline_elements_);
}

TEST_F(RecordingElementTargetTest, TheRegistrysStoreIsHeldOnlyForTheCall) {
  const std::string label = store_->key();
  register_session_state(store_);
  const auto got = target(lookup_session_state, label, 100, token(owner_read_, 0), true);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->point, (std::pair{60.0, 40.0}));
  EXPECT_EQ(store_.use_count(), 1) << "the strong reference went with the call";
  EXPECT_EQ(desktop_->live_element_references(), baseline_elements_);

  // Once the store is gone, its entry is dead.
  store_->clear_snapshot_store();
  EXPECT_EQ(desktop_->live_element_references(), baseline_elements_ - 3) << "nothing else held the rows' elements";
  store_.reset();
  EXPECT_EQ(target(lookup_session_state, label, 100, token(owner_read_, 0), true), std::nullopt);
}

// ---- Crosshair --------------------------------------------------------------

std::vector<std::uint8_t> rec_grey_png(std::uint32_t width, std::uint32_t height) {
  capture::CapturedPixels pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.pixels.assign(std::size_t{width} * height * 4, 0x80);
  auto png = capture::encode_bgra_to_png(pixels);
  EXPECT_TRUE(png);
  return png ? std::move(*png) : std::vector<std::uint8_t>{};
}

TEST(RecordingCrosshairHook, DrawsOnANewImageOrAnswersNothing) {
  const std::vector<std::uint8_t> png = rec_grey_png(40, 30);
  const auto drawn = recording_crosshair_hook(png, 20, 15);
  ASSERT_TRUE(drawn);
  EXPECT_NE(*drawn, png);
  const auto image = image::decode_png(*drawn, image::DecodeChannels::rgba);
  ASSERT_TRUE(image) << image.error().text;
  ASSERT_EQ(image->width, 40u);
  ASSERT_EQ(image->height, 30u);
  const std::uint8_t* centre = image->pixels.get() + (std::size_t{15} * 40 + 20) * 4;
  EXPECT_EQ((std::vector<std::uint8_t>(centre, centre + 4)), (std::vector<std::uint8_t>{255, 26, 26, 242}));

  EXPECT_EQ(recording_crosshair_hook(png, 40, 15), std::nullopt) << "outside the image";
  EXPECT_EQ(recording_crosshair_hook(png, -1, 15), std::nullopt);
  EXPECT_EQ(recording_crosshair_hook(png, std::nan(""), 15), std::nullopt);
  EXPECT_EQ(recording_crosshair_hook({'n', 'o', 't'}, 1, 1), std::nullopt) << "not a PNG";
}

// ---- Installation -----------------------------------------------------------

TEST_F(RecordingHooksTest, TheFactoriesFillTheFourCellsOnce) {
  core::recording::RecordingHookCells cells;
  const RecordingHooks hooks = make_recording_hooks(*desktop_);
  ASSERT_TRUE(hooks.capture && hooks.window_state && hooks.element_target && hooks.crosshair);
  EXPECT_FALSE(hooks.video_recorder);
  EXPECT_TRUE(cells.capture.install(hooks.capture));
  EXPECT_TRUE(cells.window_state.install(hooks.window_state));
  EXPECT_TRUE(cells.element_target.install(hooks.element_target));
  EXPECT_TRUE(cells.crosshair.install(hooks.crosshair));
  EXPECT_FALSE(cells.capture.install(make_recording_hooks(*desktop_).capture)) << "the first stays";

  // The installed hooks act on the platform they were made for.
  const auto captured = (*cells.capture.get())(1424, 300);
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_TRUE((*cells.window_state.get())(1424, 300, 1000).has_value());
  EXPECT_EQ((*cells.element_target.get())("rec-no-such-label", 300, Json::object(), true), std::nullopt);
  EXPECT_TRUE((*cells.crosshair.get())(*captured, 1, 1).has_value());
}

TEST(RecordingHooksInstallation, TheProcessBuildInputsCarryTheHooks) {
  ManualClock clock;
  auto desktop = rec_load(Json::parse(kRecHooksFixture), clock);
  ASSERT_TRUE(desktop);
  const DriverBuildInputs inputs = process_build_inputs(*desktop);
  EXPECT_TRUE(inputs.recording_hooks.capture && inputs.recording_hooks.window_state &&
              inputs.recording_hooks.element_target && inputs.recording_hooks.crosshair);
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
