// The overlay thread, its window and its frames on a simulated desktop
// whose clock only the test moves: the thread is real, its waits go through
// the desktop's clock, and each step of the test lets exactly one timer
// turn come.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "common/tests/bounded_wait.h"
#include "driver/platform-windows/overlay/frame.h"
#include "driver/platform-windows/overlay/tests/overlay_fixture.h"
#include "driver/platform-windows/overlay/thread.h"
#include "platform/gdi.h"
#include "platform/messages.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"
#include "platform/windows.h"

namespace zor::driver::platform_windows::overlay {
namespace {

namespace pf = ::zor::platform;
using pf::sim::SimDesktop;

constexpr std::uint64_t kLeft = 0x20010;
constexpr std::uint64_t kRight = 0x20020;
constexpr std::uint64_t kCover = 0x20030;
constexpr std::uint64_t kPinned = 0x20040;

Json window_json(const char* id, std::uint64_t hwnd, pf::Rect r, bool topmost = false) {
  Json w{{"id", id}, {"hwnd", hwnd}, {"class", "App"}, {"pid", 100},
         {"rect", {r.left, r.top, r.right, r.bottom}}, {"content", {{"fill", "#204060"}}}};
  if (topmost) w["ex_style"] = pf::window_ex_style::topmost;
  return w;
}

// 1920 × 1080 with, from the top of the z-order: a topmost window, a cover
// over the right window, the right window and the left one.
Json desktop_json(bool left_monitor) {
  Json monitors = Json::array({Json{{"rect", {0, 0, 1920, 1080}}, {"primary", true}}});
  if (left_monitor) monitors.push_back(Json{{"rect", {-1280, 0, 0, 1024}}});
  return Json{{"monitors", monitors},
              {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
              {"windows", Json::array({window_json("pinned", kPinned, {1500, 0, 1900, 200}, true),
                                       window_json("cover", kCover, {1000, 100, 1400, 500}),
                                       window_json("right", kRight, {960, 0, 1920, 1040}),
                                       window_json("left", kLeft, {0, 0, 960, 1040})})}};
}

cursor::CursorOverlaySettings enabled_settings() {
  cursor::CursorOverlaySettings settings = cursor::default_cursor_overlay_settings();
  settings.overlay_enabled = true;
  return settings;
}

int threads_named(std::string_view name) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  return count;
}

// Waits until the process has no overlay thread: the thread is detached,
// and it still has to return after its last mark on its host. Nothing
// signals that, so the threads are looked at every millisecond.
void await_overlay_threads_gone() {
  const auto deadline = std::chrono::steady_clock::now() + ::zor::testing_support::kWaitGuard;
  while (threads_named(kOverlayThreadName) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::zor::testing_support::wait_guard_ran_out("for the overlay thread to end");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct OverlayThreadTest : ::testing::Test {
  testing::OverlayFixture fixture;
  std::unique_ptr<SimDesktop> desktop;
  std::unique_ptr<OverlayHost> host;

  void make(bool left_monitor = false) {
    auto made = SimDesktop::from_json(desktop_json(left_monitor), fixture.clock);
    ASSERT_TRUE(made.has_value()) << (made ? "" : made.error());
    desktop = std::move(*made);
    host = std::make_unique<OverlayHost>(fixture.services(), desktop.get(), fixture.clock);
  }

  // Starts the overlay and waits until its thread waits for its first
  // timer turn.
  void start() {
    ASSERT_TRUE(start_overlay_for_runtime(*host, enabled_settings()).has_value());
    fixture.clock.await_waiters(1);
    ASSERT_NE(window(), pf::WindowId{});
  }

  pf::WindowId window() { return pf::WindowId{host->window_handle().load()}; }

  // Moves the clock to the next timer turn and waits until that frame ran
  // and the thread waits again.
  void frame() {
    const std::uint64_t before = host->frames_done();
    const std::uint32_t interval = std::max<std::uint32_t>(host->timer_interval().load(), 10);
    fixture.clock.advance(std::chrono::milliseconds(interval));
    ASSERT_TRUE(host->await_frames(before + 1));
    fixture.clock.await_waiters(1);
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) frame();
  }

  void post(const std::string& label, OverlayCommand command) { host->post_command(label, std::move(command)); }

  std::vector<pf::sim::LayeredUpdate> updates() { return desktop->layered_updates(); }

  void TearDown() override {
    if (host && host->thread_running() && window()) {
      (void)desktop->messages().post_message(window(), pf::window_message::destroy, 0, 0);
      EXPECT_TRUE(host->await_thread_end());
    }
    // The next test counts only the overlay threads it starts.
    if (host && host->thread_spawned().load() && !host->thread_running()) await_overlay_threads_gone();
  }
};

TEST_F(OverlayThreadTest, DisabledSettingsStartNothingAndDropEverySend) {
  make();
  cursor::CursorOverlaySettings settings = cursor::default_cursor_overlay_settings();
  settings.overlay_enabled = false;
  ASSERT_TRUE(start_overlay_for_runtime(*host, settings).has_value());
  EXPECT_FALSE(host->started());
  EXPECT_FALSE(host->thread_spawned().load());
  EXPECT_FALSE(host->with_state([](const std::optional<OverlayState>& state) { return state.has_value(); }));
  EXPECT_EQ(window(), pf::WindowId{});
  post("s1", overlay_command::Place{false, 0, {10, 10}});
  EXPECT_EQ(host->queued_messages(), 0u);
  // Nothing answers a glide request, so it does not wait.
  host->request("s1", std::nullopt, OverlayPoint{100, 100});
  EXPECT_EQ(host->pending_reply_count(), 0u);
  EXPECT_EQ(threads_named(kOverlayThreadName), 0);
}

TEST_F(OverlayThreadTest, EnabledOverlayOwnsOneClickThroughWindowOverTheVirtualScreen) {
  make(/*left_monitor=*/true);
  start();
  EXPECT_EQ(threads_named(kOverlayThreadName), 1);
  pf::Windows& windows = desktop->windows();
  EXPECT_EQ(windows.class_name(window(), 256).value(), u"Zor.AgentCursorOverlay");
  EXPECT_EQ(windows.text(window(), 256).value(), u"Zor.AgentCursorOverlay.default");
  const auto ex_style = static_cast<std::uint32_t>(windows.window_long(window(), pf::WindowLong::ex_style).value());
  constexpr std::uint32_t kFour = pf::window_ex_style::no_activate | pf::window_ex_style::layered |
                                  pf::window_ex_style::tool_window | pf::window_ex_style::transparent;
  EXPECT_EQ(ex_style & kFour, kFour);
  EXPECT_EQ(ex_style & pf::window_ex_style::topmost, 0u);
  EXPECT_EQ(windows.window_rect(window()).value(), (pf::Rect{-1280, 0, 1920, 1080}));
  EXPECT_TRUE(windows.is_visible(window()));
  EXPECT_EQ(desktop->window_timer(window(), kOverlayTimerId), 8u);
  EXPECT_EQ(desktop->timer_period_requests(1), 1u);
  // A click at the overlay's pixels reaches the window below it.
  EXPECT_EQ(windows.window_from_point(pf::Point{100, 100}), pf::WindowId{kLeft});

  // A second start in the host finds no parked receiver.
  ASSERT_TRUE(start_overlay_for_runtime(*host, enabled_settings()).has_value());
  EXPECT_EQ(threads_named(kOverlayThreadName), 1);
}

TEST_F(OverlayThreadTest, FailedDpiContextOrWindowEndsTheThreadAndLaterSendsDrop) {
  for (const pf::sim::Call call : {pf::sim::Call::set_thread_dpi_awareness_context, pf::sim::Call::create_window_ex}) {
    SCOPED_TRACE(std::string(pf::sim::call_name(call)));
    make();
    desktop->faults().add(pf::sim::FaultRule{call, std::nullopt, std::nullopt,
                                             pf::sim::FaultAction::fail(pf::os_error::access_denied)});
    ASSERT_TRUE(start_overlay_for_runtime(*host, enabled_settings()).has_value());
    ASSERT_TRUE(host->await_thread_end());
    EXPECT_EQ(window(), pf::WindowId{});
    EXPECT_FALSE(host->channel_open());
    post("s1", overlay_command::Place{false, 0, {10, 10}});
    EXPECT_EQ(host->queued_messages(), 0u);
    host.reset();
    desktop.reset();
  }
}

TEST_F(OverlayThreadTest, FrameRateLinesFollowAboutOncePerSecondAfterASilentFirstFrame) {
  make();
  const auto path = std::filesystem::path(::testing::TempDir()) / "overlay_fps.txt";
  std::filesystem::remove(path);
  host->set_fps_file(path.string());
  start();
  frame();  // 10 ms: the first frame records the time and writes nothing
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(host->timer_interval().load(), kRestIntervalMs);
  frames(4);  // 250 ms apart: the fourth is 1000 ms after the first
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "overlay fps=5.0 avg_dt_ms=200.0 cursors=1\n");
  frames(4);
  std::ifstream again(path);
  std::stringstream both;
  both << again.rdbuf();
  EXPECT_EQ(both.str(), "overlay fps=5.0 avg_dt_ms=200.0 cursors=1\noverlay fps=4.0 avg_dt_ms=250.0 cursors=1\n");
}

TEST_F(OverlayThreadTest, DirtyAreasFollowTheCursorAndAMonitorAddedOnTheLeftIsCovered) {
  make();
  start();
  fixture.start_session("s1");
  post("s1", overlay_command::Place{false, 0, {600, 500}});
  frame();
  auto log = updates();
  ASSERT_EQ(log.size(), 1u);
  // A new surface goes over whole.
  EXPECT_EQ(log[0].area, (pf::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(log[0].bytes, 1920ull * 1080 * 4);
  post("s1", overlay_command::Place{false, 0, {700, 520}});
  frame();
  log = updates();
  ASSERT_EQ(log.size(), 2u);
  const pf::Rect area = log[1].area;
  // The union of the box around the old place and the one around the new.
  EXPECT_LE(area.left, 600 - 200);
  EXPECT_GE(area.right, 700 + 200);
  EXPECT_LE(area.top, 500 - 200);
  EXPECT_GE(area.bottom, 520 + 200);
  EXPECT_LT(std::int64_t{area.right - area.left} * (area.bottom - area.top), 1920ll * 1080 / 4);
  EXPECT_EQ(log[1].bytes, std::uint64_t(area.right - area.left) * std::uint64_t(area.bottom - area.top) * 4);

  // Plugged in on the left: seen within 250 ms, and the next drawn frame
  // covers it.
  ASSERT_TRUE(desktop->add_monitor(pf::Rect{-1280, 0, 0, 1024}));
  frames(25);
  EXPECT_EQ(host->with_state([](std::optional<OverlayState>& s) { return s->virtual_screen; }),
            (OverlayScreen{-1280, 0, 3200, 1080}));
  EXPECT_EQ(desktop->windows().window_rect(window()).value(), (pf::Rect{-1280, 0, 1920, 1080}));
  log = updates();
  EXPECT_TRUE(std::any_of(log.begin() + 2, log.end(), [](const pf::sim::LayeredUpdate& u) {
    return u.area == pf::Rect{0, 0, 3200, 1080} && u.bytes == 3200ull * 1080 * 4;
  })) << "the grown surface goes over whole";
}

// The composed screen as a screen BitBlt with CAPTUREBLT takes it: the
// windows with the layered overlay blended over them.
std::vector<std::uint32_t> composed_screen(pf::Platform& platform, int width, int height) {
  pf::Gdi& gdi = platform.gdi();
  const pf::DeviceContext screen = gdi.screen_dc();
  const pf::DeviceContext memory = gdi.create_compatible_dc(screen);
  const pf::Bitmap bitmap = gdi.create_compatible_bitmap(screen, width, height);
  const pf::Bitmap stock = gdi.select_object(memory, bitmap);
  (void)gdi.bit_blt(memory, 0, 0, width, height, screen, 0, 0, pf::raster_op::src_copy | pf::raster_op::capture_blt);
  (void)gdi.select_object(memory, stock);
  std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  (void)gdi.get_di_bits(memory, bitmap, 0, static_cast<std::uint32_t>(height),
                        std::span<std::byte>(reinterpret_cast<std::byte*>(words.data()), words.size() * 4),
                        pf::DibRequest{width, -height, 1, 32, 0});
  (void)gdi.delete_dc(memory);
  (void)gdi.delete_object(bitmap);
  (void)gdi.release_dc(pf::WindowId{}, screen);
  return words;
}

// Frames that clear and copy only what changed leave the window with the
// same pixels as a surface drawn anew for the same cursors: nothing of a
// cursor's old place stays behind, whether it jumps, crosses another
// cursor or leaves the screen at an edge. The frames run on the test's
// thread against a layered window of its own.
TEST_F(OverlayThreadTest, ChangedPartsOnlyGiveTheSamePixelsAsASurfaceDrawnAnew) {
  make();
  // The test thread's draw context and surface go with the test, however
  // it ends.
  struct ForgetFrameContext {
    OverlayHost& host;
    ~ForgetFrameContext() { reset_overlay_frame_context(host); }
  } forget{*host};
  start_cursor_overlay(*host, enabled_settings());
  auto receiver = host->take_parked_receiver();
  ASSERT_TRUE(receiver.has_value());
  host->set_thread_receiver(std::move(*receiver));
  pf::Messages& messages = desktop->messages();
  pf::WindowClassEx window_class;
  window_class.procedure = [](pf::WindowId, std::uint32_t, std::uint64_t, std::int64_t) { return 0; };
  window_class.class_name = u"Test.Overlay";
  ASSERT_NE(messages.register_class_ex(window_class), 0);
  pf::CreateWindowArgs args;
  args.ex_style = pf::window_ex_style::layered | pf::window_ex_style::transparent;
  args.class_name = u"Test.Overlay";
  args.style = pf::window_style::popup | pf::window_style::visible;
  args.width = 1920;
  args.height = 1080;
  const pf::WindowId overlay = messages.create_window_ex(args);
  ASSERT_NE(overlay, pf::WindowId{});
  fixture.start_session("a");
  fixture.start_session("b");
  const auto run = [&] {
    host->timer_interval().store(kFastIntervalMs);
    return run_overlay_frame(*host, overlay);
  };

  struct Step {
    const char* what;
    OverlayPoint a;
    OverlayPoint b;
  };
  const Step steps[] = {
      {"apart", {300, 300}, {1500, 800}},
      {"a small step", {303, 301}, {1500, 800}},
      {"a jumps far", {1200, 700}, {1500, 800}},
      {"the two overlap", {1480, 790}, {1500, 800}},
      {"they cross", {1530, 815}, {1490, 795}},
      {"a at the left edge, b at the bottom right corner", {2, 500}, {1918, 1078}},
      {"both off the edges", {-30, 540}, {1950, 1100}},
      {"back inside", {960, 540}, {200, 900}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    post("a", overlay_command::Place{false, 0, step.a});
    post("b", overlay_command::Place{false, 0, step.b});
    fixture.clock.advance(std::chrono::milliseconds(8));
    ASSERT_TRUE(run().drew);
    const std::vector<std::uint32_t> changed = composed_screen(*desktop, 1920, 1080);
    // The same cursors, the clock standing still, on a surface made anew
    // and handed over whole.
    release_overlay_surface(*host);
    const OverlayFrameReport redrawn = run();
    ASSERT_TRUE(redrawn.handed_over);
    ASSERT_EQ(redrawn.area, (SurfaceBox{0, 0, 1920, 1080}));
    const std::vector<std::uint32_t> anew = composed_screen(*desktop, 1920, 1080);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < anew.size(); ++i) differing += changed[i] != anew[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u);
  }
  // Not a picture without the overlay: its cursors are in it.
  const std::vector<std::uint32_t> with = composed_screen(*desktop, 1920, 1080);
  (void)desktop->windows().show_window(overlay, pf::show_window_command::hide);
  EXPECT_NE(composed_screen(*desktop, 1920, 1080), with);
}

TEST_F(OverlayThreadTest, PinsJustAboveTheHigherActionWindowOrTopOfTheOrdinaryWindows) {
  make();
  start();
  pf::Windows& windows = desktop->windows();
  fixture.start_session("s1");
  fixture.start_session("s2");
  // Both in the left window: one target.
  post("s1", overlay_command::SetActionWindow{kLeft});
  post("s2", overlay_command::SetActionWindow{kLeft});
  frame();
  EXPECT_EQ(windows.z_order_sibling(pf::WindowId{kLeft}, pf::ZOrderStep::previous), window());
  // In two windows: above the higher (right), below what covers it.
  post("s2", overlay_command::SetActionWindow{kRight});
  frame();
  EXPECT_EQ(windows.z_order_sibling(pf::WindowId{kRight}, pf::ZOrderStep::previous), window());
  EXPECT_EQ(windows.z_order_sibling(window(), pf::ZOrderStep::previous), pf::WindowId{kCover});

  // Moved away at rest: the next re-pin after 80 ms puts it back.
  ASSERT_TRUE(windows.set_window_pos(window(), pf::kInsertBottom, 0, 0, 0, 0,
                                     pf::set_window_pos_flags::no_move | pf::set_window_pos_flags::no_size |
                                         pf::set_window_pos_flags::no_activate)
                  .has_value());
  frame();
  EXPECT_EQ(windows.z_order_sibling(pf::WindowId{kRight}, pf::ZOrderStep::previous), window());

  // A topmost target counts as pinned: moved away, the overlay stays.
  post("s1", overlay_command::SetActionWindow{kPinned});
  post("s2", overlay_command::SetActionWindow{kPinned});
  frame();
  ASSERT_TRUE(windows.set_window_pos(window(), pf::kInsertBottom, 0, 0, 0, 0,
                                     pf::set_window_pos_flags::no_move | pf::set_window_pos_flags::no_size |
                                         pf::set_window_pos_flags::no_activate)
                  .has_value());
  frames(2);
  EXPECT_EQ(windows.z_order_sibling(window(), pf::ZOrderStep::next), pf::WindowId{});

  // No target: the top of the ordinary windows, under the topmost one.
  post("s1", overlay_command::ClearActionWindow{});
  post("s2", overlay_command::ClearActionWindow{});
  frame();
  EXPECT_EQ(windows.top_window(pf::WindowId{}), pf::WindowId{kPinned});
  EXPECT_EQ(windows.z_order_sibling(pf::WindowId{kPinned}, pf::ZOrderStep::next), window());
}

TEST_F(OverlayThreadTest, NoRepinWithin80MsWhileAnimatingUnlessTheTargetChanges) {
  make();
  start();
  pf::Windows& windows = desktop->windows();
  fixture.start_session("s1");
  post("s1", overlay_command::Place{false, 0, {300, 300}});  // shown: its idle float animates
  post("s1", overlay_command::SetActionWindow{kLeft});
  frame();
  ASSERT_EQ(host->timer_interval().load(), kFastIntervalMs);
  ASSERT_EQ(windows.z_order_sibling(pf::WindowId{kLeft}, pf::ZOrderStep::previous), window());
  const auto to_bottom = [&] {
    ASSERT_TRUE(windows.set_window_pos(window(), pf::kInsertBottom, 0, 0, 0, 0,
                                       pf::set_window_pos_flags::no_move | pf::set_window_pos_flags::no_size |
                                           pf::set_window_pos_flags::no_activate)
                    .has_value());
  };
  to_bottom();
  frames(7);  // 70 ms: drawn every frame, not re-pinned
  EXPECT_EQ(windows.z_order_sibling(window(), pf::ZOrderStep::next), pf::WindowId{});
  frame();  // 80 ms
  EXPECT_EQ(windows.z_order_sibling(pf::WindowId{kLeft}, pf::ZOrderStep::previous), window());
  to_bottom();
  post("s1", overlay_command::SetActionWindow{kRight});
  frame();  // a new target re-pins at once
  EXPECT_EQ(windows.z_order_sibling(pf::WindowId{kRight}, pf::ZOrderStep::previous), window());
}

TEST_F(OverlayThreadTest, CadenceSlowsToRestReleasesTheSurfaceAndACommandBringsItBack) {
  make();
  start();
  fixture.start_session("s1");
  post("s1", overlay_command::Place{false, 0, {300, 300}});
  frame();
  EXPECT_EQ(host->timer_interval().load(), kFastIntervalMs);
  EXPECT_EQ(desktop->timer_period_requests(1), 1u);
  EXPECT_GT(desktop->gdi_counts().bitmaps, 0u);
  // Hidden with a badge: only the hover test is pending.
  fixture.appearance.set_badge_mode(cursor::CursorBadgeMode::minimal);
  cursor::CursorMotionSettings never_hides;
  never_hides.idle_hide_ms = 0;  // no idle float, no fading: nothing animates
  post("s1", overlay_command::SetMotion{never_hides});
  post("s1", overlay_command::SetBadgeLabel{"agent"});
  post("s1", overlay_command::ShowBadge{true});
  frames(40);
  EXPECT_EQ(host->timer_interval().load(), kHoverIntervalMs);
  EXPECT_EQ(desktop->timer_period_requests(1), 0u);
  // Nothing left to draw or poll: 250 ms, the resolution given back, the
  // surface released.
  post("s1", overlay_command::SetEnabled{false});
  frames(3);
  EXPECT_EQ(host->timer_interval().load(), kRestIntervalMs);
  EXPECT_EQ(desktop->window_timer(window(), kOverlayTimerId), kRestIntervalMs);
  EXPECT_EQ(desktop->timer_period_requests(1), 0u);
  EXPECT_EQ(desktop->gdi_counts().bitmaps, 0u);
  EXPECT_EQ(desktop->gdi_counts().device_contexts, 0u);
  // At rest the timer keeps firing.
  const std::uint64_t before = host->frames_done();
  frames(2);
  EXPECT_EQ(host->frames_done(), before + 2);
  // The next command: 8 ms at once, and a full redraw.
  const std::size_t logged = updates().size();
  post("s1", overlay_command::SetEnabled{true});
  EXPECT_EQ(host->timer_interval().load(), kFastIntervalMs);
  EXPECT_EQ(desktop->window_timer(window(), kOverlayTimerId), kFastIntervalMs);
  EXPECT_EQ(desktop->timer_period_requests(1), 1u);
  frame();
  const auto log = updates();
  ASSERT_GT(log.size(), logged);
  EXPECT_EQ(log.back().area, (pf::Rect{0, 0, 1920, 1080}));
}

TEST_F(OverlayThreadTest, GlideRequestCompletesWhenItsCursorArrives) {
  make();
  start();
  fixture.start_session("s1");
  post("s1", overlay_command::Place{false, 0, {200, 200}});
  frame();
  auto done = std::async(std::launch::async, [&] { host->request("s1", std::nullopt, OverlayPoint{900, 700}); });
  // The request queues its glide and waits on the clock.
  fixture.clock.await_waiters(2);
  ASSERT_EQ(host->pending_reply_count(), 1u);
  int frames_run = 0;
  for (; frames_run < 1000 && host->pending_reply_count() != 0; ++frames_run) {
    const bool arrived = host->with_state([](std::optional<OverlayState>& s) {
      const OverlayCursor* c = overlay_cursor_get(*s, "s1");
      return c != nullptr && c->glide && c->glide_progress >= glide_end_time(*c->glide);
    });
    EXPECT_FALSE(arrived) << "arrived at frame " << frames_run << " with its reply still pending";
    ASSERT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "completed before arriving";
    frame();
  }
  EXPECT_GT(frames_run, 5) << "a glide of this length takes several frames";
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto position = host->with_state([](std::optional<OverlayState>& s) { return overlay_cursor_get(*s, "s1")->position; });
  // The record holds the pivot, a pivot offset from the tip that went there.
  EXPECT_NEAR(position.x, 900, 2 * kPivotOffset);
  EXPECT_NEAR(position.y, 700, 2 * kPivotOffset);
}

TEST_F(OverlayThreadTest, DestroyFromOutsideEndsTheLoopAndLaterMessagesPileUpToTheCapacity) {
  make();
  start();
  const pf::WindowId overlay = window();
  ASSERT_TRUE(desktop->messages().post_message(overlay, pf::window_message::destroy, 0, 0).has_value());
  ASSERT_TRUE(host->await_thread_end());
  EXPECT_EQ(window(), overlay);
  EXPECT_EQ(desktop->timer_period_requests(1), 0u);
  for (int i = 0; i < 5000; ++i) post("s1", overlay_command::Press{i % 2 == 0});
  EXPECT_EQ(host->queued_messages(), kOverlayQueueCapacity);
}

}  // namespace
}  // namespace zor::driver::platform_windows::overlay
