#pragma once

// get_guide: the driver's usage guide on demand. Without a topic it lists
// six topics; with one it joins the sections of the embedded guide files
// that belong to the topic on this (Windows) build. Read-only, stateless,
// touches nothing outside the process.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/json.h"
#include "driver/core/guide/guide_files.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::guide {

enum class GuidePlatform : std::uint8_t { macos, windows, linux_desktop, all };

struct GuideSection {
  std::string_view file;
  std::string_view heading;  // a heading's text in `file`, byte for byte
  GuidePlatform platform;
};

struct GuideTopic {
  std::string_view name;
  std::string_view summary;
  std::span<const GuideSection> sections;
};

// The six topics in their fixed order: overview, drag, browser,
// permissions, batching, menus.
std::span<const GuideTopic> guide_topics();

// The section of `text` that starts at the heading whose text is `heading`:
// from that heading line to the next heading of the same or a higher level
// (or the end), trailing white space trimmed. Headings are "#" to "######"
// and a space at a line's first byte, outside ``` and ~~~ fences.
std::optional<std::string_view> extract_guide_section(std::string_view text, std::string_view heading);

const tool::ToolDefinition& get_guide_definition();

// The call over `files` (the embedded ones by default): exactly one text
// item and one structured object; the error flag set for invalid arguments,
// an unknown topic and a missing section.
tool::ToolResult run_get_guide(Json arguments, std::span<const GuideFile> files);
tool::ToolResult run_get_guide(Json arguments);

class GetGuideTool final : public tool::Tool {
 public:
  const tool::ToolDefinition& definition() const override { return get_guide_definition(); }
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;
};

}  // namespace zor::driver::core::guide
