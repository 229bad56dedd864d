#include "driver/core/page/page_backend_stand_in.h"

#include <utility>

namespace zor::driver::core::page {

void PageBackendStandIn::answer(std::expected<tool::ToolResult, std::string> answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<PageBackendStandIn::Call> PageBackendStandIn::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::expected<tool::ToolResult, std::string> PageBackendStandIn::get_text(const tool::CallContext&, std::int32_t pid,
                                                                          std::uint64_t window_id) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{"get_text", pid, window_id, std::nullopt, {}});
  return answer_;
}

std::expected<tool::ToolResult, std::string> PageBackendStandIn::query_dom(const tool::CallContext&, std::int32_t pid,
                                                                           std::uint64_t window_id,
                                                                           std::string_view css_selector,
                                                                           std::span<const std::string> attributes) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{"query_dom", pid, window_id, std::string(css_selector),
                        std::vector<std::string>(attributes.begin(), attributes.end())});
  return answer_;
}

}  // namespace zor::driver::core::page
