#include "driver/core/guide/skill.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sha256.h"

namespace zor::driver::core::guide {
namespace {

const std::string kDescription =
    "Drive a native GUI app (macOS, Windows, Linux) via the zor-driver CLI (default) or MCP server; snapshot its "
    "accessibility tree, act through snapshot-bound element tokens, native menu paths, exact window geometry, or "
    "pixel coordinates, and verify from fresh state. Use when the user asks you to operate, drive, automate, or "
    "perform a GUI task in a real application on the host.";

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(CanonicalSkill, TheEmbeddedSkill) {
  const CanonicalSkill& skill = canonical_skill();
  EXPECT_EQ(&skill, &canonical_skill());
  const auto files = guide_files();
  EXPECT_EQ(keys_of(skill.skill), (std::vector<std::string>{"uri", "frontmatter", "resources"}));
  EXPECT_EQ(skill.skill["uri"], "skill://zor-driver/SKILL.md");

  const Json& matter = skill.skill["frontmatter"];
  EXPECT_EQ(keys_of(matter), (std::vector<std::string>{"name", "description", "metadata"}));
  EXPECT_EQ(matter["name"], "zor-driver");
  EXPECT_EQ(matter["description"], kDescription);
  EXPECT_EQ(keys_of(matter["metadata"]), (std::vector<std::string>{"version", "openclaw"}));
  EXPECT_EQ(matter["metadata"]["version"], "0.73.1");
  const Json& host = matter["metadata"]["openclaw"];
  EXPECT_EQ(keys_of(host), (std::vector<std::string>{"requires", "homepage"}));
  EXPECT_EQ(compact(host["requires"]["bins"]), R"(["zor-driver"])");
  const std::vector<std::string> variables{"ZOR_DRIVER_EMBEDDED",         "ZOR_DRIVER_HOST_BUNDLE_ID",
                                           "ZOR_DRIVER_PATH",             "ZOR_DRIVER_RS_ENABLE_WAYLAND",
                                           "ZOR_DRIVER_RS_MCP_HTTP_PORT", "ZOR_DRIVER_RS_MCP_HTTP_TOKEN"};
  const Json& env = host["requires"]["envVars"];
  ASSERT_EQ(env.size(), variables.size());
  for (std::size_t i = 0; i < variables.size(); ++i) {
    EXPECT_EQ(keys_of(env[i]), (std::vector<std::string>{"name", "required", "description"}));
    EXPECT_EQ(env[i]["name"], variables[i]);
    EXPECT_EQ(env[i]["required"], false);
    const std::string description = env[i]["description"].get<std::string>();
    EXPECT_FALSE(description.empty());
    EXPECT_EQ(description.find('\n'), std::string::npos);
  }
  EXPECT_TRUE(host["homepage"].is_string());
  EXPECT_FALSE(host["homepage"].get<std::string>().empty());

  ASSERT_EQ(skill.skill["resources"].size(), files.size());
  ASSERT_EQ(skill.resources.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string uri = "skill://zor-driver/" + std::string(files[i].name);
    const Json& digest = skill.skill["resources"][i];
    EXPECT_EQ(keys_of(digest), (std::vector<std::string>{"uri", "digest", "size"}));
    EXPECT_EQ(digest["uri"], uri);
    EXPECT_EQ(digest["digest"], "sha256:" + sha256_hex(files[i].text));
    EXPECT_EQ(digest["size"], files[i].text.size());
    const Json& entry = skill.resources[i];
    EXPECT_EQ(entry["uri"], uri);
    EXPECT_EQ(entry["mimeType"], "text/markdown");
    EXPECT_EQ(entry["size"], digest["size"]);
    if (files[i].name == "SKILL.md") {
      EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"uri", "name", "mimeType", "size", "description"}));
      EXPECT_EQ(entry["name"], "zor-driver");
      EXPECT_EQ(entry["description"], kDescription);
    } else {
      EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"uri", "name", "mimeType", "size"}));
      EXPECT_EQ(entry["name"], std::string(files[i].name));
    }
  }
  // The front matter's end and the body's level-1 heading.
  const GuideFile* skill_md = find_guide_file(files, "SKILL.md");
  ASSERT_NE(skill_md, nullptr);
  EXPECT_TRUE(skill_md->text.starts_with("---\nname: zor-driver\n"));
  EXPECT_NE(skill_md->text.find("\n---\n# zor-driver\n"), std::string_view::npos);
}

TEST(CanonicalSkill, ResourceAddresses) {
  for (const GuideFile& file : guide_files()) {
    EXPECT_EQ(resolve_skill_resource("skill://zor-driver/" + std::string(file.name)), &file);
  }
  for (const std::string_view uri : {"skill://zor-driver/skill.md", "skill://zor-driver/", "skill://zor-driver",
                                     "skill://zor-driver/SKILL.md ", "skill://zor-driver//SKILL.md",
                                     "skill://other/SKILL.md", "SKILL.md", ""}) {
    EXPECT_EQ(resolve_skill_resource(uri), nullptr) << uri;
  }
}

std::expected<CanonicalSkill, std::string> build_over(std::string_view skill_text) {
  const std::vector<GuideFile> files{{"README.md", "# readme\n"}, {"SKILL.md", skill_text}};
  return build_canonical_skill(files);
}

TEST(CanonicalSkill, BuildRefusals) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view refusal;
  };
  const std::vector<Case> cases{
      {"no front matter", "# zor-driver\n", kSkillNoFrontMatter},
      {"dashes and a blank", "--- \nname: zor-driver\ndescription: d\n---\n", kSkillNoFrontMatter},
      {"four dashes", "----\nname: zor-driver\ndescription: d\n---\n", kSkillNoFrontMatter},
      {"empty", "", kSkillNoFrontMatter},
      {"unterminated", "---\nname: zor-driver\ndescription: d\n", kSkillFrontMatterOpen},
      {"closed by dashes and a blank", "---\nname: zor-driver\ndescription: d\n--- \n# x\n", kSkillFrontMatterOpen},
      {"another name", "---\nname: other\ndescription: d\n---\n", kSkillNotZorDriver},
      {"no description", "---\nname: zor-driver\n---\n", kSkillNotZorDriver},
      {"a description that is no string", "---\nname: zor-driver\ndescription: [a]\n---\n", kSkillNotZorDriver},
      {"a name that is no string", "---\nname: [zor-driver]\ndescription: d\n---\n", kSkillNotZorDriver},
      {"not a mapping", "---\n- zor-driver\n---\n", kSkillNotZorDriver},
      {"nothing between", "---\n---\n", kSkillNotZorDriver},
  };
  for (const Case& c : cases) {
    const auto built = build_over(c.text);
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error(), c.refusal) << c.name;
  }
  // A YAML error keeps the reader's text, position included.
  const auto broken = build_over("---\nname: zor-driver\ndescription: [d\n---\n");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("line"), std::string::npos) << broken.error();
  EXPECT_NE(broken.error(), kSkillNotZorDriver);
  const auto tagged = build_over("---\nname: zor-driver\ndescription: !local d\n---\n");
  ASSERT_FALSE(tagged);
  EXPECT_NE(tagged.error(), kSkillNotZorDriver);
}

TEST(CanonicalSkill, FrontMatterLines) {
  // One "\r" per line is dropped; comments go; document order stays.
  const auto built = build_over("---\r\nname: zor-driver\r\n# a comment\r\ndescription: \"d\"\r\nb: 1\r\na: 2\r\n---\r\nbody\n");
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(compact(built->skill["frontmatter"]), R"({"name":"zor-driver","description":"d","b":1,"a":2})");
  EXPECT_EQ(built->resources[1]["name"], "zor-driver");
  EXPECT_EQ(built->resources[1]["description"], "d");
  EXPECT_EQ(built->resources[1]["size"], 76u);
  EXPECT_EQ(built->resources[0]["name"], "README.md");
  // The closing line is exactly "---" (after its one "\r").
  EXPECT_FALSE(build_over("---\nname: zor-driver\ndescription: d\n---\r\r\n"));
}

}  // namespace
}  // namespace zor::driver::core::guide
