#include "driver/core/guide/skill.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "common/sha256.h"
#include "lib/yaml/document.h"
#include "lib/yaml/reader.h"

namespace zor::driver::core::guide {
namespace {

// SKILL.md's front matter as YAML text: the lines between a first line
// "---" and the next line "---", each followed by "\n" (one trailing "\r"
// of every line dropped).
std::expected<std::string, std::string> front_matter_text(std::string_view text) {
  const auto next_line = [&text]() -> std::optional<std::string_view> {
    if (text.empty()) return std::nullopt;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  const auto first = next_line();
  if (!first || *first != "---") {
    return std::unexpected(std::string(kSkillNoFrontMatter));
  }
  std::string yaml;
  while (const auto line = next_line()) {
    if (*line == "---") {
      return yaml;
    }
    yaml.append(*line);
    yaml.push_back('\n');
  }
  return std::unexpected(std::string(kSkillFrontMatterOpen));
}

std::expected<Json, std::string> front_matter_json(const std::string& yaml_text) {
  auto stream = yaml::parse_stream(yaml_text);
  if (!stream) {
    return std::unexpected(stream.error().describe());
  }
  if (stream->documents.empty()) {
    return Json(nullptr);
  }
  if (stream->documents.size() > 1) {
    return std::unexpected(std::string(yaml::kMoreThanOneDocument));
  }
  const yaml::Cursor root(stream->documents.front(), yaml::Form::neutral);
  auto value = yaml::read_json(root);
  if (!value) {
    return std::unexpected(value.error().describe());
  }
  return std::move(*value);
}

}  // namespace

const GuideFile* find_guide_file(std::span<const GuideFile> files, std::string_view name) {
  for (const GuideFile& file : files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

std::expected<CanonicalSkill, std::string> build_canonical_skill(std::span<const GuideFile> files) {
  const GuideFile* skill_file = find_guide_file(files, kSkillFileName);
  auto yaml_text = front_matter_text(skill_file != nullptr ? skill_file->text : std::string_view());
  if (!yaml_text) {
    return std::unexpected(std::move(yaml_text.error()));
  }
  auto matter = front_matter_json(*yaml_text);
  if (!matter) {
    return std::unexpected(std::move(matter.error()));
  }
  const Json* name = find_member(*matter, "name");
  const Json* description = find_member(*matter, "description");
  if (name == nullptr || !name->is_string() || *name != "zor-driver" || description == nullptr ||
      !description->is_string()) {
    return std::unexpected(std::string(kSkillNotZorDriver));
  }

  CanonicalSkill skill;
  Json digests = Json::array();
  skill.resources = Json::array();
  for (const GuideFile& file : files) {
    const std::string uri = std::string(kSkillUriPrefix) + std::string(file.name);
    Json digest = Json::object();
    digest["uri"] = uri;
    digest["digest"] = "sha256:" + sha256_hex(file.text);
    digest["size"] = file.text.size();
    digests.push_back(std::move(digest));

    Json entry = Json::object();
    entry["uri"] = uri;
    entry["name"] = std::string(file.name);
    entry["mimeType"] = "text/markdown";
    entry["size"] = file.text.size();
    if (file.name == kSkillFileName) {
      entry["name"] = *name;  // in place
      entry["description"] = *description;
    }
    skill.resources.push_back(std::move(entry));
  }
  skill.skill = Json::object();
  skill.skill["uri"] = kSkillUri;
  skill.skill["frontmatter"] = std::move(*matter);
  skill.skill["resources"] = std::move(digests);
  return skill;
}

const CanonicalSkill& canonical_skill() {
  static const CanonicalSkill* built = [] {
    auto skill = build_canonical_skill(guide_files());
    if (!skill) {
      std::fprintf(stderr, "the embedded SKILL.md is refused: %s\n", skill.error().c_str());
      std::abort();
    }
    return new CanonicalSkill(std::move(*skill));
  }();
  return *built;
}

const GuideFile* resolve_skill_resource(std::string_view uri) {
  if (!uri.starts_with(kSkillUriPrefix)) {
    return nullptr;
  }
  return find_guide_file(guide_files(), uri.substr(kSkillUriPrefix.size()));
}

}  // namespace zor::driver::core::guide
