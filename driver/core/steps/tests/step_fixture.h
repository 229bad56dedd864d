#pragma once

// A batch step's world: the scripted desktop's `list_windows` and
// `get_window_state` (window 42 "Book1" of Sheet.exe, pid 7, with the
// buttons "Save" and "Save as"; window 43 holds a "Close" button once it is
// listed), action tools with real input schemas that answer from a queue and
// record what they were sent, and a batch context over all of it.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/contract/outputs/action_record.h"
#include "driver/core/steps/locate/tests/scripted_reads.h"
#include "driver/core/steps/step_parse.h"
#include "driver/core/steps/step_runner.h"

namespace zor::driver::core::steps::testing {

// A confirmed click whose text, when given, is its one text item.
inline contract::ToolResult confirmed_click(std::optional<std::string> text) {
  using namespace contract::outputs;
  contract::ToolResult result;
  if (text) result.content.push_back(contract::TextContent{*text, std::nullopt});
  ActionRecord record;
  record.effect = ActionEffect::confirmed;
  record.transport = ActionTransport::windows_uia_invoke;
  record.actual_delivery = ActionDeliveryMode::background;
  record.evidence = {{ActionRecordEvidenceKind::accessibility_readback, "invoked"}};
  result.action_record = std::move(record);
  return result;
}

// A refused action: one text item, the error flag, and the structured
// content when given.
inline contract::ToolResult refused_click(std::string text, std::optional<Json> structured = std::nullopt) {
  auto result = contract::tool_error_result_from_string(std::move(text));
  if (structured) result.structured_content = std::move(*structured);
  return result;
}

// An action tool with the given top-level properties, answering from the
// fixture's queue.
class ActionStub final : public tool::Tool {
 public:
  using Answer = std::function<contract::ToolResult(const Json& arguments)>;

  ActionStub(std::string name, std::vector<std::string> properties, Answer answer) : answer_(std::move(answer)) {
    definition_.name = std::move(name);
    Json listed = Json::object();
    for (const std::string& property : properties) listed[property] = Json::object();
    definition_.input_schema = Json{{"type", "object"}, {"properties", std::move(listed)}};
  }
  const tool::ToolDefinition& definition() const override { return definition_; }
  bool holds_standing_grant(const tool::CallContext&, std::string_view, const Json&) const override { return true; }
  contract::ToolResult call(const tool::CallContext& context, Json arguments) const override {
    Json seen = pipeline::entry_testing::without_internal_members(arguments);
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(seen);
      batch_steps_.push_back(context.batch_step);
    }
    return answer_(seen);
  }
  std::vector<Json> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<bool> batch_steps() const {
    std::lock_guard lock(mutex_);
    return batch_steps_;
  }

 private:
  tool::ToolDefinition definition_;
  Answer answer_;
  mutable std::mutex mutex_;
  mutable std::vector<Json> calls_;
  mutable std::vector<bool> batch_steps_;
};

class StepRunnerFixture : public locate::testing::ScriptedDesktop {
 protected:
  StepRunnerFixture() {
    using locate::testing::listed_window;
    using locate::testing::published_rows;
    const auto answer = [this](const Json& arguments) {
      std::function<contract::ToolResult()> next;
      {
        std::lock_guard lock(answers_mutex);
        sent_log.push_back(arguments);
        if (!click_answers.empty()) {
          next = std::move(click_answers.front());
          click_answers.pop_front();
        }
      }
      return next ? next() : confirmed_click("ok");
    };
    click_tool = add_action("click", {"pid", "window_id", "element_token", "element_index", "x", "y", "delivery_mode"},
                            answer);
    press_key_tool = add_action("press_key", {"pid", "key", "delivery_mode"}, answer);
    windows = Json::array({listed_window(7, 42, "Sheet.exe", "Book1", true)});
    table[42] = {locate::testing::ScriptedRead{published_rows(Json::parse(
                                  R"([{"role":"button","label":"Save","element_token":"s1:0"},
                                      {"role":"button","label":"Save as","element_token":"s1:1"}])")),
                              "- [0] button \"Save\"\n- [1] button \"Save as\"\n"}};
    table[43] = {locate::testing::ScriptedRead{published_rows(Json::parse(R"([{"role":"button","label":"Close","element_token":"d1:0"}])")),
                              "- [0] button \"Close\"\n"}};
    batch.session = "steps";
    batch.registry = registry;
    batch.driver = &driver;
    batch.calling = &calling;
  }

  std::shared_ptr<ActionStub> add_action(std::string name, std::vector<std::string> properties,
                                         ActionStub::Answer answer) {
    auto made = std::make_shared<ActionStub>(std::move(name), std::move(properties), std::move(answer));
    registry->register_shared(made);
    return made;
  }

  // Parses `step` as the batch would (session "steps", a window known) and
  // runs it at `index`.
  std::expected<StepOutcome, pipeline::Cancelled> run(const char* step, std::size_t index = 0) {
    auto parsed = parse_step(*registry, index, Json::parse(step), std::string("steps"), true);
    if (!parsed) {
      ADD_FAILURE() << step << ": " << parsed.error().message;
      return StepOutcome{};
    }
    batch.step_index = index;
    return run_step(*parsed, batch);
  }

  // What the click was sent, and every action's arguments, in order.
  std::vector<Json> clicks() const { return click_tool->calls(); }
  std::vector<Json> sent() const {
    std::lock_guard lock(answers_mutex);
    return sent_log;
  }
  std::vector<bool> seen_batch_steps() const { return click_tool->batch_steps(); }

  mutable std::mutex answers_mutex;
  std::deque<std::function<contract::ToolResult()>> click_answers;
  std::vector<Json> sent_log;
  std::shared_ptr<ActionStub> click_tool;
  std::shared_ptr<ActionStub> press_key_tool;
};

}  // namespace zor::driver::core::steps::testing
