#include "driver/contract/reading.h"

#include <gtest/gtest.h>

namespace zor::driver::contract {
namespace {

Json parse(std::string_view text) { return Json::parse(text); }

template <class T>
std::string outcome(const Read<T>& read) {
  return read ? std::string("ok") : read.error();
}

// The check form's verdict in the same words as `outcome`.
template <class R>
std::string checked(const Record<R>& record, const Json& value) {
  auto failure = record.check(value);
  return failure ? *failure : std::string("ok");
}

enum class Color { red, green, blue };

}  // namespace

template <>
struct EnumNames<Color> {
  static constexpr std::array<std::string_view, 3> values{"red", "green", "blue"};
};

namespace {

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::optional<std::string> label;
  std::optional<Color> color;
};

const Record<Point>& point_record(Unknown unknown) {
  static const auto make = [](Unknown u) {
    return Record<Point>("Point",
                         {fields::required("x", &Point::x, read_i64), fields::required("y", &Point::y, read_i64),
                          fields::optional("label", &Point::label, read_string),
                          fields::optional("color", &Point::color, read_enum<Color>, true)},
                         {.unknown = u});
  };
  static const Record<Point> refuse = make(Unknown::refuse);
  static const Record<Point> skip = make(Unknown::skip);
  return unknown == Unknown::refuse ? refuse : skip;
}

struct TextCase {
  const char* name;
  std::string got;
  const char* want;
};

TEST(ReadingTexts, EveryTemplateAndEveryFoundForm) {
  const std::array<std::string_view, 1> one{"a"};
  const std::array<std::string_view, 2> two{"a", "b"};
  const std::array<std::string_view, 3> three{"a", "b", "c"};
  const TextCase cases[] = {
      {"missing", missing_field_text("effect"), "missing field `effect`"},
      {"duplicate", duplicate_field_text("x"), "duplicate field `x`"},
      {"unknown one", unknown_field_text("z", one), "unknown field `z`, expected `a`"},
      {"unknown two", unknown_field_text("z", two), "unknown field `z`, expected `a` or `b`"},
      {"unknown three", unknown_field_text("z", three), "unknown field `z`, expected one of `a`, `b`, `c`"},
      {"unknown none", unknown_field_text("z", {}), "unknown field `z`, there are no fields"},
      {"variant", unknown_variant_text("Red", three), "unknown variant `Red`, expected one of `a`, `b`, `c`"},
      {"length", invalid_length_text(12, "fewer elements in array"), "invalid length 12, expected fewer elements in array"},
      {"struct length", struct_length_expectation("ActionResult", 11), "struct ActionResult with 11 elements"},
      {"struct length one", struct_length_expectation("CursorBadgeOutput", 1), "struct CursorBadgeOutput with 1 element"},
      {"null", invalid_type_text(parse("null"), "a string"), "invalid type: null, expected a string"},
      {"true", invalid_type_text(parse("true"), "a string"), "invalid type: boolean `true`, expected a string"},
      {"false", invalid_type_text(parse("false"), "u32"), "invalid type: boolean `false`, expected u32"},
      {"integer", invalid_type_text(parse("5"), "a string"), "invalid type: integer `5`, expected a string"},
      {"negative", invalid_value_text(parse("-1"), "u32"), "invalid value: integer `-1`, expected u32"},
      {"float", invalid_type_text(parse("12.0"), "u32"), "invalid type: floating point `12.0`, expected u32"},
      {"exponent", invalid_type_text(parse("1e3"), "u32"), "invalid type: floating point `1000.0`, expected u32"},
      {"fraction", invalid_type_text(parse("2.5"), "u32"), "invalid type: floating point `2.5`, expected u32"},
      {"small", invalid_type_text(parse("1e-7"), "u32"), "invalid type: floating point `0.0000001`, expected u32"},
      {"beyond 64 bits", invalid_type_text(parse("18446744073709551616"), "u64"),
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"string", invalid_type_text(parse(R"("a\"b\\c\nd\u0001")"), "u32"),
       "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected u32"},
      {"sequence", invalid_type_text(parse("[]"), "a string"), "invalid type: sequence, expected a string"},
      {"map", invalid_type_text(parse("{}"), "a sequence"), "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
  }
}

TEST(ReadingTexts, FloatsUseShortestPlainDecimal) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},   {-0.0, "-0.0"},   {0.1, "0.1"},         {1.5, "1.5"},
      {1e21, "1000000000000000000000.0"}, {123.456, "123.456"}, {-2.5e-3, "-0.0025"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(float_text(value), want);
  }
}

struct ScalarCase {
  const char* json;
  std::string got;
  const char* want;
};

TEST(ReadingScalars, IntegersFloatsStringsBooleans) {
  const auto run = [](auto reader, const char* json) { return outcome(reader(Json::parse(json))); };
  const ScalarCase cases[] = {
      {"0", run(read_u32, "0"), "ok"},
      {"4294967295", run(read_u32, "4294967295"), "ok"},
      {"4294967296", run(read_u32, "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {"-1 u32", run(read_u32, "-1"), "invalid value: integer `-1`, expected u32"},
      {"-1 u64", run(read_u64, "-1"), "invalid value: integer `-1`, expected u64"},
      {"12.0 u32", run(read_u32, "12.0"), "invalid type: floating point `12.0`, expected u32"},
      {"1e3 u64", run(read_u64, "1e3"), "invalid type: floating point `1000.0`, expected u64"},
      {"huge u64", run(read_u64, "18446744073709551616"),
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"max u64", run(read_u64, "18446744073709551615"), "ok"},
      {"string u32", run(read_u32, "\"5\""), "invalid type: string \"5\", expected u32"},
      {"i64 min", run(read_i64, "-9223372036854775808"), "ok"},
      {"i64 over", run(read_i64, "9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
      {"i32 under", run(read_i32, "-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
      {"f64 integer", run(read_f64, "3"), "ok"},
      {"f64 string", run(read_f64, "\"3\""), "invalid type: string \"3\", expected f64"},
      {"f64 null", run(read_f64, "null"), "invalid type: null, expected f64"},
      {"bool", run(read_bool, "1"), "invalid type: integer `1`, expected a boolean"},
      {"string", run(read_string, "[1]"), "invalid type: sequence, expected a string"},
      {"empty string", run(read_string, "\"\""), "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.json;
  }
  EXPECT_EQ(*read_f64(Json::parse("3")), 3.0);
  EXPECT_EQ(*read_u64(Json::parse("18446744073709551615")), 18446744073709551615u);
  EXPECT_EQ(*read_i64(Json(-7)), -7);
  EXPECT_EQ(*read_u32(Json(7)), 7u);  // signed storage of a non-negative number
}

TEST(ReadingEnumerations, StringOrSingleKeyMap) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("green")", "ok"},
      {R"({"blue":null})", "ok"},
      {R"("Green")", "unknown variant `Green`, expected one of `red`, `green`, `blue`"},
      {R"({"pink":null})", "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {R"({"pink":1})", "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {R"({"red":1})", "invalid type: integer `1`, expected unit"},
      {R"({"red":{}})", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"red":null,"blue":null})", "invalid value: map, expected map with a single key"},
      {"7", "invalid type: integer `7`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[\"red\"]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(outcome(read_enum<Color>(Json::parse(json))), want) << json;
  }
  EXPECT_EQ(*read_enum<Color>(Json::parse(R"({"blue":null})")), Color::blue);
  EXPECT_EQ(enum_name(Color::green), "green");
}

TEST(ReadingRecords, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    Unknown unknown;
    const char* want;
  };
  const Case cases[] = {
      {R"({"x":1,"y":2})", Unknown::refuse, "ok"},
      {R"({"y":2,"x":1,"label":null})", Unknown::refuse, "ok"},
      {R"({"x":1})", Unknown::refuse, "missing field `y`"},
      {R"({})", Unknown::refuse, "missing field `x`"},
      // Members are walked before required fields are counted.
      {R"({"z":1})", Unknown::refuse, "unknown field `z`, expected one of `x`, `y`, `label`, `color`"},
      {R"({"z":1})", Unknown::skip, "missing field `x`"},
      {R"({"x":1,"y":2,"z":[1]})", Unknown::skip, "ok"},
      // The first bad member ends the reading.
      {R"({"x":"1","y":"2"})", Unknown::refuse, "invalid type: string \"1\", expected i64"},
      {R"({"x":null,"y":2})", Unknown::refuse, "invalid type: null, expected i64"},
      {R"({"x":1,"y":2,"color":"pink"})", Unknown::refuse,
       "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {R"([1,2,"a","red"])", Unknown::refuse, "ok"},
      {R"([1,2,null])", Unknown::refuse, "ok"},  // the last field may be left out
      {R"([1,2])", Unknown::refuse, "invalid length 2, expected struct Point with 4 elements"},
      {R"([])", Unknown::refuse, "invalid length 0, expected struct Point with 4 elements"},
      {R"([1,2,null,null,5])", Unknown::refuse, "invalid length 5, expected fewer elements in array"},
      // Elements are read before the length is judged.
      {R"([1,"b",null,null,5])", Unknown::refuse, "invalid type: string \"b\", expected i64"},
      {"5", Unknown::refuse, "invalid type: integer `5`, expected struct Point"},
      {"null", Unknown::refuse, "invalid type: null, expected struct Point"},
      {R"("x")", Unknown::refuse, "invalid type: string \"x\", expected struct Point"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(point_record(c.unknown).read(Json::parse(c.json))), c.want) << c.json;
    EXPECT_EQ(checked(point_record(c.unknown), Json::parse(c.json)), c.want) << c.json;
  }
  const auto read = point_record(Unknown::refuse).read(Json::parse(R"([3,4,"p",{"blue":null}])"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->x, 3);
  EXPECT_EQ(read->y, 4);
  EXPECT_EQ(read->label, "p");
  EXPECT_EQ(read->color, Color::blue);
}

TEST(ReadingRecords, CollectKeepsUnnamedMembersInOrder) {
  struct Open {
    std::string name;
    Json extra = Json::object();
  };
  const Record<Open> record("Open", {fields::required("name", &Open::name, read_string)},
                            {.unknown = Unknown::collect,
                             .array_form = false,
                             .collect = [](Open& o, const std::string& key, const Json& v) { o.extra[key] = v; }});
  const auto read = record.read(Json::parse(R"({"b":1,"name":"n","a":[2]})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(compact(read->extra), R"({"b":1,"a":[2]})");
  EXPECT_EQ(record.read(Json::parse(R"(["n"])")).error(), "invalid type: sequence, expected struct Open");
  // The check collects into a scratch record and words alike.
  for (const char* json : {R"({"b":1,"name":"n","a":[2]})", R"({"b":1})", R"({"name":1,"b":2})", R"(["n"])"}) {
    EXPECT_EQ(checked(record, Json::parse(json)), outcome(record.read(Json::parse(json)))) << json;
  }
}

// The check keeps the fields it is asked to, read as the reading would, and
// finds a given field's value in either form.
TEST(ReadingRecords, CheckKeepsChosenFieldsAndFindsGivenValues) {
  const auto& record = point_record(Unknown::refuse);
  const std::uint64_t keep = record.field_mask({"y", "color", "no_such_field"});
  EXPECT_EQ(keep, 0b1010u);
  for (const char* json : {R"({"x":1,"y":2,"label":"a","color":"green"})", R"([1,2,"a","green"])"}) {
    const Json value = Json::parse(json);
    Point kept;
    ASSERT_FALSE(record.check_keeping(value, kept, keep)) << json;
    EXPECT_EQ(kept.x, 0) << json;
    EXPECT_EQ(kept.y, 2) << json;
    EXPECT_FALSE(kept.label) << json;
    EXPECT_EQ(kept.color, Color::green) << json;
    ASSERT_NE(record.given(value, "label"), nullptr) << json;
    EXPECT_EQ(*record.given(value, "label"), "a") << json;
  }
  EXPECT_EQ(record.given(Json::parse(R"({"x":1,"y":2})"), "label"), nullptr);
  EXPECT_EQ(record.given(Json::parse(R"([1,2])"), "color"), nullptr);
  EXPECT_EQ(record.given(Json::parse(R"([1,2])"), "no_such_field"), nullptr);
  Point kept;
  EXPECT_EQ(record.check_keeping(Json::parse(R"({"x":1,"y":"2"})"), kept, keep),
            "invalid type: string \"2\", expected i64");
}

// Fields of the scalar readers store a value of the plain form directly and
// leave every other form (conversions, nulls, failures) to the reader: both
// ways must read and word alike.
TEST(ReadingRecords, ScalarFieldsReadAsTheirReaders) {
  struct Scalars {
    std::string s;
    bool b = false;
    std::uint64_t u64 = 0;
    std::uint32_t u32 = 0;
    double f = 0;
    std::optional<std::string> os;
    std::optional<std::uint32_t> ou32;
    std::optional<double> of;
  };
  const Record<Scalars> record(
      "Scalars", {fields::required("s", &Scalars::s, read_string), fields::required("b", &Scalars::b, read_bool),
                  fields::required("u64", &Scalars::u64, read_u64), fields::required("u32", &Scalars::u32, read_u32),
                  fields::required("f", &Scalars::f, read_f64), fields::optional("os", &Scalars::os, read_string),
                  fields::optional("ou32", &Scalars::ou32, read_u32), fields::optional("of", &Scalars::of, read_f64)});
  const std::string base = R"("s":"a","b":true,"u64":18446744073709551615,"u32":4294967295,"f":1.5)";
  const auto read = [&](const std::string& extra) { return record.read(Json::parse("{" + base + extra + "}")); };
  const auto all = read(R"(,"os":"o","ou32":7,"of":2)");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->s, "a");
  EXPECT_TRUE(all->b);
  EXPECT_EQ(all->u64, 18446744073709551615ull);
  EXPECT_EQ(all->u32, 4294967295u);
  EXPECT_EQ(all->f, 1.5);
  EXPECT_EQ(all->os, "o");
  EXPECT_EQ(all->ou32, 7u);
  EXPECT_EQ(all->of, 2.0);
  const auto nulls = read(R"(,"os":null,"ou32":null,"of":null)");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->os || nulls->ou32 || nulls->of);
  const auto from_integers = record.read(Json::parse(R"({"s":"","b":false,"u64":0,"u32":0,"f":-3})"));
  ASSERT_TRUE(from_integers);
  EXPECT_EQ(from_integers->f, -3.0);
  const std::pair<const char*, const char*> failures[] = {
      {R"(,"ou32":4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"(,"ou32":-1)", "invalid value: integer `-1`, expected u32"},
      {R"(,"ou32":1.0)", "invalid type: floating point `1.0`, expected u32"},
      {R"(,"os":1)", "invalid type: integer `1`, expected a string"},
      {R"(,"of":"1")", "invalid type: string \"1\", expected f64"},
  };
  for (const auto& [extra, want] : failures) {
    EXPECT_EQ(outcome(read(extra)), want) << extra;
    EXPECT_EQ(checked(record, Json::parse("{" + base + extra + "}")), want) << extra;
  }
  for (const char* extra : {R"(,"os":"o","ou32":7,"of":2)", R"(,"os":null,"ou32":null,"of":null)", ""}) {
    EXPECT_EQ(checked(record, Json::parse("{" + base + extra + "}")), "ok") << extra;
  }
  EXPECT_EQ(outcome(record.read(Json::parse(R"({"s":"a","b":1})"))), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(outcome(record.read(Json::parse(R"({"s":"a","b":true,"u64":-1})"))),
            "invalid value: integer `-1`, expected u64");
}

// Every fast form of a field (plain stores, enumerations, string lists,
// nested records and lists of them read in place, plain function readers)
// reads and words as the same field read through a general reader does.
struct FastInner {
  std::int64_t n = 0;
  std::optional<std::string> tag;
};

struct FastOuter {
  Color color{};
  std::optional<Color> shade;
  std::vector<std::string> names;
  std::optional<std::vector<std::string>> aliases;
  std::optional<FastInner> inner;
  std::optional<std::vector<FastInner>> inners;
  std::int64_t signed_value = 0;
  std::optional<std::uint64_t> count;
  std::uint32_t small = 0;
};

// A field read only through `fields::custom`, as every field once was.
template <class R, class T, class F>
Field<R> general_reader_field(std::string_view name, bool required, T R::*member, F reader) {
  const auto read = [member, reader, required](R& r, const Json& v) -> std::optional<std::string> {
    if constexpr (requires { typename T::value_type; (void)std::declval<T&>().reset(); }) {
      if (!required && v.is_null()) {
        (r.*member).reset();
        return std::nullopt;
      }
    } else {
      (void)required;
    }
    auto value = reader(v);
    if (!value) return std::move(value.error());
    r.*member = std::move(*value);
    return std::nullopt;
  };
  return fields::custom<R>(name, required, !required, read);
}

const Record<FastInner>& fast_inner_record() {
  static const Record<FastInner> record("FastInner", {fields::required("n", &FastInner::n, read_i64),
                                              fields::optional("tag", &FastInner::tag, read_string, true)},
                                    {.unknown = Unknown::refuse});
  return record;
}

Json dump_fast_outer(const FastOuter& o) {
  const auto inner = [](const FastInner& i) { return Json{{"n", i.n}, {"tag", i.tag ? Json(*i.tag) : Json()}}; };
  Json out = {{"color", enum_name(o.color)},
              {"shade", o.shade ? Json(enum_name(*o.shade)) : Json()},
              {"names", o.names},
              {"aliases", o.aliases ? Json(*o.aliases) : Json()},
              {"inner", o.inner ? inner(*o.inner) : Json()},
              {"signed", o.signed_value},
              {"count", o.count ? Json(*o.count) : Json()},
              {"small", o.small}};
  Json rows = Json();
  if (o.inners) {
    rows = Json::array();
    for (const auto& i : *o.inners) rows.push_back(inner(i));
  }
  out["inners"] = std::move(rows);
  return out;
}

TEST(ReadingRecords, FastFormsReadAsGeneralReaders) {
  using O = FastOuter;
  const Record<O> fast(
      "FastOuter",
      {fields::required("color", &O::color, read_enum<Color>),
       fields::optional("shade", &O::shade, read_enum<Color>, true),
       fields::required("names", &O::names, read_string_list),
       fields::optional("aliases", &O::aliases, read_string_list, true),
       fields::optional_record("inner", &O::inner, fast_inner_record(), true),
       fields::optional_records("inners", &O::inners, fast_inner_record(), true),
       fields::required("signed", &O::signed_value, [](const Json& v) { return read_i64(v); }),
       fields::optional("count", &O::count, read_u64, true),
       fields::required("small", &O::small, read_u32)},
      {.unknown = Unknown::refuse});
  const auto read_inner = [](const Json& v) { return fast_inner_record().read(v); };
  const auto read_inners = [](const Json& v) { return read_sequence(v, fast_inner_record()); };
  const Record<O> general(
      "FastOuter",
      {general_reader_field("color", true, &O::color, read_enum<Color>),
       general_reader_field("shade", false, &O::shade, read_enum<Color>),
       general_reader_field("names", true, &O::names, read_string_list),
       general_reader_field("aliases", false, &O::aliases, read_string_list),
       general_reader_field("inner", false, &O::inner, read_inner),
       general_reader_field("inners", false, &O::inners, read_inners),
       general_reader_field("signed", true, &O::signed_value, read_i64),
       general_reader_field("count", false, &O::count, read_u64),
       general_reader_field("small", true, &O::small, read_u32)},
      {.unknown = Unknown::refuse});
  const char* const cases[] = {
      R"({"color":"red","names":[],"signed":-4,"small":1})",
      R"({"color":"blue","shade":"green","names":["a","b"],"aliases":["c"],"inner":{"n":1,"tag":"t"},)"
      R"("inners":[{"n":2},[3,"u"]],"signed":5,"count":6,"small":4294967295})",
      R"({"color":{"green":null},"shade":null,"names":["a"],"aliases":null,"inner":null,"inners":null,)"
      R"("signed":0,"count":null,"small":0})",
      R"(["red",null,["x"],null,[7],[],1,2,3])",
      R"(["green"])",
      R"({"color":"Red","names":[],"signed":0,"small":0})",
      R"({"color":"red","shade":"purple","names":[],"signed":0,"small":0})",
      R"({"color":{"red":1},"names":[],"signed":0,"small":0})",
      R"({"color":5,"names":[],"signed":0,"small":0})",
      R"({"color":"red","names":["a",1],"signed":0,"small":0})",
      R"({"color":"red","names":"a","signed":0,"small":0})",
      R"({"color":"red","names":null,"signed":0,"small":0})",
      R"({"color":"red","names":[],"aliases":[null],"signed":0,"small":0})",
      R"({"color":"red","names":[],"inner":{"n":1,"x":2},"signed":0,"small":0})",
      R"({"color":"red","names":[],"inner":5,"signed":0,"small":0})",
      R"({"color":"red","names":[],"inners":{},"signed":0,"small":0})",
      R"({"color":"red","names":[],"inners":[{"n":1},{"tag":"a"}],"signed":0,"small":0})",
      R"({"color":"red","names":[],"signed":1.5,"small":0})",
      R"({"color":"red","names":[],"signed":0,"count":-1,"small":0})",
      R"({"color":"red","names":[],"signed":0,"small":4294967296})",
      R"({"color":"red","names":[],"signed":0,"small":null})",
      R"({"color":"red","color":"red","names":[],"signed":0,"small":0})",
      R"({"color":"red","names":[],"signed":0})",
  };
  for (const char* text : cases) {
    const Json value = Json::parse(text);
    const auto a = fast.read(value);
    const auto b = general.read(value);
    ASSERT_EQ(outcome(a), outcome(b)) << text;
    // Checked without a record, by the fast table and the general one alike.
    EXPECT_EQ(checked(fast, value), outcome(a)) << text;
    EXPECT_EQ(checked(general, value), outcome(a)) << text;
    if (a) {
      EXPECT_EQ(dump_fast_outer(*a), dump_fast_outer(*b)) << text;
    }
  }
  EXPECT_EQ(outcome(fast.read(Json::parse(cases[5]))), "unknown variant `Red`, expected one of `red`, `green`, `blue`");
  EXPECT_EQ(outcome(fast.read(Json::parse(cases[16]))), "missing field `n`");
}

TEST(ReadingSequences, RecordsReadInPlaceAsItems) {
  const auto& record = point_record(Unknown::refuse);
  const auto rows = read_records(Json::parse(R"([{"x":1,"y":2,"label":"a"},[3,4,null,"green"]])"), record);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].label, "a");
  EXPECT_EQ((*rows)[1].x, 3);
  EXPECT_EQ((*rows)[1].color, Color::green);
  for (const char* json : {R"([{"x":1,"y":2},{"x":1}])", R"([{"x":1,"y":2},5])", R"({})", R"([[1]])"}) {
    EXPECT_EQ(outcome(read_records(Json::parse(json), record)), outcome(read_sequence(Json::parse(json), record)))
        << json;
  }
  EXPECT_EQ(outcome(read_records(Json::parse(R"([{"x":1,"y":2},{"x":1}])"), record)), "missing field `y`");
}

TEST(ReadingSequences, ItemsAndNull) {
  EXPECT_EQ(read_sequence(Json::parse("{}"), read_u32).error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(read_sequence(Json::parse("[1,-2,3]"), read_u32).error(), "invalid value: integer `-2`, expected u32");
  EXPECT_EQ(read_sequence(Json::parse("[1,2]"), read_u32)->size(), 2u);
  EXPECT_FALSE(read_nullable(Json(nullptr), read_u32)->has_value());
  EXPECT_EQ(read_nullable(Json::parse("\"a\""), read_u32).error(), "invalid type: string \"a\", expected u32");
}

}  // namespace
}  // namespace zor::driver::contract
