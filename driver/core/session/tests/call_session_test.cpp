#include "driver/core/session/call_session.h"

#include <gtest/gtest.h>

namespace zor::driver::core::session {
namespace {

RuntimeId runtime_id() {
  RuntimeId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    id[i] = static_cast<std::uint8_t>(0xa0 + i);
  }
  return id;
}

const std::string kOwnPrefix = "__zor_runtime_a0a1a2a3a4a5a6a7a8a9aaabacadaeaf:";
const std::string kOther = "__zor_runtime_00000000000000000000000000000000:";

using Opt = std::optional<std::string>;

TEST(ResolveCallSession, Table) {
  struct Case {
    const char* name;
    BoundSession bound;
    std::string tool;
    Json arguments;
    Opt default_transport;
    Opt session_label;
    Opt transport_label;
    Opt public_label;
  };
  const std::vector<Case> cases = {
      {"session argument", {}, "click", {{"session", "work"}}, {}, kOwnPrefix + "work", {}, "work"},
      {"default", {}, "click", {{"session", "default"}}, {}, "default", {}, {}},
      {"own prefix", {}, "click", {{"session", kOwnPrefix + "work"}}, {}, kOwnPrefix + "work", {}, {}},
      {"other prefix", {}, "click", {{"session", kOther + "work"}}, {}, kOwnPrefix + kOther + "work", {}, {}},
      {"bound wins", {"bound", {}}, "click", {{"session", "work"}}, {}, kOwnPrefix + "bound", {}, {}},
      {"bound and named alike", {"bound", {}}, "click", {{"session", "bound"}}, {}, kOwnPrefix + "bound", {},
       "bound"},
      {"empty bound", {"", {}}, "click", {{"session", "work"}}, {}, kOwnPrefix + "work", {}, "work"},
      {"guide alone", {}, "get_guide", Json::object(), {}, {}, {}, {}},
      {"click alone",
       {},
       "click",
       Json::object(),
       {},
       kOwnPrefix + "implicit-direct",
       kOwnPrefix + "implicit-direct",
       {}},
      {"empty session", {}, "click", {{"session", ""}}, {}, kOwnPrefix + "implicit-direct", kOwnPrefix + "implicit-direct",
       {}},
      {"number session", {}, "get_guide", {{"session", 5}}, {}, {}, {}, {}},
      {"not an object", {}, "get_guide", Json::array({"session"}), {}, {}, {}, {}},
      {"transport", {}, "click", Json::object(), "conn", kOwnPrefix + "conn", kOwnPrefix + "conn", {}},
      {"bound transport wins", {{}, "bound-conn"}, "click", Json::object(), "conn", kOwnPrefix + "bound-conn",
       kOwnPrefix + "bound-conn", {}},
      {"session tools bind", {}, "end_session", Json::object(), {}, kOwnPrefix + "implicit-direct",
       kOwnPrefix + "implicit-direct", {}},
      {"health report", {}, "health_report", Json::object(), "conn", {}, kOwnPrefix + "conn", {}},
  };
  for (const auto& c : cases) {
    const auto identity = resolve_call_session(c.bound, c.tool, c.arguments, runtime_id(), c.default_transport);
    EXPECT_EQ(identity.runtime_id_text, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf") << c.name;
    EXPECT_EQ(identity.namespace_prefix, kOwnPrefix) << c.name;
    EXPECT_EQ(identity.session_label, c.session_label) << c.name;
    EXPECT_EQ(identity.transport_label, c.transport_label) << c.name;
    EXPECT_EQ(identity.public_label, c.public_label) << c.name;
  }
}

TEST(ResolveCallSession, SessionBindingTools) {
  for (const char* tool : {"get_guide", "get_session", "end_session", "health_report", "list_sessions",
                           "check_permissions"}) {
    EXPECT_FALSE(requires_session_binding(tool)) << tool;
  }
  EXPECT_TRUE(requires_session_binding("click"));
  EXPECT_TRUE(requires_session_binding("start_session"));
}

TEST(OverlayExclusions, UpdateAndForget) {
  OverlayExclusions set;
  set.update(OverlayExclusionMode::exclude, Json{{"cursor_id", "c1"}});
  EXPECT_TRUE(set.is_excluded("c1"));
  set.update(OverlayExclusionMode::exclude, Json{{"session", "default"}});
  EXPECT_FALSE(set.is_excluded("default"));
  // The first non-empty string wins: "session", then "_session_id", then "cursor_id".
  set.update(OverlayExclusionMode::exclude, Json{{"cursor_id", "c2"}, {"session", ""}, {"_session_id", "s2"}});
  EXPECT_TRUE(set.is_excluded("s2"));
  EXPECT_FALSE(set.is_excluded("c2"));
  set.update(OverlayExclusionMode::unchanged, Json{{"session", "s3"}});
  set.update(OverlayExclusionMode::exclude, Json::array({"s4"}));
  EXPECT_FALSE(set.is_excluded("s3"));
  EXPECT_FALSE(set.is_excluded("s4"));
  set.update(OverlayExclusionMode::include, Json{{"session", "c1"}});
  EXPECT_FALSE(set.is_excluded("c1"));
  set.forget("s2");
  EXPECT_FALSE(set.is_excluded("s2"));

  update_overlay_exclusion(OverlayExclusionMode::exclude, Json{{"session", "process-wide"}});
  EXPECT_TRUE(is_overlay_excluded("process-wide"));
  forget_overlay_exclusion("process-wide");
  EXPECT_FALSE(is_overlay_excluded("process-wide"));
}

TEST(CaptureScopeRefusalDetail, KeysInOrder) {
  EXPECT_EQ(compact(capture_scope_refusal_detail("window_scope_disabled", {true, CaptureScope::desktop}, "s")),
            R"({"session":"s","capture_scope":"desktop","effective_scope":"desktop",)"
            R"("desktop_capture_authorized":true,"desktop_unlocked":true,"code":"window_scope_disabled"})");
  EXPECT_EQ(compact(capture_scope_refusal_detail("desktop_scope_disabled", {false, CaptureScope::automatic}, "w")),
            R"({"session":"w","capture_scope":"auto","effective_scope":"window",)"
            R"("desktop_capture_authorized":false,"desktop_unlocked":false,"code":"desktop_scope_disabled"})");
}

}  // namespace
}  // namespace zor::driver::core::session
