#pragma once

// The driver's one agent skill: SKILL.md's front matter, the addresses and
// digests of the eleven guide files and the resource catalog the device
// agent's skills/resources methods serve. Built once per process from the
// embedded files and read-only afterwards (callers copy what they hand out).

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/guide/guide_files.h"

namespace zor::driver::core::guide {

inline constexpr std::string_view kSkillUriPrefix = "skill://zor-driver/";
inline constexpr std::string_view kSkillUri = "skill://zor-driver/SKILL.md";
inline constexpr std::string_view kSkillFileName = "SKILL.md";

// Refusals of `build_canonical_skill` (a YAML error keeps the reader's text).
inline constexpr std::string_view kSkillNoFrontMatter = "skill must start with YAML frontmatter";
inline constexpr std::string_view kSkillFrontMatterOpen = "skill frontmatter is not terminated";
inline constexpr std::string_view kSkillNotZorDriver = "skill frontmatter must describe zor-driver";

struct CanonicalSkill {
  // {"uri": kSkillUri, "frontmatter": {...}, "resources": [{"uri",
  // "digest": "sha256:<hex>", "size"}]}.
  Json skill;
  // [{"uri", "name", "mimeType": "text/markdown", "size"}], SKILL.md's entry
  // named by its front matter's "name" and ending with its "description".
  Json resources;
};

// Builds the skill from `files` (SKILL.md among them). Checked in this
// order: front matter opened by a "---" line, closed by another, readable
// as YAML, naming zor-driver and carrying a description.
std::expected<CanonicalSkill, std::string> build_canonical_skill(std::span<const GuideFile> files);

// The skill of the embedded files, built on first use; the process ends if
// the embedded SKILL.md is refused (a build fault the guide tests catch).
const CanonicalSkill& canonical_skill();

// The embedded file a resource address names: the address is the prefix
// followed by a file name, matched exactly. Null for any other address.
const GuideFile* resolve_skill_resource(std::string_view uri);

}  // namespace zor::driver::core::guide
