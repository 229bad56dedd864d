// browser_set_input_files before any browser work: the arguments in order,
// then every path on the desktop's volume, then the explicit session. The
// engine here can open no connection, so a call whose paths all pass ends
// at the tab's look-up (binding_stale), which shows they were accepted.

#include "driver/core/browser/tools/input_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "driver/core/browser/download/tests/host_drive_fixture.h"

namespace zor::driver::core::browser {
namespace {

using testing::outcome_line;

const std::string kSessionText =
    "Browser targets and page refs are session-scoped capabilities - declare an explicit session (start_session) "
    "and pass its id on this call.";
const std::string kPastThePaths = "refused browser_binding_stale: ";

TEST(BrowserSetInputFiles, ArgumentsThenEveryPathInOrderThenTheSession) {
  testing::HostDriveDesktop host;
  host.write("Docs/report.txt", "report");
  std::filesystem::create_symlink("report.txt", host.folder / "Docs" / "link.txt");
  std::filesystem::create_directory_symlink("Docs", host.folder / "through");
  std::filesystem::create_symlink("/etc/hostname", host.folder / "Docs" / "away.txt");
  ManualClock clock;
  auto state = make_browser_tool_state(std::make_shared<testing::FakeBrowserPlatform>(), clock);
  state->desktop = host.desktop.get();
  BrowserEngine engine = testing::unconnected_engine(state);

  const std::string file = R"(D:\Docs\report.txt)";
  auto call = [&](Json files, bool with_session = true) {
    Json arguments{{"target_id", "bt-1"}, {"tab_id", "tab-1"}, {"ref", "ref-1"}};
    if (!files.is_null()) arguments["files"] = std::move(files);
    if (with_session) arguments["session"] = "s";
    return outcome_line(run_browser_set_input_files(engine, tool::CallContext{}, std::move(arguments)));
  };
  Json thirty_two = Json::array();
  Json thirty_three = Json::array({"relative.txt"});
  for (int i = 0; i < 32; ++i) {
    thirty_two.push_back(file);
    thirty_three.push_back(file);
  }
  struct Case {
    Json files;
    std::string expected;
  };
  const Case cases[] = {
      {Json(), "error: files must be a non-empty array of absolute paths"},
      {file, "error: files must be a non-empty array of absolute paths"},
      {Json::object(), "error: files must be a non-empty array of absolute paths"},
      {Json::array(), "error: files must contain between 1 and 32 paths"},
      // 33 are refused before the first (relative) path is looked at.
      {thirty_three, "error: files must contain between 1 and 32 paths"},
      {thirty_two, kPastThePaths},
      {Json::array({"rel.txt", 5}), "error: every upload path must be absolute"},
      {Json::array({5, "rel.txt"}), "error: every files entry must be a string"},
      {Json::array({file, R"(\Docs\report.txt)"}), "error: every upload path must be absolute"},
      {Json::array({R"(D:\Docs\missing.txt)"}), "error: an approved upload path does not exist"},
      {Json::array({R"(D:\Docs\link.txt)"}),
       "error: upload paths must name regular files directly, not links or directories"},
      {Json::array({R"(D:\Docs)"}), "error: upload paths must name regular files directly, not links or directories"},
      // A link out of the host folder cannot even be read.
      {Json::array({R"(D:\Docs\away.txt)"}),
       "error: upload paths must name regular files directly, not links or directories"},
      {Json::array({R"(D:\through\report.txt)", R"(d:\DOCS\REPORT.TXT)", file}), kPastThePaths},
      {Json::array({file, R"(C:\Users\memo.txt)"}), "error: an upload path is not on a drive the browser can reach"},
      // Through a junction of C: onto D: (a link higher up): accepted; a
      // link of C: to a file of D: is a link.
      {Json::array({R"(C:\Users\Work\report.txt)"}), kPastThePaths},
      {Json::array({R"(C:\Users\report.lnk)"}),
       "error: upload paths must name regular files directly, not links or directories"},
      {Json::array({R"(\\?\D:\Docs\report.txt)"}), kPastThePaths},
  };
  for (const auto& c : cases) {
    const std::string line = call(c.files);
    EXPECT_EQ(line.substr(0, c.expected == kPastThePaths ? kPastThePaths.size() : std::string::npos), c.expected)
        << c.files.dump();
  }
  // The session is asked for only once the paths passed.
  EXPECT_EQ(call(Json::array({file}), false), "error: " + kSessionText);
  EXPECT_EQ(call(Json::array({R"(C:\Users\memo.txt)"}), false),
            "error: an upload path is not on a drive the browser can reach");
  // The three strings first, in order.
  auto first = [&](Json arguments) {
    return outcome_line(run_browser_set_input_files(engine, tool::CallContext{}, std::move(arguments)));
  };
  EXPECT_EQ(first(Json{{"tab_id", 1}, {"files", 5}}), "error: Missing required string field: target_id");
  EXPECT_EQ(first(Json{{"target_id", "bt"}, {"files", 5}}), "error: Missing required string field: tab_id");
  EXPECT_EQ(first(Json{{"target_id", "bt"}, {"tab_id", "t"}, {"ref", 3}}), "error: Missing required string field: ref");
}

}  // namespace
}  // namespace zor::driver::core::browser
