#pragma once

// The Windows page backend: the `page` tool's reads of a browser window
// through UI Automation. It reads only what the browser exposes to
// accessibility clients (control types, names, AutomationIds, values and the
// document's text pattern), so CSS-like selectors are mapped onto control
// types and AutomationIds, and selectors that need the DOM are refused with
// texts that send the agent to the browser tools.
//
// The backend keeps nothing between calls: every call creates its own
// automation object, conditions and elements and releases them before it
// answers. The work of a call runs as one blocking step on a thread of its
// own (COM joined to the multithreaded apartment there and left so); the
// call waits for it until its stop token fires, its deadline passes or 30 s
// go by, and a step that is given up on runs on with its answer dropped.

#include <memory>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/tool/tool.h"
#include "driver/core/page/backend.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::page {

// How long a call waits for the browser's accessibility provider.
inline constexpr std::chrono::seconds kPageStepWait{30};
inline constexpr std::string_view kPageStepTimeoutText = "the browser did not answer within 30 s";

// What a selector asks for: a control type every listed element has, and an
// AutomationId it must equal byte for byte (none or empty: no test).
struct ParsedSelector {
  std::optional<std::int32_t> control_type;
  std::optional<std::string> automation_id;

  friend bool operator==(const ParsedSelector&, const ParsedSelector&) = default;
};

// The selector's parse, or the refusal text. Tags, #ids and [role=...] parts
// are understood; .class and [data-*] selectors and anything else that needs
// the DOM are refused.
std::expected<ParsedSelector, std::string> parse_selector(std::string_view selector);

// The label a listed element's control type gets ("Button", "Hyperlink",
// "ControlType(50003)"; "Unknown" when it could not be read).
std::string control_type_label(std::optional<std::int32_t> control_type);

// A name or value as an answer line writes it: a backslash before every
// double quote, a line feed as \n and a carriage return as \r, so that no
// text of the page can forge a line of the answer.
std::string escape_line_text(std::string_view text);

// The work of the two operations, run on the calling thread (blocking).
std::expected<std::string, std::string> extract_page_text(platform::Platform& platform, std::uint64_t window_id);
std::expected<std::string, std::string> run_element_query(platform::Platform& platform, std::uint64_t window_id,
                                                          std::string_view css_selector,
                                                          std::span<const std::string> attributes);

class WindowsPageBackend final : public core::page::PageBackend {
 public:
  // `platform` outlives the backend and every step it started.
  explicit WindowsPageBackend(platform::Platform& platform) : platform_(&platform) {}

  // `pid` is accepted and not used: the window handle names the window.
  std::expected<core::tool::ToolResult, std::string> get_text(const core::tool::CallContext& context, std::int32_t pid,
                                                              std::uint64_t window_id) override;
  std::expected<core::tool::ToolResult, std::string> query_dom(const core::tool::CallContext& context,
                                                               std::int32_t pid, std::uint64_t window_id,
                                                               std::string_view css_selector,
                                                               std::span<const std::string> attributes) override;

 private:
  platform::Platform* platform_;
};

// The build's factory of the `page` tool (it needs the desktop): the page tool
// over the build's one Windows page backend.
std::unique_ptr<core::tool::Tool> make_page_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::page
