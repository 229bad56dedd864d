#include "driver/contract/outputs/session.h"

#include <gtest/gtest.h>

#include "driver/contract/tests/schema_check.h"

namespace zor::driver::contract::outputs {
namespace {

using testing::verdict_text;

struct Case {
  const char* json;
  const char* want;  // "ok" or the exact text
};

constexpr const char* kSummary =
    R"({"session":"build","implicit":false,"state":"active","client_kind":"mcp","transport":"mcp_stdio",)"
    R"("cursor_visible":true,"recording_active":false,"idle_seconds":3,"expires_in_seconds":0})";

TEST(SessionOutputReading, SummaryTable) {
  const Case cases[] = {
      {kSummary, "ok"},
      {R"(["build",false,"active","mcp","mcp_stdio",true,false,3,0])", "ok"},
      {R"([null,true,"ending","cli","cli",false,false,0,0])", "ok"},
      {R"({"implicit":true,"state":"active","client_kind":"cli","transport":"cli","cursor_visible":false,)"
       R"("recording_active":false,"idle_seconds":0,"expires_in_seconds":0,"unknown":[1]})",
       "ok"},
      {R"({"session":5,"implicit":true})", "invalid type: integer `5`, expected a string"},
      {R"(["build",false,"active","mcp","mcp_stdio",true,false,3])",
       "invalid length 8, expected struct SessionOutput with 9 elements"},
      {R"(["build",false,"active","mcp","mcp_stdio",true,false,3,0,null])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"state":"ended"})", "unknown variant `ended`, expected `active` or `ending`"},
      {R"({"client_kind":"Mcp"})",
       "unknown variant `Mcp`, expected one of `cli`, `direct`, `mcp`, `python_sdk`, `typescript_sdk`"},
      {R"({"transport":"http"})", "unknown variant `http`, expected one of `cli`, `daemon`, `mcp_stdio`, `mcp_http`"},
      {R"({"idle_seconds":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"idle_seconds":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"expires_in_seconds":null})", "invalid type: null, expected u64"},
      {R"({"implicit":null})", "invalid type: null, expected a boolean"},
      // Missing members are reported in field order, after every member was read.
      {R"({"session":"a","implicit":true,"client_kind":"cli","transport":"cli","cursor_visible":false,)"
       R"("recording_active":false,"expires_in_seconds":0})",
       "missing field `state`"},
      {R"({"transport":1})", "invalid type: integer `1`, expected string or map"},
      {R"("build")", "invalid type: string \"build\", expected struct SessionOutput"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict_text(validate_get_session_output, c.json), c.want) << c.json;
  }
}

TEST(SessionOutputReading, ObjectAndArrayFormsReadAlike) {
  const auto object = deserialize_session_output(Json::parse(kSummary));
  const auto array = deserialize_session_output(Json::parse(R"(["build",false,"active","mcp","mcp_stdio",true,false,3,0])"));
  ASSERT_TRUE(object && array);
  EXPECT_EQ(compact(to_json(*object)), compact(to_json(*array)));
  EXPECT_EQ(compact(to_json(*object)), kSummary);

  // No label: written as null, so the published schema (which requires the
  // member) accepts what we write although the reader would take it absent.
  auto unnamed = *object;
  unnamed.session.reset();
  EXPECT_EQ(to_json(unnamed)["session"], nullptr);
}

TEST(SessionOutputReading, ListTable) {
  const std::string summary = kSummary;
  const std::string no_transport =
      R"({"session":"b","implicit":false,"state":"active","client_kind":"mcp","cursor_visible":true,)"
      R"("recording_active":false,"idle_seconds":3,"expires_in_seconds":0})";
  const std::pair<std::string, const char*> cases[] = {
      {R"({"sessions":[]})", "ok"},
      {R"({"sessions":[],"next_cursor":null})", "ok"},
      {R"({"sessions":[],"next_cursor":"c2"})", "ok"},
      {R"({"next_cursor":"c2"})", "missing field `sessions`"},
      {R"([[]])", "invalid length 1, expected struct ListSessionsOutput with 2 elements"},
      {R"([[],null])", "ok"},
      {R"([[],null,1])", "invalid length 3, expected fewer elements in array"},
      {R"({"sessions":[)" + summary + "," + no_transport + "]}", "missing field `transport`"},
      {R"({"sessions":{}})", "invalid type: map, expected a sequence"},
      {R"({"sessions":[],"next_cursor":5})", "invalid type: integer `5`, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct ListSessionsOutput"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(verdict_text(validate_list_sessions_output, json), want) << json;
  }
}

TEST(SessionOutputReading, EndTable) {
  const Case cases[] = {
      {R"({"session":"build","active":false})", "ok"},
      {R"({"session":"build","active":true})", "active must be false"},
      {R"(["build",false])", "ok"},
      {R"(["build",true])", "active must be false"},
      {R"(["build"])", "invalid length 1, expected struct EndSessionOutput with 2 elements"},
      {R"(["build",false,1])", "invalid length 3, expected fewer elements in array"},
      {R"({"active":false})", "missing field `session`"},
      // A reading failure is answered before the rule.
      {R"({"active":true})", "missing field `session`"},
      {R"({"session":"build","active":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"session":"build","active":false,"recording":null})", "ok"},
      {R"(null)", "invalid type: null, expected struct EndSessionOutput"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict_text(validate_end_session_output, c.json), c.want) << c.json;
  }
}

constexpr const char* kStart =
    R"({"session":"build","capture_scope":"auto","effective_scope":"window","desktop_capture_authorized":false,)"
    R"("desktop_unlocked":false,"active":true,"revived":false)";

std::string start_with(const char* tail) { return std::string(kStart) + tail + "}"; }

TEST(SessionOutputReading, StartTable) {
  const std::pair<std::string, const char*> cases[] = {
      {start_with(""), "ok"},
      {start_with(R"(,"implicit":7,"cursor_visible":"x")"), "ok"},  // summary members are not start members
      {R"(["build","auto","window",false,false,true,false])",
       "invalid type: sequence, expected struct StartSessionOutput"},
      {R"("build")", "invalid type: string \"build\", expected struct StartSessionOutput"},
      // Its own members first, then the capture-scope state.
      {R"({"session":"build","capture_scope":"auto","effective_scope":"auto","desktop_capture_authorized":false,)"
       R"("desktop_unlocked":false,"active":true})",
       "missing field `revived`"},
      {R"({"session":"build","capture_scope":"auto","effective_scope":"auto","desktop_capture_authorized":false,)"
       R"("desktop_unlocked":false,"active":true,"revived":true})",
       "unknown variant `auto`, expected `window` or `desktop`"},
      {R"({"cursor_motion":5,"session":"a"})", "invalid type: integer `5`, expected struct CursorMotionSelection"},
      {R"({"session":"a"})", "missing field `active`"},
      {R"({"active":true,"revived":false,"desktop_unlocked":true})", "missing field `session`"},
      {R"({"active":true,"revived":false,"session":"a","effective_scope":"desktop"})", "missing field `capture_scope`"},
      {R"({"session":null,"active":true,"revived":false})", "invalid type: null, expected a string"},
      {R"({"active":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      // Capture scopes: string, one-member object with null or an empty object.
      {start_with(R"(,"capture_scope":{"window":null})"), "ok"},
      {start_with(R"(,"capture_scope":{"window":{}})"), "ok"},
      {start_with(R"(,"capture_scope":{"window":1})"), "invalid type: integer `1`, expected unit"},
      {start_with(R"(,"capture_scope":{"window":{"a":1}})"), "invalid type: map, expected unit"},
      {start_with(R"(,"capture_scope":"primary")"), "unknown variant `primary`, expected one of `auto`, `window`, `desktop`"},
      {start_with(R"(,"effective_scope":"Window")"), "unknown variant `Window`, expected `window` or `desktop`"},
      // Echoed cursor selections.
      {start_with(R"(,"cursor_motion":null,"cursor_badge":null)"), "ok"},
      {start_with(R"(,"cursor_motion":{"style":"classic","glide_duration_ms":250})"), "ok"},
      {start_with(R"(,"cursor_motion":{"speed":1})"),
       "unknown field `speed`, expected one of `style`, `timing`, `effects`, `start_handle`, `end_handle`, "
       "`arc_size`, `arc_flow`, `spring`, `glide_duration_ms`, `dwell_after_click_ms`, `idle_hide_ms`, "
       "`turn_radius`"},
      {start_with(R"(,"cursor_motion":"fast")"), "invalid type: string \"fast\", expected struct CursorMotionSelection"},
      {start_with(R"(,"cursor_badge":{"show_session_label":true})"), "ok"},
      {start_with(R"(,"cursor_badge":[])"), "ok"},
      {start_with(R"(,"cursor_badge":{"show_session_label":true,"color":"red"})"),
       "unknown field `color`, expected `show_session_label`"},
      {start_with(R"(,"cursor_badge":[true,false])"), "invalid length 2, expected fewer elements in array"},
      {start_with(R"(,"cursor_badge":{"show_session_label":"no"})"), "invalid type: string \"no\", expected a boolean"},
      {start_with(R"(,"cursor_badge":"yes")"), "invalid type: string \"yes\", expected struct CursorBadgeSelection"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(verdict_text(validate_start_session_output, json), want) << json;
  }
}

TEST(SessionOutputReading, StartEchoesSelectionsInTheirWrittenForm) {
  const auto read = deserialize_start_session_output(Json::parse(
      start_with(R"(,"cursor_motion":{"turn_radius":80,"style":"dubins-glide","effects":{"trail":null}},)"
                 R"("cursor_badge":{"show_session_label":null},"capture_scope":{"desktop":{}})")));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->capture_scope, inputs::CaptureScope::desktop);
  EXPECT_EQ(read->effective_scope, EffectiveScope::window);
  EXPECT_TRUE(read->active);
  EXPECT_EQ(compact(to_json(*read)),
            R"({"session":"build","capture_scope":"desktop","effective_scope":"window",)"
            R"("desktop_capture_authorized":false,"desktop_unlocked":false,"active":true,"revived":false,)"
            R"("cursor_motion":{"style":"classic","effects":{"trail":"default"},"turn_radius":80.0},)"
            R"("cursor_badge":{}})");
}

TEST(SessionOutputSchema, SummaryAsGenerated) {
  EXPECT_EQ(compact(session_output_json_schema()),
            R"({"type":"object","properties":{"session":{"anyOf":[{"type":"string"},{"type":"null"}],)"
            R"("description":"Sanitized public label, or null for an unnamed implicit session."},)"
            R"("implicit":{"type":"boolean"},"state":{"type":"string","enum":["active","ending"]},)"
            R"("client_kind":{"type":"string","enum":["cli","direct","mcp","python_sdk","typescript_sdk"]},)"
            R"("transport":{"type":"string","enum":["cli","daemon","mcp_stdio","mcp_http"]},)"
            R"("cursor_visible":{"type":"boolean"},"recording_active":{"type":"boolean"},)"
            R"("idle_seconds":{"type":"integer","minimum":0},"expires_in_seconds":{"type":"integer","minimum":0}},)"
            R"("required":["session","implicit","state","client_kind","transport","cursor_visible",)"
            R"("recording_active","idle_seconds","expires_in_seconds"],)"
            R"("description":"Content-free lifecycle state safe for an ordinary agent transport."})");
}

}  // namespace
}  // namespace zor::driver::contract::outputs
