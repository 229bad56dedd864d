#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "driver/core/yaml/reader.h"

namespace zor::driver::core::yaml {
namespace {

// Reads the single document of `text` with `reader`; "ok: ..." or the error's
// full description.
template <class F>
auto read_text(std::string_view text, F&& reader, const Limits& limits = {}) {
  return read_single_document(text, limits, reader, []() -> Read<ReadValueOf<F>> {
    return std::unexpected(Error{std::string(kEndOfStream), {}, std::nullopt});
  });
}

template <class T>
std::string message_of(const Read<T>& read) {
  return read ? std::string("ok") : read.error().message;
}

// ---- Scalars and JSON -------------------------------------------------------

struct ScalarCase {
  const char* yaml;  // the value written after "v: "
  const char* json;  // compact JSON of the value, or the error message
};

Read<Json> value_as_json(const Cursor& root, Form form) {
  if (!root.is_mapping() || root.size() != 1) {
    return std::unexpected(root.error("test document must be a mapping of one key"));
  }
  const Cursor value = root.with_form(form).value(0);
  return read_json(value);
}

std::string json_of(std::string_view scalar, Form form = Form::document) {
  const std::string text = "v: " + std::string(scalar) + "\n";
  auto read = read_text(text, [form](const Cursor& root) { return value_as_json(root, form); });
  return read ? compact(*read) : read.error().message;
}

TEST(YamlScalars, CoreSchemaTypingAsJson) {
  const ScalarCase cases[] = {
      // null
      {"", "null"},
      {"~", "null"},
      {"null", "null"},
      {"Null", "null"},
      {"NULL", "null"},
      {"nUll", "\"nUll\""},
      {"\"null\"", "\"null\""},
      {"'~'", "\"~\""},
      {"\"\"", "\"\""},
      // booleans
      {"true", "true"},
      {"True", "true"},
      {"TRUE", "true"},
      {"false", "false"},
      {"tRue", "\"tRue\""},
      {"yes", "\"yes\""},
      {"on", "\"on\""},
      {"'true'", "\"true\""},
      // integers
      {"5", "5"},
      {"-5", "-5"},
      {"+5", "5"},
      {"0", "0"},
      {"-0", "0"},
      {"007", "\"007\""},
      {"-01", "\"-01\""},
      {"0x1F", "31"},
      {"-0x1f", "-31"},
      {"0o17", "15"},
      {"0b101", "5"},
      {"0x", "\"0x\""},
      {"0o8", "\"0o8\""},
      {"1_000", "\"1_000\""},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "JSON number out of range"},
      {"18446744073709551616", "JSON number out of range"},
      {"340282366920938463463374607431768211455", "JSON number out of range"},
      {"340282366920938463463374607431768211456", "3.402823669209385e+38"},
      {"0x1ffffffffffffffffffffffffffffffff", "\"0x1ffffffffffffffffffffffffffffffff\""},
      // floats
      {"1.5", "1.5"},
      {".5", "0.5"},
      {"5.", "5.0"},
      {"1e3", "1000.0"},
      {"-1.5E-3", "-0.0015"},
      {"007.5", "7.5"},
      {"1e", "\"1e\""},
      {".", "\".\""},
      {".inf", "null"},
      {"-.Inf", "null"},
      {".NaN", "null"},
      {"nan", "\"nan\""},
      {"1e400", "null"},
      // strings and styles
      {"abc", "\"abc\""},
      {"'5'", "\"5\""},
      {"12:30", "\"12:30\""},
      {"|-\n  line one\n  line two", "\"line one\\nline two\""},
      {">-\n  folded\n  text", "\"folded text\""},
      // tags
      {"!!str 5", "\"5\""},
      {"!!str", "\"\""},
      {"!!int \"0x10\"", "16"},
      {"!!float 5", "5.0"},
      {"!!bool 'TRUE'", "true"},
      {"!!null ~", "null"},
      {"! 5", "\"5\""},
      {"!!int abc", "invalid value: string \"abc\", expected an integer"},
      {"!!bool yes", "invalid value: string \"yes\", expected a boolean"},
      {"!!null ''", "invalid value: string \"\", expected null"},
      {"!!float x", "invalid value: string \"x\", expected a float"},
      {"!thing x", "invalid type: enum, expected any valid JSON value"},
      {"!thing [1]", "invalid type: enum, expected any valid JSON value"},
      {"!!map [1]", "invalid type: enum, expected any valid JSON value"},
      {"!!seq [1]", "[1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_of(c.yaml), c.json) << "v: " << c.yaml;
  }
}

TEST(YamlScalars, CollectionsAsJson) {
  EXPECT_EQ(json_of("{b: 1, a: [x, 2, ~], 1: z}"), R"({"b":1,"a":["x",2,null],"1":"z"})");
  // A repeated key replaces the value where the key first stood.
  EXPECT_EQ(json_of("{a: 1, b: 2, a: 3}"), R"({"a":3,"b":2})");
  // Member names are key texts in a document, strings when read neutrally.
  EXPECT_EQ(json_of("{true: 1, ~: 2}"), R"({"true":1,"~":2})");
  EXPECT_EQ(json_of("{1: z}", Form::neutral), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(json_of("{'1': z}", Form::neutral), R"({"1":"z"})");
  EXPECT_EQ(json_of("{[1]: z}"), "invalid type: sequence, expected a string");
}

TEST(YamlScalars, TypedReadersAndTheirTexts) {
  struct Case {
    const char* yaml;
    Read<std::string> (*reader)(const Cursor&);
    Form form;
    const char* want;
  };
  auto str = [](const Cursor& at) { return read_string(at); };
  auto boolean = [](const Cursor& at) -> Read<std::string> {
    auto b = read_bool(at);
    if (!b) return std::unexpected(b.error());
    return *b ? "true" : "false";
  };
  auto i64 = [](const Cursor& at) -> Read<std::string> {
    auto v = read_i64(at);
    if (!v) return std::unexpected(v.error());
    return std::to_string(*v);
  };
  auto u64 = [](const Cursor& at) -> Read<std::string> {
    auto v = read_u64(at);
    if (!v) return std::unexpected(v.error());
    return std::to_string(*v);
  };
  auto u32 = [](const Cursor& at) -> Read<std::string> {
    auto v = read_u32(at);
    if (!v) return std::unexpected(v.error());
    return std::to_string(*v);
  };
  auto f64 = [](const Cursor& at) -> Read<std::string> {
    auto v = read_f64(at);
    if (!v) return std::unexpected(v.error());
    return std::to_string(*v);
  };
  const Case cases[] = {
      // Strings: any scalar's text in a document, string-typed scalars only
      // when read neutrally.
      {"true", str, Form::document, "true"},
      {"", str, Form::document, ""},
      {"~", str, Form::document, "~"},
      {"007", str, Form::document, "007"},
      {"[a]", str, Form::document, "invalid type: sequence, expected a string"},
      {"{a: 1}", str, Form::document, "invalid type: map, expected a string"},
      {"true", str, Form::neutral, "invalid type: boolean `true`, expected a string"},
      {"5", str, Form::neutral, "invalid type: integer `5`, expected a string"},
      {"1.5", str, Form::neutral, "invalid type: floating point `1.5`, expected a string"},
      {"~", str, Form::neutral, "invalid type: unit value, expected a string"},
      {"", str, Form::neutral, "invalid type: unit value, expected a string"},
      {"'true'", str, Form::neutral, "true"},
      {"007", str, Form::neutral, "007"},
      // Booleans
      {"True", boolean, Form::document, "true"},
      {"FALSE", boolean, Form::document, "false"},
      {"yes", boolean, Form::document, "invalid type: string \"yes\", expected a boolean"},
      {"'true'", boolean, Form::document, "invalid type: string \"true\", expected a boolean"},
      {"", boolean, Form::document, "invalid type: unit value, expected a boolean"},
      // Integers
      {"0x2A", i64, Form::document, "42"},
      {"-42", i64, Form::document, "-42"},
      {"'42'", i64, Form::document, "invalid type: string \"42\", expected i64"},
      {"4.0", i64, Form::document, "invalid type: floating point `4.0`, expected i64"},
      {"9223372036854775808", i64, Form::document, "invalid value: integer `9223372036854775808`, expected i64"},
      {"-1", u64, Form::document, "invalid value: integer `-1`, expected u64"},
      {"+7", u64, Form::document, "7"},
      {"3.0", u64, Form::document, "invalid type: floating point `3.0`, expected u64"},
      {"4294967296", u32, Form::document, "invalid value: integer `4294967296`, expected u32"},
      {"", u32, Form::document, "invalid type: unit value, expected u32"},
      {"!thing 5", u32, Form::document, "invalid type: enum, expected u32"},
      // Numbers
      {"7", f64, Form::document, "7.000000"},
      {"-2.5", f64, Form::document, "-2.500000"},
      {"'7'", f64, Form::document, "invalid type: string \"7\", expected f64"},
  };
  for (const auto& c : cases) {
    const std::string text = "v: " + std::string(c.yaml) + "\n";
    auto read = read_text(text, [&](const Cursor& root) { return c.reader(root.with_form(c.form).value(0)); });
    EXPECT_EQ(read ? *read : read.error().message, c.want) << "v: " << c.yaml;
  }
}

TEST(YamlScalars, OptionalValuesAndNullSpellings) {
  auto read = [](std::string_view value) {
    const std::string text = "v: " + std::string(value) + "\n";
    auto got = read_text(text, [](const Cursor& root) { return read_optional(root.value(0), read_string); });
    if (!got) return got.error().message;
    return *got ? "some " + **got : std::string("none");
  };
  EXPECT_EQ(read(""), "none");
  EXPECT_EQ(read("~"), "none");
  EXPECT_EQ(read("NULL"), "none");
  EXPECT_EQ(read("!!null null"), "none");
  EXPECT_EQ(read("!!null nil"), "invalid value: string \"nil\", expected null");
  EXPECT_EQ(read("!!null"), "invalid value: string \"\", expected null");
  EXPECT_EQ(read("\"null\""), "some null");
  EXPECT_EQ(read("''"), "some ");
}

// ---- Records ----------------------------------------------------------------

struct Window {
  std::int64_t pid = 0;
  std::uint64_t window_id = 0;
  std::optional<std::string> label;
  std::vector<std::string> tags;
  bool pinned = false;
};

const Record<Window>& window_record() {
  static const Record<Window> record("RawWindow",
                                     {fields::required("pid", &Window::pid, read_i64),
                                      fields::required("window_id", &Window::window_id, read_u64),
                                      fields::optional("label", &Window::label, read_string),
                                      fields::defaulted("tags", &Window::tags,
                                                        [](const Cursor& at) { return read_list(at, read_string); }),
                                      fields::defaulted("pinned", &Window::pinned, read_bool)},
                                     {.positional = true});
  return record;
}

struct Holder {
  Window window;
  std::vector<Window> more;
};

const Record<Holder>& holder_record() {
  static const Record<Holder> record(
      "RawHolder", {fields::defaulted("window", &Holder::window, window_record()),
                    fields::defaulted("more", &Holder::more,
                                      [](const Cursor& at) { return read_list(at, window_record()); })});
  return record;
}

std::string read_holder(std::string_view text) {
  auto read = read_text(text, holder_record());
  if (!read) {
    return read.error().message;
  }
  const Window& w = read->window;
  std::string out = std::to_string(w.pid) + "/" + std::to_string(w.window_id);
  out += w.label ? "/" + *w.label : "/-";
  out += "/" + std::to_string(w.tags.size()) + (w.pinned ? "/pinned" : "");
  out += "+" + std::to_string(read->more.size());
  return out;
}

TEST(YamlRecords, KeysDefaultsAndRefusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"window: {pid: 1, window_id: 2}", "1/2/-/0+0"},
      {"window: {pid: 0x2A, window_id: 2, label: hi, tags: [a, b], pinned: True}", "42/2/hi/2/pinned+0"},
      // A key followed by nothing reads as a record without keys.
      {"window:\nmore:", "missing field `pid`"},
      {"more:", "0/0/-/0+0"},
      {"", "EOF while parsing a value"},
      {"window: {window_id: 2}", "missing field `pid`"},
      {"window: {pid: 1}", "missing field `window_id`"},
      {"window: {pid: 1, window_id: 2, label: ~}", "1/2/-/0+0"},
      {"window: {pid: 1, window_id: 2, tags: }", "1/2/-/0+0"},
      {"window: {pid: 1, window_id: 2, tags: ~}", "invalid type: unit value, expected a sequence"},
      {"window: {pid: 1, window_id: 2, tags: a}", "invalid type: string \"a\", expected a sequence"},
      {"window: {pid: 1, window_id: 2, pinned: yes}", "invalid type: string \"yes\", expected a boolean"},
      {"window: {pid: '1', window_id: 2}", "invalid type: string \"1\", expected i64"},
      {"window: {pid: 1, window_id: -2}", "invalid value: integer `-2`, expected u64"},
      {"window: {pid: 1, window_id: 2, title: x}",
       "unknown field `title`, expected one of `pid`, `window_id`, `label`, `tags`, `pinned`"},
      {"window: {Pid: 1}", "unknown field `Pid`, expected one of `pid`, `window_id`, `label`, `tags`, `pinned`"},
      {"windows: {}", "unknown field `windows`, expected `window` or `more`"},
      // The duplicate is refused before its value is read.
      {"window: {pid: 1, pid: [not, a, number]}", "duplicate field `pid`"},
      {"window: ~", "invalid type: unit value, expected struct RawWindow"},
      {"window: ''", "invalid type: string \"\", expected struct RawWindow"},
      {"window: [1, 2]", "invalid type: sequence, expected struct RawWindow"},
      {"window: {[pid]: 1}", "invalid type: sequence, expected field identifier"},
      {"[1]", "invalid type: sequence, expected struct RawHolder"},
      {"~", "invalid type: unit value, expected struct RawHolder"},
      {"---\n", "0/0/-/0+0"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(read_holder(text), want) << text;
  }
}

TEST(YamlRecords, PositionalFormOnlyWhenReadNeutrally) {
  auto neutral = [](std::string_view text) {
    auto read = read_text(text, [](const Cursor& root) { return window_record().read(root.with_form(Form::neutral)); });
    if (!read) return read.error().message;
    return std::to_string(read->pid) + "/" + std::to_string(read->window_id) + "/" + read->label.value_or("-");
  };
  EXPECT_EQ(neutral("[1, 2]"), "1/2/-");
  EXPECT_EQ(neutral("[1, 2, hi, [], true]"), "1/2/hi");
  EXPECT_EQ(neutral("[1]"), "invalid length 1, expected struct RawWindow with 5 elements");
  EXPECT_EQ(neutral("[]"), "invalid length 0, expected struct RawWindow with 5 elements");
  EXPECT_EQ(neutral("[1, 2, hi, [], true, 6]"), "invalid length 6, expected 5 elements in sequence");
  // Neutral reading: nothing is null, not an empty record; names must be strings.
  EXPECT_EQ(neutral(""), "EOF while parsing a value");
  EXPECT_EQ(neutral("---"), "invalid type: unit value, expected struct RawWindow");
  EXPECT_EQ(neutral("{pid: 1, window_id: 2, label: 5}"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(neutral("{true: 1}"), "invalid type: boolean `true`, expected field identifier");
  EXPECT_EQ(read_holder("window: [1, 2]"), "invalid type: sequence, expected struct RawWindow");
}

TEST(YamlRecords, SkippingUnknownKeys) {
  struct Directory {
    std::string dir;
    bool recursive = false;
  };
  static const Record<Directory> record(
      "Directory",
      {fields::required("dir", &Directory::dir, read_string), fields::defaulted("recursive", &Directory::recursive, read_bool)},
      {.skip_unknown = true});
  auto read = [](std::string_view text) {
    auto got = read_text(text, record);
    return got ? got->dir + (got->recursive ? " recursive" : "") : got.error().message;
  };
  EXPECT_EQ(read("{dir: /a, recursive: true, note: [anything, {at: all}]}"), "/a recursive");
  EXPECT_EQ(read("{note: 1, dir: /b}"), "/b");
  EXPECT_EQ(read("{dir: /a, dir: /b}"), "duplicate field `dir`");
  EXPECT_EQ(read("{recursive: true}"), "missing field `dir`");
}

TEST(YamlRecords, ErrorsCarryPathAndPosition) {
  auto read = read_text("more:\n  - {pid: 1, window_id: 2}\n  - pid: 3\n    window_id: x\n", holder_record());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "invalid type: string \"x\", expected u64");
  EXPECT_EQ(read.error().path, "more[1].window_id");
  EXPECT_EQ(read.error().describe(), "more[1].window_id: invalid type: string \"x\", expected u64 at line 4 column 16");

  auto missing = read_text("more:\n  - {pid: 1}\n", holder_record());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().describe(), "more[0]: missing field `window_id` at line 2 column 5");
}

TEST(YamlRecords, UntaggedAlternativesInOrder) {
  using Choice = std::variant<std::string, Window>;
  auto choose = [](const Cursor& at) {
    return read_untagged<Choice>(at, "RawChoice", read_string, window_record());
  };
  auto pick = [&](std::string_view text) -> std::string {
    auto read = read_text(text, [&](const Cursor& root) { return choose(root.value(0)); });
    if (!read) return read.error().message;
    if (auto* s = std::get_if<std::string>(&*read)) return "string " + *s;
    return "window " + std::to_string(std::get<Window>(*read).pid);
  };
  EXPECT_EQ(pick("v: hello"), "string hello");
  EXPECT_EQ(pick("v: '5'"), "string 5");
  EXPECT_EQ(pick("v: {pid: 4, window_id: 1}"), "window 4");
  EXPECT_EQ(pick("v: [4, 1]"), "window 4");
  EXPECT_EQ(pick("v: 5"), "data did not match any variant of untagged enum RawChoice");
  EXPECT_EQ(pick("v:"), "data did not match any variant of untagged enum RawChoice");
  EXPECT_EQ(pick("v: {pid: 4}"), "data did not match any variant of untagged enum RawChoice");
}

// ---- Anchors, aliases, limits -------------------------------------------------

TEST(YamlDocuments, AnchorsAndAliases) {
  EXPECT_EQ(json_of("{a: &w [1, {k: &s x}], b: *w, c: *s}"), R"({"a":[1,{"k":"x"}],"b":[1,{"k":"x"}],"c":"x"})");
  // A later anchor of the same name shadows the earlier one.
  EXPECT_EQ(json_of("[&a 1, *a, &a 2, *a]"), "[1,1,2,2]");
  // Aliases are read like the node they name, keys included.
  EXPECT_EQ(read_holder("more: &m [{pid: 1, window_id: 2}]\nwindow: {pid: 5, window_id: 6}\n"), "5/6/-/0+1");
  EXPECT_EQ(json_of("{a: &k x, *k : 1}"), R"({"a":"x","x":1})");
  EXPECT_EQ(json_of("{*nope : 1}"), "unknown anchor");
  EXPECT_EQ(json_of("*nope"), "unknown anchor");
  // An anchor names a node once it is complete: a node cannot contain itself.
  EXPECT_EQ(json_of("&a [*a]"), "unknown anchor");
}

TEST(YamlDocuments, BillionLaughsFailsInsteadOfExpanding) {
  std::string text = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i <= 9; ++i) {
    std::string list = "[";
    for (int k = 0; k < 10; ++k) {
      list += (k ? ", *a" : "*a") + std::to_string(i - 1);
    }
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " " + list + "]\n";
  }
  auto parsed = parse_first_document(text);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "repetition limit exceeded");

  // A few levels stay within the limit and read in full.
  Limits small;
  small.max_alias_nodes = 1000;
  EXPECT_TRUE(parse_first_document("a: &a [x, x]\nb: &b [*a, *a]\nc: [*b, *b]\n", small));
  EXPECT_FALSE(parse_first_document("a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, "
                                    "*a, *a, *a]\nc: [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n",
                                    small));
}

TEST(YamlDocuments, NestingLimitCountsTheRootAndAliases) {
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "[";
    for (int i = 0; i < levels; ++i) text += "]";
    return text;
  };
  EXPECT_TRUE(parse_first_document(nested(128)));
  auto deep = parse_first_document(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  // 100 levels under an anchor, used 100 levels deep: 200 in all.
  std::string text = "a: &d " + nested(100) + "\nb: ";
  for (int i = 0; i < 99; ++i) text += "[";
  text += "*d";
  for (int i = 0; i < 99; ++i) text += "]";
  auto through_alias = parse_first_document(text);
  ASSERT_FALSE(through_alias);
  EXPECT_EQ(through_alias.error().message, "recursion limit exceeded");
}

TEST(YamlDocuments, EmptyAndMultipleDocuments) {
  auto empty = [](std::string_view text) {
    auto first = parse_first_document(text);
    return first && !first->document && !first->more_documents;
  };
  EXPECT_TRUE(empty(""));
  EXPECT_TRUE(empty("# only a comment\n\n# and another\n"));
  EXPECT_TRUE(empty("   \n"));

  auto one = parse_first_document("---\n");
  ASSERT_TRUE(one && one->document);
  EXPECT_TRUE(one->document->is_empty_plain(one->document->root()));

  EXPECT_EQ(read_holder("window: {pid: 1, window_id: 2}\n---\nmore: []\n"), std::string(kMoreThanOneDocument));
  // The first document's own fault comes first.
  EXPECT_EQ(read_holder("bogus: 1\n---\nmore: []\n"), "unknown field `bogus`, expected `window` or `more`");
  EXPECT_EQ(read_holder("---\n...\n---\n"), std::string(kMoreThanOneDocument));

  auto stream = parse_stream("a: 1\n---\nb: 2\n--- 3\n");
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->documents.size(), 3u);
  EXPECT_EQ(stream->documents[2].text(stream->documents[2].root()), "3");
  Limits two;
  two.max_documents = 2;
  EXPECT_FALSE(parse_stream("a: 1\n---\nb: 2\n--- 3\n", two));
}

TEST(YamlDocuments, SyntaxEncodingAndSizeFaults) {
  auto bad = parse_first_document("a: [1, 2\nb: 3\n");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("line"), std::string::npos) << bad.error().message;

  auto tab = parse_first_document("a:\n\t- 1\n");
  EXPECT_FALSE(tab);

  auto invalid_utf8 = parse_first_document(std::string_view("a: \xff\xfe\n", 6));
  ASSERT_FALSE(invalid_utf8);
  EXPECT_NE(invalid_utf8.error().message.find("UTF-8"), std::string::npos) << invalid_utf8.error().message;

  auto nul = parse_first_document(std::string_view("a: b\0c\n", 7));
  EXPECT_FALSE(nul);

  Limits tiny;
  tiny.max_bytes = 8;
  auto big = parse_first_document("a: 123456789\n", tiny);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "YAML text of 13 bytes exceeds the limit of 8 bytes");
}

}  // namespace
}  // namespace zor::driver::core::yaml
