#include "driver/core/guide/protocol_surface_stand_in.h"

#include <cstdio>
#include <cstdlib>

#include "common/sha256.h"

namespace zor::driver::core::guide {
namespace {

constexpr std::string_view kGuideSkillText =
    "---\n"
    "name: zor-driver\n"
    "description: Drive the desktop of this computer through the zor-driver tools: read windows, act on their "
    "elements, type and check what changed.\n"
    "---\n"
    "# zor-driver\n"
    "\n"
    "Placeholder guide: the full skill text comes with the guide's own module.\n";

std::string guide_placeholder_text(std::string_view name) {
  return "# " + std::string(name.substr(0, name.size() - 3)) + "\n\nPlaceholder document of the zor-driver skill.\n";
}

// The front matter's "key: value" lines as a JSON object (plain scalars
// only, which is all the embedded document holds).
Json guide_front_matter(std::string_view text) {
  if (!text.starts_with("---\n")) {
    return nullptr;
  }
  const std::size_t end = text.find("\n---\n", 3);
  if (end == std::string_view::npos) {
    return nullptr;
  }
  Json matter = Json::object();
  std::string_view body = text.substr(4, end - 3);
  while (!body.empty()) {
    const std::size_t line_end = body.find('\n');
    const std::string_view line = body.substr(0, line_end);
    body = line_end == std::string_view::npos ? std::string_view() : body.substr(line_end + 1);
    const std::size_t colon = line.find(": ");
    if (colon != std::string_view::npos) {
      matter[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 2));
    }
  }
  return matter;
}

SkillCatalog guide_build_catalog() {
  SkillCatalog catalog;
  for (const std::string_view name : {"BROWSER.md", "EMBEDDING.md", "LINUX.md", "MACOS.md", "README.md",
                                      "RECORDING.md", "RUNTIME.md", "SKILL.md", "VISUAL.md", "WORKFLOW.md",
                                      "WINDOWS.md"}) {
    catalog.documents.emplace_back(std::string(name),
                                   name == "SKILL.md" ? std::string(kGuideSkillText) : guide_placeholder_text(name));
  }
  const Json matter = guide_front_matter(kGuideSkillText);
  const Json* name = find_member(matter, "name");
  if (name == nullptr || *name != "zor-driver") {
    std::fputs("the embedded SKILL.md does not describe zor-driver in terminated front matter\n", stderr);
    std::abort();
  }
  catalog.resources = Json::array();
  Json digests = Json::array();
  for (const auto& [file, text] : catalog.documents) {
    const std::string uri = std::string(kSkillUriPrefix) + file;
    Json entry = Json::object();
    entry["uri"] = uri;
    if (file == "SKILL.md") {
      entry["name"] = matter["name"];
      entry["description"] = matter["description"];
    } else {
      entry["name"] = file;
    }
    entry["mimeType"] = "text/markdown";
    entry["size"] = text.size();
    catalog.resources.push_back(std::move(entry));
    digests.push_back(Json{{"uri", uri}, {"digest", "sha256:" + sha256_hex(std::string_view(text))}, {"size", text.size()}});
  }
  catalog.skill = Json::object();
  catalog.skill["uri"] = kSkillUri;
  catalog.skill["frontmatter"] = matter;
  catalog.skill["resources"] = std::move(digests);
  return catalog;
}

}  // namespace

const std::string* SkillCatalog::document(std::string_view name) const {
  for (const auto& [file, text] : documents) {
    if (file == name) {
      return &text;
    }
  }
  return nullptr;
}

const SkillCatalog& mcp_skill_catalog() {
  static const SkillCatalog catalog = guide_build_catalog();
  return catalog;
}

}  // namespace zor::driver::core::guide
