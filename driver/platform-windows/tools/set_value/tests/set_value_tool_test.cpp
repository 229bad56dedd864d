#include "driver/platform-windows/tools/set_value/set_value_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/tests/bounded_wait.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/tool/action_record.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::set_value {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using platform::WindowId;
using platform::sim::SimDesktop;

// A dialog with native combo boxes and a slider, and a window read through
// MSAA.
constexpr const char* kDialogDesktop = R"({
  "self": {"pid": 4242},
  "processes": [{"pid": 100, "image": "C:\\Apps\\Form.exe", "threads": [200]}],
  "windows": [
    {"id": "dlg", "hwnd": "0xD00", "class": "#32770", "title": "Order", "pid": 100, "thread": 200,
     "rect": [0, 0, 600, 400],
     "uia": {"id": 1, "children": [
       {"window": "colours"}, {"window": "shouty"}, {"window": "blank"}, {"window": "quoted"}, {"window": "empty"},
       {"id": 12, "automation_id": "volume", "control_type": "Slider", "patterns": ["RangeValue"],
        "range": {"value": 0, "minimum": 0, "maximum": 1}},
       {"id": 13, "automation_id": "off", "control_type": "Edit", "patterns": ["Value"], "enabled": false},
       {"id": 14, "automation_id": "font", "control_type": "ComboBox", "patterns": ["Value"], "value": "Arial"}]},
     "children": [
       {"id": "colours", "hwnd": "0xD10", "class": "ComboBox", "behaviour": "combo", "control_id": 1001,
        "combo": {"items": ["Red", "Green", "Blue"], "style": "drop_down_list", "selected": 2}},
       {"id": "shouty", "hwnd": "0xD20", "class": "ComboBox", "behaviour": "combo", "control_id": 1002,
        "combo": {"items": ["Red", "Green", "Cyan"], "style": "drop_down", "selected": 2, "rewrite": "upper"},
        "children": [{"id": "shouty_edit", "class": "Edit", "behaviour": "edit", "text": "Cyan"}]},
       {"id": "blank", "hwnd": "0xD30", "class": "ComboBox", "behaviour": "combo", "control_id": 1003,
        "combo": {"items": ["Red"], "style": "drop_down", "rewrite": "upper"},
        "children": [{"id": "blank_edit", "class": "Edit", "behaviour": "edit"}]},
       {"id": "quoted", "hwnd": "0xD40", "class": "ComboBox", "behaviour": "combo",
        "combo": {"items": ["Say \"hi\"", "C:\\Temp", "tab\there"], "style": "drop_down_list"}},
       {"id": "empty", "hwnd": "0xD50", "class": "ComboBox", "behaviour": "combo",
        "combo": {"style": "drop_down_list"}}
     ]}
  ]})";

std::string text_of(const ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content[0]);
  return text != nullptr ? text->text : std::string();
}
std::string structured_of(const ToolResult& result) {
  return result.structured_content ? result.structured_content->dump() : std::string("none");
}
// "effect evidence-kind:detail", or "none".
std::string record_of(const ToolResult& result) {
  if (!result.action_record) return "none";
  const auto& record = *result.action_record;
  std::string text(contract::EnumNames<contract::outputs::ActionEffect>::values[static_cast<std::size_t>(record.effect)]);
  for (const auto& item : record.evidence) {
    text += " " +
            std::string(contract::EnumNames<contract::outputs::ActionRecordEvidenceKind>::values[static_cast<std::size_t>(
                item.kind)]) +
            ":" + item.detail;
  }
  return text;
}

// A latch opened once.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    zor::testing_support::await_condition(changed_, lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class SetValueToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kDialogDesktop, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    state_ = std::make_shared<state::WindowsDriverState>();
    state_->snapshot_store = std::make_shared<core::snapshot::SnapshotStore>("set-value-test");
    env_ = SetValueEnv{};
    env_.platform = desktop_.get();
    env_.state = state_;
    steps_log_.clear();
    env_.steps.note_action_window = [this](platform::Platform&, const std::string& label, WindowId window) {
      std::lock_guard lock(log_mutex_);
      steps_log_.push_back("note " + label + " " + std::to_string(window.value));
    };
    env_.steps.animate_cursor = [this](const core::tool::CallContext&, const std::string& label, double x, double y,
                                       std::optional<overlay::OverlayBounds> bounds) {
      std::lock_guard lock(log_mutex_);
      steps_log_.push_back("move " + label + " " + std::to_string(int(x)) + "," + std::to_string(int(y)) +
                           (bounds ? " framed" : ""));
    };
    env_.steps.post_command = [this](const std::string& label, overlay::OverlayCommand command) {
      std::lock_guard lock(log_mutex_);
      const auto* act = std::get_if<overlay::overlay_command::ActAt>(&command);
      steps_log_.push_back("act " + label + (act ? " " + std::to_string(int(act->point.x)) : std::string(" ?")));
    };
  }

  WindowId id(const char* name) const { return desktop_->window(name); }

  platform::ElementRef element_of(const char* window, const char16_t* automation_id) {
    platform::ElementRef found;
    const bool joined = !desktop_->accessibility().initialize_com(platform::Apartment::multithreaded).failed();
    if (auto automation = desktop_->accessibility().create_automation(); automation && *automation) {
      auto root = (*automation)->element_from_handle(id(window));
      if (root && automation_id == nullptr) {
        found = *root;
      } else if (auto condition = (*automation)->create_true_condition(); root && condition) {
        if (auto all = (*root)->find_all(platform::tree_scope::descendants, *condition); all && *all) {
          for (std::int32_t i = 0; i < (*all)->length().value_or(0) && !found; ++i) {
            auto e = (*all)->element(i);
            if (!e) continue;
            auto got = (*e)->current_property(platform::uia_property::automation_id);
            if (got && got->as_string() != nullptr && *got->as_string() == automation_id) found = *e;
          }
        }
      }
    }
    if (joined) desktop_->accessibility().uninitialize_com();
    EXPECT_TRUE(found);
    return found;
  }

  // A snapshot of the dialog holding the elements as rows 3, 4, …; their
  // tokens.
  std::vector<std::string> tokens_for(std::vector<core::snapshot::ElementHandle> elements) {
    std::vector<core::snapshot::SnapshotRow> rows(3);
    for (auto& element : elements) {
      rows.emplace_back(core::snapshot::SnapshotRowPayload{
          std::move(element), core::snapshot::ElementBounds{10, 10, 210, 30, 110, 20}});
    }
    const auto recorded = state_->snapshot_store->record_window_snapshot(100, id("dlg").value, std::move(rows),
                                                                         std::nullopt, {});
    EXPECT_TRUE(recorded);
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      tokens.push_back(core::snapshot::format_element_token(recorded ? recorded->snapshot_number : 0, 3 + i));
    }
    return tokens;
  }
  // A snapshot of the dialog holding `element` as row 3.
  std::string token_for(core::snapshot::ElementHandle element) { return tokens_for({std::move(element)}).front(); }
  std::string combo_token(const char* window) { return token_for(element_of(window, nullptr)); }

  ToolResult run(const Json& arguments) { return set_value_tool_run(env_, context_, arguments); }

  bool no_activate() const {
    return (*desktop_->windows().window_long(id("dlg"), platform::WindowLong::ex_style) &
            platform::window_ex_style::no_activate) != 0;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  std::shared_ptr<state::WindowsDriverState> state_;
  SetValueEnv env_;
  core::tool::CallContext context_;
  std::mutex log_mutex_;
  std::vector<std::string> steps_log_;
};

TEST(SetValueDefinition, IsBuiltByHandInItsPublishedOrder) {
  const auto& definition = set_value_definition();
  EXPECT_EQ(definition.name, "set_value");
  const Json& schema = definition.input_schema;
  std::vector<std::string> keys;
  for (const auto& [key, value] : schema.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "required", "properties", "additionalProperties"}));
  keys.clear();
  for (const auto& [key, value] : schema.at("properties").items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"session", "pid", "window_id", "element_token", "value", "delivery_mode"}));
  EXPECT_EQ(schema.at("required"), Json::array({"value"}));
  EXPECT_EQ(schema.at("properties").at("pid").dump(),
            R"({"type":"integer","description":"Target process ID. Optional with element_token (the token carries the pid)."})");
  EXPECT_FALSE(definition.annotations.read_only_hint);
  EXPECT_TRUE(definition.annotations.destructive_hint);
  EXPECT_TRUE(definition.annotations.idempotent_hint);
  EXPECT_TRUE(definition.annotations.open_world_hint);
  EXPECT_TRUE(definition.description.starts_with("Set a value on a UIA element via the ValuePattern interface.\n\n"));
  EXPECT_EQ(definition.description.find("mac"), std::string::npos);
}

// The checks before the write: each answers before anything is sent or
// moved.
TEST_F(SetValueToolTest, RefusalsComeBeforeAnythingIsSent) {
  const platform::AccessibleRef msaa =
      *desktop_->accessibility().accessible_object_from_window(id("dlg"), platform::msaa_object_id::client);
  const std::vector<std::string> tokens =
      tokens_for({element_of("colours", nullptr), element_of("dlg", u"off"), msaa});
  const std::string& token = tokens[0];
  const std::string& off = tokens[1];
  const std::string& msaa_token = tokens[2];
  const struct Row {
    const char* name;
    Json arguments;
    std::string text;
    std::string structured;
  } rows[] = {
      {"no pid, even with a token", Json{{"element_token", token}, {"value", "Red"}},
       "Missing required integer field pid.", "none"},
      {"a float pid", Json{{"pid", 1.0}, {"element_token", token}, {"value", "Red"}},
       "Missing required integer field pid.", "none"},
      {"a pid past 2^63 - 1", Json{{"pid", 9223372036854775808ull}, {"element_token", token}, {"value", "Red"}},
       "Missing required integer field pid.", "none"},
      {"arguments that are no object", Json::array({100}), "Missing required integer field pid.", "none"},
      {"no value", Json{{"pid", 100}, {"element_token", token}}, "Missing required string field value.", "none"},
      {"a value that is no text", Json{{"pid", 100}, {"element_token", token}, {"value", 5}},
       "Missing required string field value.", "none"},
      {"no token", Json{{"pid", 100}, {"value", "Red"}}, "set_value requires an admitted element target.", "none"},
      {"an MSAA row", Json{{"pid", 100}, {"element_token", msaa_token}, {"value", "Red"}},
       "set_value requires a UIA element; MSAA value writes are unsupported.", "none"},
      {"a disabled element", Json{{"pid", 100}, {"element_token", off}, {"value", "x"}, {"session", "s1"}},
       "refusing set_value: the target reports IsEnabled=false, so the app would ignore it. Nothing was sent. "
       "Snapshot again and act once the element reports enabled",
       R"({"code":"element_disabled","effect":"refused","pid":100,"action":"set_value"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolResult result = run(row.arguments);
    EXPECT_TRUE(result.is_error.value_or(false));
    EXPECT_EQ(text_of(result), row.text);
    EXPECT_EQ(structured_of(result), row.structured);
    EXPECT_FALSE(result.action_record);
  }
  EXPECT_TRUE(steps_log_.empty());
  EXPECT_FALSE(no_activate());
  EXPECT_EQ(desktop_->combo_state(id("colours")).selected, 2);
}

TEST_F(SetValueToolTest, NativeComboRoutesReportWhatTheControlReadsBack) {
  const struct Row {
    const char* name;
    const char* combo;
    const char* value;
    const char* delivery;
    std::string text;
    std::string record;
  } rows[] = {
      {"already showing the option", "colours", "Blue", "background",
       "\u2705 The drop-down combo box [3] already reads 'Blue'; nothing was sent.",
       "confirmed value_readback:combo box reads back 'Blue' (index Some(2))"},
      {"a drop-down list set and verified", "colours", "green", "foreground",
       "\u2705 Set the drop-down combo box [3] to 'Green' (CB_SETCURSEL, then CBN_SELENDOK and CBN_SELCHANGE to the "
       "app); read back 'Green'.",
       "confirmed value_readback:combo box reads back 'Green' (index Some(1))"},
      {"an application that rewrites its input", "shouty", "blue", "background",
       "Sent 'blue' to the editable combo box [3] (typed into its edit field (the app gets CBN_EDITCHANGE)), but it "
       "reads back 'BLUE' (selected index Some(2)). Check with get_window_state.",
       "unverifiable"},
      {"the same without a selection", "blank", "blue", "background",
       "Sent 'blue' to the editable combo box [3] (typed into its edit field (the app gets CBN_EDITCHANGE)), but it "
       "reads back 'BLUE' (selected index None). Check with get_window_state.",
       "unverifiable"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    const ToolResult result = run(Json{{"pid", 100},
                                       {"element_token", combo_token(row.combo)},
                                       {"value", row.value},
                                       {"delivery_mode", row.delivery},
                                       {"session", "s1"}});
    EXPECT_FALSE(result.is_error.value_or(false));
    EXPECT_EQ(text_of(result), row.text);
    EXPECT_EQ(structured_of(result), "none");
    EXPECT_EQ(record_of(result), row.record);
    ASSERT_TRUE(result.action_record);
    EXPECT_FALSE(core::tool::action_record_contract_violation(*result.action_record));
    EXPECT_EQ(result.action_record->transport, contract::outputs::ActionTransport::windows_post_message);
    EXPECT_EQ(result.action_record->requested_delivery, std::string(row.delivery) == "foreground"
                                                            ? contract::outputs::ActionDeliveryMode::foreground
                                                            : contract::outputs::ActionDeliveryMode::background);
    EXPECT_EQ(result.action_record->actual_delivery, contract::outputs::ActionDeliveryMode::background);
    EXPECT_EQ(steps_log_, (std::vector<std::string>{"note s1 " + std::to_string(id("dlg").value),
                                                    "move s1 110,20 framed", "act s1 110"}));
    EXPECT_FALSE(no_activate());
  }
}

TEST_F(SetValueToolTest, ADropDownListWithoutTheOptionIsRefusedWithItsOptions) {
  const struct Row {
    const char* combo;
    std::string text;
    std::string structured;
  } rows[] = {
      {"quoted",
       R"(set_value: the drop-down combo box [3] has no option 'Purple'; nothing was changed. Options: ["Say \"hi\"", "C:\\Temp", "tab\there"].)",
       R"({"code":"option_not_found","effect":"none","options":["Say \"hi\"","C:\\Temp","tab\there"]})"},
      {"empty", "set_value: the drop-down combo box [3] has no option 'Purple'; nothing was changed. Options: [].",
       R"({"code":"option_not_found","effect":"none","options":[]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.combo);
    const ToolResult result = run(Json{{"pid", 100}, {"element_token", combo_token(row.combo)}, {"value", "Purple"}});
    EXPECT_TRUE(result.is_error.value_or(false));
    EXPECT_EQ(text_of(result), row.text);
    EXPECT_EQ(structured_of(result), row.structured);
    EXPECT_FALSE(result.action_record);
    EXPECT_EQ(desktop_->combo_state(id(row.combo)).selected, -1);
  }
}

TEST_F(SetValueToolTest, AutomationWritesAnswerWithoutARecord) {
  ToolResult result = run(Json{{"pid", 100}, {"element_token", token_for(element_of("dlg", u"volume"))}, {"value", "0.5"}});
  EXPECT_EQ(text_of(result), "\u2705 Set AXValue on [3] (UIA RangeValuePattern).");
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(structured_of(result), "none");
  EXPECT_FALSE(result.action_record);

  result = run(Json{{"pid", 100}, {"element_token", token_for(element_of("dlg", u"font"))}, {"value", "Verdana"}});
  EXPECT_EQ(text_of(result),
            "Set the UIA value of combo box [3] to 'Verdana'. This combo box is not a native Win32 one, and a UIA value "
            "write may change the shown text without the app treating it as a selection. Check with get_window_state; "
            "if the app did not react, click the combo box and then the option.");
  EXPECT_EQ(structured_of(result), R"({"path":"ax","verified":false,"effect":"unverifiable"})");
  EXPECT_FALSE(result.action_record);

  result = run(Json{{"pid", 100}, {"element_token", token_for(element_of("dlg", u"volume"))}, {"value", "abc"}});
  EXPECT_TRUE(result.is_error.value_or(false));
  EXPECT_EQ(text_of(result),
            "set_value: target element exposes RangeValuePattern (Slider / ProgressBar / numeric range). `value` must "
            "be a parseable f64; got abc.");
}

// A call stopped while the cursor moves removes the style it added; the
// write never runs.
TEST_F(SetValueToolTest, ACallStoppedDuringTheCursorStepLeavesNoStyle) {
  Gate moving;
  env_.steps.animate_cursor = [&](const core::tool::CallContext& context, const std::string&, double, double,
                                  std::optional<overlay::OverlayBounds>) {
    moving.open();
    std::mutex mutex;
    std::condition_variable_any changed;
    std::unique_lock lock(mutex);
    // Ends with the stop request; the guard only keeps a broken test from
    // hanging.
    changed.wait_for(lock, context.stop, zor::testing_support::kWaitGuard, [&] { return context.stop.stop_requested(); });
  };
  bool wrote = false;
  env_.steps.write = [&](win32::ValueWriteRequest request) {
    wrote = true;
    return win32::write_value_to_element(std::move(request));
  };
  std::stop_source stop;
  context_.stop = stop.get_token();
  const std::string token = combo_token("colours");
  std::optional<ToolResult> result;
  std::thread call([&] { result = run(Json{{"pid", 100}, {"element_token", token}, {"value", "Red"}}); });
  moving.wait();
  EXPECT_TRUE(no_activate());
  stop.request_stop();
  call.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(text_of(*result), "Task error: task was cancelled");
  EXPECT_FALSE(no_activate());
  EXPECT_FALSE(wrote);
  EXPECT_EQ(desktop_->combo_state(id("colours")).selected, 2);
}

// Once the write has it, the style is the write's to clear: a stopped call
// and one that stopped waiting after 20 s both return while it runs on.
TEST_F(SetValueToolTest, AWriteStillRunningClearsTheStyleItself) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped" : "timed out");
    SetUp();
    Gate started;
    Gate release;
    Gate finished;
    env_.steps.write = [&](win32::ValueWriteRequest request) {
      started.open();
      release.wait();
      auto outcome = win32::write_value_to_element(std::move(request));
      finished.open();
      return outcome;
    };
    std::stop_source stop;
    context_.stop = stop.get_token();
    const std::string token = combo_token("colours");
    std::optional<ToolResult> result;
    std::thread call([&] { result = run(Json{{"pid", 100}, {"element_token", token}, {"value", "Red"}}); });
    started.wait();
    if (stopped) {
      stop.request_stop();
    } else {
      clock_.await_waiters(1);
      clock_.advance(kSetValueJobWait);
    }
    call.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->is_error.value_or(false));
    EXPECT_EQ(text_of(*result), stopped ? "Task error: task was cancelled" : "Task error: deadline has elapsed");
    EXPECT_TRUE(no_activate());
    release.open();
    finished.wait();
    EXPECT_FALSE(no_activate());
    EXPECT_EQ(desktop_->combo_state(id("colours")).selected, 0);
  }
}

TEST_F(SetValueToolTest, ForegroundDeliveryLeavesTheStyleAlone) {
  bool marked = true;
  env_.steps.write = [&](win32::ValueWriteRequest request) {
    marked = no_activate();
    return win32::write_value_to_element(std::move(request));
  };
  const ToolResult result =
      run(Json{{"pid", 100}, {"element_token", combo_token("colours")}, {"value", "Red"}, {"delivery_mode", "foreground"}});
  EXPECT_FALSE(result.is_error.value_or(false)) << text_of(result);
  EXPECT_FALSE(marked);
  // Background delivery marks the window for the write's length.
  (void)run(Json{{"pid", 100}, {"element_token", combo_token("colours")}, {"value", "Green"}});
  EXPECT_TRUE(marked);
  EXPECT_FALSE(no_activate());
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::set_value
