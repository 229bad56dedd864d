#pragma once

// STAND-IN for the driver's guide surface, which the embedded skill's own
// module replaces: the skill catalog of the driver's eleven embedded
// documents (placeholder texts so far). The catalog is
// built once, on first use, and read-only afterwards; callers copy what
// they hand out.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace zor::driver::core::guide {

inline constexpr std::string_view kSkillUriPrefix = "skill://zor-driver/";
inline constexpr std::string_view kSkillUri = "skill://zor-driver/SKILL.md";

struct SkillCatalog {
  // The documents in catalog order: file name and text.
  std::vector<std::pair<std::string, std::string>> documents;
  // One entry per document: {"uri", "name", "mimeType": "text/markdown",
  // "size"}; SKILL.md's takes "name" and "description" from its front
  // matter.
  Json resources;
  // {"uri": kSkillUri, "frontmatter", "resources": [{"uri", "digest":
  // "sha256:<hex>", "size"}]}.
  Json skill;

  // The text of a document by its file name (byte for byte); null if none.
  const std::string* document(std::string_view name) const;
};

const SkillCatalog& mcp_skill_catalog();

}  // namespace zor::driver::core::guide
