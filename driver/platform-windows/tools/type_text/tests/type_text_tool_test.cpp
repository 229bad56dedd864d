#include "driver/platform-windows/tools/type_text/type_text_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/session/registry.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/tool/action_record.h"
#include "driver/platform-windows/tools/type_text/landing.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::type_text {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using platform::WindowId;
using platform::sim::SimDesktop;

// The person works in "other", whose edit has the focus. "form" (pid 100)
// holds its keyboard focus in "field", a text box on a thread of its own
// whose value its accessibility element reads (the accessibility focus is
// there too); "pad" (pid 130) shows an empty document; "web" (pid 600)
// hosts a Chromium widget with a page field beside an edit of its own;
// "wpf" (pid 700) is a WPF window with a value field. The consoles and the
// toolkits that drop posted text belong to pid 800, one window each.
constexpr const char* kTypeTextDesktop = R"json({
  "desktop": {"foreground": "other", "cursor": [3, 4]},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Form.exe", "threads": [200, 201]},
    {"pid": 110, "image": "C:\\Apps\\Other.exe", "threads": [210]},
    {"pid": 130, "image": "C:\\Apps\\Pad.exe", "threads": [230]},
    {"pid": 600, "image": "C:\\Apps\\WebHost.exe", "threads": [610, 620]},
    {"pid": 700, "image": "C:\\Apps\\Wpf.exe", "threads": [710]},
    {"pid": 800, "image": "C:\\Apps\\Shells.exe", "threads": [810]},
    {"pid": 9, "image": "C:\\Apps\\Windowless.exe", "threads": [90]}
  ],
  "windows": [
    {"id": "form", "hwnd": "0xA10", "class": "Form", "title": "Form", "pid": 100, "thread": 200,
     "rect": [0, 0, 400, 300], "focus": "field",
     "uia": {"id": 10, "children": [{"window": "field"}]},
     "children": [
       {"id": "field", "hwnd": "0xA20", "class": "Edit", "thread": 201, "behaviour": "edit", "text": "",
        "rect": [10, 10, 200, 40],
        "uia": {"id": 7, "control_type": "Edit", "patterns": ["Value"], "focused": true}}]},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other", "pid": 110, "thread": 210,
     "rect": [500, 500, 900, 800], "focus": "other-edit",
     "children": [{"id": "other-edit", "hwnd": "0xB20", "class": "Edit", "thread": 210, "behaviour": "edit",
                   "rect": [510, 510, 890, 790]}]},
    {"id": "pad", "hwnd": "0xC10", "class": "Notepad", "title": "Untitled - Pad", "pid": 130, "thread": 230,
     "rect": [0, 400, 400, 700],
     "children": [{"id": "doc", "hwnd": "0xC20", "class": "RichEditD2DPT", "thread": 230, "rect": [0, 440, 400, 700],
                   "uia": {"id": 30, "control_type": "Document", "value": "", "patterns": ["Value", "Text"]}}]},
    {"id": "web", "hwnd": "0xD10", "class": "WebHost", "title": "Web", "pid": 600, "thread": 610,
     "rect": [500, 100, 900, 400], "focus": "web-edit",
     "children": [
       {"id": "widget", "hwnd": "0xD30", "class": "Chrome_WidgetWin_1", "thread": 610, "rect": [500, 100, 900, 300],
        "uia": {"id": 50, "children": [{"id": 51, "control_type": "Edit", "name": "field", "rect": [600, 150, 700, 180],
                                        "patterns": ["Value"]}]}},
       {"id": "web-edit", "hwnd": "0xD50", "class": "Edit", "thread": 620, "behaviour": "edit",
        "rect": [500, 300, 900, 400], "uia": {"id": 55, "control_type": "Edit", "patterns": ["Value"]}}]},
    {"id": "wpf", "hwnd": "0xE10", "class": "HwndWrapper[Wpf.exe;;1]", "title": "Wpf", "pid": 700, "thread": 710,
     "rect": [1000, 0, 1400, 300],
     "uia": {"id": 70, "children": [{"id": 71, "control_type": "Edit", "value": "", "patterns": ["Value"],
                                     "rect": [1010, 10, 1200, 40]}]}},
    {"id": "terminal", "class": "CASCADIA_HOSTING_WINDOW_CLASS", "title": "t", "pid": 800, "thread": 810},
    {"id": "console", "class": "ConsoleWindowClass", "title": "c", "pid": 800, "thread": 810},
    {"id": "mintty", "class": "mintty-x", "title": "m", "pid": 800, "thread": 810},
    {"id": "nvim", "class": "nvim-qt", "title": "n", "pid": 800, "thread": 810},
    {"id": "vim", "class": "Vimx", "title": "v", "pid": 800, "thread": 810},
    {"id": "vi", "class": "Vi", "title": "two letters", "pid": 800, "thread": 810},
    {"id": "chrome", "class": "Chrome_WidgetWin_1", "title": "b", "pid": 800, "thread": 810},
    {"id": "tk", "class": "TkTopLevel", "title": "k", "pid": 800, "thread": 810}
  ]
})json";

// A click that records its arguments and answers what it is told.
class TypeTextFakeClick final : public core::tool::Tool {
 public:
  const core::tool::ToolDefinition& definition() const override {
    static const core::tool::ToolDefinition definition{"click", "", Json::object(), {}};
    return definition;
  }
  ToolResult call(const core::tool::CallContext&, Json arguments) const override {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(arguments));
    return answer;
  }
  ToolResult answer = contract::tool_result_text("✅ Clicked.");
  mutable std::vector<Json> calls;

 private:
  mutable std::mutex mutex_;
};

class RecordingEffects final : public TypeTextCursorEffects {
 public:
  void post_overlay_command(const std::string& label, overlay::OverlayCommand command) override {
    if (const auto* window = std::get_if<overlay::overlay_command::SetActionWindow>(&command)) {
      log.push_back(label + " window " + std::to_string(window->window));
    } else if (const auto* at = std::get_if<overlay::overlay_command::ActAt>(&command)) {
      log.push_back(label + " act_at " + std::to_string(int(at->point.x)) + "," + std::to_string(int(at->point.y)));
    } else {
      log.push_back(label + " other");
    }
  }
  void animate(const std::string& label, double x, double y) override {
    log.push_back(label + " glide " + std::to_string(int(x)) + "," + std::to_string(int(y)));
  }
  void animate_to_element(const std::string& label, double x, double y,
                          std::optional<overlay::OverlayBounds> bounds) override {
    std::string entry = label + " glide " + std::to_string(int(x)) + "," + std::to_string(int(y));
    if (bounds) {
      entry += " in " + std::to_string(int(bounds->x)) + "," + std::to_string(int(bounds->y)) + " " +
               std::to_string(int(bounds->width)) + "x" + std::to_string(int(bounds->height));
    }
    log.push_back(entry);
  }
  void note_action_window(platform::Platform&, const std::string& label, WindowId window) override {
    log.push_back(label + " note " + std::to_string(window.value));
  }
  std::vector<std::string> log;
};

// The real jobs, each call written down as "job what=value ..." with the
// window's fixture name; a test may answer in a job's place.
class RecordingJobs final : public TypeTextJobs {
 public:
  explicit RecordingJobs(const SimDesktop& desktop) : desktop_(desktop) {}

  std::optional<ToolResult> focused_document(platform::Platform& platform, const core::tool::CallContext& context,
                                             const uia::FocusedTypingRequest& request) override {
    note("focused_document pid=" + (request.expected_pid ? std::to_string(*request.expected_pid) : "-") +
         " window=" + name(request.window) + " text=" + std::string(request.text) +
         " count=" + std::to_string(request.character_count));
    return TypeTextJobs::focused_document(platform, context, request);
  }
  input::DeliveryResult desktop_typing(platform::Platform& platform, std::string text, WindowId window) override {
    note("desktop_typing window=" + name(window) + " text=" + text);
    if (desktop_answer) return desktop_answer();
    return TypeTextJobs::desktop_typing(platform, std::move(text), window);
  }
  input::DeliveryResult foreground_typing(platform::Platform& platform, input::ForegroundTyping job) override {
    std::string focus = "none";
    if (job.focus) {
      focus = "[" + std::to_string(job.focus->element_index) + "]";
      if (job.focus->click_point) {
        focus += "@" + std::to_string(job.focus->click_point->x) + "," + std::to_string(job.focus->click_point->y);
      }
    }
    note("foreground_typing window=" + name(job.target) + " focus=" + focus + " text=" + job.text +
         " pause=" + std::to_string(job.pause.count()));
    if (foreground_answer) return foreground_answer();
    return TypeTextJobs::foreground_typing(platform, std::move(job));
  }
  std::optional<uia::ElementWriteRecord> write_value(platform::Platform& platform, std::string text,
                                                     std::optional<uia::AdmittedElement> element,
                                                     WindowId window) override {
    note("write_value window=" + name(window) + " text=" + text + (element && element->is_msaa ? " msaa" : ""));
    if (write_answer) return write_answer();
    return TypeTextJobs::write_value(platform, std::move(text), std::move(element), window);
  }
  std::string confirm_value(platform::Platform& platform, uia::ElementWriteRecord record,
                            std::optional<uia::AdmittedElement> element) override {
    note("confirm_value expected=" + record.expected);
    if (confirm_answer) return confirm_answer();
    return TypeTextJobs::confirm_value(platform, std::move(record), std::move(element));
  }
  input::LandingReport background_chars(platform::Platform& platform, input::BackgroundTypingRequest request) override {
    note("background_chars window=" + name(request.window) + " pid=" + std::to_string(request.pid) +
         " element=" + (request.read_via_element ? "yes" : "no") + " delay=" + std::to_string(request.delay_ms) +
         " text=" + request.text);
    if (during_chars) during_chars();
    if (chars_answer) return chars_answer();
    return TypeTextJobs::background_chars(platform, std::move(request));
  }
  std::vector<win32::Win32WindowRecord> list_windows(platform::Platform& platform, std::uint32_t pid) override {
    note("list_windows pid=" + std::to_string(pid));
    return TypeTextJobs::list_windows(platform, pid);
  }

  void reset() {
    desktop_answer = foreground_answer = nullptr;
    write_answer = nullptr;
    confirm_answer = nullptr;
    chars_answer = nullptr;
    during_chars = nullptr;
    (void)taken();
  }

  std::vector<std::string> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }

  std::function<input::DeliveryResult()> desktop_answer, foreground_answer;
  std::function<std::optional<uia::ElementWriteRecord>()> write_answer;
  std::function<std::string()> confirm_answer;
  std::function<input::LandingReport()> chars_answer;
  std::function<void()> during_chars;

 private:
  void note(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
  }
  std::string name(WindowId window) const {
    for (const char* n : {"form", "field", "other", "pad", "web", "wpf", "terminal", "chrome", "tk"}) {
      if (desktop_.window(n) == window) return n;
    }
    return std::to_string(window.value);
  }

  const SimDesktop& desktop_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

std::string text_of(const ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text == nullptr ? std::string() : text->text;
}

std::string structured_of(const ToolResult& result) {
  return result.structured_content ? compact(*result.structured_content) : std::string("<none>");
}

const std::string kEscalation =
    R"("escalation":{"recommended":"foreground","reason":"background insert could not be confirmed — re-call with )"
    R"(delivery_mode:\"foreground\" if a screenshot shows the text didn't land."})";

class TypeTextToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_json(Json::parse(kTypeTextDesktop), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    store_ = std::make_shared<core::snapshot::SnapshotStore>("type-text-tool-test", sessions_);
    auto state = std::make_shared<state::WindowsDriverState>();
    state->snapshot_store = store_;
    state->cursor_registry = cursor::cursor_registry_new();
    state_ = state;
    click_ = std::make_shared<TypeTextFakeClick>();
    jobs_ = std::make_shared<RecordingJobs>(*desktop_);
    env_.platform = desktop_.get();
    env_.state = state_;
    env_.click_tool = [this] { return internal_click_tool(click_); };
    env_.cursor_effects = &effects_;
    env_.jobs = jobs_;
  }
  void TearDown() override {
    if (desktop_) {
      EXPECT_TRUE(uia::await_uia_workers_idle(60s));
    }
  }

  WindowId id(const char* name) const { return desktop_->window(name); }
  ToolResult run(const Json& arguments) { return type_text_tool_run(env_, context_, arguments); }
  std::int64_t ex_style(const char* name) const {
    return desktop_->windows().window_long(id(name), platform::WindowLong::ex_style).value_or(-1);
  }

  // The accessibility element of a window, or the first one below it.
  platform::ElementRef element_of(const char* window, bool descendant) {
    platform::ElementRef out;
    const bool joined = !desktop_->accessibility().initialize_com(platform::Apartment::multithreaded).failed();
    if (auto automation = desktop_->accessibility().create_automation(); automation && *automation) {
      auto root = (*automation)->element_from_handle(id(window));
      if (root && *root && !descendant) out = *root;
      auto condition = (*automation)->create_true_condition();
      if (descendant && root && *root && condition) {
        if (auto found = (*root)->find_all(platform::tree_scope::descendants, *condition); found && *found) {
          if (auto element = (*found)->element(0)) out = std::move(*element);
        }
      }
    }
    if (joined) desktop_->accessibility().uninitialize_com();
    return out;
  }

  // The element's value, read on this thread.
  std::optional<std::string> value_of(const char* window, bool descendant) {
    auto element = element_of(window, descendant);
    const bool joined = !desktop_->accessibility().initialize_com(platform::Apartment::multithreaded).failed();
    auto value = uia::read_element_value(uia::AdmittedElement{std::move(element), false});
    if (joined) desktop_->accessibility().uninitialize_com();
    return value;
  }

  // A token for the element in a snapshot of `window`, its row centred on
  // the point.
  std::string token_for(std::int32_t pid, const char* window, platform::ElementRef element, int x, int y) {
    return tokens_for(pid, window, {{std::move(element), x, y}}).front();
  }
  // Tokens for several elements of one snapshot (a newer snapshot of the
  // window makes the older tokens stale).
  struct Row {
    platform::ElementRef element;
    int x = 0;
    int y = 0;
    bool in_web_content = false;  // what the window read noted of the element
  };
  std::vector<std::string> tokens_for(std::int32_t pid, const char* window, std::vector<Row> elements) {
    std::vector<core::snapshot::SnapshotRow> rows;
    for (auto& [element, x, y, in_web_content] : elements) {
      rows.emplace_back(core::snapshot::SnapshotRowPayload{.element = std::move(element),
                                                           .bounds = core::snapshot::ElementBounds{x - 5, y - 5, x + 5,
                                                                                                   y + 5, x, y},
                                                           .in_web_content = in_web_content});
    }
    const std::size_t count = rows.size();
    const auto recorded = store_->record_window_snapshot(pid, id(window).value, std::move(rows), std::nullopt, {});
    EXPECT_TRUE(recorded);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
      out.push_back(core::snapshot::format_element_token(recorded ? recorded->snapshot_number : 0, i));
    }
    return out;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  core::session::SessionRegistry sessions_{clock_};
  std::shared_ptr<core::snapshot::SnapshotStore> store_;
  std::shared_ptr<const state::WindowsDriverState> state_;
  std::shared_ptr<TypeTextFakeClick> click_;
  std::shared_ptr<RecordingJobs> jobs_;
  RecordingEffects effects_;
  TypeTextEnv env_;
  core::tool::CallContext context_;
};

// Which job each kind of call reaches, with what, in order.
TEST_F(TypeTextToolTest, EachCallTakesItsRoute) {
  const auto tokens = tokens_for(100, "form", {{element_of("field", false), 100, 25}, {element_of("form", false), 50, 50}});
  const std::string& field = tokens[0];
  const std::string& form_root = tokens[1];
  const std::uint64_t form = id("form").value;
  const struct {
    const char* name;
    Json arguments;
    std::vector<std::string> jobs;
  } cases[] = {
      {"desktop mode, no place named: the document attempt, then the desktop job",
       {{"scope", "desktop"}, {"text", "hi"}},
       {"focused_document pid=- window=other text=hi count=2", "desktop_typing window=other text=hi"}},
      {"desktop mode with an element_token key: straight to the desktop job",
       {{"scope", "desktop"}, {"text", "hi"}, {"element_token", 5}},
       {"desktop_typing window=other text=hi"}},
      {"foreground without a place: the attempt with the pid, then the keys without a point",
       {{"pid", 100}, {"window_id", form}, {"text", "hi"}, {"delivery_mode", "foreground"}},
       {"focused_document pid=100 window=form text=hi count=2",
        "foreground_typing window=form focus=none text=hi pause=0"}},
      {"foreground, x a number and y a string: no click, no attempt",
       {{"pid", 100}, {"window_id", form}, {"text", "hi"}, {"delivery_mode", "foreground"}, {"x", 5}, {"y", "7"}},
       {"foreground_typing window=form focus=none text=hi pause=0"}},
      {"foreground with an element: focused at its checked point",
       {{"pid", 100}, {"element_token", field}, {"text", "hi"}, {"delivery_mode", "foreground"}, {"delay_ms", 20}},
       {"foreground_typing window=form focus=[0]@100,25 text=hi pause=20"}},
      // The field holds the three foreground cases' text before the write.
      {"background with a value element: written and read back",
       {{"pid", 100}, {"element_token", field}, {"text", "hi"}},
       {"write_value window=form text=hi", "confirm_value expected=hihihihi"}},
      {"background with an element the write declines: the characters, read through the element",
       {{"pid", 100}, {"element_token", form_root}, {"text", "hi"}},
       {"write_value window=form text=hi", "background_chars window=form pid=100 element=yes delay=0 text=hi"}},
      {"background without an element: the characters",
       {{"pid", 100}, {"window_id", form}, {"text", "hi"}, {"delay_ms", 7}},
       {"background_chars window=form pid=100 element=no delay=7 text=hi"}},
      {"background without a window: the pid's first window",
       {{"pid", 100}, {"text", "hi"}},
       {"list_windows pid=100", "background_chars window=form pid=100 element=no delay=0 text=hi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult result = run(c.arguments);
    EXPECT_FALSE(result.is_error.value_or(false)) << text_of(result);
    EXPECT_EQ(jobs_->taken(), c.jobs);
    ASSERT_TRUE(desktop_->set_foreground(id("other")));
  }
  EXPECT_TRUE(click_->calls.empty());

  // A write that cannot be joined leaves the text to the characters.
  jobs_->write_answer = []() -> std::optional<uia::ElementWriteRecord> { throw std::runtime_error("gone"); };
  run(Json{{"pid", 100}, {"element_token", field}, {"text", "hi"}});
  EXPECT_EQ(jobs_->taken(), (std::vector<std::string>{
                                "write_value window=form text=hi",
                                "background_chars window=form pid=100 element=yes delay=0 text=hi"}));
}

// Background text a target is known to drop is refused before any input,
// with the root's extended style exactly as before; the same calls in the
// foreground pass these checks. Whether an element is web content is its
// snapshot row's flag, as the window read noted it, not where it lies.
TEST_F(TypeTextToolTest, BackgroundRefusalsComeBeforeAnyInput) {
  const auto web_tokens = tokens_for(600, "web",
                                     {{element_of("widget", true), 650, 165, true},
                                      {element_of("web-edit", false), 700, 350, false},
                                      {element_of("widget", true), 650, 165, false}});
  const std::string& page_field = web_tokens[0];
  const std::string& web_edit = web_tokens[1];
  const std::string& unflagged_page_field = web_tokens[2];
  const std::string web_row_without_browser = tokens_for(100, "form", {{element_of("field", false), 100, 25, true}})[0];
  const std::string wpf_field = token_for(700, "wpf", element_of("wpf", true), 1100, 25);
  const auto window_call = [&](const char* name) {
    return Json{{"pid", 800}, {"window_id", id(name).value}, {"text", "x"}};
  };
  const struct {
    const char* name;
    Json arguments;
    const char* window;
    const char* target_class;  // null: not refused
  } cases[] = {
      {"a terminal", window_call("terminal"), "terminal", "CASCADIA_HOSTING_WINDOW_CLASS"},
      // The focusing click of the pixel form waits for the refusals.
      {"a terminal clicked at a pixel", {{"pid", 800}, {"window_id", id("terminal").value}, {"text", "x"}, {"x", 5}, {"y", 5}},
       "terminal", "CASCADIA_HOSTING_WINDOW_CLASS"},
      {"the pid's first window, clicked at a pixel", {{"pid", 800}, {"text", "x"}, {"x", 5}, {"y", 5}},
       "terminal", "CASCADIA_HOSTING_WINDOW_CLASS"},
      {"a console", window_call("console"), "console", "ConsoleWindowClass"},
      {"mintty", window_call("mintty"), "mintty", "mintty-x"},
      {"nvim", window_call("nvim"), "nvim", "nvim-qt"},
      {"a class beginning Vim", window_call("vim"), "vim", "Vimx"},
      {"a Chromium window", window_call("chrome"), "chrome", "Chrome_WidgetWin_1"},
      {"a Tk window", window_call("tk"), "tk", "TkTopLevel"},
      {"a page element inside a Chromium child", {{"pid", 600}, {"element_token", page_field}, {"text", "x"}}, "web",
       "WebHost"},
      {"a WPF window without an element", {{"pid", 700}, {"window_id", id("wpf").value}, {"text", "x"}}, "wpf",
       "HwndWrapper[Wpf.exe;;1]"},
      {"a two-letter class", window_call("vi"), "vi", nullptr},
      {"an edit of its own beside the Chromium child", {{"pid", 600}, {"element_token", web_edit}, {"text", "x"}},
       "web", nullptr},
      {"an element inside the Chromium child that the read did not find in web content",
       {{"pid", 600}, {"element_token", unflagged_page_field}, {"text", "x"}}, "web", nullptr},
      {"a web-content element in a window with no browser child",
       {{"pid", 100}, {"element_token", web_row_without_browser}, {"text", "x"}}, "form", nullptr},
      {"a WPF window with an element", {{"pid", 700}, {"element_token", wpf_field}, {"text", "x"}}, "wpf", nullptr},
  };
  jobs_->foreground_answer = [] { return input::DeliveryResult{}; };
  jobs_->chars_answer = [] { return input::LandingReport{"", "x", std::nullopt, true}; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto style_before = ex_style(c.window);
    const std::size_t clicks_before = click_->calls.size();
    const ToolResult result = run(c.arguments);
    EXPECT_EQ(ex_style(c.window), style_before);
    const auto jobs = jobs_->taken();
    if (c.target_class != nullptr) {
      EXPECT_EQ(text_of(result), std::string("Background delivery is not available for target window class '") +
                                     c.target_class +
                                     "' on this event kind (text_input). Retry this action with "
                                     "delivery_mode:\"foreground\"; Zor Driver will activate the target for the "
                                     "action and restore the previous foreground afterward.");
      ASSERT_TRUE(result.structured_content.has_value());
      EXPECT_EQ(result.structured_content->at("code"), "background_unavailable");
      EXPECT_EQ(result.structured_content->at("target_class"), c.target_class);
      // Only the window listing may have been read; nothing was sent.
      for (const auto& job : jobs) EXPECT_TRUE(job.starts_with("list_windows")) << job;
      EXPECT_EQ(click_->calls.size(), clicks_before) << "a refused call clicked first";
    } else {
      EXPECT_FALSE(result.is_error.value_or(false)) << text_of(result);
      EXPECT_FALSE(jobs.empty());
    }
    // In the foreground the same call is typed.
    Json foreground = c.arguments;
    foreground["delivery_mode"] = "foreground";
    const ToolResult typed = run(foreground);
    EXPECT_TRUE(text_of(typed).starts_with("✅ Typed 1 char(s) on pid ")) << text_of(typed);
    const auto fg_jobs = jobs_->taken();
    ASSERT_FALSE(fg_jobs.empty());
    EXPECT_TRUE(fg_jobs.back().starts_with("foreground_typing")) << fg_jobs.back();
  }
}

// The run's own reading of its arguments.
TEST_F(TypeTextToolTest, ArgumentsReadAsTheRunReadsThem) {
  const std::uint64_t form = id("form").value;
  const std::string field = token_for(100, "form", element_of("field", false), 100, 25);
  jobs_->chars_answer = [] { return input::LandingReport{"", "", std::nullopt, false}; };
  jobs_->foreground_answer = [] { return input::DeliveryResult{}; };
  const struct {
    const char* name;
    Json arguments;
    std::string text;  // the start of the result text
    std::vector<std::string> jobs;
  } cases[] = {
      {"desktop with a pid key is window mode",
       {{"scope", "desktop"}, {"pid", 100}, {"window_id", form}, {"text", "a"}}, "📨 Sent 1 char(s) to pid 100",
       {"background_chars window=form pid=100 element=no delay=0 text=a"}},
      {"desktop with a window_id key of any value is window mode",
       {{"scope", "desktop"}, {"window_id", "x"}, {"text", "a"}}, "Missing required integer field: pid", {}},
      {"Desktop is not the desktop mode", {{"scope", "Desktop"}, {"text", "a"}}, "Missing required integer field: pid",
       {}},
      {"a text that is no string", {{"pid", 100}, {"text", 5}}, "Missing required string field: text", {}},
      {"the empty text counts 0 and reaches its route", {{"pid", 100}, {"window_id", form}, {"text", ""}},
       "📨 Sent 0 char(s) to pid 100", {"background_chars window=form pid=100 element=no delay=0 text="}},
      {"trailing closing tags are dropped and not counted",
       {{"pid", 100}, {"window_id", form}, {"text", "héllo</invoke>\n"}}, "📨 Sent 5 char(s) to pid 100",
       {"background_chars window=form pid=100 element=no delay=0 text=héllo"}},
      {"literal keeps them", {{"pid", 100}, {"window_id", form}, {"text", "hi</invoke>"}, {"literal", true}},
       "📨 Sent 11 char(s) to pid 100", {"background_chars window=form pid=100 element=no delay=0 text=hi</invoke>"}},
      {"delay_ms 500 is 200", {{"pid", 100}, {"window_id", form}, {"text", "a"}, {"delay_ms", 500}},
       "📨 Sent 1 char(s)", {"background_chars window=form pid=100 element=no delay=200 text=a"}},
      {"delay_ms -5 is 0", {{"pid", 100}, {"window_id", form}, {"text", "a"}, {"delay_ms", -5}}, "📨 Sent 1 char(s)",
       {"background_chars window=form pid=100 element=no delay=0 text=a"}},
      {"delay_ms 1.5 is 0", {{"pid", 100}, {"window_id", form}, {"text", "a"}, {"delay_ms", 1.5}}, "📨 Sent 1 char(s)",
       {"background_chars window=form pid=100 element=no delay=0 text=a"}},
      {"FOREGROUND is foreground",
       {{"pid", 100}, {"window_id", form}, {"text", "a"}, {"delivery_mode", "FOREGROUND"}, {"x", nullptr}},
       "✅ Typed 1 char(s) on pid 100", {"foreground_typing window=form focus=none text=a pause=0"}},
      {"fore is background", {{"pid", 100}, {"window_id", form}, {"text", "a"}, {"delivery_mode", "fore"}},
       "📨 Sent 1 char(s)", {"background_chars window=form pid=100 element=no delay=0 text=a"}},
      {"an element and numeric x, y", {{"pid", 100}, {"element_token", field}, {"text", "a"}, {"x", 1}, {"y", 2.5}},
       "Pass either element_token (ax) or x,y (px) to type_text, not both.", {}},
      {"a pid without windows", {{"pid", 9}, {"text", "a"}}, "No windows found for pid 9. Provide window_id.",
       {"list_windows pid=9"}},
      {"a stale token", {{"pid", 100}, {"element_token", "s00000000:0"}, {"text", "a"}}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult result = run(c.arguments);
    EXPECT_TRUE(text_of(result).starts_with(c.text)) << text_of(result);
    EXPECT_EQ(jobs_->taken(), c.jobs);
  }
  EXPECT_TRUE(click_->calls.empty());
}

// The no-activate style is on a window the call knew before the listing
// while the job runs, never on a listed one, and gone when the call ends.
TEST_F(TypeTextToolTest, TheNoActivateStyleIsOnlyOnAKnownWindowWhileTheCallRuns) {
  constexpr std::int64_t kNoActivate = platform::window_ex_style::no_activate;
  std::vector<std::int64_t> during;
  jobs_->during_chars = [&] { during.push_back(ex_style("form") & kNoActivate); };
  jobs_->chars_answer = [] { return input::LandingReport{"", "a", std::nullopt, true}; };
  const auto before = ex_style("form");
  run(Json{{"pid", 100}, {"window_id", id("form").value}, {"text", "a"}});
  run(Json{{"pid", 100}, {"text", "a"}});
  EXPECT_EQ(during, (std::vector<std::int64_t>{kNoActivate, 0}));
  EXPECT_EQ(ex_style("form"), before);
  // A job error ends the call without the style too.
  jobs_->chars_answer = [] { return input::LandingReport{std::nullopt, std::nullopt, input::DeliveryError("boom"), false}; };
  EXPECT_EQ(text_of(run(Json{{"pid", 100}, {"window_id", id("form").value}, {"text", "a"}})), "boom");
  EXPECT_EQ(ex_style("form"), before);
}

// A call stopped while its job runs returns at once, without the style; the
// job runs on and its outcome is dropped.
TEST_F(TypeTextToolTest, AStoppedCallReturnsAtOnceWithoutTheStyle) {
  // Shared with the job, which outlives the call.
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  jobs_->during_chars = [entered, released = release->get_future().share()] {
    entered->set_value();
    released.wait();
  };
  jobs_->chars_answer = [finished] {
    finished->set_value();
    return input::LandingReport{"", "a", std::nullopt, true};
  };
  const auto before = ex_style("form");
  std::stop_source stop;
  context_.stop = stop.get_token();
  std::optional<ToolResult> result;
  std::thread caller([&] { result.emplace(run(Json{{"pid", 100}, {"window_id", id("form").value}, {"text", "a"}})); });
  entered->get_future().wait();
  EXPECT_NE(ex_style("form"), before);
  stop.request_stop();
  caller.join();
  EXPECT_EQ(ex_style("form"), before);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(text_of(*result), "Task error: task was cancelled");
  EXPECT_TRUE(result->is_error.value_or(false));
  // The job runs on to its end; its outcome is dropped.
  release->set_value();
  finished->get_future().wait();
}

// Every result of the routes: text, structured record and error flag.
TEST_F(TypeTextToolTest, EveryOutcomeHasItsResult) {
  const std::uint64_t form = id("form").value;
  const std::string field = token_for(100, "form", element_of("field", false), 100, 25);
  const Json background{{"pid", 100}, {"window_id", form}, {"text", "héllo"}, {"delay_ms", 250}};
  const Json value_call{{"pid", 100}, {"element_token", field}, {"text", "héllo"}};
  const Json foreground{{"pid", 100}, {"window_id", form}, {"text", "héllo"}, {"delivery_mode", "foreground"}, {"x", 1}};
  const Json desktop{{"scope", "desktop"}, {"text", "héllo"}, {"x", 1}};
  const auto report = [](std::optional<std::string> before, std::optional<std::string> after, bool landed) {
    return [=] { return input::LandingReport{before, after, std::nullopt, landed}; };
  };
  const auto throws = [](const char* what) { return [what]() -> input::DeliveryResult { throw std::runtime_error(what); }; };
  const auto not_restored = [] {
    return input::DeliveryResult(std::unexpected(input::DeliveryError(input::ForegroundNotRestored{
        "input_delivery_stalled: the target did not read the keys", input::DeliveryTurn::Undrained})));
  };
  const auto written = []() -> std::optional<uia::ElementWriteRecord> { return uia::ElementWriteRecord{"", "héllo"}; };
  const std::string pending_note =
      " — the provider may publish its new value only after this call returns. Take a fresh snapshot before "
      "retrying.";
  const struct {
    const char* name;
    Json arguments;
    std::function<void(RecordingJobs&)> answer;
    std::string text;
    std::string structured;
    bool error;
  } cases[] = {
      {"desktop success", desktop, [](RecordingJobs& j) { j.desktop_answer = [] { return input::DeliveryResult{}; }; },
       "Typed 5 character(s) into the foreground application (scope:desktop).",
       R"({"scope":"desktop","path":"SendInput","characters":5,"effect":"unverifiable"})", false},
      {"desktop join failure", desktop, [&](RecordingJobs& j) { j.desktop_answer = throws("boom"); },
       "desktop type task failed: boom", "<none>", true},
      {"desktop foreground not restored", desktop, [&](RecordingJobs& j) { j.desktop_answer = not_restored; },
       "input_delivery_stalled: the target did not read the keys Focus was not restored: the target window stays in "
       "front so input it has not read yet cannot reach the previously foreground window. Bring that window back "
       "once the target settles.",
       R"({"foreground_restored":false})", true},
      {"foreground success", foreground,
       [](RecordingJobs& j) { j.foreground_answer = [] { return input::DeliveryResult{}; }; },
       "✅ Typed 5 char(s) on pid 100 via SendInput (delivery_mode:foreground).",
       R"({"path":"key_events","characters":5,"effect":"unverifiable"})", false},
      {"foreground join failure", foreground, [&](RecordingJobs& j) { j.foreground_answer = throws("boom"); },
       "Task error: boom", "<none>", true},
      {"foreground error", foreground,
       [](RecordingJobs& j) {
         j.foreground_answer = [] { return input::DeliveryResult(std::unexpected(input::DeliveryError("no luck"))); };
       },
       "no luck", "<none>", true},
      {"foreground not restored", foreground, [&](RecordingJobs& j) { j.foreground_answer = not_restored; },
       "input_delivery_stalled: the target did not read the keys Focus was not restored: the target window stays in "
       "front so input it has not read yet cannot reach the previously foreground window. Bring that window back "
       "once the target settles.",
       R"({"foreground_restored":false})", true},
      {"value confirmed", value_call,
       [&](RecordingJobs& j) {
         j.write_answer = written;
         j.confirm_answer = [] { return std::string("confirmed"); };
       },
       "✅ Wrote 5 char(s) on pid 100 via UIA ValuePattern (element_index=[0]; verify: confirmed).",
       R"({"path":"ax","characters":5,"verified":true,"verify":"confirmed","effect":"confirmed"})", false},
      {"a label differing in case is no confirmation", value_call,
       [&](RecordingJobs& j) {
         j.write_answer = written;
         j.confirm_answer = [] { return std::string("Confirmed"); };
       },
       "📨 Accepted (verification pending) 5 char(s) on pid 100 via UIA ValuePattern (element_index=[0]; verify: "
       "Confirmed)." + pending_note,
       R"({"path":"ax","characters":5,"verified":false,"verify":"Confirmed","effect":"unverifiable"})", false},
      {"a read-back that cannot be joined is pending", value_call,
       [&](RecordingJobs& j) {
         j.write_answer = written;
         j.confirm_answer = []() -> std::string { throw std::runtime_error("gone"); };
       },
       "📨 Accepted (verification pending) 5 char(s) on pid 100 via UIA ValuePattern (element_index=[0]; verify: "
       "pending)." + pending_note,
       R"({"path":"ax","characters":5,"verified":false,"verify":"pending","effect":"unverifiable"})", false},
      {"characters: the value after unreadable", background,
       [&](RecordingJobs& j) { j.chars_answer = report("", std::nullopt, false); },
       "📨 Sent 5 char(s) to pid 100 via PostMessage (200ms delay; not verified — could not read the focused field "
       "back, e.g. the target isn't foreground or exposes no ValuePattern). If it didn't land, retry with "
       "delivery_mode:\"foreground\".",
       R"({"path":"key_events","characters":5,"verified":false,"verify":"unreadable","effect":"unverifiable",)" +
           kEscalation + "}",
       false},
      {"characters: the value before unreadable", background,
       [&](RecordingJobs& j) { j.chars_answer = report(std::nullopt, "héllo", true); },
       "📨 Sent 5 char(s) to pid 100 via PostMessage (200ms delay; not verified — could not read the focused field "
       "back, e.g. the target isn't foreground or exposes no ValuePattern). If it didn't land, retry with "
       "delivery_mode:\"foreground\".",
       R"({"path":"key_events","characters":5,"verified":false,"verify":"unreadable","effect":"unverifiable",)" +
           kEscalation + "}",
       false},
      {"characters: the field contains the text", background,
       [&](RecordingJobs& j) { j.chars_answer = report("a", "ahéllo", true); },
       "📨 Sent 5 char(s) to pid 100 via PostMessage (200ms delay; the field now contains the requested text, but "
       "the insertion point is not known). Take a fresh snapshot to verify the intended final value before "
       "retrying.",
       R"({"path":"key_events","characters":5,"verified":false,"verify":"changed_contains","effect":"unverifiable"})",
       false},
      {"characters: the values differ", background, [&](RecordingJobs& j) { j.chars_answer = report("a", "ah", false); },
       "📨 Sent 5 char(s) to pid 100 via PostMessage, but the focused field's value did not contain the requested "
       "text after dispatch — delivery was incomplete or dropped (e.g. a VCL/LibreOffice grid not in cell-edit "
       "mode). Retry with delivery_mode:\"foreground\".",
       R"({"path":"key_events","characters":5,"verified":false,"verify":"missing","effect":"unverifiable",)" +
           kEscalation + "}",
       false},
      {"characters: a tail typed twice after a retype", background,
       [](RecordingJobs& j) {
         j.chars_answer = [] { return input::LandingReport{"", "héllollo", std::nullopt, false, true}; };
       },
       "📨 Sent 5 char(s) to pid 100 via PostMessage, but the focused field's value holds the requested text with "
       "part of it typed twice: the application read the first delivery late, after its missing tail had been "
       "typed again. Take a fresh snapshot and correct the field before retrying.",
       R"({"path":"key_events","characters":5,"verified":false,"verify":"missing","effect":"unverifiable",)" +
           kEscalation + "}",
       false},
      {"characters: the values are equal", background,
       [&](RecordingJobs& j) { j.chars_answer = report("héllo", "héllo", false); },
       "📨 Sent 5 char(s) to pid 100 via PostMessage, but the focused field's value is unchanged: the text was "
       "dropped, or it replaced an identical selection. Take a fresh snapshot before retrying; if it did not land, "
       "retry with delivery_mode:\"foreground\".",
       compact(key_events_unchanged_evidence(5)), false},
      {"characters: join failure", background,
       [](RecordingJobs& j) { j.chars_answer = []() -> input::LandingReport { throw std::runtime_error("boom"); }; },
       "Task error: boom", "<none>", true},
      {"characters: a delivery error", background,
       [](RecordingJobs& j) {
         j.chars_answer = [] { return input::LandingReport{"", std::nullopt, input::DeliveryError("post failed"), false}; };
       },
       "post failed", "<none>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobs_->reset();
    c.answer(*jobs_);
    ToolResult result = run(c.arguments);
    EXPECT_EQ(text_of(result), c.text);
    EXPECT_EQ(structured_of(result), c.structured);
    EXPECT_EQ(result.is_error.value_or(false), c.error);
    EXPECT_EQ(result.content.size(), 1u);
    // The pipeline derives an action record from every answer.
    result.action_record = core::tool::derive_action_record(
        "type_text", c.arguments, result.structured_content ? *result.structured_content : Json());
    EXPECT_TRUE(result.action_record.has_value());
    if (!c.error) {
      EXPECT_TRUE(core::tool::action_result_summary_text(result).has_value());
    }
  }
}

// The cursor moves: to the element with its bounds, recorded, then once more
// with the point pulse in the background; towards the window without one;
// not at all after a pixel click.
TEST_F(TypeTextToolTest, TheCursorGoesWhereTheTextWill) {
  const std::string field = token_for(100, "form", element_of("field", false), 100, 25);
  const std::string form = std::to_string(id("form").value);
  jobs_->write_answer = [] { return uia::ElementWriteRecord{"", "a"}; };
  jobs_->confirm_answer = [] { return std::string("confirmed"); };
  jobs_->chars_answer = [] { return input::LandingReport{"", "a", std::nullopt, true}; };
  run(Json{{"pid", 100}, {"element_token", field}, {"text", "a"}, {"session", "s1"}});
  EXPECT_EQ(effects_.log, (std::vector<std::string>{"s1 window " + form, "s1 glide 100,25 in 95,20 10x10",
                                                    "s1 note " + form, "s1 glide 100,25 in 95,20 10x10",
                                                    "s1 act_at 100,25"}));
  const auto entry = state_->cursor_registry->get("s1");
  ASSERT_TRUE(entry && entry->position);
  EXPECT_EQ(entry->position->x, 100);
  EXPECT_EQ(entry->position->y, 25);

  effects_.log.clear();
  run(Json{{"pid", 100}, {"window_id", id("form").value}, {"text", "a"}, {"session", "s1"}});
  // The cursor's last position is the goal of a window without a point.
  EXPECT_EQ(effects_.log,
            (std::vector<std::string>{"s1 window " + form, "s1 glide 100,25", "s1 note " + form}));

  effects_.log.clear();
  run(Json{{"pid", 100}, {"window_id", id("form").value}, {"text", "a"}, {"session", "s1"}, {"x", 3}, {"y", 4}});
  EXPECT_EQ(effects_.log, (std::vector<std::string>{"s1 note " + form}));
  ASSERT_EQ(click_->calls.size(), 1u);
  EXPECT_EQ(compact(click_->calls[0]),
            R"({"pid":100,"x":3.0,"y":4.0,"delivery_mode":"background","window_id":)" + form + R"(,"session":"s1"})");
}

// End to end on the simulated desktop, each route read back.
TEST_F(TypeTextToolTest, EachRouteLandsWhereItSays) {
  env_.jobs = nullptr;  // the process's jobs

  // The desktop route fills the empty focused document in front.
  ASSERT_TRUE(desktop_->set_foreground(id("pad")));
  ASSERT_TRUE(desktop_->set_focus(30));
  ToolResult result = run(Json{{"scope", "desktop"}, {"text", "Dear Ana"}});
  EXPECT_EQ(text_of(result), "Wrote and verified 8 character(s) in the focused Document; caret is at the document end.");
  EXPECT_EQ(value_of("pad", true), "Dear Ana");

  // Into the form's field in the foreground; the previous foreground comes
  // back.
  ASSERT_TRUE(desktop_->set_foreground(id("other")));
  ASSERT_TRUE(desktop_->set_focus(7));
  result = run(Json{{"pid", 100}, {"window_id", id("form").value}, {"text", "hi"}, {"delivery_mode", "foreground"}});
  EXPECT_EQ(text_of(result), "✅ Typed 2 char(s) on pid 100 via SendInput (delivery_mode:foreground).");
  EXPECT_EQ(desktop_->typed_text(id("field")), u"hi");
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));

  // Into the field in the background, read back before and after (the
  // person's window came back in front with its own focus: the field has
  // it again, as a click of the person's would give it).
  ASSERT_TRUE(desktop_->set_focus(7));
  result = run(Json{{"pid", 100}, {"window_id", id("form").value}, {"text", " there"}});
  EXPECT_EQ(text_of(result),
            "📨 Sent 6 char(s) to pid 100 via PostMessage (0ms delay; the field now contains the requested text, but "
            "the insertion point is not known). Take a fresh snapshot to verify the intended final value before "
            "retrying.");
  EXPECT_EQ(result.structured_content->at("verify"), "changed_contains");
  EXPECT_EQ(desktop_->typed_text(id("field")), u"hi there");

  // A value element written in the background and confirmed.
  const std::string wpf = token_for(700, "wpf", element_of("wpf", true), 1100, 25);
  result = run(Json{{"pid", 700}, {"element_token", wpf}, {"text", "42"}});
  EXPECT_EQ(text_of(result), "✅ Wrote 2 char(s) on pid 700 via UIA ValuePattern (element_index=[0]; verify: confirmed).");
  EXPECT_EQ(value_of("wpf", true), "42");

  // A focusing click at pixels, then the text.
  result = run(Json{{"pid", 100}, {"window_id", id("form").value}, {"text", "!"}, {"x", 20}, {"y", 15}});
  ASSERT_EQ(click_->calls.size(), 1u);
  EXPECT_EQ(result.structured_content->at("verify"), "changed_contains") << text_of(result);
  EXPECT_EQ(desktop_->typed_text(id("field")), u"hi there!");
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
}

TEST(TypeTextCount, CountsScalarValues) {
  EXPECT_EQ(type_text_character_count(""), 0u);
  EXPECT_EQ(type_text_character_count("a\r\nb"), 4u);
  EXPECT_EQ(type_text_character_count("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::type_text
