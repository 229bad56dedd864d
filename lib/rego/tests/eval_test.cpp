// The language subset, construct by construct: each case is a module, an
// input and the value the reference semantics of Rego give for data.t.p
// (or the refusal the subset gives instead).

#include <gtest/gtest.h>

#include "lib/rego/tests/test_util.h"

namespace zor::rego {
namespace {

using testing::expect_outcome;

struct Case {
  const char* name;
  const char* policy;
  const char* input;
  const char* expected;
};

template <std::size_t N>
void run_table(const Case (&cases)[N]) {
  for (const Case& c : cases) expect_outcome(c.name, {c.policy}, c.input, "data.t.p", c.expected);
}

TEST(RegoEval, ModulesAndSyntax) {
  static const Case cases[] = {
      {"v1 if", "package t\nimport rego.v1\np if input.x == 1", R"({"x":1})", "Bool(true)"},
      {"v1 if, false body", "package t\nimport rego.v1\np if input.x == 1", R"({"x":2})", "Undefined"},
      {"v0 body", "package t\np { input.x == 1 }", R"({"x":1})", "Bool(true)"},
      {"future keywords", "package t\nimport future.keywords.in\nimport future.keywords.if\np if 1 in [1, 2]", "",
       "Bool(true)"},
      {"future keywords whole", "package t\nimport future.keywords\np if { every x in [1] { x == 1 } }", "",
       "Bool(true)"},
      {"no imports, v1 keywords", "package t\np if { some x in [3]; x == 3 }", "", "Bool(true)"},
      {"v1 requires if", "package t\nimport rego.v1\np { true }", "", "parse: ~'if' is required"},
      {"v1 requires contains", "package t\nimport rego.v1\np[x] { x := 1 }", "", "parse: ..."},
      {"comments", "package t # the package\n# a comment\np := 1 # trailing\n", "", "Number(1)"},
      {"hash in string", "package t\np := \"a#b\"", "", R"(String("a#b"))"},
      {"string escapes", "package t\np := \"q\\\"b\\\\s\\/n\\n\\u00e9\\ud83d\\ude00\"", "",
       "String(\"q\\\"b\\\\s/n\\n\xc3\xa9\xf0\x9f\x98\x80\")"},
      {"lone surrogate", "package t\np := \"\\udc00\"", "", "String(\"\xef\xbf\xbd\")"},
      {"raw string", "package t\np := `a\\n\"b`", "", R"(String("a\\n\"b"))"},
      {"raw string over lines", "package t\np := `a\nb`", "", R"(String("a\nb"))"},
      {"bad escape", "package t\np := \"\\q\"", "", "parse: ~invalid escape"},
      {"unterminated string", "package t\np := \"abc", "", "parse: ~unterminated string"},
      {"numbers", "package t\np := [1.5e3, -7, 0.1, 2E-2, 18446744073709551615, 1.0]", "",
       "Array([Number(1500), Number(-7), Number(0.1), Number(0.02), Number(18446744073709551615), Number(1)])"},
      {"leading zero", "package t\np := 01", "", "parse: ~leading zero"},
      {"number out of range", "package t\np := 1e400", "", "parse: ~out of range"},
      {"composites", "package t\np := {\"b\": [1, {2, 1}], \"a\": set(), \"c\": {}}", "",
       "Object({String(\"a\"): Set({}), String(\"b\"): Array([Number(1), Set({Number(1), Number(2)})]), "
       "String(\"c\"): Object({})})"},
      {"trailing commas", "package t\np := [[1, 2,], {\"a\": 1,}, {3,}]", "",
       "Array([Array([Number(1), Number(2)]), Object({String(\"a\"): Number(1)}), Set({Number(3)})])"},
      {"multi-line terms and bodies",
       "package t\nimport rego.v1\np := x if {\n  x := 1 +\n    2\n  y := [\n    x,\n    4,\n  ]\n  count(y) == 2; "
       "y[1] == 4\n}",
       "", "Number(3)"},
      {"line starting with minus", "package t\nimport rego.v1\np if {\n  x := 1\n  -1 < x\n}", "",
       "parse: ~may not begin with '-'"},
      {"with is refused", "package t\nimport rego.v1\np if input.x with input as {}", "",
       "parse: ~'with' is not supported"},
      {"dotted rule head refused", "package t\na.b := 1\np := 1", "", "parse: ~dotted names"},
      {"empty body", "package t\np { }", "", "parse: ~empty body"},
      {"two statements on a line", "package t\np := 1 q := 2", "", "parse: ~expected a line break"},
      {"keyword as name", "package t\nimport rego.v1\np if { in := 1 }", "", "parse: ..."},
      {"keywords after a dot", "package t\np := input.if.in", R"({"if":{"in":5}})", "Number(5)"},
      {"unknown import", "package t\nimport foo.bar\np := 1", "", "parse: ~unsupported import"},
      {"template strings refused", "package t\np := $\"x\"", "", "parse: ~unexpected character '$'"},
      {"two bodies after one head", "package t\np { true } { true }", "", "parse: ~expected a line break"},
      {"contains is also the built-in", "package t\nimport rego.v1\np contains x if { some x in [\"ab\", \"cd\"]; contains(x, \"b\") }",
       "", R"(Set({String("ab")}))"},
      {"empty module", "", "", "parse: ~expected 'package'"},
  };
  run_table(cases);
}

TEST(RegoEval, Rules) {
  static const Case cases[] = {
      {"default used", "package t\nimport rego.v1\ndefault p := false\np if input.x", "{}", "Bool(false)"},
      {"default overridden", "package t\nimport rego.v1\ndefault p := false\np if input.x", R"({"x":true})",
       "Bool(true)"},
      {"default only", "package t\ndefault p = 7", "", "Number(7)"},
      {"default must be constant", "package t\ndefault p := input.x", "", "compile: ~must be a constant"},
      {"two defaults", "package t\ndefault p := 1\ndefault p := 2", "", "compile: ~multiple default rules"},
      {"conflict", "package t\nimport rego.v1\np := 1 if true\np := 2 if true", "",
       "error: ~complete rules must not produce multiple outputs"},
      {"same value, no conflict", "package t\nimport rego.v1\np := 1 if true\np := 1 if input.x", R"({"x":true})",
       "Number(1)"},
      {"conflict among solutions", "package t\nimport rego.v1\np := x if some x in [1, 2]", "",
       "error: ~complete rules must not produce multiple outputs"},
      {"agreeing solutions", "package t\nimport rego.v1\np := x if { some y in [1, 2]; x := 5 }", "", "Number(5)"},
      {"conflict only when both hold", "package t\nimport rego.v1\np := 1 if input.a\np := 2 if input.b",
       R"({"a":true})", "Number(1)"},
      {"else chain first", "package t\nimport rego.v1\np := \"a\" if input.x == 1 else := \"b\" if input.x == 2 else := \"c\"",
       R"({"x":1})", R"(String("a"))"},
      {"else chain second", "package t\nimport rego.v1\np := \"a\" if input.x == 1 else := \"b\" if input.x == 2 else := \"c\"",
       R"({"x":2})", R"(String("b"))"},
      {"else chain last", "package t\nimport rego.v1\np := \"a\" if input.x == 1 else := \"b\" if input.x == 2 else := \"c\"",
       R"({"x":9})", R"(String("c"))"},
      {"else on the next line", "package t\nimport rego.v1\np := 1 if {\n  input.x\n}\nelse := 2", "{}", "Number(2)"},
      {"else v0", "package t\np = 1 { input.x } else = 2 { true }", "{}", "Number(2)"},
      {"else without a value is true", "package t\nimport rego.v1\np := \"no\" if input.x else", "{}", "Bool(true)"},
      {"partial set", "package t\nimport rego.v1\np contains x if { some x in input.xs; x > 1 }",
       R"({"xs":[1,2,3,2]})", "Set({Number(2), Number(3)})"},
      {"partial set, no element is the empty set", "package t\nimport rego.v1\np contains x if { some x in input.xs; x > 9 }",
       R"({"xs":[1]})", "Set({})"},
      {"partial set over definitions", "package t\nimport rego.v1\np contains \"a\"\np contains \"b\" if input.b\np contains \"c\" if input.c",
       R"({"b":1})", R"(Set({String("a"), String("b")}))"},
      {"partial set v0", "package t\np[x] { x := [1, 2][_] }", "", "Set({Number(1), Number(2)})"},
      {"partial set with future keywords", "package t\nimport future.keywords.if\np[x] if { x := 1 }", "",
       "Set({Number(1)})"},
      {"key if under v1 is an object", "package t\nimport rego.v1\np[x] if some x in [1, 2]", "",
       "Object({Number(1): Bool(true), Number(2): Bool(true)})"},
      {"partial object", "package t\nimport rego.v1\np[k] := v if { some k, v in input.o; v > 1 }",
       R"({"o":{"a":1,"b":2,"c":3}})", R"(Object({String("b"): Number(2), String("c"): Number(3)}))"},
      {"partial object v0", "package t\np[k] = 1 { k := \"a\" }", "", R"(Object({String("a"): Number(1)}))"},
      {"partial object conflict", "package t\nimport rego.v1\np[\"a\"] := 1\np[\"a\"] := 2", "",
       "error: ~object keys must be unique"},
      {"partial object agreeing keys", "package t\nimport rego.v1\np[\"a\"] := 1\np[\"a\"] := 1", "",
       R"(Object({String("a"): Number(1)}))"},
      {"conflicting kinds", "package t\nimport rego.v1\np := 1\np contains 2", "", "compile: ~conflicting rules"},
      {"references to rules", "package t\nimport rego.v1\na := 1\nb := a + 1\np := [b, data.t.a]", "",
       "Array([Number(2), Number(1)])"},
      {"rule iterated with a variable key", "package t\nimport rego.v1\nallowed := {\"a\", \"b\"}\np if allowed[input.t]",
       R"({"t":"b"})", "Bool(true)"},
      {"rule index misses", "package t\nimport rego.v1\nallowed := {\"a\", \"b\"}\np if allowed[input.t]",
       R"({"t":"c"})", "Undefined"},
      {"recursion", "package t\nimport rego.v1\np if q\nq if p", "", "compile: ~is recursive"},
      {"self recursion", "package t\nimport rego.v1\np := x if x := p", "", "compile: ~is recursive"},
      {"function recursion", "package t\nimport rego.v1\nf(x) := f(x)\np := f(1)", "", "compile: ~is recursive"},
      {"rule named like input", "package t\ninput := 1\np := 1", "", "compile: ~cannot be named"},
      {"no value and no body", "package t\np", "", "parse: ~neither a value nor a body"},
  };
  run_table(cases);
}

TEST(RegoEval, Functions) {
  static const Case cases[] = {
      {"value", "package t\nimport rego.v1\nf(x) := x * 2\np := f(3)", "", "Number(6)"},
      {"boolean function", "package t\nimport rego.v1\nis_admin(u) if u.role == \"admin\"\np if is_admin(input.user)",
       R"({"user":{"role":"admin"}})", "Bool(true)"},
      {"boolean function false", "package t\nimport rego.v1\nis_admin(u) if u.role == \"admin\"\np if is_admin(input.user)",
       R"({"user":{"role":"dev"}})", "Undefined"},
      {"constant patterns", "package t\nimport rego.v1\nf(\"a\") := 1\nf(\"b\") := 2\np := [f(\"a\"), f(\"b\")]", "",
       "Array([Number(1), Number(2)])"},
      {"no matching definition", "package t\nimport rego.v1\nf(\"a\") := 1\np := f(\"c\")", "", "Undefined"},
      {"composite patterns", "package t\nimport rego.v1\nf([a, b]) := a + b\np := f([2, 3])", "", "Number(5)"},
      {"repeated parameter", "package t\nimport rego.v1\nsame(x, x)\np := [true | same(1, 1)]", "",
       "parse: ..."},
      {"repeated parameter with if", "package t\nimport rego.v1\nsame(x, x) if true\np := [same(1, 1), q]\nq := true if same(1, 2) else := false",
       "", "Array([Bool(true), Bool(false)])"},
      {"conflict", "package t\nimport rego.v1\nf(x) := 1 if x > 0\nf(x) := 2 if x > 1\np := f(5)", "",
       "error: ~functions must not produce multiple outputs"},
      {"no conflict when one holds", "package t\nimport rego.v1\nf(x) := 1 if x > 0\nf(x) := 2 if x > 1\np := f(1)", "",
       "Number(1)"},
      {"default function", "package t\nimport rego.v1\ndefault f(_) := 0\nf(x) := 1 if x == \"a\"\np := [f(\"a\"), f(\"b\")]",
       "", "Array([Number(1), Number(0)])"},
      {"else in a function",
       "package t\nimport rego.v1\nsign(x) := \"pos\" if x > 0 else := \"neg\" if x < 0 else := \"zero\"\np := [sign(2), "
       "sign(-2), sign(0)]",
       "", R"(Array([String("pos"), String("neg"), String("zero")]))"},
      {"output argument", "package t\nimport rego.v1\nf(x) := x + 1\np if { f(1, y); y == 2 }", "", "Bool(true)"},
      {"builtin output argument", "package t\nimport rego.v1\np := n if count([1, 2], n)", "", "Number(2)"},
      {"wrong arity", "package t\nimport rego.v1\nf(x) := x\np := f(1, 2, 3)", "", "compile: ~expected 1 argument"},
      {"builtin wrong arity", "package t\np := count()", "", "compile: ~expected 1 argument"},
      {"different arities", "package t\nimport rego.v1\nf(x) := x\nf(x, y) := x\np := 1", "",
       "compile: ~different numbers of arguments"},
      {"unknown function", "package t\np := nosuch(1)", "", "compile: ~undefined function nosuch"},
      {"function used as a value", "package t\nimport rego.v1\nf(x) := x\np := f", "", "compile: ~must be called"},
      {"rule shadowing a builtin", "package t\nimport rego.v1\ncount(x) := 1\np := count([1, 2])", "",
       "compile: ~names both a rule and a built-in"},
      {"variable called", "package t\nimport rego.v1\np if { f := 1; f(2) }", "", "compile: ~cannot be called"},
      {"calling a rule that is not a function", "package t\nimport rego.v1\nq := 1\np := data.t.q(1)", "",
       "compile: ~is not a function"},
  };
  run_table(cases);
}

TEST(RegoEval, Bodies) {
  static const Case cases[] = {
      {"not undefined", "package t\nimport rego.v1\np if not input.x", "{}", "Bool(true)"},
      {"not false", "package t\nimport rego.v1\np if not input.x", R"({"x":false})", "Bool(true)"},
      {"not defined", "package t\nimport rego.v1\np if not input.x", R"({"x":0})", "Undefined"},
      {"not with a wildcard", "package t\nimport rego.v1\np if not input.xs[_] == \"a\"", R"({"xs":["b","c"]})",
       "Bool(true)"},
      {"not with a wildcard, found", "package t\nimport rego.v1\np if not input.xs[_] == \"a\"", R"({"xs":["b","a"]})",
       "Undefined"},
      {"not with an unbound name", "package t\nimport rego.v1\nq := {\"a\": 1}\np if not q[x] == 0", "",
       "compile: ~var x is unsafe"},
      {"not a function", "package t\nimport rego.v1\nf(x) if x > 1\np if not f(1)", "", "Bool(true)"},
      {"some in values", "package t\nimport rego.v1\np contains x if some x in input.o", R"({"o":{"a":1,"b":2}})",
       "Set({Number(1), Number(2)})"},
      {"some in keys", "package t\nimport rego.v1\np contains k if some k, _ in input.o", R"({"o":{"a":1,"b":2}})",
       R"(Set({String("a"), String("b")}))"},
      {"some in array indexes", "package t\nimport rego.v1\np contains [i, x] if some i, x in [\"a\", \"b\"]", "",
       R"(Set({Array([Number(0), String("a")]), Array([Number(1), String("b")])}))"},
      {"some in set", "package t\nimport rego.v1\np contains x if some x in {3, 1}", "", "Set({Number(1), Number(3)})"},
      {"some in a scalar", "package t\nimport rego.v1\np contains x if some x in 5", "", "Set({})"},
      {"some in with a pattern", "package t\nimport rego.v1\np contains a if some [a, 2] in [[1, 2], [3, 4], [5, 2]]",
       "", "Set({Number(1), Number(5)})"},
      {"some declaration", "package t\nimport rego.v1\np contains x if { some x; input.xs[x] }",
       R"({"xs":["a","b"]})", "Set({Number(0), Number(1)})"},
      {"some shadows a rule", "package t\nimport rego.v1\nx := 7\np contains x if { some x; [5][x] }", "",
       "Set({Number(0)})"},
      {"rule name as key is the rule", "package t\nimport rego.v1\nx := 0\np if { input.xs[x] == \"a\" }",
       R"({"xs":["a","b"]})", "Bool(true)"},
      {"every holds", "package t\nimport rego.v1\np if every x in input.xs { x > 0 }", R"({"xs":[1,2]})",
       "Bool(true)"},
      {"every fails", "package t\nimport rego.v1\np if every x in input.xs { x > 0 }", R"({"xs":[1,-1]})",
       "Undefined"},
      {"every over empty", "package t\nimport rego.v1\np if every x in input.xs { x > 0 }", R"({"xs":[]})",
       "Bool(true)"},
      {"every over undefined", "package t\nimport rego.v1\np if every x in input.xs { x > 0 }", "{}", "Undefined"},
      {"every over a scalar", "package t\nimport rego.v1\np if every x in input.xs { x > 0 }", R"({"xs":"abc"})",
       "Undefined"},
      {"every with key", "package t\nimport rego.v1\np if every i, x in [\"a\", \"b\"] { i < 2; is_string(x) }", "",
       "Bool(true)"},
      {"every over an object", "package t\nimport rego.v1\np if every k, v in {\"a\": 1} { k == \"a\"; v == 1 }", "",
       "Bool(true)"},
      {"every reads outer variables", "package t\nimport rego.v1\np if { m := 2; every x in [1, 2] { x <= m } }", "",
       "Bool(true)"},
      {"not every", "package t\nimport rego.v1\np if not every x in [1, 2] { x > 1 }", "", "Bool(true)"},
      {"assignment", "package t\nimport rego.v1\np := a + b if [a, b] := [1, 2]", "", "Number(3)"},
      {"object assignment", "package t\nimport rego.v1\np := v if { {\"k\": v} := input.o }", R"({"o":{"k":4}})",
       "Number(4)"},
      {"object pattern size must match", "package t\nimport rego.v1\np := v if { {\"k\": v} := input.o }",
       R"({"o":{"k":4,"z":1}})", "Undefined"},
      {"assignment twice", "package t\nimport rego.v1\np if { x := 1; x := 2 }", "", "compile: ~assigned above"},
      {"assignment after use", "package t\nimport rego.v1\np if { input.xs[x]; x := 2 }", "",
       "compile: ~referenced above"},
      {"assign to input", "package t\nimport rego.v1\np if { input := 1 }", "", "compile: ~cannot assign to input"},
      {"assignment to a ref", "package t\nimport rego.v1\np if { input.x := 1 }", "", "compile: ~can only assign"},
      {"unification both ways", "package t\nimport rego.v1\np := [x, y] if { [x, 2] = [1, y] }", "",
       "Array([Number(1), Number(2)])"},
      {"unification, value on the left", "package t\nimport rego.v1\np := x if input.a = x", R"({"a":3})",
       "Number(3)"},
      {"unification compares bound values", "package t\nimport rego.v1\np if { x := 1; x = 1.0 }", "", "Bool(true)"},
      {"unification of two unbound", "package t\nimport rego.v1\np if { x = y }", "", "compile: ~is unsafe"},
      {"equality needs bound operands", "package t\nimport rego.v1\np if { x == 1 }", "", "compile: ~var x is unsafe"},
      {"reordering", "package t\nimport rego.v1\np if { x > 1; x = input.x }", R"({"x":2})", "Bool(true)"},
      {"reordering into a comprehension", "package t\nimport rego.v1\np := c if { c := [y | some y in xs; y > m]; m = 1; xs = [1, 2, 3] }",
       "", "Array([Number(2), Number(3)])"},
      {"closure before an assignment", "package t\nimport rego.v1\np := c if { c := [y | some y in [1, 2]; y > m]; m := 1 }",
       "", "compile: ~var m is unsafe"},
      {"unsafe head", "package t\nimport rego.v1\np := x if true", "", "compile: ~var x is unsafe"},
      {"unsafe in a comprehension head", "package t\nimport rego.v1\np := [x | true]", "",
       "compile: ~var x is unsafe"},
      {"comparisons", "package t\nimport rego.v1\np := [1 < 2, 2 <= 2, 3 > 4, \"b\" >= \"a\", 1 != 1.0, [1] == [1]]",
       "", "Array([Bool(true), Bool(true), Bool(false), Bool(true), Bool(false), Bool(true)])"},
      {"arithmetic", "package t\nimport rego.v1\np := [1 + 2, 7 - 10, 2 * 3, 7 / 2, 8 / 2, 7 % 3, -7 % 3, 0.5 + 0.25]",
       "", "Array([Number(3), Number(-3), Number(6), Number(3.5), Number(4), Number(1), Number(-1), Number(0.75)])"},
      {"precedence", "package t\nimport rego.v1\np := [1 + 2 * 3, (1 + 2) * 3, 10 - 2 - 3, 2 * 3 == 6]", "",
       "Array([Number(7), Number(9), Number(5), Bool(true)])"},
      {"divide by zero", "package t\nimport rego.v1\np := 1 / input.z", R"({"z":0})", "error: ~divide by zero"},
      {"arithmetic on a string", "package t\nimport rego.v1\np := input.s + 1", R"({"s":"a"})",
       "error: ~plus: operand 1 must be number but got string"},
      {"set operators", "package t\nimport rego.v1\np := ({1, 2, 3} - {2}) | ({5} & {5, 6})", "",
       "Set({Number(1), Number(3), Number(5)})"},
      {"array comprehension", "package t\nimport rego.v1\np := [x * 2 | some x in [1, 2]]", "",
       "Array([Number(2), Number(4)])"},
      {"set comprehension", "package t\nimport rego.v1\np := {x | some x in [1, 1, 2]}", "",
       "Set({Number(1), Number(2)})"},
      {"object comprehension", "package t\nimport rego.v1\np := {k: v + 1 | some k, v in {\"a\": 1}}", "",
       R"(Object({String("a"): Number(2)}))"},
      {"object comprehension conflict", "package t\nimport rego.v1\np := {\"k\": v | some v in [1, 2]}", "",
       "error: ~object keys must be unique"},
      {"empty comprehension is defined", "package t\nimport rego.v1\np := [x | some x in []]", "", "Array([])"},
      {"comprehension over undefined", "package t\nimport rego.v1\np := count([x | some x in input.nothing])", "{}",
       "Number(0)"},
      {"nested comprehensions", "package t\nimport rego.v1\np := [[y | some y in x] | some x in [[1], [2, 3]]]", "",
       "Array([Array([Number(1)]), Array([Number(2), Number(3)])])"},
      {"comprehension shadowing", "package t\nimport rego.v1\np := [x | some x in [1]] if x := 5", "",
       "Array([Number(1)])"},
      {"variable keys", "package t\nimport rego.v1\np contains k if input.o[k] == 1", R"({"o":{"a":1,"b":2,"c":1}})",
       R"(Set({String("a"), String("c")}))"},
      {"nested variable keys", "package t\nimport rego.v1\np contains [i, j] if input.a[i].b[j] == \"x\"",
       R"({"a":[{"b":["y","x"]},{"b":["x"]}]})", "Set({Array([Number(0), Number(1)]), Array([Number(1), Number(0)])})"},
      {"wildcard iteration", "package t\nimport rego.v1\np if input.xs[_] == 3", R"({"xs":[1,3]})", "Bool(true)"},
      {"same variable twice", "package t\nimport rego.v1\np contains i if input.a[i] == input.b[i]",
       R"({"a":[1,2,3],"b":[1,5,3]})", "Set({Number(0), Number(2)})"},
      {"membership", "package t\nimport rego.v1\np := [\"a\" in [\"a\"], \"x\" in {\"a\"}, 1 in {\"k\": 1}, \"k\" in {\"k\": 1}]",
       "", "Array([Bool(true), Bool(false), Bool(true), Bool(false)])"},
      {"key-value membership", "package t\nimport rego.v1\np if { 0, \"a\" in [\"a\"]; \"k\", 1 in {\"k\": 1} }", "",
       "Bool(true)"},
      {"membership needs a bound element", "package t\nimport rego.v1\np if x in [1]", "",
       "compile: ~var x is unsafe"},
      {"index of an array by a float", "package t\nimport rego.v1\np := [[1, 2][1], [1, 2][1.0]]", "", "Undefined"},
      {"string is not indexable", "package t\nimport rego.v1\np := \"abc\"[0]", "", "Undefined"},
      {"bare terms", "package t\nimport rego.v1\np if { 1; \"a\"; [] ; {} ; null }", "", "Bool(true)"},
      {"false term", "package t\nimport rego.v1\np if { true; false }", "", "Undefined"},
      {"semicolons", "package t\np { x := 1; y := 2; x < y }", "", "Bool(true)"},
  };
  run_table(cases);
}

TEST(RegoEval, UndefinedAndFalse) {
  static const Case cases[] = {
      {"missing path", "package t\np := input.a.b.c", "{}", "Undefined"},
      {"no input at all", "package t\np := input", "", "Undefined"},
      {"function of undefined", "package t\np := count(input.missing)", "{}", "Undefined"},
      {"comparison with undefined", "package t\np := input.x == 1", "{}", "Undefined"},
      {"comparison false", "package t\np := input.x == 1", R"({"x":2})", "Bool(false)"},
      {"false is a value", "package t\np := input.x", R"({"x":false})", "Bool(false)"},
      {"null is a value", "package t\np := input.x", R"({"x":null})", "Null"},
      {"body over false", "package t\nimport rego.v1\np if input.x", R"({"x":false})", "Undefined"},
      {"body over null", "package t\nimport rego.v1\np if input.x", R"({"x":null})", "Bool(true)"},
      {"undefined argument stops a call", "package t\nimport rego.v1\np := 1 if { x := input.a; true }", "{}",
       "Undefined"},
  };
  run_table(cases);
}

TEST(RegoEval, NumbersAndOrder) {
  static const Case cases[] = {
      {"1 equals 1.0", "package t\nimport rego.v1\np if 1 == 1.0", "", "Bool(true)"},
      {"set folds 1 and 1.0", "package t\np := {1, 1.0}", "", "Set({Number(1)})"},
      {"duplicate constant keys", "package t\np := {1: \"a\", 1.0: \"b\"}", "", "compile: ~duplicate key"},
      {"2^53 + 1 is not the double 2^53", "package t\np := [input.a == input.b, input.a > input.b]",
       R"({"a":9007199254740993,"b":9007199254740992.0})", "Array([Bool(false), Bool(true)])"},
      {"uint64 max is exact", "package t\np := [input.a == 18446744073709551615, input.a - 1, input.a + 1]",
       R"({"a":18446744073709551615})",
       "Array([Bool(true), Number(18446744073709551614), Number(18446744073709551616)])"},
      {"int64 min", "package t\np := [input.a - 1, input.a < -9223372036854775807]",
       R"({"a":-9223372036854775808})", "Array([Number(-9223372036854775809), Bool(true)])"},
      {"integer overflow is an error", "package t\np := 170141183460469231731687303715884105727 + 1", "",
       "error: ~integer overflow"},
      {"float and integer order", "package t\np := [1.5 > 1, 2 > 1.999999, -0.5 < 0]", "",
       "Array([Bool(true), Bool(true), Bool(true)])"},
      {"total order", "package t\np := sort([{\"a\": 1}, {1}, [1], \"s\", 1, true, null, false])", "",
       "Array([Null, Bool(false), Bool(true), Number(1), String(\"s\"), Array([Number(1)]), "
       "Object({String(\"a\"): Number(1)}), Set({Number(1)})])"},
      {"arrays by elements then length", "package t\np := [[1, 2] < [1, 3], [1] < [1, 0], [2] > [1, 9]]", "",
       "Array([Bool(true), Bool(true), Bool(true)])"},
      {"objects by sorted keys", "package t\np := [{\"a\": 2} < {\"b\": 1}, {\"a\": 1} < {\"a\": 2}, {\"a\": 1} < {\"a\": 1, \"b\": 0}]",
       "", "Array([Bool(true), Bool(true), Bool(true)])"},
      {"sets by sorted elements", "package t\np := [{1, 2} < {1, 3}, {3} > {1, 2}]", "",
       "Array([Bool(true), Bool(true)])"},
      {"strings by bytes", "package t\np := [\"B\" < \"a\", \"\xc3\xa9\" > \"z\"]", "",
       "Array([Bool(true), Bool(true)])"},
  };
  run_table(cases);
}

TEST(RegoEval, PackagesAndImports) {
  const char* lib = "package zor.lib\nimport rego.v1\nsafe_tools := {\"click\"}\nis_safe(t) if t in safe_tools";
  struct MultiCase {
    const char* name;
    std::vector<std::string_view> modules;
    const char* input;
    const char* rule;
    const char* expected;
  };
  const MultiCase cases[] = {
      {"data reference across packages", {lib, "package t\nimport rego.v1\np if data.zor.lib.is_safe(input.t)"},
       R"({"t":"click"})", "data.t.p", "Bool(true)"},
      {"import with alias", {lib, "package t\nimport rego.v1\nimport data.zor.lib as l\np if l.safe_tools[input.t]"},
       R"({"t":"click"})", "data.t.p", "Bool(true)"},
      {"import of the package", {lib, "package t\nimport rego.v1\nimport data.zor.lib\np := lib.is_safe(\"scroll\")"},
       "{}", "data.t.p", "Undefined"},
      {"import of a rule", {lib, "package t\nimport rego.v1\nimport data.zor.lib.safe_tools\np := count(safe_tools)"},
       "{}", "data.t.p", "Number(1)"},
      {"import of input", {"package t\nimport rego.v1\nimport input.arguments as args\np := args.path"},
       R"({"arguments":{"path":"/tmp"}})", "data.t.p", R"(String("/tmp"))"},
      {"files of one package merge",
       {"package t\nimport rego.v1\np contains 1", "package t\nimport rego.v1\np contains 2\nq := count(p)"}, "",
       "data.t.q", "Number(2)"},
      {"conflict across files", {"package t\np := 1", "package t\np := 2"}, "", "data.t.p",
       "error: ~complete rules must not produce multiple outputs"},
      {"rule path with a tail", {"package t\np := {\"a\": {\"b\": 5}}"}, "", "data.t.p.a.b", "Number(5)"},
      {"rule path with a missing tail", {"package t\np := {\"a\": 1}"}, "", "data.t.p.z", "Undefined"},
      {"no such rule", {"package t\np := 1"}, "", "data.t.q", "error: ~no rule is defined at data.t.q"},
      {"whole package reference", {"package t\np := data.t"}, "", "data.t.p", "compile: ~whole package"},
      {"undefined data reference", {"package t\np := data.nowhere.x"}, "", "data.t.p",
       "compile: ~undefined reference data.nowhere"},
      {"data alone", {"package t\np := data"}, "", "data.t.p", "compile: ~whole data document"},
      {"rule and package collide", {"package a\nb := 1", "package a.b\nc := 1"}, "", "data.a.b",
       "compile: ~conflicts with a package"},
      {"import alias used twice",
       {lib, "package t\nimport data.zor.lib as x\nimport data.zor.lib.safe_tools as x\np := 1"}, "", "data.t.p",
       "compile: ~used twice"},
  };
  for (const auto& c : cases) expect_outcome(c.name, c.modules, c.input, c.rule, c.expected);
}

// Places where the evaluator once answered differently from the reference
// engine: each row holds the reference engine's answer.
TEST(RegoEval, ReferenceAnswers) {
  static const Case cases[] = {
      // Integers beyond 64 bits print whole, as arbitrary-precision integers.
      {"sprintf %s of a wide integer", "package t\nimport rego.v1\np := sprintf(\"%s|%v|%d\", [x, x, x]) if x := 123456789123456789123",
       "",
       R"~(String("123456789123456789123|123456789123456789123|123456789123456789123"))~"},
      {"sprintf of the first integer past 64 bits", "package t\nimport rego.v1\np := sprintf(\"%s %s\", [9223372036854775807, 9223372036854775808])",
       "", R"~(String("%!s(int=9223372036854775807) 9223372036854775808"))~"},
      {"sprintf padding and bases of a wide integer",
       "package t\nimport rego.v1\np := sprintf(\"[%25d][%-22v][%+x][%#X][%.24d]\", [x, x, x, x, y]) if { x := 123456789123456789123; y := -123456789123456789123 }", "",
       R"~(String("[    123456789123456789123][123456789123456789123 ][+6b14e9f9b0df36a83][0X6B14E9F9B0DF36A83][-000123456789123456789123]"))~"},
      {"sprintf of a wide integer with other verbs",
       "package t\nimport rego.v1\np := sprintf(\"%8f|%q\", [x, x]) if x := 123456789123456789123", "",
       R"~(String("%!f(big.Int=123456789123456789123)|%!q(big.Int=123456789123456789123)"))~"},
      {"sprintf of an extra wide integer", "package t\nimport rego.v1\np := sprintf(\"\", [123456789123456789123, 1])", "",
       R"~(String("%!(EXTRA *big.Int=123456789123456789123, int=1)"))~"},
      // Anything but a string is not valid JSON: false, not an error.
      {"json.is_valid of a number", "package t\nimport rego.v1\np := [json.is_valid(input.n), json.is_valid(input.a)]",
       R"({"n":1,"a":["[]"]})", "Array([Bool(false), Bool(false)])"},
      // `every` over a defined value that is not a collection does not hold.
      {"every over a string lets the default apply",
       "package t\nimport rego.v1\ndefault p := \"none\"\np := \"all\" if every x in input.xs { x > 0 }", R"({"xs":"abc"})",
       R"(String("none"))"},
      {"not every over a number", "package t\nimport rego.v1\np if not every x in input.xs { x > 0 }", R"({"xs":5})",
       "Bool(true)"},
      // `in` associates to the left, the key-value form included.
      {"key-value membership in a chain", "package t\nimport rego.v1\np if { 1, 2 in [2] in [false, true] }", "",
       "Bool(true)"},
      {"key-value membership in a chain, not held", "package t\nimport rego.v1\np if { 0, 2 in [2] in [false] }", "",
       "Undefined"},
      // Object unification binds variables on both sides.
      {"object unification both ways",
       "package t\nimport rego.v1\np := x if { {\"a\": x, \"b\": 1} = {\"a\": 1, \"b\": x} }", "", "Number(1)"},
      {"object unification both ways, conflicting",
       "package t\nimport rego.v1\np := x if { {\"a\": x, \"b\": 2} = {\"a\": 1, \"b\": x} }", "", "Undefined"},
      {"object unification with other keys", "package t\nimport rego.v1\np := x if { {\"a\": x} = {\"b\": 1} }", "",
       "Undefined"},
      {"object unification with a repeated key",
       "package t\nimport rego.v1\np := x if { {\"a\": x, \"a\": 1} = {\"a\": 1, \"b\": 2} }", "",
       "compile: ~duplicate key \"a\" in object"},
      // The first operand of `-` decides what the second must be.
      {"number minus a set", "package t\nimport rego.v1\np := 1 - input.s", R"({"s":"x"})",
       "error: ~minus: operand 2 must be number but got string"},
      {"set minus a number", "package t\nimport rego.v1\np := {1} - input.n", R"({"n":1})",
       "error: ~minus: operand 2 must be set but got number"},
      {"string minus a number", "package t\nimport rego.v1\np := input.s - 1", R"({"s":"x"})",
       "error: ~minus: operand 1 must be one of {number, set} but got string"},
  };
  run_table(cases);
}

}  // namespace
}  // namespace zor::rego
