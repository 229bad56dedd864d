#pragma once

// STAND-IN: a page backend for tests, until the platform's own page backend
// exists. It records every call and answers from what the test scripted;
// nothing reads a real page.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/page/backend.h"

namespace zor::driver::core::page {

class PageBackendStandIn final : public PageBackend {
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
  void answer(std::expected<tool::ToolResult, std::string> answer);
  std::vector<Call> calls() const;

  std::expected<tool::ToolResult, std::string> get_text(const tool::CallContext& context, std::int32_t pid,
                                                        std::uint64_t window_id) override;
  std::expected<tool::ToolResult, std::string> query_dom(const tool::CallContext& context, std::int32_t pid,
                                                         std::uint64_t window_id, std::string_view css_selector,
                                                         std::span<const std::string> attributes) override;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::expected<tool::ToolResult, std::string> answer_ = contract::tool_result_text("page text");
};

}  // namespace zor::driver::core::page
