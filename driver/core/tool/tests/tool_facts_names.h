#pragma once

// The names the tool-facts tests ask about.

#include <array>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/json.h"
#include "driver/contract/facts/tool_facts.h"

namespace zor::driver::core::test {

// Names no driver tool has, asked so that a lookup's answer for a stranger
// (another embedder's tool, a near miss, a prefix rule) stays as it was.
inline constexpr std::array<std::string_view, 8> kToolFactsProbeNames{
    "", "Zoom", "zoom ", "get_app_state", "browser_unknown", "browser_", "unknown_tool", "page[action=get_text]"};

// The driver's tool names: those of the tool records.
inline std::vector<std::string> tool_facts_tool_names() {
  std::vector<std::string> names;
  for (const contract::ToolFacts& facts : contract::all_tool_facts()) names.emplace_back(facts.name);
  return names;
}

// The reviewed copy of a snapshot (a JSON object), or why there is none.
inline std::expected<Json, std::string> read_reviewed_snapshot(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("missing " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  Json recorded = Json::parse(text.str());
  if (!recorded.is_object()) return std::unexpected(path.string() + " holds no object");
  return recorded;
}

// With ZOR_WRITE_TOOL_FACTS_SNAPSHOT=1 the reviewed copy is written anew
// from `current` (true: the test then skips, and the diff is reviewed).
inline std::expected<bool, std::string> rewrite_snapshot_if_asked(const std::filesystem::path& path,
                                                                  const Json& current) {
  const char* write = std::getenv("ZOR_WRITE_TOOL_FACTS_SNAPSHOT");
  if (write == nullptr || std::string_view(write) != "1") return false;
  if (auto written = write_file_atomically(path, current.dump(1, ' ') + "\n"); !written) {
    return std::unexpected(written.error());
  }
  return true;
}

}  // namespace zor::driver::core::test
