#include "driver/core/hints/batching_hint.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "driver/core/args/readers.h"

namespace zor::driver::core::hints {
namespace {

enum class ToolClass { ignored, counted, run_ends };

ToolClass classify(std::string_view tool) {
  static constexpr std::array<std::string_view, 9> kCounted{"click",  "double_click", "right_click",
                                                            "drag",   "hotkey",       "scroll",
                                                            "type_text", "press_key", "set_value"};
  if (std::ranges::find(kCounted, tool) != kCounted.end()) {
    return ToolClass::counted;
  }
  if (tool == "run_steps" || tool == "run_script") {
    return ToolClass::run_ends;
  }
  return ToolClass::ignored;
}

std::optional<std::uint64_t> non_negative_integer(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  const auto found = object.find(key);
  if (found == object.end()) {
    return std::nullopt;
  }
  if (found->is_number_unsigned()) {
    return found->get<std::uint64_t>();
  }
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

void attach_advice(contract::ToolResult& result, const Json& target) {
  if (!result.structured_content || !result.structured_content->is_object() ||
      !result.structured_content->contains("effect")) {
    return;
  }
  Json& structured = *result.structured_content;
  const auto found = structured.find("hint");
  if (found != structured.end() && !found->is_string()) {
    return;
  }
  const auto pid = args::tool_arg_i64(target, "pid");
  const auto window_id = non_negative_integer(target, "window_id");
  std::string advice = pid && window_id ? batching_advice_for_window(*pid, *window_id) : std::string(kBatchingAdvice);
  if (found == structured.end()) {
    structured["hint"] = std::move(advice);
  } else {
    found->get_ref<std::string&>() += " " + advice;
  }
}

}  // namespace

std::string batching_advice_for_window(std::int64_t pid, std::uint64_t window_id) {
  return std::string(kBatchingAdvice) + " Ready: run_steps({pid:" + std::to_string(pid) +
         ",window_id:" + std::to_string(window_id) +
         ",steps:[{click:{role,name}},{type_text:{text}}],observe:{}})";
}

bool ConsecutiveActionCounts::count_action(std::string_view label, Clock::Steady now) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(label);
  if (found != entries_.end()) {
    Entry& entry = found->second;
    const auto elapsed = std::max(now - entry.last, Clock::Steady::duration::zero());
    const bool continues = elapsed <= kRunGap;
    const std::uint32_t count =
        !continues ? 1u : entry.count == std::numeric_limits<std::uint32_t>::max() ? entry.count : entry.count + 1u;
    entry = Entry{now, count};
    return count % 2 == 0;
  }
  if (entries_.size() >= kCapacity) {
    const auto oldest = std::ranges::min_element(
        entries_, [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    entries_.erase(oldest);
  }
  entries_.emplace(std::string(label), Entry{now, 1});
  return false;
}

void ConsecutiveActionCounts::attach_batching_hint(std::string_view tool, std::optional<std::string_view> session,
                                                   bool in_batch, const Json& target, contract::ToolResult& result) {
  if (in_batch || result.is_error.value_or(false)) {
    return;
  }
  const std::string_view label = session.value_or(std::string_view());
  switch (classify(tool)) {
    case ToolClass::ignored:
      return;
    case ToolClass::run_ends: {
      std::lock_guard lock(mutex_);
      if (auto found = entries_.find(label); found != entries_.end()) {
        entries_.erase(found);
      }
      return;
    }
    case ToolClass::counted:
      break;
  }
  // The time is taken before the lock, so the clock's own lock is never
  // held inside the table's.
  const Clock::Steady now = clock_.now();
  if (count_action(label, now)) {
    attach_advice(result, target);
  }
}

std::optional<std::uint32_t> ConsecutiveActionCounts::count(std::string_view session) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(session);
  return found == entries_.end() ? std::nullopt : std::optional<std::uint32_t>(found->second.count);
}

std::size_t ConsecutiveActionCounts::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ConsecutiveActionCounts& consecutive_action_counts() {
  static ConsecutiveActionCounts counts(system_clock());
  return counts;
}

void attach_batching_hint(std::string_view tool, std::optional<std::string_view> session, bool in_batch,
                          const Json& target, contract::ToolResult& result) {
  consecutive_action_counts().attach_batching_hint(tool, session, in_batch, target, result);
}

}  // namespace zor::driver::core::hints
