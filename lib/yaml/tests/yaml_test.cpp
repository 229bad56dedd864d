#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/yaml/reader.h"

namespace zor::yaml {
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
  const Cursor in_form = root.with_form(form);
  const Cursor value = in_form.value(0);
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
    auto read = read_text(text, [&](const Cursor& root) {
      const Cursor in_form = root.with_form(c.form);
      return c.reader(in_form.value(0));
    });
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
  // At the edge: each alias of the scalar adds one node, 1,000 at most.
  const auto aliases = [](int count) {
    std::string text = "[&a x";
    for (int i = 0; i < count; ++i) text += ", *a";
    return text + "]";
  };
  EXPECT_TRUE(parse_first_document(aliases(1000), small));
  auto one_past = parse_first_document(aliases(1001), small);
  ASSERT_FALSE(one_past);
  EXPECT_EQ(one_past.error().describe(), "repetition limit exceeded at line 1 column 1");
  // Each alias of a two-item list adds three nodes: 333 add 999, 334 add 1,002.
  const auto list_aliases = [](int count) {
    std::string text = "a: &a [x, y]\nb: [";
    for (int i = 0; i < count; ++i) text += i == 0 ? "*a" : ", *a";
    return text + "]\n";
  };
  EXPECT_TRUE(parse_first_document(list_aliases(333), small));
  EXPECT_FALSE(parse_first_document(list_aliases(334), small));
}

TEST(YamlDocuments, AliasesOfLongScalarsAreBoundedByTheBytesTheyAdd) {
  // Few nodes, but every alias of the long scalar is one more copy of its
  // text for a reader.
  const std::string long_text(100 * 1024, 'x');
  const auto aliased = [&](int copies) {
    std::string text = "deny: [&a '" + long_text + "'";
    for (int i = 0; i < copies; ++i) text += ", *a";
    return text + "]\n";
  };
  EXPECT_TRUE(parse_first_document(aliased(150)));
  auto refused = parse_first_document(aliased(200));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "repetition limit exceeded");
  // 16 MiB is 163 copies of 100 KiB and 0.84 of another.
  EXPECT_TRUE(parse_first_document(aliased(163)));
  auto one_copy_past = parse_first_document(aliased(164));
  ASSERT_FALSE(one_copy_past);
  EXPECT_EQ(one_copy_past.error().describe(), "repetition limit exceeded at line 1 column 7");

  // Aliases nested in collections count too.
  Limits small;
  small.max_alias_bytes = 1000;
  EXPECT_TRUE(parse_first_document("a: &a [" + std::string(400, 'y') + "]\nb: [*a, *a]\n", small));
  EXPECT_FALSE(parse_first_document("a: &a [" + std::string(400, 'y') + "]\nb: [*a, *a, *a, *a]\n", small));
  // At the edge: one alias of a 1,000-byte scalar adds 1,000 bytes; of a
  // 1,001-byte one, a byte too many.
  EXPECT_TRUE(parse_first_document("[&a '" + std::string(1000, 'z') + "', *a]", small));
  auto one_byte_past = parse_first_document("[&a '" + std::string(1001, 'z') + "', *a]", small);
  ASSERT_FALSE(one_byte_past);
  EXPECT_EQ(one_byte_past.error().describe(), "repetition limit exceeded at line 1 column 1");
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
  ASSERT_TRUE(bad.error().mark) << bad.error().message;
  EXPECT_NE(bad.error().describe().find(" at line "), std::string::npos) << bad.error().describe();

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
  // At the edge: eight bytes are read, nine are not.
  EXPECT_TRUE(parse_first_document("a: 1234\n", tiny));
  auto nine = parse_first_document("a: 12345\n", tiny);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().describe(), "YAML text of 9 bytes exceeds the limit of 8 bytes");
}

// ---- Limits at their edges ------------------------------------------------------

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// `unit` repeated up to exactly `size` bytes after `start` (the last copy cut
// short).
std::string filled(std::string_view start, std::string_view unit, std::size_t size) {
  std::string body(unit);
  while (!body.empty() && start.size() + body.size() < size) body += body;
  std::string out(start);
  out += body;
  out.resize(size);
  return out;
}

// "ok", or the refusal's full text with its position.
std::string first_document_outcome(std::string_view text, const Limits& limits = {}) {
  auto parsed = parse_first_document(text, limits);
  return parsed ? std::string("ok") : parsed.error().describe();
}

std::string stream_outcome(std::string_view text, const Limits& limits = {}) {
  auto parsed = parse_stream(text, limits);
  return parsed ? std::string("ok") : parsed.error().describe();
}

// Block mappings nested `levels` deep by indentation, "x" the innermost value.
std::string indented_mappings(std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) {
    out += std::string(i, ' ') + "a:" + (i + 1 == levels ? " x\n" : "\n");
  }
  return out;
}

// Every limit of the reader with its default value (and the depth's cap), at
// the limit and one past it. The counts in the comments are worked out by
// hand from the limits' definitions in document.h.
TEST(YamlLimits, EveryLimitAtItsEdge) {
  const std::size_t kMiB = 1024 * 1024;
  const std::string long_scalar = "'" + std::string(65536, 'x') + "'";
  Limits thirteen_bytes;
  thirteen_bytes.max_bytes = 13;
  Limits twelve_bytes;
  twelve_bytes.max_bytes = 12;
  Limits above_the_cap;
  above_the_cap.max_depth = 1000;
  struct Case {
    const char* name;
    std::string text;
    Limits limits;
    std::string want;
  };
  const Case cases[] = {
      // Size: 4 MiB of text.
      {"4 MiB", "a: " + std::string(4 * kMiB - 4, 'x') + "\n", {}, "ok"},
      {"4 MiB and a byte", "a: " + std::string(4 * kMiB - 3, 'x') + "\n", {},
       "YAML text of 4194305 bytes exceeds the limit of 4194304 bytes"},
      {"13 bytes, 13 allowed", "a: 123456789\n", thirteen_bytes, "ok"},
      {"13 bytes, 12 allowed", "a: 123456789\n", twelve_bytes, "YAML text of 13 bytes exceeds the limit of 12 bytes"},
      // Depth: 128 levels, the root collection being the first.
      {"128 flow sequences", repeat("[", 128) + repeat("]", 128), {}, "ok"},
      {"129 flow sequences", repeat("[", 129) + repeat("]", 129), {},
       "recursion limit exceeded at line 1 column 129"},
      {"128 flow mappings", repeat("{a: ", 128) + "x" + repeat("}", 128), {}, "ok"},
      {"129 flow mappings", repeat("{a: ", 129) + "x" + repeat("}", 129), {},
       "recursion limit exceeded at line 1 column 513"},
      {"128 block sequences", repeat("- ", 128) + "x\n", {}, "ok"},
      {"129 block sequences", repeat("- ", 129) + "x\n", {}, "recursion limit exceeded at line 1 column 257"},
      {"128 block mappings", indented_mappings(128), {}, "ok"},
      {"129 block mappings", indented_mappings(129), {}, "recursion limit exceeded at line 129 column 129"},
      // 64 block sequences, then 32 pairs of a flow sequence and a flow mapping.
      {"128 levels, block then flow", repeat("- ", 64) + repeat("[{a: ", 32) + "x" + repeat("}]", 32) + "\n", {},
       "ok"},
      {"129 levels, block then flow", repeat("- ", 64) + repeat("[{a: ", 32) + "[x]" + repeat("}]", 32) + "\n", {},
       "recursion limit exceeded at line 1 column 289"},
      // Whatever is asked, the depth stops at 512.
      {"512 levels, 1000 asked", repeat("[", 512) + repeat("]", 512), above_the_cap, "ok"},
      {"513 levels, 1000 asked", repeat("[", 513) + repeat("]", 513), above_the_cap,
       "recursion limit exceeded at line 1 column 513"},
      // Alias nodes: the root and its anchored scalar are written; each alias
      // adds one node to a full walk, 262,144 at most.
      {"262,144 alias nodes", "[&a x" + repeat(", *a", 262144) + "]", {}, "ok"},
      {"262,145 alias nodes", "[&a x" + repeat(", *a", 262145) + "]", {},
       "repetition limit exceeded at line 1 column 1"},
      // Alias text: each alias of the 64 KiB scalar adds 65,536 bytes; 16 MiB
      // (256 aliases) at most.
      {"16 MiB of alias text", "[&a " + long_scalar + repeat(", *a", 256) + "]", {}, "ok"},
      {"16 MiB and 64 KiB of alias text", "[&a " + long_scalar + repeat(", *a", 257) + "]", {},
       "repetition limit exceeded at line 1 column 1"},
      // Blank lines: lines 2 to 101 (100 of them), then 2 to 102.
      {"100 blank lines", "a: |\n" + repeat("\n", 100) + "  x\n", {}, "ok"},
      {"101 blank lines", "a: |\n" + repeat("\n", 101) + "  x\n", {},
       "more than 100 blank lines in a row at line 102 column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_document_outcome(c.text, c.limits), c.want) << c.name;
  }

  // Documents of a stream: 64.
  EXPECT_EQ(stream_outcome(repeat("--- x\n", 64)), "ok");
  EXPECT_EQ(stream_outcome(repeat("--- x\n", 65)), "YAML stream holds more than 64 documents at line 65 column 1");
}

// ---- Deep nesting costs little ----------------------------------------------------

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct ChildRun {
  std::string outcome;
  long peak_growth_kib = 0;
};

// Composes the first document of `text` in a child process: the outcome's full
// text, and how far the child's peak resident memory grew while it composed
// (a child's peak starts at its size when forked). The child gets a minute of
// processor time, the parent waits two minutes at most for its report.
std::expected<ChildRun, std::string> compose_in_child(const std::string& text) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return std::unexpected("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    return std::unexpected("fork failed");
  }
  if (pid == 0) {
    ::close(fds[0]);
    const rlimit cpu{60, 60};
    ::setrlimit(RLIMIT_CPU, &cpu);
    const long before = peak_rss_kib();
    auto parsed = parse_first_document(text);
    const long growth = peak_rss_kib() - before;
    const std::string report = std::to_string(growth) + "\n" + (parsed ? "ok" : parsed.error().describe());
    std::size_t written = 0;
    while (written < report.size()) {
      const ssize_t n = ::write(fds[1], report.data() + written, report.size() - written);
      if (n <= 0) {
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  bool timed_out = false;
  for (;;) {
    pollfd ready{fds[0], POLLIN, 0};
    if (::poll(&ready, 1, 120'000) <= 0) {
      timed_out = true;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (timed_out) {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::size_t newline = report.find('\n');
  if (timed_out || !WIFEXITED(status) || newline == std::string::npos) {
    return std::unexpected(timed_out ? "no report within two minutes" : "the child ended without a report");
  }
  return ChildRun{report.substr(newline + 1), std::stol(report.substr(0, newline))};
}

// libfyaml tokenizes a flow collection to its innermost level before it hands
// out the first event (over 10 s and 1.4 GB for 4 MiB of "["); texts of the
// largest size accepted, nested in every way, are refused at their first
// level too deep in little memory. The text before the nesting holds what a
// scan for brackets must read past: quotes, comments, block scalars, plain
// scalars going on over lines, tags and anchors.
TEST(YamlLimits, DeepNestingIsRefusedWithinBoundedMemory) {
  const std::size_t k4MiB = 4 * 1024 * 1024;
  const long k64MiB = 64 * 1024;
  // The text: `start`, then `unit` repeated up to 4 MiB.
  struct Case {
    const char* name;
    std::string start;
    const char* unit;
    const char* want;
  };
  const Case cases[] = {
      {"flow sequences", "", "[", "recursion limit exceeded at line 1 column 129"},
      {"flow mappings", "", "{", "recursion limit exceeded at line 1 column 129"},
      {"flow mappings with keys", "", "{a: ", "recursion limit exceeded at line 1 column 513"},
      {"flow sequences over lines", "", "[\n", "recursion limit exceeded at line 129 column 1"},
      {"block sequences", "", "- ", "recursion limit exceeded at line 1 column 257"},
      {"block mappings", indented_mappings(2900), "", "recursion limit exceeded at line 129 column 129"},
      {"block, then flow", repeat("- ", 64), "[{a: ", "recursion limit exceeded at line 1 column 289"},
      {"explicit key", "? ", "[", "recursion limit exceeded at line 1 column 130"},
      {"after a directive", "%YAML 1.2\n--- ", "[", "recursion limit exceeded at line 2 column 133"},
      {"JSON-like keys", "", "{\"a\":", "recursion limit exceeded at line 1 column 641"},
      {"closing brackets in quotes", "", "[ \"]\", ", "recursion limit exceeded at line 1 column 897"},
      {"closing brackets in single quotes", "", "['] ''', ",
       "recursion limit exceeded at line 1 column 1153"},
      // A mapping at the root, then 128 flow levels: the 128th "[" after "b: "
      // is the 129th level.
      {"double quotes", "a: \"]]] [[[ ' \\\" #\"\nb: ", "[",
       "recursion limit exceeded at line 2 column 131"},
      {"single quotes", "a: 'it''s ]] [['\nb: ", "[", "recursion limit exceeded at line 2 column 131"},
      {"apostrophe in a plain scalar", "a: it's\nb: ", "[",
       "recursion limit exceeded at line 2 column 131"},
      {"quote starting a continuation line", "a: x\n  'y\nb: ", "[",
       "recursion limit exceeded at line 3 column 131"},
      {"quote starting a continuation line, CR LF", "a: x\r\n  \"y\r\nb: ", "[",
       "recursion limit exceeded at line 3 column 131"},
      {"block scalar", "a: |\n  'x [[[ \"\n  ]]] #\nb: ", "[",
       "recursion limit exceeded at line 4 column 131"},
      {"folded block scalar in a sequence", "- >-\n  'x\n  \"y\n- ", "[",
       "recursion limit exceeded at line 4 column 130"},
      {"comment", "a: # it's \"[[[\nb: ", "[", "recursion limit exceeded at line 2 column 131"},
      {"anchor and tag", "a: &x !t ", "[", "recursion limit exceeded at line 1 column 137"},
      {"verbatim tag", "a: !<tag:x,2000:[y]> ", "[",
       "recursion limit exceeded at line 1 column 149"},
      // A flow sequence at the root holding "x 'y" (a plain scalar over two
      // lines) and then 128 levels.
      {"quote continuing a plain scalar in flow", "[x\n'y, ", "[",
       "recursion limit exceeded at line 2 column 132"},
      // A fault before the nesting, which the parser reports only once it has
      // tokenized the whole nested run: reported as it was, in little memory.
      {"fault before the nesting", "[- ", "[", "did not find expected node content at line 1 column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = filled(c.start, c.unit, k4MiB);
    ASSERT_EQ(text.size(), k4MiB);
    auto run = compose_in_child(text);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->outcome, c.want);
    EXPECT_LT(run->peak_growth_kib, k64MiB);
  }
}

// ---- Cursors cannot dangle ------------------------------------------------------

// A child points at its parent: it may be taken from a named cursor only, and
// cursors are never copied or moved (so none outlives the one it points at).
template <class C>
concept TakesChildren = requires(std::size_t i) {
  std::declval<C>().item(i);
  std::declval<C>().key(i);
  std::declval<C>().value(i);
};
template <class C>
concept TakesAnyChild = requires(std::size_t i) { std::declval<C>().item(i); } ||
                        requires(std::size_t i) { std::declval<C>().key(i); } ||
                        requires(std::size_t i) { std::declval<C>().value(i); };
static_assert(TakesChildren<const Cursor&>);
static_assert(TakesChildren<Cursor&>);
static_assert(!TakesAnyChild<Cursor>, "a child of a temporary cursor would dangle");
static_assert(!TakesAnyChild<const Cursor>);
static_assert(!TakesAnyChild<Cursor&&>);
static_assert(!std::is_copy_constructible_v<Cursor> && !std::is_move_constructible_v<Cursor>);
static_assert(!std::is_copy_assignable_v<Cursor> && !std::is_move_assignable_v<Cursor>);

TEST(YamlCursors, FormChangeKeepsThePath) {
  auto read = read_text("a:\n  - {b: [1, 2, {c: x}]}\n", [](const Cursor& root) -> Read<std::string> {
    const Cursor a = root.value(0);
    const Cursor first = a.item(0);
    const Cursor b = first.value(0);
    const Cursor neutral = b.with_form(Form::neutral);
    const Cursor third = neutral.item(2);
    const Cursor c = third.value(0);
    return c.path() + " " + neutral.with_form(Form::document).path();
  });
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "a[0].b[2].c a[0].b");
}

// ---- Tags on collections ------------------------------------------------------

// A local tag, or a core tag of another kind, is refused on a collection as
// on a scalar: the value is an "enum" to every reader.
TEST(YamlTags, ForeignTagsOnCollectionsAreRefusedAsOnScalars) {
  auto list = [](std::string_view text) {
    auto read = read_text(text, [](const Cursor& root) { return read_list(root.value(0), read_string); });
    return read ? "ok " + std::to_string(read->size()) : read.error().message;
  };
  EXPECT_EQ(list("v: !foo [click]"), "invalid type: enum, expected a sequence");
  EXPECT_EQ(list("v: !foo\n  - click\n"), "invalid type: enum, expected a sequence");
  EXPECT_EQ(list("v: !<!foo> [click]"), "invalid type: enum, expected a sequence");
  EXPECT_EQ(list("v: !!map [click]"), "invalid type: enum, expected a sequence");
  EXPECT_EQ(list("v: !!str [click]"), "invalid type: enum, expected a sequence");
  EXPECT_EQ(list("v: !!int [click]"), "invalid type: enum, expected a sequence");
  EXPECT_EQ(list("v: [!foo click]"), "invalid type: enum, expected a string");
  EXPECT_EQ(list("v: !foo click"), "invalid type: enum, expected a sequence");
  EXPECT_EQ(list("v: !!seq [click]"), "ok 1");
  EXPECT_EQ(list("v: ! [click]"), "ok 1");
  EXPECT_EQ(list("v: !<tag:example.com,2000:list> [click]"), "ok 1");

  auto map = [](std::string_view text) {
    auto read = read_text(text, [](const Cursor& root) { return read_entries(root.value(0), read_string); });
    return read ? "ok " + std::to_string(read->size()) : read.error().message;
  };
  EXPECT_EQ(map("v: !foo {a: b}"), "invalid type: enum, expected a map");
  EXPECT_EQ(map("v: !!seq {a: b}"), "invalid type: enum, expected a map");
  EXPECT_EQ(map("v: {!foo a: b}"), "invalid type: enum, expected a string");
  EXPECT_EQ(map("v: !!map {a: b}"), "ok 1");

  EXPECT_EQ(read_holder("!foo {more: []}"), "invalid type: enum, expected struct RawHolder");
  EXPECT_EQ(read_holder("window: !foo {pid: 1, window_id: 2}"), "invalid type: enum, expected struct RawWindow");
  EXPECT_EQ(read_holder("!foo more: []"), "invalid type: enum, expected field identifier");
  auto neutral = [](std::string_view text) {
    auto read = read_text(text, [](const Cursor& root) { return window_record().read(root.with_form(Form::neutral)); });
    return read ? std::string("ok") : read.error().message;
  };
  EXPECT_EQ(neutral("[1, 2]"), "ok");
  EXPECT_EQ(neutral("!foo [1, 2]"), "invalid type: enum, expected struct RawWindow");

  EXPECT_EQ(json_of("!foo {a: 1}"), "invalid type: enum, expected any valid JSON value");
  EXPECT_EQ(json_of("[!foo {a: 1}]"), "invalid type: enum, expected any valid JSON value");
  EXPECT_EQ(json_of("!!str {a: 1}"), "invalid type: enum, expected any valid JSON value");
  EXPECT_EQ(json_of("!!map {a: 1}"), R"({"a":1})");
}

// ---- The parser: YAML 1.2 read right, or refused ------------------------------

// Every document of the text as JSON (an array of documents), or "refused"
// when the parser or our own checks refuse the text.
std::string stream_json(std::string_view text) {
  auto stream = parse_stream(text);
  if (!stream) {
    return "refused";
  }
  Json out = Json::array();
  for (const Document& document : stream->documents) {
    const Cursor root(document);
    auto value = read_json(root);
    if (!value) {
      return "unreadable: " + value.error().message;
    }
    out.push_back(std::move(*value));
  }
  return compact(out);
}

struct StreamCase {
  const char* name;
  const char* yaml;
  const char* want;  // compact JSON of the documents, or "refused"
};

void expect_streams(std::span<const StreamCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(stream_json(c.yaml), c.want) << c.name << ":\n" << c.yaml;
  }
}

// Texts libyaml 0.2.5 accepted although they are not YAML, or read to a
// wrong value without a word, with their valid neighbours.
TEST(YamlParser, WhatLibyamlGotWrong) {
  const StreamCase cases[] = {
      {"plain '-' alone in a flow sequence", "[-]", "refused"},
      {"comment glued to a flow sequence", "[a]#c", "refused"},
      {"comment glued to a quoted scalar", "a: \"b\"#c", "refused"},
      {"flow sequence continued at column 0 under a block key", "a: [b,\nc]", "refused"},
      {"quoted scalar continued at column 0 under a block key", "a: \"b\nc\"", "refused"},
      {"anchor with a colon in its name", "- &a:b c", R"([["c"]])"},
      {"'?' glued to a plain scalar in a flow sequence", "[?x]", R"([["?x"]])"},
      {"kept line break of a block scalar at the end of the text", "- |+\n   ", R"([["\n"]])"},
      // The valid neighbours.
      {"'-' before a safe character", "[-a, -1]", R"([["-a",-1]])"},
      {"comment after space", "[a] #c", R"([["a"]])"},
      {"comment after a quoted scalar and space", "a: \"b\" #c", R"([{"a":"b"}])"},
      {"flow sequence continued indented", "a: [b,\n c]", R"([{"a":["b","c"]}])"},
      {"quoted scalar continued indented", "a: \"b\n c\"", R"([{"a":"b c"}])"},
      {"flow sequence at the root continued at column 0", "[b,\nc]", R"([["b","c"]])"},
      {"anchor without a colon", "- &a c\n- *a", R"([["c","c"]])"},
      {"alias of an anchor with a colon", "- &a:b c\n- *a:b", R"([["c","c"]])"},
      {"explicit key in a flow sequence", "[? x]", R"([[{"x":null}]])"},
      {"kept line breaks", "- |+\n  a\n\n", R"([["a\n\n"]])"},
      {"kept line break before more text", "- |+\n   \n- x", R"([["\n","x"]])"},
  };
  expect_streams(cases);
}

// Edge cases in the manner of the YAML test suite: invalid texts refused.
TEST(YamlParser, InvalidTextsAreRefused) {
  const StreamCase cases[] = {
      {"directive without a document", "%YAML 1.2\n", "refused"},
      {"directive without a document, ended", "%YAML 1.2\n...\n", "refused"},
      {"directive after a document without '...'", "---\nscalar1 # comment\n%YAML 1.2\n---\nscalar2\n", "refused"},
      {"directive after a mapping without '...'", "---\nkey: value\n%YAML 1.2\n---\n", "refused"},
      {"directive after a bare document", "a: b\n%YAML 1.2\n---\nc: d\n", "refused"},
      {"bare %TAG after a bare document", "a: b\n%TAG\n", "refused"},
      {"reserved directive after a bare document", "a: b\n%FOO bar\n", "refused"},
      {"a key mistyped as a directive", "allow: [click]\n%deny: [kill_app]\n", "refused"},
      {"directive then '...'", "%YAML 1.2\n...\n--- a\n", "refused"},
      {"repeated %YAML", "%YAML 1.2\n%YAML 1.2\n---\n", "refused"},
      {"%YAML with extra words", "%YAML 1.2 foo\n---\n", "refused"},
      {"%YAML with a glued comment", "%YAML 1.1#...\n---\n", "refused"},
      {"undefined tag handle in a later document",
       "%TAG !prefix! tag:example.com,2011:\n--- !prefix!A\na: b\n--- !prefix!B\nc: d\n", "refused"},
      {"nested implicit keys on one line", "a: b: c: d\n", "refused"},
      {"quoted scalar then key on one line", "---\na: 'b': c\n", "refused"},
      {"less indented sequence after a mapping entry", "- key: value\n - item1\n", "refused"},
      {"flow key and value on separate lines", "[ \"key\"\n  :value ]\n", "refused"},
      {"plain flow key and value on separate lines", "---\n[ key\n  : value ]\n", "refused"},
      {"comment glued to a block scalar header", "block: ># comment\n  scalar\n", "refused"},
      {"leading spaces more than the content's indentation",
       "---\nblock scalar: |\n     \n  more spaces at the beginning\n  are invalid\n", "refused"},
      {"text after a block scalar header", "---\nfolded: > first line\n  second line\n", "refused"},
      {"anchor before a block sequence entry", "&anchor - sequence entry\n", "refused"},
      {"flow mapping missing a comma", "---\n{\n foo: 1\n bar: 2 }\n", "refused"},
      {"scalar after a block sequence", "- item1\n- item2\ninvalid\n", "refused"},
      {"comma in a tag", "- !!str, xxx\n", "refused"},
      {"flow mapping keys on separate lines", "k: {\nk\n:\nv\n}\n", "refused"},
      {"less indented mapping entry", "key:\n  ok: 1\n wrong: 2\n", "refused"},
      {"multi-line flow key", "[23\n]: 42\n", "refused"},
      {"comment line inside a plain scalar in a flow sequence", "key: [ word1\n#  xxx\n  word2 ]\n", "refused"},
      {"unclosed quote", "---\nkey: \"missing closing quote\n", "refused"},
      {"empty flow entry", "---\n[ a, b, c, , ]\n", "refused"},
      {"leading comma in a flow sequence", "---\n[ , a, b, c ]\n", "refused"},
      {"comment glued to a comma", "---\n[ a, b, c,#invalid\n]\n", "refused"},
      {"comment glued to a closing bracket", "---\n[ a, b, c, ]#invalid\n", "refused"},
      {"block mapping on the document start line", "--- &anchor a: b\n", "refused"},
      {"mapping continued on the document start line", "--- key1: value1\n    key2: value2\n", "refused"},
      {"multi-line single-quoted implicit key", "'c\n d': 1\n", "refused"},
      {"multi-line double-quoted implicit key", "\"c\n d\": 1\n", "refused"},
      {"multi-line plain implicit key", "c\n d: 1\n", "refused"},
      {"more indented mapping entry", "k1: v1\n k2: v2\n", "refused"},
      {"anchor on its own line before a sequence at the same level", "---\nseq:\n&anchor\n- a\n- b\n", "refused"},
      {"plain scalar then mapping on one line", "key: value\nthis is #not a: key\n", "refused"},
      {"anchor between sequence entries", "- item1\n&node\n- item2\n", "refused"},
      {"tag on its own line at the parent's indentation", "key: &x\n!!map\n  a: b\n", "refused"},
      {"key inside a multi-line plain scalar", "key:\n  word1 word2\n  no: key\n", "refused"},
      {"text after a quoted value", "key1: \"quoted1\"\nkey2: \"quoted2\" trailing content\n", "refused"},
      {"text after a flow sequence, then more", "---\n[\nsequence item\n]\ninvalid item\n", "refused"},
      {"braces in a tag", "---\n!invalid{}tag scalar\n", "refused"},
      {"document markers inside a flow sequence", "[\n--- ,\n...\n]\n", "refused"},
      {"text glued to a flow mapping", "---\n- { y: z }- invalid\n", "refused"},
      {"quoted scalar continued at column 0", "---\nquoted: \"a\nb\nc\"\n", "refused"},
      {"anchor on an alias", "key1: &a value\nkey2: &b *a\n", "refused"},
      {"less indented sequence entry", "key:\n   - ok\n   - also ok\n  - wrong\n", "refused"},
      {"anchors on key and value lines", "top1: &node1\n  &k1 key1: val1\ntop2: &node2\n  &v2 val2\n", "refused"},
      {"unknown escape", "---\n\"\\.\"\n", "refused"},
      {"escaped single quote in double quotes", "---\ndouble: \"quoted \\' scalar\"\n", "refused"},
      {"block sequence as an inline value", "key: - a\n     - b\n", "refused"},
      {"text glued to a flow mapping value", "---\nx: { y: z }in: valid\n", "refused"},
      {"unclosed nested flow sequence", "---\n[ [ a, b, c ]\n", "refused"},
      {"scalar after sequence entries at the same indentation", "key:\n - bar\n - baz\n invalid\n", "refused"},
      {"key without a value at the end", "top1:\n  key1: val1\ntop2\n", "refused"},
      {"comment line inside a plain scalar", "key: word1\n#  xxx\n  word2\n", "refused"},
      {"flow sequence continued at column 0 under a key", "---\nflow: [a,\nb,\nc]\n", "refused"},
      {"%TAG after a bare document", "!foo \"bar\"\n%TAG ! tag:example.com,2000:app/\n---\n!foo \"bar\"\n", "refused"},
      {"document end marker inside a quoted scalar", "--- \"a\n... x\nb\"\n", "refused"},
      {"document start marker inside a quoted scalar", "---\n\"\n---\n\"\n", "refused"},
      {"document end marker inside a single-quoted scalar", "---\n'\n...\n'\n", "refused"},
      {"plain scalar continued less indented", "---\nplain: a\n       b # end of scalar\n       c\n", "refused"},
      {"two root scalars", "word1  # comment\nword2\n", "refused"},
      {"tab as indentation", "foo:\n\tbar\n", "refused"},
      {"tab as indentation of a quoted continuation", "foo: \"bar\n\tbaz\"\n", "refused"},
      {"tab before a nested key", "foo:\n  a: 1\n  \tb: 2\n", "refused"},
      {"tabs as block indentation", "---\na:\n\tb:\n\t\tc: value\n", "refused"},
      {"tab-only line in a block scalar", "foo: |\n\t\nbar: 1\n", "refused"},
      {"'-' entries in a flow sequence", "---\n- [-, -]\n", "refused"},
      {"more indented key after a quoted value", "map:\n  key1: \"quoted1\"\n   key2: \"bad indentation\"\n", "refused"},
      {"multi-line plain scalar then key", "this\n is\n  invalid: x\n", "refused"},
      {"scalar after a mapping", "foo:\n  bar\ninvalid\n", "refused"},
      {"text after a document end marker", "---\nkey: value\n... invalid\n", "refused"},
      {"anchor on an alias key", "key1: &alias value1\n&b *alias : value2\n", "refused"},
      {"block scalar indentation indicator 0", "--- |0\n", "refused"},
      {"block scalar indentation indicator 10", "--- |10\n", "refused"},
      {"alias of an unknown anchor", "a: *b\n", "refused"},
  };
  expect_streams(cases);
}

// Valid texts whose values are easy to get wrong.
TEST(YamlParser, ValidTextsReadToTheirValues) {
  const StreamCase cases[] = {
      // Anchors and aliases
      {"anchors with colons in their names", "&a: key: &a value\nfoo:\n  *a:\n", R"([{"key":"value","foo":"key"}])"},
      {"anchor of indicator characters", "a: &:@*!$\"<foo>: scalar a\nb: *:@*!$\"<foo>:\n",
       R"([{"a":"scalar a","b":"scalar a"}])"},
      {"anchor with a colon inside", "---\nkey: &an:chor value\n", R"([{"key":"value"}])"},
      {"anchor on an empty value", "---\na: &anchor\nb: *anchor\n", R"([{"a":null,"b":null}])"},
      {"anchors on keys and values", "&a a: b\nc: &d d\n", R"([{"a":"b","c":"d"}])"},
      {"anchored explicit key, alias as value", "? &a a\n: &b b\n: *a\n", R"([{"a":"b","":"a"}])"},
      {"anchor on its own line before a mapping value", "---\nseq:\n &anchor\n- a\n- b\n",
       R"([{"seq":["a","b"]}])"},
      {"anchor then key in an explicit mapping", "---\na: 1\n? b\n&anchor c: 3\n", R"([{"a":1,"b":null,"c":3}])"},
      // Block scalars and chomping
      {"chomping of empty block scalars", "strip: >-\n\nclip: >\n\nkeep: |+\n\n",
       R"([{"strip":"","clip":"","keep":"\n"}])"},
      {"chomping of text", "strip: |-\n  text\nclip: |\n  text\nkeep: |+\n  text\n",
       R"([{"strip":"text","clip":"text\n","keep":"text\n"}])"},
      {"kept empty lines", "- |+\n\n", R"([["\n"]])"},
      {"kept space-only line", "- |+\n   \n", R"([["\n"]])"},
      {"kept trailing lines of text", "--- |+\n ab\n \n  \n...\n", R"(["ab\n\n \n"])"},
      {"indentation indicator and strip", "--- |1-\n", R"([""])"},
      {"indentation indicator and keep, more lines", "--- |1+\n\n", R"(["\n"])"},
      {"empty block scalars before more keys", "a: |\nb: >+\nc: |-\nd: 1\n", R"([{"a":"","b":"","c":"","d":1}])"},
      {"empty block scalar before a comment", "a: |\n# c\n", R"([{"a":""}])"},
      {"empty block scalar, then an empty line", "- |\n\n", R"([[""]])"},
      {"empty stripped block scalar at the end", "a: |-\n", R"([{"a":""}])"},
      {"explicit indentation", "- |2\n   more\n  less\n", R"([[" more\nless\n"]])"},
      {"folded with a comment-like line", "--- >\nline1\n# no comment\nline3\n", R"(["line1 # no comment line3\n"])"},
      {"folded more-indented lines", ">\n a\n  b\n c\n", R"(["a\n b\nc\n"])"},
      {"literal keeps tabs", "a: |\n  \tx\n", R"([{"a":"\tx\n"}])"},
      {"block scalar with a tab-only line", "foo: |\n \t\nbar: 1\n", R"([{"foo":"\t\n","bar":1}])"},
      // Flow collections
      {"JSON-like key, adjacent value", "- { \"key\":value }\n- { \"key\"::value }\n",
       R"([[{"key":"value"},{"key":":value"}]])"},
      {"quoted key, value on the next line", "{\"foo\"\n: \"bar\"}\n", R"([{"foo":"bar"}])"},
      {"multi-line flow key", "---\n- { single line: value}\n- { multi\n  line: value}\n",
       R"([[{"single line":"value"},{"multi line":"value"}]])"},
      {"comment between a flow key and its value", "---\n{ \"foo\" # comment\n  :bar }\n", R"([{"foo":"bar"}])"},
      {"explicit multi-line key in a flow sequence", "[\n? foo\n bar : baz\n]\n", R"([[{"foo bar":"baz"}]])"},
      {"single pairs in a flow sequence", "- [ YAML : separate ]\n- [ : empty key entry ]\n",
       R"([[[{"YAML":"separate"}],[{"":"empty key entry"}]]])"},
      {"flow sequence of everything", "---\n[\n\"double\n quoted\", 'single\n           quoted',\nplain\n text, [ nested ],\nsingle: pair,\n]\n",
       R"([["double quoted","single quoted","plain text",["nested"],{"single":"pair"}]])"},
      {"empty flow key", "{\n?\n}\n", R"([{"":null}])"},
      {"flow mapping at the root continued at column 0", "{a: 1,\nb: 2}\n", R"([{"a":1,"b":2}])"},
      {"comment line inside a flow sequence", "---\n[\nword1\n# comment\n, word2]\n", R"([["word1","word2"]])"},
      {"URL-like plain scalars in flow", "{ url: http://example.org, b: a:b }\n", R"([{"url":"http://example.org","b":"a:b"}])"},
      {"trailing comma", "[a, b, ]\n", R"([["a","b"]])"},
      // Plain and quoted scalars
      {"scalar that looks like a key in a document", "---\nk:#foo\n &a !t s\n", R"(["k:#foo &a !t s"])"},
      {"directive-like text inside a scalar", "---\nscalar\n%YAML 1.2\n", R"(["scalar %YAML 1.2"])"},
      {"document marker glued to text", "---\n---word1\nword2\n", R"(["---word1 word2"])"},
      {"multi-line plain scalar", "a\nb  \n  c\nd\n\ne\n", R"(["a b c d\ne"])"},
      {"sequence entry inside a plain scalar", "- single multiline\n - sequence entry\n",
       R"([["single multiline - sequence entry"]])"},
      {"value on the line after comments", "key:    # Comment\n        # lines\n  value\n\n", R"([{"key":"value"}])"},
      {"double-quoted folding", "---\n\"\n  foo \n \n  bar\n\n  baz\n\"\n", R"([" foo\nbar\nbaz "])"},
      {"escaped line break", "\"a\\\n  b\"\n", R"(["ab"])"},
      {"escapes", "\"\\u263A\\x0d\\x0a is \\r\\n \\t\\/\\0\"\n", R"(["☺\r\n is \r\n \t/\u0000"])"},
      {"single-quoted escapes", "'here''s to \"quotes\"'\n", R"(["here's to \"quotes\""])"},
      {"single-quoted folding", "a: 'b\n\n  c'\n", R"([{"a":"b\nc"}])"},
      {"quoted colon inside a key", "\"foo: bar\\\": baz\"\n", R"(["foo: bar\": baz"])"},
      {"plain scalar with tab inside a multi-line value", "key:\n  value\n  with\n  \t\n  tabs\n",
       R"([{"key":"value with\ntabs"}])"},
      // Tabs as separation
      {"tabs after indicators", "? a\n: -\tb\n  -  -\tc\n     - d\n", R"([{"a":["b",["c","d"]]}])"},
      {"tabs after ':' and '-'", "- foo:\t bar\n- - baz\n  -\tbaz\n", R"([[{"foo":"bar"},["baz","baz"]]])"},
      {"trailing tabs", "a: b\t\nseq:\t\n - a\t\nc: d\t#X\n", R"([{"a":"b","seq":["a"],"c":"d"}])"},
      {"tab after the document start marker", "---\tscalar\n", R"(["scalar"])"},
      {"tab before a flow mapping", "\t{}\n", R"([{}])"},
      {"tab after ':'", "key:\tvalue\n", R"([{"key":"value"}])"},
      // Empty nodes, explicit keys, compact forms
      {"empty keys and values", "plain key: in-line value\n: # Both empty\n\"quoted key\":\n- entry\n",
       R"([{"plain key":"in-line value","":null,"quoted key":["entry"]}])"},
      {"compact forms", "- # Empty\n- |\n block node\n- - one # Compact\n  - two # sequence\n- one: two # Compact mapping\n",
       R"([[null,"block node\n",["one","two"],{"one":"two"}]])"},
      {"tags on empty scalars", "- !!str\n-\n  !!str : a\n  b: !!str\n- !!str : !!str\n",
       R"([["",{"":"a","b":""},{"":""}]])"},
      {"non-specific tag on a plain scalar", "- \"12\"\n- 12\n- ! 12\n", R"([["12",12,"12"]])"},
      // Tags and directives
      {"core tags on collections", "sequence: !!seq\n- entry\n- !!seq\n - nested\nmapping: !!map\n  foo: bar\n",
       R"([{"sequence":["entry",["nested"]],"mapping":{"foo":"bar"}}])"},
      {"tags on documents", "--- !!map\n? a\n: b\n--- !!seq\n- !!str c\n--- !!str\nd\ne\n", R"([{"a":"b"},["c"],"d e"])"},
      {"%TAG handle", "%TAG !e! tag:example.com,2000:app/\n---\n- !e!foo \"bar\"\n", R"([["bar"]])"},
      {"verbatim core tags", "!<tag:yaml.org,2002:str> foo :\n  !<tag:yaml.org,2002:int> 5\n", R"([{"foo":5}])"},
      {"properties on separate lines", "---\n&a1\n!!str\nscalar1\n---\n!!str\n&a2\nscalar2\n", R"(["scalar1","scalar2"])"},
      {"reserved directive ignored", "%FOO  bar baz # Should be ignored\n              # with a warning.\n--- \"foo\"\n",
       R"(["foo"])"},
      {"%YAML 1.2", "%YAML 1.2\n--- text\n", R"(["text"])"},
      {"directive, comment, blank line, document", "%YAML 1.2\n# c\n\n--- a\n", R"(["a"])"},
      {"directive after '...' and a comment", "a\n...\n# c\n%YAML 1.2\n--- b\n", R"(["a","b"])"},
      {"'%' starting a line of a top-level literal", "--- |\n%!PS-Adobe-2.0\n", R"(["%!PS-Adobe-2.0\n"])"},
      // Documents
      {"bare, empty and directive documents", "Document\n---\n# Empty\n...\n%YAML 1.2\n---\nmatches %: 20\n",
       R"(["Document",null,{"matches %":20}])"},
      {"document after an end marker", "---\nscalar1\n...\nkey: value\n", R"(["scalar1",{"key":"value"}])"},
      {"end marker alone", "...\n", "[]"},
      {"comment and end marker", "# comment\n...\n", "[]"},
      {"quoted scalar and anchored scalar", "--- \"quoted\nstring\"\n--- &node foo\n", R"(["quoted string","foo"])"},
      {"document start after an open document", "a: 1\n---\nb: 2\n", R"([{"a":1},{"b":2}])"},
      // Line breaks
      {"CRLF", "a: b\r\nc: |\r\n  x\r\n", R"([{"a":"b","c":"x\n"}])"},
      {"CR", "a: b\rc: d\r", R"([{"a":"b","c":"d"}])"},
      {"byte order mark at the start", "\xef\xbb\xbf" "a: b\n", R"([{"a":"b"}])"},
      // YAML 1.2: NEL, LS and PS are content, not line breaks.
      {"NEL inside a plain scalar", "a: b\xc2\x85" "c\n", "[{\"a\":\"b\xc2\x85" "c\"}]"},
      {"LS inside a plain scalar", "a: b\xe2\x80\xa8" "c\n", "[{\"a\":\"b\xe2\x80\xa8" "c\"}]"},
      {"PS inside a quoted scalar", "a: \"b\xe2\x80\xa9" "c\"\n", "[{\"a\":\"b\xe2\x80\xa9" "c\"}]"},
  };
  expect_streams(cases);
}

// What the parser let through unchecked, caught by our own checks first.
TEST(YamlParser, CharactersAndVersionsCheckedFirst) {
  auto refusal = [](std::string_view text) {
    auto parsed = parse_stream(text);
    return parsed ? std::string("accepted") : parsed.error().describe();
  };
  EXPECT_EQ(refusal(std::string_view("a: b\0c\n", 7)), "character U+0000 is not allowed in YAML at line 1 column 5");
  EXPECT_EQ(refusal("a: b\x01\n"), "character U+0001 is not allowed in YAML at line 1 column 5");
  EXPECT_EQ(refusal("a: b\n\x1b[31m\n"), "character U+001B is not allowed in YAML at line 2 column 1");
  EXPECT_EQ(refusal("a: \"b\x7f\"\n"), "character U+007F is not allowed in YAML at line 1 column 6");
  EXPECT_EQ(refusal("a: \xc2\x80\n"), "character U+0080 is not allowed in YAML at line 1 column 4");
  EXPECT_EQ(refusal("a: \xef\xbf\xbe\n"), "character U+FFFE is not allowed in YAML at line 1 column 4");
  EXPECT_EQ(refusal("a:\r\n  \xed\xa0\x80\n"), "invalid UTF-8 in the YAML text at line 2 column 3");
  EXPECT_EQ(refusal("a: \xff\xfe\n"), "invalid UTF-8 in the YAML text at line 1 column 4");
  EXPECT_EQ(refusal("a: \xc0\xaf\n"), "invalid UTF-8 in the YAML text at line 1 column 4");
  EXPECT_EQ(refusal("a: \xe2\x82"), "invalid UTF-8 in the YAML text at line 1 column 4");
  // UTF-16 and UTF-32 texts are refused, not read as an empty stream.
  EXPECT_EQ(refusal(std::string_view("\xff\xfe" "a\0:\0 \0b\0\n\0", 12)), "invalid UTF-8 in the YAML text at line 1 column 1");
  EXPECT_EQ(refusal(std::string_view("a\0:\0 \0b\0\n\0", 10)), "character U+0000 is not allowed in YAML at line 1 column 2");
  EXPECT_EQ(refusal("a: b\n\xef\xbb\xbf" "c: d\n"), "byte order mark inside the YAML text at line 2 column 1");
  // Escapes may write any character.
  EXPECT_EQ(stream_json("a: \"\\0\\x01\\u007f\"\n"), "[{\"a\":\"\\u0000\\u0001\x7f\"}]");
  // Only YAML 1.2 is read; a 1.1 document ("yes" a boolean, "010" octal)
  // would be misread.
  EXPECT_EQ(refusal("%YAML 1.1\n---\na: yes\n"),
            "YAML version 1.1 is not supported; documents are read as YAML 1.2 at line 2 column 1");
  EXPECT_EQ(stream_json("%YAML 1.3\n---\n\"foo\"\n"), "refused");
  // libfyaml 0.7.12 reads a literal or folded scalar that ends the text
  // without a content line as "\0": refused, whatever the chomping and
  // indentation indicators (a strip-chomped one reads right, as "").
  for (const char* text : {"a: |\n", "a: >\n", "a: |+\n", "a: >+\n", "--- |1+\n", "--- |2\n", "- |\n", "- >\n",
                           "a:\n  b: |\n", "[a, b]\n---\n|\n"}) {
    EXPECT_TRUE(refusal(text).starts_with("a block scalar without content at the end of the text is not read"))
        << text << ": " << refusal(text);
  }
  EXPECT_EQ(stream_json("- |-\n"), R"([[""]])");
}

// libfyaml 0.7.12 misreads a single-quoted scalar with two escaped quotes in
// a row (and leaks memory from five on): refused before its text is asked
// for. Escaped quotes apart from each other read right.
TEST(YamlParser, AdjacentEscapedQuotesAreRefused) {
  const StreamCase cases[] = {
      {"two in a row", "'a''''b'", "refused"},
      {"two in a row at the start", "'''''a'", "refused"},
      {"two in a row at the end", "'a'''''", "refused"},
      {"two and nothing else", "''''''", "refused"},
      {"twenty in a row", "a: '''''''''''''''''''''''''''''''''''''''''''\n", "refused"},
      {"as a key", "'x''''y': 1\n", "refused"},
      {"one", "'a''b'", R"(["a'b"])"},
      {"one alone", "''''", R"(["'"])"},
      {"one at the start", "'''a'", R"(["'a"])"},
      {"one at the end", "'a'''", R"(["a'"])"},
      {"one at each end", "'''a'''", R"(["'a'"])"},
      {"apart on one line", "'a'' ''b'", R"(["a' 'b"])"},
      {"apart across a line break", "'a''\n  ''b'", R"(["a' 'b"])"},
      {"many apart", "'x''x''x''x''x''x''x''x''x''x''x''x'", R"(["x'x'x'x'x'x'x'x'x'x'x'x"])"},
      {"in double quotes", "\"a''''b\"", R"(["a''''b"])"},
  };
  expect_streams(cases);
  auto refused = parse_first_document("allow: ['a''''b']\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().describe(),
            "two escaped quotes in a row ('''') in a single-quoted scalar are not read (the YAML parser misreads "
            "them); write the value in double quotes at line 1 column 9");
}

// libfyaml 0.7.12 formats a quoted scalar of CR LF line breaks only with
// more bytes than it reckoned while scanning (and, from eight breaks, loses
// the chunks it formatted them in when its own text is asked for): refused,
// and nothing leaks (the sanitizer build checks). CR LF breaks beside text
// read as line breaks.
TEST(YamlParser, QuotedScalarsOfCrLfBreaksOnlyAreRefused) {
  std::string eight = "'";
  for (int i = 0; i < 8; ++i) {
    eight += "\r\n";
  }
  eight += "'";
  std::string forty = "a: \"";
  for (int i = 0; i < 40; ++i) {
    forty += "\r\n";
  }
  forty += "\"\r\n";
  const StreamCase cases[] = {
      {"two, single-quoted", "'\r\n\r\n'", "refused"},
      {"eight, single-quoted", eight.c_str(), "refused"},
      {"forty, double-quoted", forty.c_str(), "refused"},
      {"with text between", "'a\r\n\r\nb'", R"(["a\nb"])"},
      {"with text between, double-quoted", "\"a\r\n  b\"", R"(["a b"])"},
      // Scalars of more chunks than the iterator starts with, one after another.
      {"escapes in two scalars in a row", "[\"\\ta\\tb\\tc\\td\\te\\t\", \"\\t1\\t2\\t3\\t4\\t5\\t\"]",
       R"([["\ta\tb\tc\td\te\t","\t1\t2\t3\t4\t5\t"]])"},
  };
  expect_streams(cases);
  auto refused = parse_first_document(eight);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().describe(), "the YAML parser misread this scalar at line 1 column 1");
}

// libfyaml 0.7.12 takes time quadratic in a run of blank lines inside a
// scalar (block, quoted or plain): runs longer than 100 lines are refused
// before the parser sees them, wherever they stand.
TEST(YamlParser, LongRunsOfBlankLinesAreRefused) {
  auto refusal = [](const std::string& text) {
    auto parsed = parse_stream(text);
    return parsed ? std::string("accepted") : parsed.error().describe();
  };
  const std::pair<std::string, std::string> shapes[] = {
      {"a: |\n", "  x\n"},  {"a: |\n", "\n"},       {"a: |\n", "  \t\n"}, {"a: >\n", " \n"},
      {"a: x\n", "\n"},     {"a: \"x\n", "\n"},     {"a: 'x\n", "  \n"},     {"", "\r\n"},
      {"# c\n", "\t \n"},  {"a: |+\n  x\n", "\n"},
  };
  for (const auto& [start, line] : shapes) {
    std::string at_limit = start;
    std::string over = start;
    for (int i = 0; i < 100; ++i) at_limit += line;
    for (int i = 0; i < 101; ++i) over += line;
    if (line == "  x\n") {
      // Content lines are never blank.
      over += line;
      EXPECT_EQ(refusal(over), "accepted");
      continue;
    }
    EXPECT_EQ(refusal(at_limit).find("blank lines"), std::string::npos) << start;
    const std::string got = refusal(over);
    EXPECT_TRUE(got.starts_with("more than 100 blank lines in a row at line ")) << start << ": " << got;
  }
  // Runs broken by content, however many, are fine.
  std::string many = "a: |\n";
  for (int i = 0; i < 200; ++i) many += std::string(60, '\n') + "  x\n";
  auto parsed = parse_first_document(many);
  ASSERT_TRUE(parsed) << parsed.error().describe();
  EXPECT_EQ(stream_json("- >-\n"), R"([[""]])");
  EXPECT_EQ(stream_json("%YAML 2.0\n---\n\"foo\"\n"), "refused");
}

// A syntax fault names the parser's reason and its position.
TEST(YamlParser, SyntaxFaultsCarryTheirPosition) {
  auto bad = parse_first_document("a: [1, 2\nb: 3\n");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message.empty());
  ASSERT_TRUE(bad.error().mark);
  EXPECT_GE(bad.error().mark->line, 1u);
  auto glued = parse_first_document("a: \"b\"#c\n");
  ASSERT_FALSE(glued);
  ASSERT_TRUE(glued.error().mark);
  EXPECT_EQ(*glued.error().mark, (Mark{1, 7}));
}

}  // namespace
}  // namespace zor::yaml
