#include "driver/platform-windows/tools/invoke_menu/invoke_menu_tool.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/tool/action_record.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::invoke_menu {
namespace {

using contract::ToolResult;
using contract::outputs::ActionDeliveryMode;
using contract::outputs::ActionEffect;
using contract::outputs::ActionRecordEvidenceKind;
using contract::outputs::ActionTransport;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;
using Act = platform::sim::ElementAct;

constexpr const char* kSuccess =
    "Resolved the live native menu path and dispatched its final accessibility action; verify the command's "
    "semantic effect from fresh state.";

// Two processes, one window each; the editor's window is in front.
constexpr const char* kDesktop = R"({
  "desktop": {"foreground": "editor"},
  "processes": [{"pid": 5208, "image": "C:\\editor.exe"}, {"pid": 3320, "image": "C:\\frame.exe"}],
  "windows": [
    {"id": "editor", "hwnd": "0x100", "class": "Editor", "title": "Editor", "pid": 5208, "rect": [0, 0, 400, 300],
     "uia": {"id": 1, "control_type": "Window", "name": "Editor", "children": [
       {"id": 10, "control_type": "MenuItem", "name": "File", "patterns": ["ExpandCollapse"], "collapsed": true,
        "children": [{"id": 11, "control_type": "MenuItem", "name": "Save", "patterns": ["Invoke"]}]}]}},
    {"id": "frame", "hwnd": "0x200", "class": "Frame", "title": "Frame", "pid": 3320, "rect": [500, 0, 900, 300]}
  ]})";

std::string text_of(const ToolResult& result) {
  if (result.content.size() != 1) return "(not one item)";
  const auto* item = std::get_if<contract::TextContent>(&result.content[0]);
  return item != nullptr ? item->text : "(not text)";
}

void expect_refusal(const ToolResult& result, const std::string& message) {
  EXPECT_EQ(text_of(result), message);
  EXPECT_EQ(result.is_error, true);
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(result.structured_content->dump(),
            (Json{{"status", "refused"}, {"refusal", {{"code", "menu_path_unavailable"}, {"message", message}}}})
                .dump());
  EXPECT_FALSE(result.action_record);
}

class InvokeMenuToolTest : public ::testing::Test {
 protected:
  void SetUp() override { load(kDesktop); }
  void load(std::string_view text) {
    auto loaded = SimDesktop::from_text(text, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    env_.platform = desktop_.get();
    env_.job = {};
  }
  ToolResult call(const Json& arguments) { return invoke_menu_tool_run(env_, {}, arguments); }
  // A job that keeps the path it was given and succeeds.
  void record_jobs() {
    env_.job = [this](platform::Platform&, std::span<const std::string> path, WindowId window,
                      uia::MenuWalkDelivery) {
      jobs_.emplace_back(path.begin(), path.end());
      job_windows_.push_back(window);
      return std::expected<uia::MenuWalkSuccess, std::string>(uia::MenuWalkSuccess{});
    };
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  InvokeMenuEnv env_;
  std::vector<std::vector<std::string>> jobs_;
  std::vector<WindowId> job_windows_;
};

TEST_F(InvokeMenuToolTest, TheDefinitionIsTheContractEntry) {
  const auto& definition = invoke_menu_definition();
  EXPECT_EQ(definition.name, "invoke_menu");
  EXPECT_TRUE(definition.description.starts_with(
      "Resolve an exact application-menu path one live native level at a time and normally invoke its final item "
      "through accessibility APIs."));
  EXPECT_EQ(definition.input_schema.at("required"), (Json{"pid", "window_id", "path"}));
  EXPECT_EQ(definition.input_schema.at("properties").at("path").at("maxItems"), 16);
  EXPECT_EQ(&definition, &InvokeMenuTool(env_).definition());
}

TEST_F(InvokeMenuToolTest, ArgumentsThatCannotBeReadAreInvalid) {
  Json duplicate = {{"pid", 5208}, {"window_id", 256}, {"path", {"File"}}};
  duplicate.get_ref<Json::object_t&>().push_back({"pid", 5208});
  struct Case {
    const char* label;
    Json arguments;
    const char* detail;
  };
  const std::vector<Case> cases{
      {"an unknown key", {{"pid", 5208}, {"window_id", 256}, {"path", {"File"}}, {"scope", "desktop"}},
       "unknown field `scope`, expected one of `pid`, `window_id`, `path`, `delivery_mode`, `session`"},
      {"a duplicate key", duplicate, "duplicate field `pid`"},
      {"no path", {{"pid", 5208}, {"window_id", 256}}, "missing field `path`"},
      {"a sideways delivery", {{"pid", 5208}, {"window_id", 256}, {"path", {"File"}}, {"delivery_mode", "sideways"}},
       "unknown variant `sideways`, expected `background` or `foreground`"},
      {"a path of numbers", {{"pid", 5208}, {"window_id", 256}, {"path", {1}}},
       "invalid type: integer `1`, expected a string"},
      {"window_id -1", {{"pid", 5208}, {"window_id", -1}, {"path", {"File"}}},
       "invalid value: integer `-1`, expected u64"},
      {"pid 2^32", {{"pid", 4294967296ull}, {"window_id", 256}, {"path", {"File"}}},
       "invalid value: integer `4294967296`, expected u32"},
      {"two elements", Json::array({5208, 256}), "invalid length 2, expected struct InvokeMenuInput with 5 elements"},
      {"a number", 5, "invalid type: integer `5`, expected struct InvokeMenuInput"},
  };
  const auto windows_asked = desktop_->faults().add({Call::is_window, std::nullopt, std::nullopt,
                                                     FaultAction::delay(std::chrono::nanoseconds(0))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ToolResult result = call(c.arguments);
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(text_of(result), std::string("invoke_menu: invalid arguments: ") + c.detail);
    ASSERT_TRUE(result.structured_content);
    EXPECT_EQ(result.structured_content->dump(),
              (Json{{"code", "invalid_arguments"}, {"tool", "invoke_menu"}, {"detail", c.detail}}).dump());
  }
  EXPECT_EQ(desktop_->faults().hits(windows_asked), 0u);
}

TEST_F(InvokeMenuToolTest, ThePathIsCheckedBeforeAnyWindowCallAndTrimmed) {
  record_jobs();
  const auto windows_asked = desktop_->faults().add({Call::is_window, std::nullopt, std::nullopt,
                                                     FaultAction::delay(std::chrono::nanoseconds(0))});
  const auto path_of = [](std::size_t n) { return Json(std::vector<std::string>(n, "File")); };
  for (const std::size_t n : {std::size_t{0}, std::size_t{17}}) {
    expect_refusal(call({{"pid", 5208}, {"window_id", 256}, {"path", path_of(n)}}),
                   "invoke_menu: path must contain between 1 and 16 segments");
  }
  expect_refusal(call({{"pid", 5208}, {"window_id", 256}, {"path", {"File", " \t\u3000 ", ""}}}),
                 "invoke_menu: path segment 1 is empty");
  EXPECT_EQ(desktop_->faults().hits(windows_asked), 0u);
  EXPECT_TRUE(jobs_.empty());

  // Sixteen labels pass; labels lose their surrounding Unicode white space,
  // and "_" members, the array form and both delivery modes are read.
  EXPECT_EQ(text_of(call({{"pid", 5208}, {"window_id", 256}, {"path", path_of(16)}})), kSuccess);
  EXPECT_EQ(text_of(call({{"pid", 5208}, {"window_id", 256}, {"path", {"\u00a0File\u2003", " Save As... "}},
                          {"_protected_process_fingerprint", 1}, {"_x", "y"}, {"delivery_mode", "background"}})),
            kSuccess);
  EXPECT_EQ(text_of(call(Json::array({5208, 256, {"File"}, "foreground", "label"}))), kSuccess);
  ASSERT_EQ(jobs_.size(), 3u);
  EXPECT_EQ(jobs_[0], std::vector<std::string>(16, "File"));
  EXPECT_EQ(jobs_[1], (std::vector<std::string>{"File", "Save As..."}));
  EXPECT_EQ(jobs_[2], (std::vector<std::string>{"File"}));
  EXPECT_EQ(job_windows_[0], WindowId{0x100});
}

TEST_F(InvokeMenuToolTest, TheWindowMustBeLiveAndThePids) {
  record_jobs();
  expect_refusal(call({{"pid", 5208}, {"window_id", 0x999}, {"path", {"File"}}}),
                 "invoke_menu: window_id is closed, stale, or invalid");
  expect_refusal(call({{"pid", 5208}, {"window_id", 0x200}, {"path", {"File"}}}),
                 "invoke_menu: window_id does not belong to pid");
  EXPECT_TRUE(jobs_.empty());
  EXPECT_EQ(desktop_->windows().foreground_window(), WindowId{0x100});
}

// The record's delivery is the one the walk used: the default background
// walk never activates the window (the frame stays in front throughout),
// a foreground walk activates it and gives the frame the foreground back.
TEST_F(InvokeMenuToolTest, WalksTheMenuAndHandsOverTheCheckedRecord) {
  struct Case {
    const char* mode;  // nullptr: not given
    ActionDeliveryMode delivery;
    const char* detail;
  };
  const Case cases[] = {
      {nullptr, ActionDeliveryMode::background,
       "the menu was walked through UI Automation without activating the target"},
      {"background", ActionDeliveryMode::background,
       "the menu was walked through UI Automation without activating the target"},
      {"foreground", ActionDeliveryMode::foreground,
       "target was already foreground or activated without a foreground-lock retry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "(none)");
    load(kDesktop);
    const WindowId frame{0x200};
    ASSERT_TRUE(desktop_->set_foreground(frame));
    (void)desktop_->windows().foreground_window();
    Json arguments{{"pid", 5208}, {"window_id", 256}, {"path", {"File", "Save"}}};
    if (c.mode) arguments["delivery_mode"] = c.mode;
    const ToolResult result = call(arguments);
    EXPECT_EQ(text_of(result), kSuccess);
    EXPECT_FALSE(result.is_error);
    EXPECT_FALSE(result.structured_content);
    ASSERT_TRUE(result.action_record);
    const auto& record = *result.action_record;
    EXPECT_EQ(record.effect, ActionEffect::unverifiable);
    EXPECT_EQ(record.transport, ActionTransport::windows_uia_invoke);
    EXPECT_EQ(record.requested_delivery, c.delivery);
    EXPECT_EQ(record.actual_delivery, c.delivery);
    ASSERT_EQ(record.evidence.size(), 1u);
    EXPECT_EQ(record.evidence[0].kind, ActionRecordEvidenceKind::native_api_result);
    EXPECT_EQ(record.evidence[0].detail,
              "Every menu hop resolved uniquely and UI Automation accepted the final action");
    EXPECT_EQ(record.detail, c.detail);
    EXPECT_FALSE(record.delivered_count);
    EXPECT_TRUE(record.attempts.empty());
    EXPECT_TRUE(record.fallbacks.empty());
    EXPECT_FALSE(record.escalation);
    EXPECT_FALSE(record.refusal);
    EXPECT_FALSE(record.commit);
    EXPECT_FALSE(core::tool::action_record_contract_violation(record));
    EXPECT_EQ(desktop_->acts(), (std::vector<Act>{{Call::expand, 10}, {Call::invoke, 11}}));
    EXPECT_EQ(desktop_->windows().foreground_window(), frame);
  }

  // With activation refused by the system, a background walk still
  // reaches the menu and a foreground one is refused before any hop.
  std::string locked(kDesktop);
  locked.replace(locked.find(R"("foreground": "editor")"), std::string_view(R"("foreground": "editor")").size(),
                 R"("foreground": "frame", "foreground_lock": "refuse")");
  load(locked);
  const ToolResult behind = call({{"pid", 5208}, {"window_id", 256}, {"path", {"File", "Save"}}});
  EXPECT_EQ(text_of(behind), kSuccess);
  ASSERT_TRUE(behind.action_record);
  EXPECT_EQ(behind.action_record->actual_delivery, ActionDeliveryMode::background);
  EXPECT_EQ(desktop_->acts(), (std::vector<Act>{{Call::expand, 10}, {Call::invoke, 11}}));
  load(locked);
  expect_refusal(call({{"pid", 5208}, {"window_id", 256}, {"path", {"File", "Save"}}, {"delivery_mode", "foreground"}}),
                 "invoke_menu: target window could not be activated");
  EXPECT_TRUE(desktop_->acts().empty());
  EXPECT_EQ(menu_walk_result(uia::MenuWalkSuccess{true, true}).action_record->detail,
            "target activation required a bounded reserved-key foreground-lock retry");
}

TEST_F(InvokeMenuToolTest, TheJobsFailuresAreRefusalsWithTheirTextUnchanged) {
  expect_refusal(call({{"pid", 5208}, {"window_id", 256}, {"path", {"File", "Nope"}}}),
                 "menu path segment 1 was not found");
  env_.job = [](platform::Platform&, std::span<const std::string>, WindowId,
                uia::MenuWalkDelivery) -> std::expected<uia::MenuWalkSuccess, std::string> {
    throw std::runtime_error("the walk broke");
  };
  const ToolResult result = call({{"pid", 5208}, {"window_id", 256}, {"path", {"File"}}});
  EXPECT_TRUE(text_of(result).starts_with("invoke_menu: blocking task failed: ")) << text_of(result);
  expect_refusal(result, text_of(result));
}

// The demo desktop's editor: File > Save As... opens the Save As dialog.
TEST(InvokeMenuDemo, SaveAsOfTheEditorOpensItsDialog) {
  ManualClock clock;
  auto loaded = SimDesktop::from_text(platform::sim::demo_fixture_text(), clock);
  ASSERT_TRUE(loaded) << loaded.error();
  SimDesktop& desktop = **loaded;
  const WindowId notepad = desktop.window("notepad");
  const WindowId dialog = desktop.window("save-as");
  const WindowId before = desktop.windows().foreground_window();
  ASSERT_FALSE(desktop.windows().is_visible(dialog));
  InvokeMenuEnv env{&desktop, {}};
  const ToolResult result =
      invoke_menu_tool_run(env, {}, {{"pid", 5208}, {"window_id", notepad.value}, {"path", {"File", "Save As..."}}});
  EXPECT_EQ(text_of(result), kSuccess);
  EXPECT_EQ(desktop.acts(), (std::vector<Act>{{Call::expand, 102}, {Call::invoke, 105}}));
  EXPECT_TRUE(desktop.windows().is_visible(dialog));
  // The menu closed behind the item; the disabled Print... is never a
  // candidate.
  (void)before;
  expect_refusal(
      invoke_menu_tool_run(env, {}, {{"pid", 5208}, {"window_id", notepad.value}, {"path", {"File", "Print..."}}}),
      "menu path segment 1 was not found");
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::invoke_menu
