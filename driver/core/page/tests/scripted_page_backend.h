#pragma once

// A page backend for the page tool's tests: it records every call and
// answers each with what the test scripted; nothing reads a real page.

#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/core/page/backend.h"

namespace zor::driver::core::page {

class ScriptedPageBackend final : public PageBackend {
 public:
  struct Call {
    std::string operation;  // "get_text" or "query_dom"
    std::int32_t pid = 0;
    std::uint64_t window_id = 0;
    std::optional<std::string> css_selector;  // query_dom only
    std::vector<std::string> attributes;      // query_dom only

    friend bool operator==(const Call&, const Call&) = default;
  };

  // The answer of every later call (a text result by default).
  void answer(std::expected<tool::ToolResult, std::string> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::expected<tool::ToolResult, std::string> get_text(const tool::CallContext&, std::int32_t pid,
                                                        std::uint64_t window_id) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{"get_text", pid, window_id, std::nullopt, {}});
    return answer_;
  }
  std::expected<tool::ToolResult, std::string> query_dom(const tool::CallContext&, std::int32_t pid,
                                                         std::uint64_t window_id, std::string_view css_selector,
                                                         std::span<const std::string> attributes) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{"query_dom", pid, window_id, std::string(css_selector),
                          std::vector<std::string>(attributes.begin(), attributes.end())});
    return answer_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::expected<tool::ToolResult, std::string> answer_ = contract::tool_result_text("page text");
};

}  // namespace zor::driver::core::page
