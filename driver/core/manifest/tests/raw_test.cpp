#include "driver/core/manifest/raw.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace zor::driver::core::manifest {
namespace {

// A manifest whose `resources` block is `block` (indented by the caller).
std::string with_resources(std::string_view block) {
  return "version: 3\nresources:\n" + std::string(block);
}

RawResources resources_of(std::string_view block) {
  auto read = read_raw_manifest(with_resources(block));
  EXPECT_TRUE(read) << read.error().describe();
  return read ? std::move(read->resources) : RawResources{};
}

std::string message_of(std::string_view text) {
  auto read = read_raw_manifest(text);
  return read ? std::string("ok") : read.error().message;
}

std::string described(std::string_view text) {
  auto read = read_raw_manifest(text);
  return read ? std::string("ok") : read.error().describe();
}

TEST(ManifestRawReader, RefusalsNameTheFaultExactly) {
  struct Case {
    std::string yaml;
    std::string message;
  };
  const std::string resource_keys =
      "one of `apps`, `browser`, `desktop`, `files`, `processes`, `driver_configuration`, `computer_history`, "
      "`clipboard`";
  std::string deep_value;
  for (int i = 0; i < 123; ++i) deep_value += "[";
  for (int i = 0; i < 123; ++i) deep_value += "]";
  const std::string changes = with_resources("  driver_configuration:\n    changes:\n      - key: k\n        value: ");
  const Case cases[] = {
      // The document and its root record.
      {"", "EOF while parsing a value"},
      {"# nothing but a comment\n\n", "EOF while parsing a value"},
      {"version: 3\n---\nversion: 3\n", "deserializing from YAML containing more than one document is not supported"},
      {"allow: {tools: [click]}\n", "missing field `version`"},
      {"version:\n", "invalid type: unit value, expected u32"},
      {"version: \"\"\n", "invalid type: string \"\", expected u32"},
      {"version: \"3\"\n", "invalid type: string \"3\", expected u32"},
      {"version: 3.0\n", "invalid type: floating point `3.0`, expected u32"},
      {"version: 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"version: 3\nmodes: bounded\n",
       "unknown field `modes`, expected one of `version`, `mode`, `expires_after`, `idle_timeout`, `resources`, "
       "`allow`, `deny`, `ask`"},
      {"version: 3\nversion: 3\n", "duplicate field `version`"},
      {"version: 3\nallow: [click]\n", "invalid type: sequence, expected struct RawToolSet"},
      {"version: 3\nallow: {tool: [click]}\n", "unknown field `tool`, expected `tools`"},
      {"version: 3\nallow: {tools: click}\n", "invalid type: string \"click\", expected a sequence"},
      {"version: 3\nallow: {tools: [[click]]}\n", "invalid type: sequence, expected a string"},
      {"version: 3\nmode: [bounded]\n", "invalid type: sequence, expected a string"},
      {"version: 3\nmode: !!null \"\"\n", "invalid value: string \"\", expected null"},
      {"version: 3\n[a]: 1\n", "invalid type: sequence, expected field identifier"},
      {"version: 3\nresources: ~\n", "invalid type: unit value, expected struct RawResources"},
      {"version: 3\nresources: ''\n", "invalid type: string \"\", expected struct RawResources"},
      // Records and lists of the resources block.
      {with_resources("  browser: ~\n"), "invalid type: unit value, expected struct RawBrowserResources"},
      {with_resources("  apps: ~\n"), "invalid type: unit value, expected a sequence"},
      {with_resources("  apps: [5]\n"), "invalid type: integer `5`, expected struct RawApplicationResource"},
      {with_resources("  apps: [{bundle_id: a, name: b}]\n"),
       "unknown field `name`, expected one of `bundle_id`, `executable`, `launch`, `windows`, `terminate`"},
      {with_resources("  clipboard: {system_clipboard: {}}\n"), "missing field `content_kind`"},
      {with_resources("  clipboard: {system_clipboard: []}\n"), "invalid type: sequence, expected struct RawSystemClipboard"},
      {with_resources("  clipboard: {system_clipboard: !!null ''}\n"), "invalid value: string \"\", expected null"},
      {with_resources("  clipboard: {kinds: [text]}\n"), "unknown field `kinds`, expected `system_clipboard`"},
      {with_resources("  desktop: {windows: [{window_id: 1}]}\n"), "missing field `pid`"},
      {with_resources("  desktop: {windows: [{pid: 1}]}\n"), "missing field `window_id`"},
      {with_resources("  desktop: {windows: [{}]}\n"), "missing field `pid`"},
      {with_resources("  browser: {existing_profiles: [{window_id: 1}]}\n"), "missing field `pid`"},
      {with_resources("  browser: {existing_profiles: [{pid: 1}]}\n"), "missing field `window_id`"},
      {with_resources("  browser: {existing_profiles: [{pid: \"42\", window_id: 1}]}\n"),
       "invalid type: string \"42\", expected i64"},
      {with_resources("  desktop: {windows: [{pid: 1, window_id: -1}]}\n"),
       "invalid value: integer `-1`, expected u64"},
      {with_resources("  desktop: {applications: [1.0]}\n"), "invalid type: floating point `1.0`, expected i64"},
      {with_resources("  desktop: {applications: [010]}\n"), "invalid type: string \"010\", expected i64"},
      {with_resources("  desktop: {applications: [9223372036854775808]}\n"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with_resources("  desktop: {display: yes}\n"), "invalid type: string \"yes\", expected a boolean"},
      {with_resources("  desktop: {display: 'true'}\n"), "invalid type: string \"true\", expected a boolean"},
      {with_resources("  desktop: {windows: {pid: 1, window_id: 2}}\n"), "invalid type: map, expected a sequence"},
      {with_resources("  browser: {profiles: [{}]}\n"), "missing field `kind`"},
      {with_resources("  browser: {profiles: [isolated]}\n"),
       "invalid type: string \"isolated\", expected struct RawBrowserProfile"},
      {with_resources("  processes: {terminate: [\"7\"]}\n"), "invalid type: string \"7\", expected i64"},
      {with_resources("  computer_history: {operations: [{status: 1}]}\n"), "invalid type: map, expected a string"},
      // Path entries: a string or a folder mapping, typed whole first.
      {with_resources("  files: {read: [123]}\n"), "data did not match any variant of untagged enum RawPathResource"},
      {with_resources("  files: {write: [true]}\n"), "data did not match any variant of untagged enum RawPathResource"},
      {with_resources("  files: {read: [~]}\n"), "data did not match any variant of untagged enum RawPathResource"},
      {with_resources("  files:\n    read:\n      -\n"),
       "data did not match any variant of untagged enum RawPathResource"},
      {with_resources("  files: {read: [{recursive: true}]}\n"),
       "data did not match any variant of untagged enum RawPathResource"},
      {with_resources("  files: {read: [{dir: a, dir: b}]}\n"),
       "data did not match any variant of untagged enum RawPathResource"},
      {with_resources("  files: {read: [{dir: a, recursive: yes}]}\n"),
       "data did not match any variant of untagged enum RawPathResource"},
      {with_resources("  files: {read: [{dir: 5}]}\n"),
       "data did not match any variant of untagged enum RawPathResource"},
      {with_resources("  files: {read: [[a]]}\n"), "data did not match any variant of untagged enum RawPathResource"},
      {with_resources("  files: {deny: [{dir: a}]}\n"), "invalid type: map, expected a string"},
      // A repeated key is refused before its value is read; a misspelt one
      // lists every key of the record.
      {with_resources("  files: {}\n  files: 5\n"), "duplicate field `files`"},
      {with_resources("  files: {}\n  files: {read: [123]}\n"), "duplicate field `files`"},
      {with_resources("  file: {}\n"), "unknown field `file`, expected " + resource_keys},
      // Configuration values.
      {with_resources("  driver_configuration: {changes: [{key: k}]}\n"), "missing field `value`"},
      {with_resources("  driver_configuration: {changes: [{value: 1}]}\n"), "missing field `key`"},
      {changes + "18446744073709551616\n", "JSON number out of range"},
      {changes + "-9223372036854775809\n", "JSON number out of range"},
      {changes + "0xFFFFFFFFFFFFFFFFFFFFFFFFF\n", "JSON number out of range"},
      {changes + "!thing 5\n", "invalid type: enum, expected any valid JSON value"},
      {changes + "{a: [!thing 5]}\n", "invalid type: enum, expected any valid JSON value"},
      {changes + "!!int five\n", "invalid value: string \"five\", expected an integer"},
      // Nesting: the root mapping is level 1 and the value's outermost
      // sequence level 6, so 123 nested sequences reach the limit of 128 and
      // one more passes it.
      {changes + "[" + deep_value + "]\n", "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(message_of(c.yaml), c.message);
  }
  EXPECT_EQ(message_of(changes + deep_value + "\n"), "ok");
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The limits a manifest's text meets, at the limit and one past it, with the
// refusal's full text; the counts are worked out by hand. (The YAML reader's
// own bound on the text aliases add, 16 MiB beyond the text written, is never
// reached first: the bound below counts the written text too.)
TEST(ManifestRawReader, ReaderLimitsAtTheirEdges) {
  const std::string files_deny = "version: 3\nresources:\n  files:\n    deny: [";
  // The value is level 6 (the root, `resources`, `driver_configuration`,
  // `changes`, its entry, then the value).
  const std::string block_value =
      with_resources("  driver_configuration:\n    changes:\n      - key: k\n        value:\n        ");
  // A full reading copies 16 MiB at most, counting each scalar's text and one
  // byte for each node: 35 for the root, version, 3, resources, files, deny
  // and the list; 255 copies of a 65,535-byte text (256 by 256 bytes); the
  // rest, 65,501 bytes, is one more text of 65,500 bytes.
  const auto copied = [&](std::size_t last) {
    return files_deny + "&l '" + std::string(65535, 'l') + "'" + repeat(", *l", 254) + ", '" +
           std::string(last, 'p') + "']\n";
  };
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      // "version: 3\n" and "#" take 12 bytes, the line break one.
      {"4 MiB", "version: 3\n#" + std::string(4194291, 'x') + "\n", "ok"},
      {"4 MiB and a byte", "version: 3\n#" + std::string(4194292, 'x') + "\n",
       "YAML text of 4194305 bytes exceeds the limit of 4194304 bytes"},
      {"128 levels in block", block_value + repeat("- ", 123) + "x\n", "ok"},
      {"129 levels in block", block_value + repeat("- ", 124) + "x\n", "recursion limit exceeded at line 7 column 255"},
      // Ten nodes written; each alias adds one.
      {"262,144 alias nodes", files_deny + "&a x" + repeat(", *a", 262144) + "]\n", "ok"},
      {"262,145 alias nodes", files_deny + "&a x" + repeat(", *a", 262145) + "]\n",
       "repetition limit exceeded at line 1 column 1"},
      {"16 MiB copied", copied(65500), "ok"},
      {"16 MiB and a byte copied", copied(65501), "repetition limit exceeded at line 1 column 1"},
      // Blank lines 2 to 101, then 2 to 102.
      {"100 blank lines", "version: 3\n" + repeat("\n", 100) + "allow: {tools: [a]}\n", "ok"},
      {"101 blank lines", "version: 3\n" + repeat("\n", 101) + "allow: {tools: [a]}\n",
       "more than 100 blank lines in a row at line 102 column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(described(c.text), c.want) << c.name;
  }
}

TEST(ManifestRawReader, RefusalsCarryThePathAndPosition) {
  EXPECT_EQ(described("version: 3\nresources:\n  desktop:\n    windows:\n      - {pid: 1, window_id: -1}\n"),
            "resources.desktop.windows[0].window_id: invalid value: integer `-1`, expected u64 at line 5 column 29");
  EXPECT_EQ(described("version: 3\nresources:\n  files:\n    read: [C:\\x, 123]\n"),
            "resources.files.read[1]: data did not match any variant of untagged enum RawPathResource at line 4 "
            "column 18");
  EXPECT_EQ(described("version: 3\nresources:\n  files: {}\n  file: {}\n"),
            "resources: unknown field `file`, expected one of `apps`, `browser`, `desktop`, `files`, `processes`, "
            "`driver_configuration`, `computer_history`, `clipboard` at line 4 column 3");
  EXPECT_EQ(described("version: 3\nresources:\n  clipboard:\n    system_clipboard: {}\n"),
            "resources.clipboard.system_clipboard: missing field `content_kind` at line 4 column 23");
  EXPECT_EQ(described("allow: {tools: [click]}\n"), "missing field `version` at line 1 column 1");
  // A value written as nothing is reported at its key, or at its list.
  EXPECT_EQ(described("version: 3\nresources:\n  browser:\n    existing_profiles:\n      -\n"),
            "resources.browser.existing_profiles[0]: missing field `pid` at line 5 column 7");
  EXPECT_EQ(described("version:\n"), "version: invalid type: unit value, expected u32 at line 1 column 1");
}

TEST(ManifestRawReader, EmptyValuesTakeTheirDefaults) {
  const RawManifest defaults{};
  for (const char* text : {
           "version: 3\n",
           "version: 3\nresources:\nallow:\ndeny:\nask:\nmode:\nexpires_after:\nidle_timeout:\n",
           "version: 3\nresources:\n  apps:\n  browser:\n  desktop:\n  files:\n  processes:\n"
           "  driver_configuration:\n  computer_history:\n  clipboard:\n",
           "version: 3\nresources: {browser: {existing_profiles:, profiles:, origins:}, clipboard: "
           "{system_clipboard:}, files: {read:, write:, deny:}}\n",
           "version: 3\nmode: ~\nask: null\nresources: {clipboard: {system_clipboard: NULL}}\n",
           "version: 3\nmode: !!null null\n",
       }) {
    SCOPED_TRACE(text);
    auto read = read_raw_manifest(text);
    ASSERT_TRUE(read) << read.error().describe();
    EXPECT_EQ(read->version, 3u);
    EXPECT_FALSE(read->mode || read->expires_after || read->idle_timeout || read->ask);
    const RawResources& r = read->resources;
    EXPECT_TRUE(r.apps.empty() && r.browser.existing_profiles.empty() && r.browser.profiles.empty() &&
                r.browser.origins.empty() && r.desktop.applications.empty() && r.desktop.windows.empty() &&
                !r.desktop.display && r.files.read.empty() && r.files.write.empty() && r.files.deny.empty() &&
                r.processes.terminate.empty() && r.driver_configuration.changes.empty() &&
                r.computer_history.operations.empty() && !r.clipboard.system_clipboard);
    EXPECT_TRUE(read->allow.tools.empty() && read->deny.tools.empty());
  }
}

TEST(ManifestRawReader, ScalarsAsTheRecordsAskForThem) {
  auto read = read_raw_manifest(
      "version: 0x3\n"
      "mode: 'null'\n"
      "expires_after: 3600\n"
      "idle_timeout: \" 5m \"\n"
      "allow: {tools: [~, null, true, 5, \"\", click]}\n"
      "deny:\n  tools:\n    -\n"
      "ask: {}\n");
  ASSERT_TRUE(read) << read.error().describe();
  EXPECT_EQ(read->version, 3u);
  EXPECT_EQ(read->mode, "null");
  EXPECT_EQ(read->expires_after, "3600");
  EXPECT_EQ(read->idle_timeout, " 5m ");
  EXPECT_EQ(read->allow.tools, (std::vector<std::string>{"~", "null", "true", "5", "", "click"}));
  EXPECT_EQ(read->deny.tools, (std::vector<std::string>{""}));
  ASSERT_TRUE(read->ask);
  EXPECT_TRUE(read->ask->tools.empty());

  const RawResources r = resources_of(
      "  apps:\n"
      "    -\n"
      "    - {bundle_id: com.example.editor, launch: True, windows: all, terminate: ~}\n"
      "    - {executable: 'C:\\Editor.exe', bundle_id: \"null\"}\n"
      "  browser:\n"
      "    existing_profiles: [{pid: 0x2A, window_id: 0o17}, {pid: -3, window_id: 18446744073709551615}]\n"
      "    profiles: [{kind: ' isolated '}]\n"
      "    origins: [https://example.com/]\n"
      "  desktop: {applications: [+7, -1, 0b101], display: TRUE}\n"
      "  files:\n"
      "    read: ['123', C:\\Docs, {dir: C:\\Docs, recursive: true, note: skipped}]\n"
      "    write: [{dir: C:\\Out}]\n"
      "    deny: [123, ~, true, 1.5]\n"
      "  processes: {terminate: [9223372036854775807]}\n"
      "  computer_history: {operations: [status]}\n"
      "  clipboard: {system_clipboard: {content_kind: }}\n");
  ASSERT_EQ(r.apps.size(), 3u);
  EXPECT_EQ(r.apps[0], RawApplicationResource{});
  EXPECT_EQ(r.apps[1], (RawApplicationResource{"com.example.editor", std::nullopt, true, "all", std::nullopt}));
  EXPECT_EQ(r.apps[2], (RawApplicationResource{"null", "C:\\Editor.exe", false, std::nullopt, std::nullopt}));
  ASSERT_EQ(r.browser.existing_profiles.size(), 2u);
  EXPECT_EQ(r.browser.existing_profiles[0].pid, 42);
  EXPECT_EQ(r.browser.existing_profiles[0].window_id, 15u);
  EXPECT_EQ(r.browser.existing_profiles[1].pid, -3);
  EXPECT_EQ(r.browser.existing_profiles[1].window_id, 18446744073709551615u);
  ASSERT_EQ(r.browser.profiles.size(), 1u);
  EXPECT_EQ(r.browser.profiles[0].kind, " isolated ");
  EXPECT_EQ(r.browser.origins, (std::vector<std::string>{"https://example.com/"}));
  EXPECT_EQ(r.desktop.applications, (std::vector<std::int64_t>{7, -1, 5}));
  EXPECT_TRUE(r.desktop.display);
  using Dir = RawPathResource::Directory;
  EXPECT_EQ(r.files.read, (std::vector<RawPathResource>{{"123"}, {"C:\\Docs"}, {Dir{"C:\\Docs", true}}}));
  EXPECT_EQ(r.files.write, (std::vector<RawPathResource>{{Dir{"C:\\Out", false}}}));
  EXPECT_EQ(r.files.deny, (std::vector<std::string>{"123", "~", "true", "1.5"}));
  EXPECT_EQ(r.processes.terminate, (std::vector<std::int64_t>{9223372036854775807}));
  EXPECT_EQ(r.computer_history.operations, (std::vector<std::string>{"status"}));
  ASSERT_TRUE(r.clipboard.system_clipboard);
  EXPECT_TRUE(r.clipboard.system_clipboard->content_kind.empty());
}

TEST(ManifestRawReader, ConfigurationValuesAsJson) {
  auto r = resources_of(
      "  driver_configuration:\n"
      "    changes:\n"
      "      - {key: a, value: }\n"
      "      - {key: b, value: ~}\n"
      "      - {key: c, value: .nan}\n"
      "      - {key: d, value: '5'}\n"
      "      - {key: e, value: 5}\n"
      "      - {key: f, value: 250.0}\n"
      "      - {key: g, value: {z: 1, a: [true, -2, 0x10]}}\n"
      "      - {key: h, value: 1234567890123456789012345678901234567890}\n"
      "      - {key: ' i ', value: -.inf}\n"
      "      - {key: j, value: 18446744073709551615}\n");
  ASSERT_EQ(r.driver_configuration.changes.size(), 10u);
  const auto& c = r.driver_configuration.changes;
  EXPECT_TRUE(c[0].value.is_null());
  EXPECT_TRUE(c[1].value.is_null());
  EXPECT_TRUE(c[2].value.is_null());
  EXPECT_EQ(c[3].value, Json("5"));
  EXPECT_TRUE(c[4].value.is_number_integer());
  EXPECT_EQ(c[4].value, Json(5));
  EXPECT_TRUE(c[5].value.is_number_float());
  EXPECT_EQ(compact(c[6].value), R"({"z":1,"a":[true,-2,16]})");
  EXPECT_TRUE(c[7].value.is_number_float());
  EXPECT_EQ(c[8].key, " i ");
  EXPECT_TRUE(c[8].value.is_null());
  EXPECT_EQ(c[9].value.get<std::uint64_t>(), 18446744073709551615u);
}

TEST(ManifestRawReader, AnchorsAndAliasesWorkEverywhere) {
  const RawResources r = resources_of(
      "  desktop:\n"
      "    windows: &windows [{pid: 4, window_id: 9}, {pid: 5, window_id: 10}]\n"
      "    applications: &pids [4, 5]\n"
      "  browser: {existing_profiles: *windows, origins: [&origin 'https://example.com']}\n"
      "  processes: {terminate: *pids}\n"
      "  files: {deny: [*origin]}\n");
  ASSERT_EQ(r.browser.existing_profiles.size(), 2u);
  EXPECT_EQ(r.browser.existing_profiles[1].pid, 5);
  EXPECT_EQ(r.browser.existing_profiles[1].window_id, 10u);
  EXPECT_EQ(r.processes.terminate, (std::vector<std::int64_t>{4, 5}));
  EXPECT_EQ(r.files.deny, (std::vector<std::string>{"https://example.com"}));
  EXPECT_EQ(message_of(with_resources("  files: {deny: [*missing]}\n")), "unknown anchor");
}

// Aliases make a document far larger to read than to write: the node count
// is bounded by the YAML reader, and the text a full reading would copy by
// the manifest reader, before anything is copied.
TEST(ManifestRawReader, AliasesCannotMultiplyLongTexts) {
  const std::string long_text(100 * 1024, 'x');
  std::string text = "version: 3\nresources:\n  files:\n    deny: [&long '" + long_text + "'";
  for (int i = 0; i < 200; ++i) text += ", *long";
  text += "]\n";
  EXPECT_EQ(message_of(text), "repetition limit exceeded");

  std::string fewer = "version: 3\nresources:\n  files:\n    deny: [&long '" + long_text + "'";
  for (int i = 0; i < 100; ++i) fewer += ", *long";
  fewer += "]\n";
  EXPECT_EQ(message_of(fewer), "ok");

  std::string nodes = "version: 3\nresources:\n  files:\n    deny: &a [x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    nodes += std::string("x") + c + ": &" + c + " [";
    for (int i = 0; i < 8; ++i) nodes += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    nodes += "]\n";
  }
  EXPECT_EQ(message_of(nodes), "repetition limit exceeded");
}

}  // namespace
}  // namespace zor::driver::core::manifest
