#include "driver/core/guide/get_guide.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "driver/core/guide/guide_files.h"

namespace zor::driver::core::guide {
namespace {

const std::string kTopicList =
    "Zor Driver guide topics. Call get_guide({topic}) with one:\n"
    "- overview: the whole SKILL.md: loop, rules, failure map\n"
    "- drag: drag and drop: background limits, fallbacks, browser drags\n"
    "- browser: page-aware browser tools: bind, snapshot, act, recover\n"
    "- permissions: OS permissions and how to get them granted\n"
    "- batching: run_steps and run_script: several actions in one call\n"
    "- menus: native menu bars with invoke_menu\n";
const std::vector<std::string> kTopicNames{"overview", "drag", "browser", "permissions", "batching", "menus"};

std::string text_of(const tool::ToolResult& result) {
  EXPECT_EQ(result.content.size(), 1u);
  return std::get<tool::TextContent>(result.content.at(0)).text;
}

const Json& structured_of(const tool::ToolResult& result) {
  EXPECT_TRUE(result.structured_content.has_value());
  return result.structured_content.value();
}

tool::ToolResult call(std::string_view arguments) { return run_get_guide(Json::parse(arguments)); }

std::string embedded(std::string_view name) {
  const GuideFile* file = find_guide_file(guide_files(), name);
  EXPECT_NE(file, nullptr) << name;
  return file == nullptr ? std::string() : std::string(file->text);
}

// Every (file, heading) pair of the topic table, whatever its platform, is
// a heading of the embedded file and starts its section.
TEST(GuideTopics, EveryHeadingOfTheTableStartsItsSection) {
  const auto files = guide_files();
  ASSERT_EQ(files.size(), 11u);
  const std::vector<std::string> names{"BROWSER.md", "EMBEDDING.md", "LINUX.md", "MACOS.md", "README.md",
                                       "RECORDING.md", "RUNTIME.md", "SKILL.md", "VISUAL.md", "WORKFLOW.md",
                                       "WINDOWS.md"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(files[i].name, names[i]);
  ASSERT_EQ(guide_topics().size(), kTopicNames.size());
  for (std::size_t i = 0; i < kTopicNames.size(); ++i) EXPECT_EQ(guide_topics()[i].name, kTopicNames[i]);
  std::size_t sections = 0;
  for (const GuideTopic& topic : guide_topics()) {
    for (const GuideSection& section : topic.sections) {
      const GuideFile* file = find_guide_file(files, section.file);
      ASSERT_NE(file, nullptr) << section.file;
      const auto body = extract_guide_section(file->text, section.heading);
      ASSERT_TRUE(body) << section.file << ": " << section.heading;
      const std::size_t hashes = body->find_first_not_of('#');
      ASSERT_NE(hashes, std::string_view::npos);
      EXPECT_GE(hashes, 1u);
      const std::string first_line(body->substr(0, body->find('\n')));
      EXPECT_EQ(first_line, std::string(hashes, '#') + " " + std::string(section.heading));
      EXPECT_GT(body->size(), first_line.size()) << "an empty section: " << section.heading;
      ++sections;
    }
  }
  EXPECT_EQ(sections, 20u);
}

// Product documentation: the texts cite no numbered design sections (a
// number and three decimals, as "28.141"), keep no carriage return and no
// unfilled build placeholder.
TEST(GuideTopics, TextsStayProductDocumentation) {
  const std::regex section_number(R"((^|[^0-9.])[0-9]+\.[0-9]{3}([^0-9.]|$))");
  for (const GuideFile& file : guide_files()) {
    const std::string text(file.text);
    std::smatch found;
    EXPECT_FALSE(std::regex_search(text, found, section_number)) << file.name << " cites " << found.str();
    EXPECT_EQ(file.text.find('\r'), std::string_view::npos) << file.name;
    EXPECT_EQ(file.text.find("@ZOR_GUIDE_HOMEPAGE@"), std::string_view::npos) << file.name;
  }
}

TEST(GetGuide, TheTopicListForNoTopic) {
  for (const std::string_view arguments : {R"({})", R"({"topic": null})", R"({"topic": ""})",
                                           R"({"topic": "  \t"})", R"({"other": 1})", R"([null])"}) {
    const auto result = call(arguments);
    EXPECT_EQ(text_of(result), kTopicList) << arguments;
    EXPECT_FALSE(result.is_error.has_value()) << arguments;
    const Json& structured = structured_of(result);
    ASSERT_EQ(structured.size(), 1u);
    ASSERT_EQ(structured["topics"].size(), 6u);
    EXPECT_EQ(compact(structured["topics"][1]),
              R"({"name":"drag","summary":"drag and drop: background limits, fallbacks, browser drags"})");
  }
}

TEST(GetGuide, InvalidArguments) {
  struct Case {
    std::string_view arguments;
    std::string_view detail;
  };
  const std::vector<Case> cases{
      {"null", "invalid type: null, expected struct GetGuideInput"},
      {R"({"topic": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"topic": ["drag"]})", "invalid type: sequence, expected a string"},
      {R"(["drag", "menus"])", "invalid length 2, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct GetGuideInput with 1 element"},
      {R"("drag")", "invalid type: string \"drag\", expected struct GetGuideInput"},
  };
  for (const Case& c : cases) {
    const auto result = call(c.arguments);
    EXPECT_EQ(text_of(result), "get_guide: invalid arguments: " + std::string(c.detail)) << c.arguments;
    EXPECT_EQ(result.is_error, std::optional<bool>(true));
    EXPECT_EQ(compact(structured_of(result)),
              R"({"code":"invalid_arguments","tool":"get_guide","detail":)" + compact(Json(std::string(c.detail))) +
                  "}");
  }
}

TEST(GetGuide, TopicsAreTrimmedAndFoldedInAsciiOnly) {
  const auto menus = call(R"({"topic": " Menus "})");
  EXPECT_EQ(structured_of(menus)["topic"], "menus");
  EXPECT_EQ(call(R"({"topic": "\u00a0MENUS\u3000"})").structured_content, menus.structured_content);
  EXPECT_EQ(call(R"(["drag"])").structured_content, call(R"({"topic": "drag"})").structured_content);
  // Internal members go before decoding: a non-string one is not an error.
  EXPECT_EQ(call(R"({"topic": "drag", "_session_id": 7, "_x": [1]})").structured_content,
            call(R"({"topic": "drag"})").structured_content);
  EXPECT_EQ(call(R"({"_session_id": "s", "extra": true})").structured_content,
            call(R"({})").structured_content);

  const auto unknown = call(R"({"topic": " Men\u00fcs\t"})");
  EXPECT_EQ(unknown.is_error, std::optional<bool>(true));
  EXPECT_EQ(text_of(unknown),
            "get_guide: unknown topic \"Men\u00fcs\". Topics: overview, drag, browser, permissions, batching, menus.");
  EXPECT_EQ(compact(structured_of(unknown)),
            "{\"code\":\"unknown_guide_topic\",\"topic\":\"Men\u00fcs\",\"topics\":[\"overview\",\"drag\","
            "\"browser\",\"permissions\",\"batching\",\"menus\"]}");
  // The quoted topic is escaped: a quote or a line break cannot end it.
  EXPECT_EQ(text_of(call(R"({"topic": "a\"b\nc"})")),
            "get_guide: unknown topic \"a\\\"b\\nc\". Topics: overview, drag, browser, permissions, batching, menus.");
}

TEST(GetGuide, OverviewIsSkillMdWithoutItsFrontMatter) {
  const auto result = call(R"({"topic": "overview"})");
  const std::string skill = embedded("SKILL.md");
  const std::size_t body = skill.find("\n# zor-driver\n");
  ASSERT_NE(body, std::string::npos);
  std::string section = skill.substr(body + 1);
  while (!section.empty() && section.back() == '\n') section.pop_back();
  EXPECT_EQ(text_of(result), "Zor Driver guide: overview (Windows)\n\n=== SKILL.md ===\n\n" + section +
                                 "\n\nFull files: skill://zor-driver/SKILL.md. Other topics: drag, browser, "
                                 "permissions, batching, menus.\n");
  EXPECT_EQ(compact(structured_of(result)),
            R"({"topic":"overview","platform":"Windows","sources":[{"file":"SKILL.md","heading":"zor-driver"}],)"
            R"("topics":["overview","drag","browser","permissions","batching","menus"]})");
  EXPECT_FALSE(result.is_error.has_value());
}

TEST(GetGuide, DragShowsTheWindowsAndBrowserSections) {
  const auto result = call(R"({"topic": "drag"})");
  const std::string text = text_of(result);
  const auto section = [](std::string_view file, std::string_view heading) {
    return std::string(*extract_guide_section(embedded(file), heading));
  };
  EXPECT_EQ(text, "Zor Driver guide: drag (Windows)\n"
                  "\n=== WINDOWS.md ===\n\n" +
                      section("WINDOWS.md", "How the contract is enforced per call: the `delivery_mode` field") +
                      "\n"
                      "\n=== WINDOWS.md ===\n\n" +
                      section("WINDOWS.md", "Intent \u2192 tool mapping") +
                      "\n"
                      "\n=== BROWSER.md ===\n\n" +
                      section("BROWSER.md", "Extended pointer actions") +
                      "\n"
                      "\nFull files: skill://zor-driver/WINDOWS.md, skill://zor-driver/BROWSER.md. Other topics: "
                      "overview, browser, permissions, batching, menus.\n");
  const Json& structured = structured_of(result);
  EXPECT_EQ(compact(structured["sources"]),
            R"([{"file":"WINDOWS.md","heading":"How the contract is enforced per call: the `delivery_mode` field"},)"
            R"({"file":"WINDOWS.md","heading":"Intent → tool mapping"},)"
            R"({"file":"BROWSER.md","heading":"Extended pointer actions"}])");
  EXPECT_EQ(text.find("MACOS.md"), std::string::npos);
  EXPECT_EQ(text.find("LINUX.md"), std::string::npos);
}

TEST(GetGuide, EveryTopicNamesTheOthersAndAllSix) {
  for (const std::string& name : kTopicNames) {
    const auto result = call(R"({"topic": ")" + name + "\"}");
    ASSERT_FALSE(result.is_error.has_value()) << name << ": " << text_of(result);
    const std::string text = text_of(result);
    std::string others;
    for (const std::string& other : kTopicNames) {
      if (other == name) continue;
      others += (others.empty() ? "" : ", ") + other;
    }
    EXPECT_TRUE(text.ends_with(". Other topics: " + others + ".\n")) << text;
    const Json& structured = structured_of(result);
    std::vector<std::string> keys;
    for (const auto& [key, value] : structured.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"topic", "platform", "sources", "topics"}));
    EXPECT_EQ(structured["topics"], Json(kTopicNames));
    EXPECT_EQ(structured["platform"], "Windows");
  }
  const Json permissions = *call(R"({"topic": "permissions"})").structured_content;
  EXPECT_EQ(compact(permissions["sources"]),
            R"([{"file":"WINDOWS.md","heading":"Prerequisites: check before starting"}])");
  const Json menus = *call(R"({"topic": "menus"})").structured_content;
  EXPECT_EQ(compact(menus["sources"]), R"x([{"file":"WINDOWS.md","heading":"Snapshot-bound element mode (preferred)"}])x");
  EXPECT_EQ(call(R"({"topic": "browser"})").structured_content->at("sources").size(), 4u);
  EXPECT_EQ(call(R"({"topic": "batching"})").structured_content->at("sources").size(), 2u);
}

// A file or heading that changed without the table: the error, and nothing
// of the sections found before it.
TEST(GetGuide, AMissingSectionEndsTheCall) {
  const std::vector<GuideFile> renamed{{"WINDOWS.md", "# Windows\n\n## Intent \u2192 tool mapping\n\nrows\n"},
                                       {"BROWSER.md", "### Extended pointer actions\nhover\n"}};
  const auto result = run_get_guide(Json::parse(R"({"topic": "drag"})"), renamed);
  EXPECT_EQ(result.is_error, std::optional<bool>(true));
  EXPECT_EQ(text_of(result),
            "get_guide: this build's WINDOWS.md has no section \"How the contract is enforced per call: the "
            "`delivery_mode` field\". Read skill://zor-driver/WINDOWS.md instead.");
  EXPECT_EQ(compact(structured_of(result)),
            R"({"code":"guide_section_missing","file":"WINDOWS.md","heading":"How the contract is enforced per call: the `delivery_mode` field"})");
  const std::vector<GuideFile> no_browser{
      {"WINDOWS.md",
       "## How the contract is enforced per call: the `delivery_mode` field\na\n## Intent \u2192 tool mapping\nb\n"}};
  const auto missing_file = run_get_guide(Json::parse(R"({"topic": "drag"})"), no_browser);
  EXPECT_EQ(text_of(missing_file),
            "get_guide: this build's BROWSER.md has no section \"Extended pointer actions\". Read "
            "skill://zor-driver/BROWSER.md instead.");
}

TEST(GetGuide, Definition) {
  const auto& definition = get_guide_definition();
  EXPECT_EQ(&definition, &GetGuideTool().definition());
  EXPECT_EQ(definition.name, "get_guide");
  EXPECT_EQ(definition.description,
            "Read Zor Driver guidance on demand, taken from the guide bundled with this driver (no skill install "
            "needed). Topics: overview, drag, browser, permissions, batching, menus. Call with no topic to list "
            "them. Read-only.");
  EXPECT_EQ(compact(definition.input_schema),
            R"({"type":"object","properties":{"topic":{"type":"string","description":"One of: overview, drag, )"
            R"(browser, permissions, batching, menus. Omit to list the topics."}},"additionalProperties":false})");
  EXPECT_TRUE(definition.annotations.read_only_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint);
  EXPECT_TRUE(definition.annotations.idempotent_hint);
  EXPECT_FALSE(definition.annotations.open_world_hint);
  // No protected resource to re-prove.
  const auto reproved = GetGuideTool().reprove_protected_resource({}, "call", Json::object(), Json::object());
  ASSERT_FALSE(reproved);
  EXPECT_EQ(reproved.error().message, "the protected resource identity cannot be re-proven");
}

TEST(ExtractGuideSection, Cases) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view heading;
    std::optional<std::string_view> section;
  };
  const std::vector<Case> cases{
      {"a backtick fence hides headings", "## A\n```sh\n# not a heading\n## B\n```\nafter\n## B\nb\n", "A",
       "## A\n```sh\n# not a heading\n## B\n```\nafter"},
      {"a tilde fence hides headings", "## A\n~~~\n# x\n~~~\n## B\n", "A", "## A\n~~~\n# x\n~~~"},
      {"a tilde line does not close a backtick fence", "## A\n```\n~~~\n# x\n```\nend\n# B\n", "A",
       "## A\n```\n~~~\n# x\n```\nend"},
      {"an indented fence counts", "## A\n  ```\n# x\n  ```\n## B\n", "A", "## A\n  ```\n# x\n  ```"},
      {"a heading inside a fence is never the start", "```\n## A\n```\n## A\nreal\n", "A", "## A\nreal"},
      {"level 3 ends at level 3", "### A\na\n#### deeper\nd\n### B\n", "A", "### A\na\n#### deeper\nd"},
      {"level 3 ends at level 2", "### A\na\n## B\n", "A", "### A\na"},
      {"level 2 runs to the end", "# T\n## A\na\n### sub\ns\n", "A", "## A\na\n### sub\ns"},
      {"not headings", "## A\n####### seven\n#x\n###\n #indented\n## B\n", "A",
       "## A\n####### seven\n#x\n###\n #indented"},
      {"a line of # alone is not a heading", "## A\n##\n## B\n", "A", "## A\n##"},
      {"CRLF lines", "## A\r\nline\r\n\r\n## B\r\n", "A", "## A\r\nline"},
      {"heading text trimmed", "##   A  \t\nbody\n", "A", "##   A  \t\nbody"},
      {"trailing white space trimmed", "## A\nbody \n\n\t\n", "A", "## A\nbody"},
      {"the first match wins", "## A\none\n## A\ntwo\n", "A", "## A\none"},
      {"exact text only", "## a\n## A.\n", "A", std::nullopt},
      {"a heading in a fence only", "```\n## A\n```\n", "A", std::nullopt},
      {"unterminated fence", "```\n## A\n", "A", std::nullopt},
      {"seven hashes", "####### A\n", "A", std::nullopt},
      {"no space", "##A\n", "A", std::nullopt},
      {"empty text", "", "A", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto section = extract_guide_section(c.text, c.heading);
    EXPECT_EQ(section, c.section) << c.name;
  }
}

}  // namespace
}  // namespace zor::driver::core::guide
