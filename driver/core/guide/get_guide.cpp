#include "driver/core/guide/get_guide.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "driver/contract/reading.h"
#include "driver/core/args/members.h"

namespace zor::driver::core::guide {
namespace {

constexpr std::string_view kToolName = "get_guide";
constexpr std::string_view kPlatformName = "Windows";

using enum GuidePlatform;

constexpr std::array kOverview{GuideSection{"SKILL.md", "zor-driver", all}};
constexpr std::array kDrag{
    GuideSection{"MACOS.md", "`delivery_mode` on the pointer family (macOS)", macos},
    GuideSection{"WINDOWS.md", "How the contract is enforced per call: the `delivery_mode` field", windows},
    GuideSection{"WINDOWS.md", "Intent \u2192 tool mapping", windows},
    GuideSection{"LINUX.md", "Delivery", linux_desktop},
    GuideSection{"BROWSER.md", "Extended pointer actions", all},
};
constexpr std::array kBrowser{
    GuideSection{"BROWSER.md", "Choose the page-aware route first", all},
    GuideSection{"BROWSER.md", "4. Mutate with typed tools", all},
    GuideSection{"BROWSER.md", "Browser chrome and native fallbacks", all},
    GuideSection{"BROWSER.md", "Recovery rules", all},
};
constexpr std::array kPermissions{
    GuideSection{"MACOS.md", "Prerequisites: macOS", macos},
    GuideSection{"MACOS.md", "Install and approve permissions", macos},
    GuideSection{"WINDOWS.md", "Prerequisites: check before starting", windows},
    GuideSection{"LINUX.md", "Capture recovery", linux_desktop},
};
constexpr std::array kBatching{
    GuideSection{"WORKFLOW.md", "Batch known actions", all},
    GuideSection{"WORKFLOW.md", "Script a flow", all},
};
constexpr std::array kMenus{
    GuideSection{"MACOS.md", "Navigating native menu bars (AXMenuBar)", macos},
    GuideSection{"MACOS.md", "Menus opened in the background keep the user's keyboard", macos},
    GuideSection{"WINDOWS.md", "Snapshot-bound element mode (preferred)", windows},
    GuideSection{"LINUX.md", "Native application menus", linux_desktop},
};

constexpr std::array kTopics{
    GuideTopic{"overview", "the whole SKILL.md: loop, rules, failure map", kOverview},
    GuideTopic{"drag", "drag and drop: background limits, fallbacks, browser drags", kDrag},
    GuideTopic{"browser", "page-aware browser tools: bind, snapshot, act, recover", kBrowser},
    GuideTopic{"permissions", "OS permissions and how to get them granted", kPermissions},
    GuideTopic{"batching", "run_steps and run_script: several actions in one call", kBatching},
    GuideTopic{"menus", "native menu bars with invoke_menu", kMenus},
};

bool shown_here(GuidePlatform platform) { return platform == windows || platform == all; }

// ---- Unicode white space ----------------------------------------------------

// The code point at the start of `text` and its length in bytes; a byte
// that starts no valid sequence reads as itself (never white space).
std::pair<char32_t, std::size_t> first_code_point(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > text.size()) return {lead, 1};
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {lead, 1};
    cp = (cp << 6) | (next & 0x3F);
  }
  return {cp, length};
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    const auto [cp, length] = first_code_point(text);
    if (!is_unicode_white_space(cp)) break;
    text.remove_prefix(length);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto [cp, length] = first_code_point(text.substr(start));
    if (start + length != text.size() || !is_unicode_white_space(cp)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// ---- Results ----------------------------------------------------------------

tool::ToolResult one_text(std::string text, Json structured, bool error) {
  tool::ToolResult result;
  result.content.emplace_back(tool::TextContent{std::move(text), std::nullopt});
  result.structured_content = std::move(structured);
  if (error) result.is_error = true;
  return result;
}

std::string quoted(std::string_view text) { return compact(Json(std::string(text))); }

Json topic_names() {
  Json names = Json::array();
  for (const GuideTopic& topic : kTopics) names.push_back(std::string(topic.name));
  return names;
}

std::string joined_topic_names(std::string_view skip = {}) {
  std::string out;
  for (const GuideTopic& topic : kTopics) {
    if (topic.name == skip) continue;
    if (!out.empty()) out += ", ";
    out += topic.name;
  }
  return out;
}

tool::ToolResult invalid_arguments(const std::string& detail) {
  Json structured = Json::object();
  structured["code"] = "invalid_arguments";
  structured["tool"] = std::string(kToolName);
  structured["detail"] = detail;
  return one_text(std::string(kToolName) + ": invalid arguments: " + detail, std::move(structured), true);
}

tool::ToolResult unknown_topic(std::string_view topic) {
  Json structured = Json::object();
  structured["code"] = "unknown_guide_topic";
  structured["topic"] = std::string(topic);
  structured["topics"] = topic_names();
  return one_text("get_guide: unknown topic " + quoted(topic) + ". Topics: " + joined_topic_names() + ".",
                  std::move(structured), true);
}

tool::ToolResult missing_section(std::string_view file, std::string_view heading) {
  Json structured = Json::object();
  structured["code"] = "guide_section_missing";
  structured["file"] = std::string(file);
  structured["heading"] = std::string(heading);
  return one_text("get_guide: this build's " + std::string(file) + " has no section " + quoted(heading) +
                      ". Read skill://zor-driver/" + std::string(file) + " instead.",
                  std::move(structured), true);
}

tool::ToolResult topic_list() {
  std::string text = "Zor Driver guide topics. Call get_guide({topic}) with one:\n";
  Json topics = Json::array();
  for (const GuideTopic& topic : kTopics) {
    text += "- " + std::string(topic.name) + ": " + std::string(topic.summary) + "\n";
    Json entry = Json::object();
    entry["name"] = std::string(topic.name);
    entry["summary"] = std::string(topic.summary);
    topics.push_back(std::move(entry));
  }
  Json structured = Json::object();
  structured["topics"] = std::move(topics);
  return one_text(std::move(text), std::move(structured), false);
}

tool::ToolResult topic_text(const GuideTopic& topic, std::span<const GuideFile> files) {
  std::string text = "Zor Driver guide: " + std::string(topic.name) + " (" + std::string(kPlatformName) + ")\n";
  Json sources = Json::array();
  std::vector<std::string_view> seen;
  for (const GuideSection& section : topic.sections) {
    if (!shown_here(section.platform)) continue;
    const GuideFile* file = find_guide_file(files, section.file);
    if (file == nullptr) return missing_section(section.file, section.heading);
    const auto body = extract_guide_section(file->text, section.heading);
    if (!body) return missing_section(section.file, section.heading);
    text += "\n=== " + std::string(section.file) + " ===\n\n" + std::string(*body) + "\n";
    Json source = Json::object();
    source["file"] = std::string(section.file);
    source["heading"] = std::string(section.heading);
    sources.push_back(std::move(source));
    if (std::find(seen.begin(), seen.end(), section.file) == seen.end()) seen.push_back(section.file);
  }
  text += "\nFull files: ";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (i > 0) text += ", ";
    text += "skill://zor-driver/" + std::string(seen[i]);
  }
  text += ". Other topics: " + joined_topic_names(topic.name) + ".\n";
  Json structured = Json::object();
  structured["topic"] = std::string(topic.name);
  structured["platform"] = std::string(kPlatformName);
  structured["sources"] = std::move(sources);
  structured["topics"] = topic_names();
  return one_text(std::move(text), std::move(structured), false);
}

struct GetGuideInput {
  std::optional<std::string> topic;
};

const contract::Record<GetGuideInput>& get_guide_input() {
  static const contract::Record<GetGuideInput> record(
      "GetGuideInput", {contract::fields::optional("topic", &GetGuideInput::topic, contract::read_string)});
  return record;
}

// A heading line's level and text; none for any other line.
std::optional<std::pair<std::size_t, std::string_view>> heading_of(std::string_view line) {
  std::size_t level = 0;
  while (level < line.size() && line[level] == '#') ++level;
  if (level == 0 || level > 6 || level == line.size() || line[level] != ' ') return std::nullopt;
  return std::pair{level, trim(line.substr(level + 1))};
}

}  // namespace

std::span<const GuideTopic> guide_topics() { return kTopics; }

std::optional<std::string_view> extract_guide_section(std::string_view text, std::string_view heading) {
  char fence = 0;  // '`' or '~' while inside a fence
  std::optional<std::size_t> start;
  std::size_t level = 0;
  std::size_t end = text.size();
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t line_end = text.find('\n', offset);
    const std::size_t next = line_end == std::string_view::npos ? text.size() : line_end + 1;
    std::string_view line = text.substr(offset, next - offset);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const std::size_t line_start = offset;
    offset = next;

    const std::string_view lead = trim_start(line);
    const char mark = lead.starts_with("```") ? '`' : lead.starts_with("~~~") ? '~' : 0;
    if (mark != 0) {
      if (fence == 0) {
        fence = mark;
      } else if (fence == mark) {
        fence = 0;
      }
      continue;
    }
    if (fence != 0) continue;
    const auto found = heading_of(line);
    if (!found) continue;
    if (!start) {
      if (found->second == heading) {
        start = line_start;
        level = found->first;
      }
    } else if (found->first <= level) {
      end = line_start;
      break;
    }
  }
  if (!start) return std::nullopt;
  return trim_end(text.substr(*start, end - *start));
}

const tool::ToolDefinition& get_guide_definition() {
  static const tool::ToolDefinition* definition = [] {
    const std::string names = joined_topic_names();
    auto* built = new tool::ToolDefinition;
    built->name = std::string(kToolName);
    built->description =
        "Read Zor Driver guidance on demand, taken from the guide bundled with this driver (no skill install "
        "needed). Topics: " +
        names + ". Call with no topic to list them. Read-only.";
    Json topic = Json::object();
    topic["type"] = "string";
    topic["description"] = "One of: " + names + ". Omit to list the topics.";
    Json properties = Json::object();
    properties["topic"] = std::move(topic);
    built->input_schema = Json::object();
    built->input_schema["type"] = "object";
    built->input_schema["properties"] = std::move(properties);
    built->input_schema["additionalProperties"] = false;
    built->annotations = tool::ToolAnnotations{true, false, true, false};
    return built;
  }();
  return *definition;
}

tool::ToolResult run_get_guide(Json arguments, std::span<const GuideFile> files) {
  args::drop_private_arguments(arguments);
  auto input = get_guide_input().read(arguments);
  if (!input) return invalid_arguments(input.error());
  const std::string_view written = input->topic ? trim(*input->topic) : std::string_view();
  if (written.empty()) return topic_list();
  std::string folded(written);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const GuideTopic& topic : kTopics) {
    if (topic.name == folded) return topic_text(topic, files);
  }
  return unknown_topic(written);
}

tool::ToolResult run_get_guide(Json arguments) { return run_get_guide(std::move(arguments), guide_files()); }

tool::ToolResult GetGuideTool::call(const tool::CallContext&, Json arguments) const {
  return run_get_guide(std::move(arguments));
}

}  // namespace zor::driver::core::guide
