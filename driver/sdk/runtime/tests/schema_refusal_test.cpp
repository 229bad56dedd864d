// Arguments the published input schema refuses never reach a tool. For
// every tool of the contract that the Windows build registers, and each
// constraint its input schema states on a top-level argument (required,
// minimum/maximum and their exclusive forms, minLength/maxLength,
// minItems/maxItems, enum), one argument object breaks exactly that
// constraint; the call is refused as invalid arguments and leaves the
// desktop as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "driver/contract/catalog.h"
#include "driver/contract/jsonschema/validator.h"
#include "driver/core/tool/input_schema.h"
#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/runtime/tests/runtime_fixture.h"
#include "driver/sdk/runtime/tests/session_fixture.h"
#include "platform/sim/desktop.h"

namespace zor::driver::sdk::runtime {
namespace {

// What a schema names through "$ref" ("#/$defs/X" and other pointers into
// the same document), followed until a schema without one.
const Json& resolved(const Json& schema, const Json& root) {
  const Json* at = &schema;
  for (int hops = 0; hops < 16 && at->is_object() && at->contains("$ref"); ++hops) {
    const std::string ref = (*at)["$ref"].get<std::string>();
    if (!ref.starts_with("#")) break;
    at = &root.at(Json::json_pointer(ref.substr(1)));
  }
  return *at;
}

// The schema of a value that is not null: the schema itself, or the one
// alternative of an anyOf/oneOf that is not {"type": "null"}.
const Json& non_null(const Json& schema, const Json& root) {
  const Json& s = resolved(schema, root);
  for (const char* key : {"anyOf", "oneOf"}) {
    if (s.is_object() && s.contains(key) && s[key].is_array()) {
      for (const Json& alternative : s[key]) {
        const Json& a = resolved(alternative, root);
        if (!(a.is_object() && a.value("type", Json()) == "null")) return a;
      }
    }
  }
  return s;
}

std::string type_of(const Json& schema) {
  if (!schema.is_object() || !schema.contains("type")) return "";
  const Json& type = schema["type"];
  if (type.is_string()) return type.get<std::string>();
  if (type.is_array()) {
    for (const Json& t : type) {
      if (t != "null") return t.get<std::string>();
    }
  }
  return "";
}

// A value the schema admits, as far as a simple reading of it goes (the
// caller checks the assembled object against the compiled schema).
Json sample(const Json& schema, const Json& root, int depth = 0) {
  const Json& s = non_null(schema, root);
  if (!s.is_object() || depth > 8) return Json::object();
  if (s.contains("const")) return s["const"];
  if (s.contains("enum") && s["enum"].is_array()) {
    for (const Json& value : s["enum"]) {
      if (!value.is_null()) return value;
    }
  }
  const std::string type = type_of(s);
  if (type == "integer" || type == "number") {
    double low = 1;
    if (s.contains("minimum")) low = s["minimum"].get<double>();
    if (s.contains("exclusiveMinimum")) low = s["exclusiveMinimum"].get<double>() + 1;
    if (s.contains("maximum") && s["maximum"].get<double>() < low) low = s["maximum"].get<double>();
    return Json(static_cast<std::int64_t>(low));
  }
  if (type == "boolean") return Json(false);
  if (type == "string") {
    const std::size_t length = s.contains("minLength") ? s["minLength"].get<std::size_t>() : 1;
    if (s.contains("pattern") && s["pattern"] == "^[0-9]+$") return Json(std::string(std::max<std::size_t>(length, 1), '1'));
    return Json(std::string(std::max<std::size_t>(length, 1), 'a'));
  }
  if (type == "array") {
    Json array = Json::array();
    const std::size_t count = s.contains("minItems") ? s["minItems"].get<std::size_t>() : 0;
    for (std::size_t i = 0; i < count; ++i) array.push_back(sample(s.value("items", Json::object()), root, depth + 1));
    return array;
  }
  Json object = Json::object();
  if (s.contains("required") && s.contains("properties")) {
    for (const Json& name : s["required"]) {
      const std::string key = name.get<std::string>();
      if (s["properties"].contains(key)) object[key] = sample(s["properties"][key], root, depth + 1);
    }
  }
  return object;
}

struct BreakingCase {
  std::string constraint;  // "required value", "steps maximum", ...
  Json arguments;
  std::string message_start;  // what the refusal text begins with
};

// One argument object per constraint of the schema's top-level arguments,
// each the sampled base object with that one constraint broken.
std::vector<BreakingCase> breaking_cases(const std::string& tool, const Json& schema, const Json& base) {
  std::vector<BreakingCase> cases;
  const std::string prefix = tool + ": invalid arguments";
  if (schema.contains("required")) {
    for (const Json& name : schema["required"]) {
      if (name == "session") continue;
      Json arguments = base;
      arguments.erase(name.get<std::string>());
      cases.push_back({"required " + name.get<std::string>(), arguments,
                       prefix + ": missing required property \"" + name.get<std::string>() + "\""});
    }
  }
  if (!schema.contains("properties")) return cases;
  for (const auto& [key, property] : schema["properties"].items()) {
    if (key == "session") continue;
    const Json& p = non_null(property, schema);
    if (!p.is_object()) continue;
    const std::string at = prefix + " at /" + key + ": ";
    const auto add = [&](const std::string& constraint, Json value, const std::string& words) {
      Json arguments = base;
      arguments[key] = std::move(value);
      cases.push_back({key + " " + constraint, std::move(arguments), at + words});
    };
    const bool integral = type_of(p) == "integer";
    const auto number = [&](const char* bound) { return p[bound].get<double>(); };
    if (p.contains("minimum")) add("minimum", Json(number("minimum") - 1), "must be at least ");
    if (p.contains("maximum")) add("maximum", Json(number("maximum") + 1), "must be at most ");
    if (p.contains("exclusiveMinimum")) add("exclusiveMinimum", p["exclusiveMinimum"], "must be greater than ");
    if (p.contains("exclusiveMaximum")) add("exclusiveMaximum", p["exclusiveMaximum"], "must be less than ");
    if (integral) {
      // Bounds of integers are broken with integers (1.5 would be a type error).
      for (auto& c : cases) {
        if (c.constraint == key + " minimum" || c.constraint == key + " maximum") {
          c.arguments[key] = Json(static_cast<std::int64_t>(c.arguments[key].get<double>()));
        }
      }
    }
    if (p.contains("minLength") && p["minLength"].get<std::size_t>() > 0) {
      add("minLength", Json(std::string(p["minLength"].get<std::size_t>() - 1, 'a')), "must be at least ");
    }
    if (p.contains("maxLength")) {
      add("maxLength", Json(std::string(p["maxLength"].get<std::size_t>() + 1, 'a')), "must be at most ");
    }
    if (p.contains("minItems") && p["minItems"].get<std::size_t>() > 0) {
      Json items = Json::array();
      for (std::size_t i = 0; i + 1 < p["minItems"].get<std::size_t>(); ++i) {
        items.push_back(sample(p.value("items", Json::object()), schema));
      }
      add("minItems", items, "must hold at least ");
    }
    if (p.contains("maxItems")) {
      Json items = Json::array();
      for (std::size_t i = 0; i < p["maxItems"].get<std::size_t>() + 1; ++i) {
        items.push_back(sample(p.value("items", Json::object()), schema));
      }
      add("maxItems", items, "must hold at most ");
    }
    // Any `delivery_mode` is settled on one of its two values before the
    // check (and "dispatch" folded into it), so no value of it breaks its enum.
    if (key != "delivery_mode" && p.contains("enum") && p["enum"].is_array() && !p["enum"].empty() && p["enum"][0].is_string()) {
      add("enum", Json("no-such-choice"), "must be one of ");
    }
  }
  return cases;
}

// What the desktop shows of the calls that reached it.
struct DesktopTrace {
  std::size_t input = 0;
  std::size_t acts = 0;
  std::size_t received = 0;
  std::u16string typed;
  platform::WindowId foreground;
  bool operator==(const DesktopTrace&) const = default;
};

class SchemaRefusalTest : public testing::RuntimeFixture {
 protected:
  DesktopTrace trace() {
    const platform::WindowId pad = desktop->window("pad");
    const platform::WindowId edit = desktop->window("pad-edit");
    return {desktop->input_log().size(), desktop->acts().size(),
            desktop->received(pad).size() + desktop->received(edit).size(), desktop->typed_text(edit),
            desktop->windows().foreground_window()};
  }
};

TEST_F(SchemaRefusalTest, EveryConstraintOfEveryPublishedSchemaRefusesBeforeTheTool) {
  ASSERT_TRUE(desktop->start_process(Json::parse(R"({"pid": 130, "image": "C:\\Apps\\Pad.exe", "threads": [230]})")));
  const auto made = desktop->create_window(Json::parse(R"({"id": "pad", "class": "Notepad", "title": "Pad",
      "pid": 130, "thread": 230, "rect": [0, 0, 400, 300], "children": [{"id": "pad-edit", "class": "Edit", "thread": 230, "behaviour": "edit",
      "rect": [0, 40, 400, 300]}]})"));
  ASSERT_TRUE(made) << made.error();
  auto runtime = create();
  ASSERT_NE(runtime, nullptr);
  auto session = testing::open_session(runtime, "work", clock);
  const auto& tools = *runtime->state->registry->tools;
  std::size_t checked = 0;
  // The contract's tools and the tools the build defines for itself, each
  // with the definition the registry publishes.
  std::vector<std::string> names;
  for (const contract::ToolContractEntry& entry : contract::contract_catalog().tools) names.push_back(entry.name);
  for (const std::string& name : tools.names()) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  for (const std::string& name : names) {
    const core::tool::Tool* tool = tools.lookup(name);
    if (tool == nullptr) continue;
    SCOPED_TRACE(name);
    const Json schema = core::tool::augment_tool_input_schema(name, tool->definition().input_schema);
    auto compiled = contract::jsonschema::CompiledSchema::compile(schema);
    ASSERT_TRUE(compiled) << compiled.error();
    // The bound session writes `session` into every call, so it is neither
    // sampled nor broken here.
    Json base = sample(schema, schema);
    base.erase("session");
    // A base the sampler could not make valid still breaks its constraint,
    // so it is still refused; only the words of the refusal are not checked.
    Json bound = base;
    if (schema.contains("properties") && schema["properties"].contains("session")) bound["session"] = "work";
    const bool base_valid = compiled->is_valid(bound);
    for (const BreakingCase& c : breaking_cases(name, schema, base)) {
      SCOPED_TRACE(c.constraint + " " + c.arguments.dump());
      const DesktopTrace before = trace();
      const RuntimeCallOutcome outcome = runtime_tool_call(session, name, c.arguments);
      ASSERT_EQ(outcome.status, kAbiOk);
      const Json answer = Json::parse(outcome.text);
      EXPECT_EQ(answer.value("isError", false), true);
      const Json content = answer.value("content", Json::array());
      const std::string text = content.empty() ? "" : content[0].value("text", "");
      // A refusal of a step before the schema step (authorization, process
      // control) wins over it; anything else must be the schema's refusal.
      const Json structured = answer.value("structuredContent", Json::object());
      const Json refusal = structured.value("refusal", Json::object());
      const bool earlier_refusal = structured.value("status", "") == "refused" &&
                                   refusal.value("code", "invalid_arguments") != "invalid_arguments";
      if (base_valid && !earlier_refusal) {
        EXPECT_TRUE(text.starts_with(c.message_start)) << text;
        // The invalid-arguments result of a tool's own reader.
        EXPECT_EQ(structured.value("code", ""), "invalid_arguments") << outcome.text;
        EXPECT_EQ(structured.value("tool", ""), name) << outcome.text;
        EXPECT_TRUE(structured.contains("detail")) << outcome.text;
      }
      EXPECT_EQ(trace(), before);
      ++checked;
    }
  }
  // The build registers tools whose schemas state constraints.
  EXPECT_GT(checked, 0U);
}

}  // namespace
}  // namespace zor::driver::sdk::runtime
