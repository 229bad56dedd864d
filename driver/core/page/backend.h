#pragma once

// The page backend: how the `page` tool reads a browser page through the
// platform. The platform's implementation reads the browser window it is
// given; the tool hands its answers on unchanged. Both operations block until
// they have an answer and may be called from several threads at once.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "driver/core/tool/tool.h"

namespace zor::driver::core::page {

class PageBackend {
 public:
  virtual ~PageBackend() = default;

  // The visible text of the page shown in `window_id` of process `pid`, as
  // the tool's result, or a failure text.
  virtual std::expected<tool::ToolResult, std::string> get_text(const tool::CallContext& context, std::int32_t pid,
                                                                std::uint64_t window_id) = 0;
  // The elements matching `css_selector`, each with the named attributes, as
  // the tool's result, or a failure text.
  virtual std::expected<tool::ToolResult, std::string> query_dom(const tool::CallContext& context, std::int32_t pid,
                                                                 std::uint64_t window_id, std::string_view css_selector,
                                                                 std::span<const std::string> attributes) = 0;
};

}  // namespace zor::driver::core::page
