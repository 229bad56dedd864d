#include "driver/core/args/call_activity.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zor::driver::core::args {
namespace {

int code(auto value) { return static_cast<int>(value); }

// One line per notice, so a sequence of notices compares as a list of texts.
std::string describe(const CallActivityNotice& notice) {
  struct Describe {
    std::string operator()(const SessionPublicLabel& n) const { return "public " + n.session + " " + n.public_label; }
    std::string operator()(const CursorThemeChosen& n) const {
      return "theme " + n.session + " " + compact(contract::cursor::to_json(n.theme));
    }
    std::string operator()(const CursorMotionChosen& n) const {
      return "motion " + n.session + " " + compact(contract::inputs::to_json(n.motion));
    }
    std::string operator()(const CursorBadgeChosen& n) const {
      return "badge " + n.session + (n.show_session_label ? " true" : " false");
    }
    std::string operator()(const ActionStarted& n) const {
      return "started " + n.session + " delivery=" + std::to_string(code(n.delivery)) +
             " address=" + std::to_string(code(n.address)) + " kind=" + std::to_string(code(n.activity));
    }
    std::string operator()(const KeyChord& n) const {
      std::string out = "chord " + n.session;
      for (const std::string& key : n.keys) {
        out += " [" + key + "]";
      }
      return out;
    }
    std::string operator()(const ActionFinished& n) const {
      return "finished " + n.session + " kind=" + std::to_string(code(n.activity));
    }
  };
  return std::visit(Describe{}, notice);
}

// Installs a hook that keeps what it receives, and removes it afterwards.
class CallActivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_call_activity_hook([this](CallActivityNotice notice) {
      std::lock_guard lock(mutex_);
      received_.push_back(describe(notice));
    });
  }
  void TearDown() override { install_call_activity_hook(nullptr); }

  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(received_, {});
  }

  // The notices of one announcement, and whether it yielded an end.
  std::vector<std::string> announce(std::string_view tool, const char* arguments, bool* ended = nullptr) {
    const auto end = announce_call_activity(tool, Json::parse(arguments));
    if (ended != nullptr) {
      *ended = end.has_value();
    }
    return take();
  }

  std::mutex mutex_;
  std::vector<std::string> received_;
};

using Lines = std::vector<std::string>;

TEST_F(CallActivityTest, NoSessionLabelMeansNoNoticeAndNoEnd) {
  const std::vector<const char*> cases = {
      R"({"x":1,"_public_session_label":"P"})",
      R"({"session":"   ","_public_session_label":"P"})",
      R"({"_session_id":" \t\u3000"})",
      R"({"session":"","_session_id":"s1"})",
      // `session` decides when present, even when it holds no text.
      R"({"session":5,"_session_id":"s1"})",
      R"({"session":null,"_session_id":"s1"})",
      R"({"session":["s1"]})",
      R"(["session","s1"])",
  };
  for (const char* arguments : cases) {
    bool ended = true;
    EXPECT_EQ(announce("click", arguments, &ended), Lines{}) << arguments;
    EXPECT_FALSE(ended) << arguments;
  }
}

TEST_F(CallActivityTest, LabelsAreTrimmedAndTheEndCarriesThem) {
  const auto end = announce_call_activity(
      "click", Json::parse(R"({"_session_id":"  s1 ","_public_session_label":" Public one\n","x":1})"));
  EXPECT_EQ(take(), (Lines{"public s1 Public one", "started s1 delivery=2 address=1 kind=2"}));
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (CallActivityEnd{"s1", ActivityKind::clicking}));
  finish_call_activity(end);
  EXPECT_EQ(take(), Lines{"finished s1 kind=2"});
  finish_call_activity(std::nullopt);
  EXPECT_EQ(take(), Lines{});
}

TEST_F(CallActivityTest, ToolsOutsideTheTableSendAtMostThePublicLabel) {
  bool ended = true;
  EXPECT_EQ(announce("run_steps", R"({"session":"s1","_public_session_label":"P","x":1})", &ended),
            Lines{"public s1 P"});
  EXPECT_FALSE(ended);
  EXPECT_EQ(announce("run_steps", R"({"session":"s1","_public_session_label":"  "})", &ended), Lines{});
  EXPECT_EQ(announce("Click", R"({"session":"s1"})", &ended), Lines{}) << "names are case-sensitive";
  EXPECT_FALSE(ended);
}

TEST_F(CallActivityTest, AddressKind) {
  struct Case {
    const char* tool;
    const char* arguments;
    int address;
  };
  const std::vector<Case> cases = {
      {"click", R"({"session":"s","element_token":"s00000001:4","x":3})", 0},
      {"click", R"({"session":"s","element_token":null,"x":3})", 1},
      {"click", R"({"session":"s","element_token":false})", 0},
      {"click", R"({"session":"s","y":"anything"})", 1},
      {"click", R"({"session":"s","x":null})", 1},
      {"click", R"({"session":"s"})", 3},
      {"browser_click", R"({"session":"s","element_token":"s00000001:4","x":3})", 2},
      {"browser_scroll", R"({"session":"s"})", 2},
      {"invoke_menu", R"({"session":"s","element_token":"s00000001:4"})", 3},
      {"set_window_frame", R"({"session":"s","x":1,"y":2})", 3},
  };
  for (const auto& c : cases) {
    const Lines notices = announce(c.tool, c.arguments);
    ASSERT_EQ(notices.size(), 1u) << c.tool << " " << c.arguments;
    EXPECT_NE(notices[0].find(" address=" + std::to_string(c.address) + " "), std::string::npos)
        << c.tool << " " << c.arguments << ": " << notices[0];
  }
}

TEST_F(CallActivityTest, DeliveryHint) {
  struct Case {
    const char* tool;
    const char* arguments;
    int delivery;
  };
  const std::vector<Case> cases = {
      {"move_cursor", R"({"session":"s"})", 2},
      {"bring_to_front", R"({"session":"s"})", 1},
      {"activate_app", R"({"session":"s"})", 1},
      {"browser_activate", R"({"session":"s"})", 1},
      {"click", R"({"session":"s","delivery_mode":"background"})", 0},
      {"click", R"({"session":"s","delivery_mode":"background_ax"})", 0},
      {"click", R"({"session":"s","delivery_mode":"background_pixel"})", 0},
      {"click", R"({"session":"s","delivery_mode":"foreground"})", 1},
      {"click", R"({"session":"s","delivery":"background"})", 0},
      {"click", R"({"session":"s","delivery":"foreground","background":true})", 1},
      // `delivery_mode` present shadows `delivery`, even when it says nothing.
      {"click", R"({"session":"s","delivery_mode":"auto","delivery":"background"})", 2},
      {"click", R"({"session":"s","delivery_mode":null,"delivery":"foreground"})", 2},
      {"click", R"({"session":"s","delivery_mode":"Background"})", 2},
      // Then the boolean switch, before the tool's default.
      {"click", R"({"session":"s","delivery_mode":"auto","background":true})", 0},
      {"bring_to_front", R"({"session":"s","background":true})", 0},
      {"activate_app", R"({"session":"s","background":false})", 1},
      {"click", R"({"session":"s","background":false})", 1},
      {"click", R"({"session":"s","background":"true"})", 2},
  };
  for (const auto& c : cases) {
    const Lines notices = announce(c.tool, c.arguments);
    ASSERT_EQ(notices.size(), 1u) << c.tool << " " << c.arguments;
    EXPECT_NE(notices[0].find(" delivery=" + std::to_string(c.delivery) + " "), std::string::npos)
        << c.tool << " " << c.arguments << ": " << notices[0];
  }
}

TEST_F(CallActivityTest, KeyChords) {
  struct Case {
    const char* tool;
    const char* arguments;
    Lines chord;  // empty: no chord notice
  };
  const std::vector<Case> cases = {
      {"press_key", R"({"session":"s","key":"ctrl+shift+a"})", {"chord s [ctrl] [shift] [a]"}},
      {"hotkey", R"({"session":"s","keys":["cmd"]})", {}},
      {"hotkey", R"({"session":"s","keys":["ctrl","c"]})", {"chord s [ctrl] [c]"}},
      // Array elements are taken as they are; other elements are skipped.
      {"hotkey", R"({"session":"s","keys":["ctrl",5,null," v "]})", {"chord s [ctrl] [ v ]"}},
      // Text parts are trimmed and empty parts dropped.
      {"browser_hotkey", R"({"session":"s","keys":" ctrl + +alt+ "})", {"chord s [ctrl] [alt]"}},
      {"press_key", R"({"session":"s","keys":"+"})", {}},
      // `modifiers` and `key` count only when `keys` gives no key.
      {"press_key", R"({"session":"s","keys":[],"modifiers":["ctrl","alt"],"key":"del"})",
       {"chord s [ctrl] [alt] [del]"}},
      {"press_key", R"({"session":"s","keys":[7],"modifiers":"ctrl","key":"a"})", {"chord s [ctrl] [a]"}},
      {"press_key", R"({"session":"s","keys":["a"],"modifiers":["ctrl"]})", {}},
      {"press_key", R"({"session":"s","modifiers":{"ctrl":true},"key":"a"})", {}},
      // Only the key-pressing kind sends chords.
      {"type_text", R"({"session":"s","keys":["ctrl","c"]})", {}},
  };
  for (const auto& c : cases) {
    Lines notices = announce(c.tool, c.arguments);
    ASSERT_FALSE(notices.empty()) << c.arguments;
    EXPECT_EQ(notices[0].rfind("started s ", 0), 0u) << notices[0];
    notices.erase(notices.begin());
    EXPECT_EQ(notices, c.chord) << c.tool << " " << c.arguments;
  }
}

TEST_F(CallActivityTest, StartSessionSendsTheCursorChoicesThatRead) {
  EXPECT_EQ(announce("start_session", R"({"session":"s","_public_session_label":"P",
      "cursor_badge":{"show_session_label":false},
      "cursor_motion":{"style":"classic","spring":0.5},
      "cursor_theme":{"theme_id":"ocean"}})"),
            (Lines{"public s P", R"(theme s {"theme_id":"ocean","reduced_motion":"auto"})",
                   R"(motion s {"style":"classic","spring":0.5})", "badge s false",
                   "started s delivery=2 address=3 kind=11"}));

  // Values that do not read are skipped without a word; a motion must be an
  // object even though its array form reads, and a badge must give its flag.
  EXPECT_EQ(announce("start_session", R"({"session":"s","cursor_theme":5,
      "cursor_motion":["classic"],"cursor_badge":{}})"),
            Lines{"started s delivery=2 address=3 kind=11"});
  EXPECT_EQ(announce("start_session", R"({"session":"s","cursor_theme":{"id":"x"},
      "cursor_motion":{"style":"wobbly"},"cursor_badge":{"show_session_label":"yes"}})"),
            Lines{"started s delivery=2 address=3 kind=11"});

  // Other tools never send cursor choices.
  EXPECT_EQ(announce("click", R"({"session":"s","cursor_theme":{"theme_id":"ocean"}})"),
            Lines{"started s delivery=2 address=3 kind=2"});
}

TEST_F(CallActivityTest, WithoutAHookNoticesAreDroppedAndTheCallIsTheSame) {
  install_call_activity_hook(nullptr);
  const Json arguments = Json::parse(R"({"session":"s","_public_session_label":"P","key":"a+b"})");
  const auto end = announce_call_activity("press_key", arguments);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (CallActivityEnd{"s", ActivityKind::pressing_keys}));
  finish_call_activity(end);
  EXPECT_EQ(take(), Lines{});

  // A hook installed afterwards sees only what comes afterwards.
  SetUp();
  finish_call_activity(end);
  EXPECT_EQ(take(), Lines{"finished s kind=6"});
}

TEST_F(CallActivityTest, InstallingReplacesAndAHookMayReplaceItselfWhileItRuns) {
  Lines second;
  // The first hook installs its successor from inside its own call: the
  // lock is not held while a hook runs, and the running hook stays alive.
  install_call_activity_hook([&second](CallActivityNotice first) {
    install_call_activity_hook([&second](CallActivityNotice notice) { second.push_back("2: " + describe(notice)); });
    publish_call_activity(std::move(first));
  });
  publish_call_activity(ActionFinished{"a", ActivityKind::files});
  publish_call_activity(ActionFinished{"b", ActivityKind::files});
  EXPECT_EQ(second, (Lines{"2: finished a kind=9", "2: finished b kind=9"}));
  EXPECT_EQ(take(), Lines{}) << "the fixture's hook was replaced";
}

TEST(CallActivityTable, KindsByToolName) {
  EXPECT_EQ(call_activity_kind("get_desktop_state"), ActivityKind::looking);
  EXPECT_EQ(call_activity_kind("browser_double_click"), ActivityKind::clicking);
  EXPECT_EQ(call_activity_kind("browser_scroll"), ActivityKind::scrolling);
  EXPECT_EQ(call_activity_kind("browser_fill"), ActivityKind::typing);
  EXPECT_EQ(call_activity_kind("browser_select_tab"), ActivityKind::moving_and_navigating);
  EXPECT_EQ(call_activity_kind("set_window_frame"), ActivityKind::applications_and_windows);
  EXPECT_EQ(call_activity_kind("download_file"), ActivityKind::files);
  EXPECT_EQ(call_activity_kind("get_recording_state"), ActivityKind::recording);
  EXPECT_EQ(call_activity_kind("update"), ActivityKind::sessions_and_upkeep);
  EXPECT_EQ(call_activity_kind("install_extension"), ActivityKind::sessions_and_upkeep);
  EXPECT_EQ(call_activity_kind("run_steps"), std::nullopt);
  EXPECT_EQ(call_activity_kind("click "), std::nullopt);
  EXPECT_EQ(call_activity_kind(""), std::nullopt);

  // Rows come in kind order, and no tool has two kinds.
  std::set<std::string_view> seen;
  int expected_kind = 1;
  for (const CallActivityRow& row : call_activity_table()) {
    EXPECT_EQ(code(row.kind), expected_kind++);
    for (std::string_view tool : row.tools) {
      EXPECT_TRUE(seen.insert(tool).second) << tool;
      EXPECT_EQ(call_activity_kind(tool), row.kind) << tool;
    }
  }
}

}  // namespace
}  // namespace zor::driver::core::args
