#include "driver/core/args/normalize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zor::driver::core::args {
namespace {

// Each row: the arguments (parsed text, or built in code where the signed
// integer representation matters) and what normalisation leaves, as compact
// JSON compared byte for byte, or "error: " and the refusal's message.
struct NormalizeCase {
  Json arguments;
  std::string expected;
};

std::string normalized(std::string_view tool, Json arguments) {
  const auto outcome = normalize_tool_arguments(tool, arguments);
  return outcome ? compact(arguments) : "error: " + outcome.error();
}

void expect_rows(std::string_view tool, const std::vector<NormalizeCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(normalized(tool, c.arguments), c.expected) << tool << " " << compact(c.arguments);
  }
}

Json parsed(const char* text) { return Json::parse(text); }

TEST(NormalizeToolArguments, Zoom) {
  expect_rows("zoom", {
      {parsed(R"({"x":"10","y":20,"w":30,"height":"40.5"})"), R"({"x1":10.0,"x2":40.0,"y1":20.0,"y2":60.5})"},
      // Built in code: signed integers; `h` stands for `height`.
      {Json{{"x", 5}, {"width", 10}, {"h", 3}, {"y", -2}}, R"({"x1":5.0,"x2":15.0,"y1":-2.0,"y2":1.0})"},
      // Removed keys give their places to the last member, corners are appended.
      {parsed(R"({"x":1,"width":2,"scale":1,"note":"n"})"), R"({"note":"n","scale":1,"x1":1.0,"x2":3.0})"},
      // A corner present, a non-numeric origin or no size: the axis stays.
      {parsed(R"({"x":1,"width":2,"x1":0})"), R"({"x":1,"width":2,"x1":0})"},
      {parsed(R"({"x":"left","width":5,"y2":"7"})"), R"({"x":"left","width":5,"y2":7.0})"},
      {parsed(R"({"x":1,"y":"2"})"), R"({"x":1,"y":2.0})"},
      {parsed(R"({"x":null,"width":1})"), R"({"x":null,"width":1})"},
      // Both spellings of a size: both stay. An alias moves whatever it holds.
      {parsed(R"({"w":1,"width":2})"), R"({"w":1,"width":2})"},
      {parsed(R"({"w":"wide","x":1})"), R"({"x":1,"width":"wide"})"},
      {parsed(R"({"x":1,"width":2,"w":3})"), R"({"w":3,"x1":1.0,"x2":3.0})"},
      // Numeric strings: trimmed, any grammar of the coercion; non-finite is null.
      {parsed(R"({"x1":"nan","y1":" +2 ","x2":"1e400","y2":"abc","h":"-.5e1"})"),
       R"({"x1":null,"y1":2.0,"x2":null,"y2":"abc","height":-5.0})"},
      {parsed(R"({"x1":"0x10","y1":"Infinity","x2":"","y2":"\u3000 3.\u00a0"})"),
       R"({"x1":"0x10","y1":null,"x2":"","y2":3.0})"},
      {parsed(R"({"x":1e308,"width":1e308})"), R"({"x1":1e+308,"x2":null})"},
      {parsed(R"({"x":"nan","width":1})"), R"({"x":null,"width":1})"},
      {parsed(R"({"zoom":"2","scale":"3"})"), R"({"zoom":"2","scale":"3"})"},
  });
}

TEST(NormalizeToolArguments, Hotkey) {
  expect_rows("hotkey", {
      {parsed(R"({"keys":"Ctrl + Shift + PgDn"})"), R"({"keys":["Ctrl","Shift","pagedown"]})"},
      {parsed(R"({"keys":"+"})"), R"({"keys":[]})"},
      {parsed(R"({"keys":""})"), R"({"keys":[]})"},
      {parsed(R"({"keys":["ctrl","Arrow Up"]})"), R"({"keys":["ctrl","up"]})"},
      // Elements without a canonical name stay exactly as sent.
      {parsed(R"({"keys":[" Esc ",1,null,"page-up","CTRL"]})"), R"({"keys":[" Esc ",1,null,"pageup","CTRL"]})"},
      {parsed(R"({"keys":"ctrl+c","target":{}})"), R"({"keys":["ctrl","c"],"target":{}})"},
      {parsed(R"({"keys":"\u3000alt\u00a0++ F4 +"})"), R"({"keys":["alt","F4"]})"},
      {parsed(R"({"keys":5})"), R"({"keys":5})"},
      {parsed(R"({"key":"ctrl+c"})"), R"({"key":"ctrl+c"})"},
  });
}

TEST(NormalizeToolArguments, PressKey) {
  expect_rows("press_key", {
      {parsed(R"({"key":" ctrl+shift+Page Up ","modifiers":["shift"]})"),
       R"({"key":"pageup","modifiers":["shift","ctrl"]})"},
      {parsed(R"({"key":"ctrl+a"})"), R"({"key":"a","modifiers":["ctrl"]})"},
      {parsed(R"({"modifiers":["alt"],"key":"alt + F4"})"), R"({"modifiers":["alt"],"key":"F4"})"},
      // A non-array `modifiers` is discarded; its place is kept.
      {parsed(R"({"key":"ctrl+a","modifiers":"alt"})"), R"({"key":"a","modifiers":["ctrl"]})"},
      // Duplicates by exact JSON equality; other elements are kept.
      {parsed(R"({"key":"Ctrl+ctrl+shift+x","modifiers":["ctrl",1]})"),
       R"({"key":"x","modifiers":["ctrl",1,"Ctrl","shift"]})"},
      {parsed(R"({"key":"ctrl + arrow-left"})"), R"({"key":"left","modifiers":["ctrl"]})"},
      // Kept whole, trimmed, modifiers left alone.
      {parsed(R"({"key":"+"})"), R"({"key":"+"})"},
      {parsed(R"({"key":" ctrl++ ","modifiers":"alt"})"), R"({"key":"ctrl++","modifiers":"alt"})"},
      {parsed(R"({"key":"+a"})"), R"({"key":"+a"})"},
      {parsed(R"({"key":"a+ +b"})"), R"({"key":"a+ +b"})"},
      {parsed(R"({"key":"a"})"), R"({"key":"a"})"},
      {parsed(R"({"key":"\u2003a\u2003"})"), R"({"key":"a"})"},
      {parsed(R"({"key":"Page Down"})"), R"({"key":"pagedown"})"},
      {parsed(R"({"key":5,"modifiers":"x"})"), R"({"key":5,"modifiers":"x"})"},
  });
}

TEST(NormalizeToolArguments, InvokeMenu) {
  expect_rows("invoke_menu", {
      {parsed(R"({"menu":"File > Save As"})"), R"({"path":["File","Save As"]})"},
      {parsed(R"({"path":" [\"File\", \"Open\"]\n"})"), R"({"path":["File","Open"]})"},
      {parsed(R"({"path":"[]"})"), R"({"path":"[]"})"},
      {parsed(R"({"path":"[\"a>b\"]"})"), R"({"path":["a>b"]})"},
      // The first alias present wins and gives its place to the last member;
      // later aliases stay.
      {parsed(R"({"menu_path":"A>B","menu":"C","pid":1})"), R"({"pid":1,"menu":"C","path":["A","B"]})"},
      {parsed(R"({"items":["File","Open"]})"), R"({"path":["File","Open"]})"},
      {parsed(R"({"items":["A"],"menu":"X"})"), R"({"items":["A"],"path":["X"]})"},
      {parsed(R"({"path":["X"],"menu":"Y"})"), R"({"path":["X"],"menu":"Y"})"},
      {parsed(R"({"menu":null})"), R"({"path":null})"},
      // Split at ">" and at U+2192; a string with no segment stays.
      {parsed(R"({"path":"File \u2192 Export\u2192PDF>"})"), R"({"path":["File","Export","PDF"]})"},
      {parsed(R"({"path":" > \u2192 "})"), "{\"path\":\" > \u2192 \"}"},
      // Not an array of strings, or text after it: split instead.
      {parsed(R"({"path":"[\"a\",1]"})"), R"({"path":["[\"a\",1]"]})"},
      {parsed(R"({"path":"[\"a\"] > b"})"), R"({"path":["[\"a\"]","b"]})"},
      {parsed(R"({"path":"[[\"a\"]]"})"), R"({"path":["[[\"a\"]]"]})"},
      {parsed(R"({"path":5})"), R"({"path":5})"},
  });
}

TEST(NormalizeToolArguments, Scroll) {
  const std::string one_axis = ". Pass only dx or dy (or direction and amount), or use two scroll steps in run_steps.";
  expect_rows("scroll", {
      {parsed(R"({"dy":3})"), R"({"direction":"down","amount":3})"},
      {parsed(R"({"dx":-240})"), R"({"direction":"left","amount":2})"},
      {Json{{"dx", -240}}, R"({"direction":"left","amount":2})"},
      {Json{{"dx", 7}, {"dy", 0}}, R"({"direction":"right","amount":7})"},
      {parsed(R"({"dy":250})"), R"({"direction":"down","amount":3})"},
      {parsed(R"({"dy":0.2})"), R"({"direction":"down","amount":1})"},
      {parsed(R"({"dy":51})"), R"({"direction":"down","amount":1})"},
      {parsed(R"({"dy":10000})"), R"({"direction":"down","amount":50})"},
      {parsed(R"({"dy":-2.5,"dx":null})"), R"({"direction":"up","amount":3})"},
      {parsed(R"({"dy":1e308})"), R"({"direction":"down","amount":50})"},
      {parsed(R"({"dx":" +3.5 ","dy":"0"})"), R"({"direction":"right","amount":4})"},
      // The amount replaces one already there; the direction is appended.
      {parsed(R"({"x":1,"dy":-3,"amount":7,"by":"line"})"), R"({"x":1,"by":"line","amount":3,"direction":"up"})"},
      // With a direction, the deltas are dropped and nothing else changes.
      {parsed(R"({"dx":5,"dy":0,"direction":"up"})"), R"({"direction":"up"})"},
      {parsed(R"({"dx":1,"dy":1,"direction":null,"amount":2})"), R"({"amount":2,"direction":null})"},
      {parsed(R"({"direction":"down","amount":2})"), R"({"direction":"down","amount":2})"},
      // Refusals.
      {parsed(R"({"dx":"abc","direction":"up"})"), R"(error: dx/dy must be numbers, got "abc")"},
      {parsed(R"({"dx":"x","dy":"y"})"), R"(error: dx/dy must be numbers, got "x")"},
      {parsed(R"({"dx":0,"dy":"inf"})"), R"(error: dx/dy must be numbers, got "inf")"},
      {parsed(R"({"dy":[1]})"), R"(error: dx/dy must be numbers, got [1])"},
      {parsed(R"({"dy":true})"), R"(error: dx/dy must be numbers, got true)"},
      {parsed(R"({"dx":1,"dy":1})"), "error: scroll moves along one axis per call, got dx=1 and dy=1" + one_axis},
      {parsed(R"({"dx":3.0,"dy":-2.5})"),
       "error: scroll moves along one axis per call, got dx=3 and dy=-2.5" + one_axis},
      {parsed(R"({"dx":1e21,"dy":0.001})"),
       "error: scroll moves along one axis per call, got dx=1000000000000000000000 and dy=0.001" + one_axis},
      {parsed(R"({"dx":null,"dy":null})"),
       "error: dx and dy are both 0, so there is nothing to scroll. Pass direction (up, down, left or right) and "
       "amount (wheel notches). To hover without scrolling, use move_cursor."},
      {parsed(R"({"dx":-0.0})"),
       "error: dx and dy are both 0, so there is nothing to scroll. Pass direction (up, down, left or right) and "
       "amount (wheel notches). To hover without scrolling, use move_cursor."},
  });
}

TEST(NormalizeToolArguments, SetConfig) {
  expect_rows("set_config", {
      {parsed(R"({"key":"cursor.halo","value":true})"), R"({"cursor.halo":true})"},
      {parsed(R"({"key":"","value":null})"), R"({"":null})"},
      {parsed(R"({"key":"Session","value":1})"), R"({"Session":1})"},
      // `key` gives its place to the last member, `value` is then last; an
      // existing entry keeps its place.
      {parsed(R"({"session":"s","key":"theme","value":"dark","theme":"light"})"), R"({"session":"s","theme":"dark"})"},
      {parsed(R"({"key":"a","x":1,"value":2,"y":3})"), R"({"y":3,"x":1,"a":2})"},
      {parsed(R"({"other":1})"), R"({"other":1})"},
      {parsed(R"({"key":"_session_id","value":1})"), "error: key '_session_id' is reserved"},
      {parsed(R"({"key":"session","value":1})"), "error: key 'session' is reserved"},
      {parsed(R"({"key":"value","value":1})"), "error: key 'value' is reserved"},
      {parsed(R"({"key":"key","value":1})"), "error: key 'key' is reserved"},
      {parsed(R"({"key":5,"value":1})"), "error: key requires an exact value"},
      {parsed(R"({"key":"a"})"), "error: key requires an exact value"},
      {parsed(R"({"key":null})"), "error: key requires an exact value"},
      {parsed(R"({"value":1})"), "error: value requires an exact key"},
  });
}

TEST(NormalizeToolArguments, OtherToolsAndShapesPassUntouched) {
  expect_rows("click", {{parsed(R"({"x":"10","dx":5,"keys":"a+b","key":"value"})"),
                         R"({"x":"10","dx":5,"keys":"a+b","key":"value"})"}});
  expect_rows("Zoom", {{parsed(R"({"x":"10","width":5})"), R"({"x":"10","width":5})"}});
  for (const char* tool : {"zoom", "hotkey", "press_key", "invoke_menu", "scroll", "set_config"}) {
    expect_rows(tool, {{parsed(R"([{"dx":1,"key":"a","value":1}])"), R"([{"dx":1,"key":"a","value":1}])"},
                       {parsed("null"), "null"},
                       {parsed(R"("dx")"), R"("dx")"}});
  }
}

TEST(NormalizeToolArguments, HostileTextsStayBounded) {
  // A path of nested brackets is refused by depth before a tree is built,
  // then read as one segment.
  Json deep = Json::object();
  deep["path"] = std::string(200000, '[');
  ASSERT_TRUE(normalize_tool_arguments("invoke_menu", deep));
  ASSERT_TRUE(deep["path"].is_array());
  EXPECT_EQ(deep["path"].size(), 1u);
  EXPECT_EQ(deep["path"][0].get<std::string>().size(), 200000u);

  Json plus = Json::object();
  plus["keys"] = std::string(200000, '+');
  ASSERT_TRUE(normalize_tool_arguments("hotkey", plus));
  EXPECT_EQ(compact(plus), R"({"keys":[]})");

  Json arrows = Json::object();
  arrows["menu"] = std::string(200000, '>');
  ASSERT_TRUE(normalize_tool_arguments("invoke_menu", arrows));
  EXPECT_EQ(arrows["path"].get<std::string>().size(), 200000u);

  // A chord of many distinct modifiers, and one of a single one repeated.
  Json distinct = Json::object();
  Json repeated = Json::object();
  std::string distinct_key;
  std::string repeated_key;
  for (int i = 0; i < 50000; ++i) {
    distinct_key += "m" + std::to_string(i) + "+";
    repeated_key += "m+";
  }
  distinct["key"] = distinct_key + "x";
  repeated["key"] = repeated_key + "x";
  ASSERT_TRUE(normalize_tool_arguments("press_key", distinct));
  ASSERT_TRUE(normalize_tool_arguments("press_key", repeated));
  EXPECT_EQ(distinct["modifiers"].size(), 50000u);
  EXPECT_EQ(distinct["modifiers"][49999], "m49999");
  EXPECT_EQ(compact(repeated), R"({"key":"x","modifiers":["m"]})");
}

TEST(NormalizeKeyName, KnowsTheNavigationKeySpellings) {
  struct Case {
    std::string_view text;
    const char* expected;  // nullptr: no canonical name
  };
  const std::vector<Case> cases = {
      {"Page Down", "pagedown"},   {"page_down", "pagedown"},    {"PgDn", "pagedown"},
      {"Page-Dn", "pagedown"},     {"PGDOWN", "pagedown"},       {"pagedown", "pagedown"},
      {"PG UP", "pageup"},         {"pageup", "pageup"},         {"ArrowLeft", "left"},
      {"Left Arrow", "left"},      {"arrow-up", "up"},           {"Up_Arrow", "up"},
      {"ARROW_DOWN", "down"},      {"downarrow", "down"},        {"Arrow Right", "right"},
      {"right-arrow", "right"},    {"Forward Delete", "delete"}, {"fwd_delete", "delete"},
      {"Delete-Forward", "delete"}, {" - p_g-u p", "pageup"},
      // Only spaces, hyphens and underscores are dropped.
      {"Up", nullptr},             {"Esc", nullptr},             {"Ctrl", nullptr},
      {"", nullptr},               {"Page\tDown", nullptr},      {"Page\u00a0Down", nullptr},
      {"Page.Down", nullptr},      {"\uff30\uff47\uff35\uff50", nullptr},  // full-width PgUp
      {"delete", nullptr},         {"left", nullptr},
  };
  for (const auto& c : cases) {
    const auto name = normalize_key_name(c.text);
    if (c.expected == nullptr) {
      EXPECT_FALSE(name.has_value()) << c.text << " -> " << name.value_or("");
    } else {
      EXPECT_EQ(name.value_or("(none)"), c.expected) << c.text;
    }
  }
}

}  // namespace
}  // namespace zor::driver::core::args
