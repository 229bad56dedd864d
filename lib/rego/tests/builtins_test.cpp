// Built-in functions: each case is an expression and its value under the
// published semantics of the reference language's built-ins (or the error
// our strict built-ins report).

#include <gtest/gtest.h>

#include "lib/rego/builtins.h"
#include "lib/rego/tests/test_util.h"

namespace zor::rego {
namespace {

using testing::expect_outcome;
using testing::matches;
using testing::outcome;

struct BuiltinCase {
  const char* expr;
  const char* expected;
};

// Each expression is the value of data.t.p, evaluated without input.
template <std::size_t N>
void run_builtin_table(const BuiltinCase (&cases)[N]) {
  for (const BuiltinCase& c : cases) {
    const std::string module = std::string("package t\nimport rego.v1\np := ") + c.expr;
    expect_outcome(c.expr, {module}, "", "data.t.p", c.expected);
  }
}

TEST(RegoBuiltins, AggregatesAndNumbers) {
  static const BuiltinCase cases[] = {
      {"count(\"h\xc3\xa9llo\")", "Number(5)"},
      {"count([1, 2])", "Number(2)"},
      {"count({\"a\": 1})", "Number(1)"},
      {"count(set())", "Number(0)"},
      {"count(5)", "error: ~count: operand 1 must be one of {array, object, set, string} but got number"},
      {"sum([1, 2.5])", "Number(3.5)"},
      {"sum([])", "Number(0)"},
      {"sum({1, 2})", "Number(3)"},
      {"sum([1, \"a\"])", "error: ~sum: operand 1"},
      {"product([2, 3])", "Number(6)"},
      {"product([])", "Number(1)"},
      {"max([1, 3, 2])", "Number(3)"},
      {"max([])", "Undefined"},
      {"min({3, 1})", "Number(1)"},
      {"max([1, \"a\"])", "String(\"a\")"},
      {"sort([3, 1, 2])", "Array([Number(1), Number(2), Number(3)])"},
      {"sort({\"b\", \"a\"})", "Array([String(\"a\"), String(\"b\")])"},
      {"abs(-5)", "Number(5)"},
      {"abs(-2.5)", "Number(2.5)"},
      {"ceil(1.2)", "Number(2)"},
      {"floor(-1.5)", "Number(-2)"},
      {"round(2.5)", "Number(3)"},
      {"round(-2.5)", "Number(-3)"},
      {"round(7)", "Number(7)"},
      {"numbers.range(1, 3)", "Array([Number(1), Number(2), Number(3)])"},
      {"numbers.range(3, 1)", "Array([Number(3), Number(2), Number(1)])"},
      {"numbers.range(1.5, 3)", "error: ~numbers.range: operand 1 must be an integer"},
      {"to_number(\"12\")", "Number(12)"},
      {"to_number(\"-1.5e1\")", "Number(-15)"},
      {"to_number(\"x\")", "error: ~to_number: invalid syntax"},
      {"to_number(\"0x10\")", "error: ~invalid syntax"},
      {"to_number(\"Inf\")", "error: ~invalid syntax"},
      {"to_number(\"-170141183460469231731687303715884105727\")", "Number(-170141183460469231731687303715884105727)"},
      {"to_number(\"170141183460469231731687303715884105728\")", "Number(1.7014118346046923e+38)"},
      {"to_number(true)", "Number(1)"},
      {"to_number(null)", "Number(0)"},
      {"to_number([])", "error: ~operand 1 must be one of {null, boolean, number, string} but got array"},
      {"format_int(255, 16)", "String(\"ff\")"},
      {"format_int(-5.9, 10)", "String(\"-5\")"},
      {"format_int(5, 2)", "String(\"101\")"},
      {"format_int(-255, 16)", "String(\"-ff\")"},
      {"format_int(5, 3)", "error: ~operand 2 must be one of {2, 8, 10, 16}"},
      {"5 % 1.5", "error: ~rem: modulo on floating-point number"},
      {"5 % 0", "error: ~modulo by zero"},
      {"9223372036854775807 + 1", "Number(9223372036854775808)"},
      {"170141183460469231731687303715884105727 * 2", "error: ~integer overflow"},
      {"1 / 3 * 3", "Number(1)"},
      {"1e300 * 1e300", "error: ~out of range"},
      {"equal(1, 1.0)", "Bool(true)"},
      {"plus(1, 2)", "Number(3)"},
  };
  run_builtin_table(cases);
}

TEST(RegoBuiltins, Strings) {
  static const BuiltinCase cases[] = {
      {"concat(\",\", [\"a\", \"b\"])", "String(\"a,b\")"},
      {"concat(\"-\", {\"b\", \"a\"})", "String(\"a-b\")"},
      {"concat(\",\", [])", "String(\"\")"},
      {"concat(\",\", [1])", "error: ~concat: operand 2"},
      {"[contains(\"abc\", \"b\"), contains(\"abc\", \"\"), contains(\"abc\", \"d\")]",
       "Array([Bool(true), Bool(true), Bool(false)])"},
      {"[startswith(\"abc\", \"ab\"), endswith(\"abc\", \"bc\"), startswith(\"abc\", \"c\")]",
       "Array([Bool(true), Bool(true), Bool(false)])"},
      {"startswith(1, \"a\")", "error: ~startswith: operand 1 must be string but got number"},
      {"indexof(\"h\xc3\xa9llo\", \"l\")", "Number(2)"},
      {"indexof(\"abc\", \"z\")", "Number(-1)"},
      {"indexof(\"abc\", \"\")", "error: ~empty search character"},
      {"lower(\"\xc3\x84" "BC\")", "String(\"\xc3\xa4" "bc\")"},
      // texts that mapping leaves as they are, and ASCII beside other text
      {"[lower(\"note.exe\"), upper(\"NOTE-1\"), lower(\"\"), lower(\"a\xc3\x84\")]",
       "Array([String(\"note.exe\"), String(\"NOTE-1\"), String(\"\"), String(\"a\xc3\xa4\")])"},
      {"upper(\"stra\xc3\x9f" "e\")", "String(\"STRA\xc3\x9f" "E\")"},
      {"upper(\"\xce\xb1\xce\xb2\")", "String(\"\xce\x91\xce\x92\")"},
      {"base64.encode(upper(base64.decode(\"Yf9i\")))", "String(\"Qe+/vUI=\")"},  // an invalid byte becomes U+FFFD
      {"split(\"a,b,,c\", \",\")", "Array([String(\"a\"), String(\"b\"), String(\"\"), String(\"c\")])"},
      {"split(\"\", \",\")", "Array([String(\"\")])"},
      {"split(\"h\xc3\xa9y\", \"\")", "Array([String(\"h\"), String(\"\xc3\xa9\"), String(\"y\")])"},
      {"replace(\"aaa\", \"a\", \"b\")", "String(\"bbb\")"},
      {"replace(\"ab\", \"\", \"-\")", "String(\"-a-b-\")"},
      {"substring(\"h\xc3\xa9llo\", 1, 3)", "String(\"\xc3\xa9ll\")"},
      {"substring(\"abc\", 1, -1)", "String(\"bc\")"},
      {"substring(\"abc\", 5, 1)", "String(\"\")"},
      {"substring(\"abc\", -1, 1)", "error: ~negative offset"},
      {"substring(\"abc\", 1.5, 1)", "error: ~operand 2 must be an integer"},
      {"trim(\"xxaxx\", \"x\")", "String(\"a\")"},
      {"trim(\"abcba\", \"ab\")", "String(\"c\")"},
      {"trim_left(\"xxa\", \"x\")", "String(\"a\")"},
      {"trim_right(\"axx\", \"x\")", "String(\"a\")"},
      {"trim_prefix(\"foobar\", \"foo\")", "String(\"bar\")"},
      {"trim_prefix(\"foobar\", \"bar\")", "String(\"foobar\")"},
      {"trim_suffix(\"foobar\", \"bar\")", "String(\"foo\")"},
      {"trim_space(\"\\t a b \\n\")", "String(\"a b\")"},
      {"trim_space(\"\xe3\x80\x80x\xc2\xa0\")", "String(\"x\")"},
      // Invalid bytes are not white space: " \xff \xe3" + U+3000 trims to "\xff \xe3".
      {"base64.encode(trim_space(base64.decode(\"IP8g4+OAgA==\")))", "String(\"/yDj\")"},
      {"strings.count(\"cheese\", \"e\")", "Number(3)"},
      {"strings.count(\"five\", \"\")", "Number(5)"},
      {"strings.any_prefix_match(\"abc\", [\"x\", \"a\"])", "Bool(true)"},
      {"strings.any_suffix_match([\"abc\", \"x\"], \"bc\")", "Bool(true)"},
      {"strings.any_prefix_match(\"abc\", set())", "Bool(false)"},
      {"strings.reverse(\"h\xc3\xa9llo\")", "String(\"oll\xc3\xa9h\")"},
  };
  run_builtin_table(cases);
}

TEST(RegoBuiltins, Sprintf) {
  static const BuiltinCase cases[] = {
      {"sprintf(\"%s-%d-%v\", [\"a\", 5, [1, \"b\"]])", R"~(String("a-5-[1, \"b\"]"))~"},
      {"sprintf(\"%.2f\", [3.14159])", R"~(String("3.14"))~"},
      {"sprintf(\"%f\", [2])", R"~(String("2.000000"))~"},
      {"sprintf(\"%05d|%-4s|%4s\", [42, \"ab\", \"cd\"])", R"~(String("00042|ab  |  cd"))~"},
      {"sprintf(\"%x %X %o %b\", [255, 255, 8, 5])", R"~(String("ff FF 10 101"))~"},
      {"sprintf(\"%x %d\", [-170141183460469231731687303715884105727 - 1, -170141183460469231731687303715884105727 - 1])",
       R"~(String("-80000000000000000000000000000000 -170141183460469231731687303715884105728"))~"},
      {"sprintf(\"%d\", [\"s\"])", R"~(String("%!d(string=s)"))~"},
      {"sprintf(\"%d\", [1.5])", R"~(String("%!d(float64=1.5)"))~"},
      {"sprintf(\"%v %v\", [1])", R"~(String("1 %!v(MISSING)"))~"},
      {"sprintf(\"%v\", [1, 2])", R"~(String("1%!(EXTRA int=2)"))~"},
      {"sprintf(\"%v %v %v\", [true, null, {\"a\": 1}])", R"~(String("true null {\"a\": 1}"))~"},
      {"sprintf(\"%v\", [{2, 1}])", R"~(String("{1, 2}"))~"},
      {"sprintf(\"%v\", [set()])", R"~(String("set()"))~"},
      {"sprintf(\"%q\", [\"a\\\"b\"])", R"~(String("\"a\\\"b\""))~"},
      {"sprintf(\"%v|%v|%v\", [1.5, 1000000.5, 0.00001])", R"~(String("1.5|1.0000005e+06|1e-05"))~"},
      {"sprintf(\"100%%\", [])", R"~(String("100%"))~"},
      {"sprintf(\"%.1s\", [\"\xc3\xa9t\xc3\xa9\"])", "String(\"\xc3\xa9\")"},
      {"sprintf(\"%\", [])", R"~(String("%!(NOVERB)"))~"},
      {"sprintf(\"%s\", \"x\")", "error: ~sprintf: operand 2 must be array but got string"},
  };
  run_builtin_table(cases);
}

TEST(RegoBuiltins, RegularExpressions) {
  static const BuiltinCase cases[] = {
      {"regex.match(\"^a+$\", \"aaa\")", "Bool(true)"},
      {"regex.match(\"b\", \"abc\")", "Bool(true)"},
      {"regex.match(\"^b\", \"abc\")", "Bool(false)"},
      {"regex.match(\"(\", \"x\")", "error: ~regex.match: error parsing regexp"},
      {"regex.match(\"(?i)ABC\", \"xabcx\")", "Bool(true)"},
      {"regex.match(\"(a+)+$\", \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!\")", "Bool(false)"},
      {"[regex.is_valid(\"(\"), regex.is_valid(\"a\"), regex.is_valid(5)]",
       "Array([Bool(false), Bool(true), Bool(false)])"},
      {"regex.find_n(\"[0-9]+\", \"a1b22c333\", -1)", R"~(Array([String("1"), String("22"), String("333")]))~"},
      {"regex.find_n(\"[0-9]+\", \"a1b22c333\", 2)", R"~(Array([String("1"), String("22")]))~"},
      {"regex.find_n(\"^a\", \"aaa\", -1)", R"~(Array([String("a")]))~"},
      {"regex.find_n(\"a*\", \"baaac\", -1)", R"~(Array([String(""), String("aaa"), String("")]))~"},
      {"regex.find_n(\"\\\\bx\", \"xx x\", -1)", R"~(Array([String("x"), String("x")]))~"},
      {"regex.split(\",\", \"a,b,c\")", R"~(Array([String("a"), String("b"), String("c")]))~"},
      {"regex.split(\"a\", \"\")", R"~(Array([String("")]))~"},
      {"regex.split(\"x*\", \"axbc\")", R"~(Array([String("a"), String("b"), String("c")]))~"},
      {"regex.replace(\"abc-def\", \"(\\\\w+)-(\\\\w+)\", \"$2 $1\")", R"~(String("def abc"))~"},
      {"regex.replace(\"aaa\", \"a\", \"$$\")", R"~(String("$$$"))~"},
      {"regex.replace(\"ab\", \"(?P<x>a)\", \"[${x}]\")", R"~(String("[a]b"))~"},
      {"regex.replace(\"ab\", \"(a)\", \"$1x\")", R"~(String("b"))~"},
      {"regex.replace(\"ab\", \"(a)\", \"${1}x\")", R"~(String("axb"))~"},
      {"regex.find_all_string_submatch_n(\"(a)(b)?\", \"a ab\", -1)",
       R"~(Array([Array([String("a"), String("a"), String("")]), Array([String("ab"), String("a"), String("b")])]))~"},
  };
  run_builtin_table(cases);
}

// A pattern the policy holds as data keeps its compiled expression (or the
// refusal) with the constant: the same answer on every evaluation, in every
// copy of the compiled policy, and for an input text equal to it.
TEST(RegoBuiltins, ConstantPatternsReachedThroughVariables) {
  Evaluator e;
  ASSERT_TRUE(e.add_policy("t.rego", R"(package t
import rego.v1
pats := ["(?i)pass", "^rm "]
bad := ["a", "("]
hit if { some p in pats; regex.match(p, input.text) }
broken if { some p in bad; regex.match(p, input.text) }
same if regex.match(input.pattern, input.text)
)"));
  ASSERT_TRUE(e.compile());
  for (int round = 0; round < 3; ++round) {
    Evaluator copy = e;
    ASSERT_TRUE(copy.set_input_json(R"({"text":"my PASSword","pattern":"(?i)pass"})"));
    auto hit = copy.eval_rule("data.t.hit");
    ASSERT_TRUE(hit) << hit.error();
    EXPECT_EQ(debug_notation(*hit), "Bool(true)");
    auto same = copy.eval_rule("data.t.same");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(debug_notation(*same), "Bool(true)");
    auto broken = copy.eval_rule("data.t.broken");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("regex.match: error parsing regexp"), std::string::npos) << broken.error();
    ASSERT_TRUE(copy.set_input_json(R"({"text":"ls"})"));
    hit = copy.eval_rule("data.t.hit");
    ASSERT_TRUE(hit) << hit.error();
    EXPECT_TRUE(hit->is_undefined());
  }
}

TEST(RegoBuiltins, Globs) {
  static const BuiltinCase cases[] = {
      {"glob.match(\"*.example.com\", [\".\"], \"api.example.com\")", "Bool(true)"},
      {"glob.match(\"*.example.com\", [\".\"], \"a.b.example.com\")", "Bool(false)"},
      {"glob.match(\"**.example.com\", [\".\"], \"a.b.example.com\")", "Bool(true)"},
      {"glob.match(\"*.example.com\", [], \"a.b.example.com\")", "Bool(false)"},
      {"glob.match(\"*\", null, \"a.b/c\")", "Bool(true)"},
      {"glob.match(\"a?c\", [], \"abc\")", "Bool(true)"},
      {"glob.match(\"a?c\", [], \"a.c\")", "Bool(false)"},
      {"glob.match(\"[a-c]x\", [], \"bx\")", "Bool(true)"},
      {"glob.match(\"[!a-c]x\", [], \"dx\")", "Bool(true)"},
      {"glob.match(\"[!a-c]x\", [], \"bx\")", "Bool(false)"},
      {"glob.match(\"{foo,bar}.txt\", [], \"bar.txt\")", "Bool(true)"},
      {"glob.match(\"{foo,b{a,u}r}\", [], \"bur\")", "Bool(true)"},
      {"glob.match(\"/home/*/x\", [\"/\"], \"/home/u/x\")", "Bool(true)"},
      {"glob.match(\"/home/*/x\", [\"/\"], \"/home/u/v/x\")", "Bool(false)"},
      {"glob.match(\"/home/**\", [\"/\"], \"/home/u/v/x\")", "Bool(true)"},
      {"glob.match(\"a\\\\*\", [], \"a*\")", "Bool(true)"},
      {"glob.match(\"a\\\\*\", [], \"ab\")", "Bool(false)"},
      {"glob.match(\"a.c\", [], \"abc\")", "Bool(false)"},
      {"glob.match(\"(x)+\", [], \"(x)+\")", "Bool(true)"},
      {"glob.match(\"*\", [], \"line\\nbreak\")", "Bool(true)"},
      {"glob.match(\"[\", [], \"x\")", "error: ~glob.match: unexpected end of glob"},
      {"glob.match(\"a\", 5, \"a\")", "error: ~operand 2 must be one of {array, null}"},
      {"glob.quote_meta(\"*.x{a,b}?\")", R"~(String("\\*.x\\{a\\,b\\}\\?"))~"},
  };
  run_builtin_table(cases);
}

TEST(RegoBuiltins, Collections) {
  static const BuiltinCase cases[] = {
      {"array.concat([1], [2])", "Array([Number(1), Number(2)])"},
      {"array.slice([1, 2, 3], 1, 5)", "Array([Number(2), Number(3)])"},
      {"array.slice([1, 2, 3], -4, 1)", "Array([Number(1)])"},
      {"array.slice([1, 2, 3], 2, 1)", "Array([])"},
      {"array.reverse([1, 2])", "Array([Number(2), Number(1)])"},
      {"intersection({{1, 2}, {2, 3}})", "Set({Number(2)})"},
      {"union({{1}, {2}})", "Set({Number(1), Number(2)})"},
      {"union(set())", "Set({})"},
      {"intersection({[1]})", "error: ~intersection: operand 1 must be a set of sets"},
      {"object.get({\"a\": {\"b\": 1}}, [\"a\", \"b\"], 0)", "Number(1)"},
      {"object.get({\"a\": {\"b\": 1}}, [\"a\", \"c\"], 0)", "Number(0)"},
      {"object.get({\"a\": 1}, \"x\", \"d\")", "String(\"d\")"},
      {"object.get({\"a\": 1}, [], \"d\")", "Object({String(\"a\"): Number(1)})"},
      {"object.get({\"a\": [5, 6]}, [\"a\", 1], 0)", "Number(6)"},
      {"object.keys({\"a\": 1, \"b\": 2})", R"~(Set({String("a"), String("b")}))~"},
      {"object.remove({\"a\": 1, \"b\": 2}, [\"a\"])", R"~(Object({String("b"): Number(2)}))~"},
      {"object.remove({\"a\": 1, \"b\": 2}, {\"b\": 0})", R"~(Object({String("a"): Number(1)}))~"},
      {"object.filter({\"a\": 1, \"b\": 2}, {\"a\"})", R"~(Object({String("a"): Number(1)}))~"},
      {"object.union({\"a\": {\"x\": 1}, \"k\": 1}, {\"a\": {\"y\": 2}, \"k\": 2})",
       R"~(Object({String("a"): Object({String("x"): Number(1), String("y"): Number(2)}), String("k"): Number(2)}))~"},
      {"object.union_n([{\"a\": 1}, {\"a\": 2}, {\"b\": 3}])", R"~(Object({String("a"): Number(2), String("b"): Number(3)}))~"},
      {"[is_number(1), is_string(1), is_boolean(false), is_array([]), is_set(set()), is_object({}), is_null(null)]",
       "Array([Bool(true), Bool(false), Bool(true), Bool(true), Bool(true), Bool(true), Bool(true)])"},
      {"[type_name({1}), type_name(null), type_name(1.5), type_name(\"\"), type_name([]), type_name({}), type_name(true)]",
       R"~(Array([String("set"), String("null"), String("number"), String("string"), String("array"), String("object"), String("boolean")]))~"},
  };
  run_builtin_table(cases);
}

TEST(RegoBuiltins, Encodings) {
  static const BuiltinCase cases[] = {
      {"json.marshal({\"b\": [1, \"<&>\"], \"a\": true, \"c\": {2, 1}})",
       R"~(String("{\"a\":true,\"b\":[1,\"\\u003c\\u0026\\u003e\"],\"c\":[1,2]}"))~"},
      {"json.marshal(\"\\u2028\\t\")", R"~(String("\"\\u2028\\t\""))~"},
      {"json.marshal(1.5)", R"~(String("1.5"))~"},
      {"json.unmarshal(`{\"a\":[1,2.5,null]}`)",
       "Object({String(\"a\"): Array([Number(1), Number(2.5), Null])})"},
      {"json.unmarshal(\"x\")", "error: ~json.unmarshal:"},
      {"[json.is_valid(\"[1\"), json.is_valid(\"[1]\")]", "Array([Bool(false), Bool(true)])"},
      {"base64.encode(\"hello\")", R"~(String("aGVsbG8="))~"},
      {"base64.decode(\"aGVsbG8=\")", R"~(String("hello"))~"},
      {"base64.decode(\"aGVs\\nbG8=\")", R"~(String("hello"))~"},
      {"base64.decode(\"aGVsbG8\")", "error: ~illegal base64 data"},
      {"base64.decode(\"aGV*bG8=\")", "error: ~illegal base64 data at input byte 3"},
      {"[base64.is_valid(\"aGVsbG8=\"), base64.is_valid(\"a\")]", "Array([Bool(true), Bool(false)])"},
      {"base64url.encode(\"\\u00ff\\u00fe\")", R"~(String("w7_Dvg=="))~"},
      {"base64url.encode_no_pad(\"hello\")", R"~(String("aGVsbG8"))~"},
      {"base64url.decode(\"aGVsbG8\")", R"~(String("hello"))~"},
      {"base64url.decode(\"w7_Dvg==\")", "String(\"\xc3\xbf\xc3\xbe\")"},
      {"base64url.decode(\"a\")", "error: ~illegal base64url string"},
  };
  run_builtin_table(cases);
}

TEST(RegoBuiltins, EveryNameIsRegistered) {
  // docs/REGO.md lists these; a name missing here would be a load error in
  // a policy that the document says works.
  const char* names[] = {
      "count", "sum", "product", "max", "min", "sort", "abs", "ceil", "floor", "round", "numbers.range", "to_number",
      "format_int", "concat", "contains", "startswith", "endswith", "indexof", "lower", "upper", "split", "replace",
      "substring", "trim", "trim_left", "trim_right", "trim_prefix", "trim_suffix", "trim_space", "sprintf",
      "strings.count", "strings.any_prefix_match", "strings.any_suffix_match", "strings.reverse", "regex.match",
      "regex.is_valid", "regex.find_n", "regex.split", "regex.replace", "regex.find_all_string_submatch_n",
      "glob.match", "glob.quote_meta", "array.concat", "array.slice", "array.reverse", "intersection", "union",
      "object.get", "object.keys", "object.remove", "object.filter", "object.union", "object.union_n", "is_number",
      "is_string", "is_boolean", "is_array", "is_set", "is_object", "is_null", "type_name", "json.marshal",
      "json.unmarshal", "json.is_valid", "base64.encode", "base64.decode", "base64.is_valid", "base64url.encode",
      "base64url.encode_no_pad", "base64url.decode", "equal", "neq", "lt", "lte", "gt", "gte", "plus", "minus",
      "mul", "div", "rem", "and", "or"};
  for (const char* n : names) EXPECT_NE(find_builtin(n), nullptr) << n;
}

TEST(RegoBuiltins, ErrorsAreEvaluationErrorsNotUndefined) {
  // A failing built-in inside a deny rule must not let the call through.
  const char* policy =
      "package t\nimport rego.v1\n"
      "deny contains \"big\" if to_number(input.n) > 5\n"
      "p if count(deny) == 0";
  EXPECT_EQ(outcome({policy}, R"({"n":"3"})", "data.t.p"), "Bool(true)");
  EXPECT_EQ(outcome({policy}, R"({"n":"9"})", "data.t.p"), "Undefined");
  EXPECT_TRUE(matches(outcome({policy}, R"({"n":"nine"})", "data.t.p"), "error: ~to_number: invalid syntax"));
}

TEST(RegoBuiltins, PatternsFromInputAreCompiledPerEvaluation) {
  const char* policy = "package t\nimport rego.v1\np := [regex.match(input.re, input.s), glob.match(input.g, [\"/\"], input.s)]";
  EXPECT_EQ(outcome({policy}, R"({"re":"^/tmp/","g":"/tmp/*","s":"/tmp/x"})", "data.t.p"),
            "Array([Bool(true), Bool(true)])");
  EXPECT_TRUE(matches(outcome({policy}, R"({"re":"[","g":"*","s":"x"})", "data.t.p"), "error: ~regex.match"));
}

}  // namespace
}  // namespace zor::rego
