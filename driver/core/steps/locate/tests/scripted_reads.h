#pragma once

// A driver whose `list_windows` and `get_window_state` answer from a table:
// the listed windows, and per window a sequence of reads (element rows and
// tree text) of which the n-th full read gets the n-th (the last repeats).
// Each read takes `read_time` of the fixture's clock. Waits run on a clock
// that moves by itself to the instant waited for, so a test that retries
// to a deadline runs without threads and every wait is recorded.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "driver/core/pipeline/tests/entry_fixture.h"
#include "driver/core/steps/locate/locate.h"

namespace zor::driver::core::steps::locate::testing {

// The fixture's manual clock, moved to the end of every wait at once.
class MovingClock final : public Clock {
 public:
  explicit MovingClock(ManualClock& manual) : manual_(manual) {}
  Steady now() const override { return manual_.now(); }
  System wall_now() const override { return manual_.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable_any&, Steady until, std::stop_token stop,
                  const std::function<bool()>& ready) const override {
    waits.push_back(until);
    if (!stop.stop_requested() && until > manual_.now()) manual_.advance(until - manual_.now());
    return ready();
  }
  mutable std::vector<Steady> waits;

 private:
  ManualClock& manual_;
};

// One read of a window as the table gives it.
struct ScriptedRead {
  Json elements = Json::array();
  std::string markdown;
  bool refused = false;
};

// A listed window of the published shape.
inline Json listed_window(std::int64_t pid, std::uint64_t id, const char* app, const char* title, bool on_screen) {
  return Json{{"window_id", id},   {"pid", pid},       {"app_name", app},
              {"title", title},    {"bounds", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}}},
              {"layer", 0},        {"z_index", 0},     {"is_on_screen", on_screen},
              {"minimized", false}};
}

// Rows given short: each gets an "element_index" (its position) and a
// "depth" 0 unless it has them, as the published rows do.
inline Json published_rows(Json rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].contains("element_index")) rows[i]["element_index"] = i;
    if (!rows[i].contains("depth")) rows[i]["depth"] = 0;
  }
  return rows;
}

// `count` buttons "Item 0"… without a match for most locators.
inline Json numbered_rows(std::size_t count) {
  Json rows = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back(Json{{"role", "button"}, {"label", "Item " + std::to_string(i)}, {"element_token", "t" + std::to_string(i)}});
  }
  return published_rows(std::move(rows));
}

class ScriptedDesktop : public ::testing::Test, public pipeline::entry_testing::EntryFixture {
 protected:
  ScriptedDesktop() {
    driver.clock = &moving;
    add_tool("list_windows", [this](const tool::CallContext&, const Json&) {
      auto result = contract::tool_result_text("listed");
      std::lock_guard lock(mutex);
      result.structured_content = Json{{"windows", windows}, {"count", windows.size()}};
      return result;
    });
    reads_tool = add_tool("get_window_state", [this](const tool::CallContext&, const Json& arguments) {
      clock.advance(read_time);
      std::lock_guard lock(mutex);
      const std::uint64_t id = arguments.value("window_id", std::uint64_t{0});
      read_log.push_back(std::to_string(id) + (arguments.contains("max_elements") ? " baseline" : " full"));
      if (arguments.contains("max_elements")) return contract::tool_result_text("baseline");
      read_times.push_back(clock.now());
      const auto found = table.find(id);
      if (found == table.end() || found->second.empty()) {
        return contract::tool_error_result_from_string("no window " + std::to_string(id));
      }
      std::size_t& at = served[id];
      const ScriptedRead& read = found->second[std::min(at, found->second.size() - 1)];
      ++at;
      if (read.refused) return contract::tool_error_result_from_string("Access is denied.\nsecond line");
      auto result = contract::tool_result_text("window tree");
      result.structured_content = Json{{"pid", arguments.value("pid", 0)}, {"window_id", id},
                                       {"elements", read.elements}, {"tree_markdown", read.markdown}};
      return result;
    });
    calling.authority = make_authority("steps");
    calling.authority_bound = true;
    calling.runtime_namespace = authz::runtime_id_hex(*calling.authority);
    calling.stop = stop_source.get_token();
    batch.deadline = clock.now() + std::chrono::seconds(60);
  }

  std::size_t list_calls() const { return tool("list_windows")->calls().size(); }

  MovingClock moving{clock};
  std::mutex mutex;
  Json windows = Json::array();
  std::map<std::uint64_t, std::vector<ScriptedRead>> table;
  std::map<std::uint64_t, std::size_t> served;
  std::vector<std::string> read_log;
  std::vector<Clock::Steady> read_times;
  std::chrono::milliseconds read_time{0};
  std::shared_ptr<pipeline::entry_testing::RecordingStubTool> reads_tool;
  std::stop_source stop_source;
  tool::CallContext calling;
  LocateCallContext context{&driver, &calling, "steps"};
  BatchContext batch;
};

}  // namespace zor::driver::core::steps::locate::testing
