// The entry point's report mode: which command lines select it, what it
// writes, and that a failed write still ends with 0.
#include "src/app/run_app.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zor::app {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(PermissionsReport, TheUserIsUsersValueOrEmpty) {
  EXPECT_EQ(permissions_report("ana"), R"({"screen":true,"input":true,"user":"ana"})");
  EXPECT_EQ(permissions_report("zoë \"q\""), R"({"screen":true,"input":true,"user":"zoë \"q\""})");
  EXPECT_EQ(permissions_report(nullptr), R"({"screen":true,"input":true,"user":""})");
  EXPECT_EQ(permissions_report(""), R"({"screen":true,"input":true,"user":""})");
  for (const char* bad : {"ana\xff", "\xc3\x28", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    EXPECT_EQ(permissions_report(bad), R"({"screen":true,"input":true,"user":""})") << bad;
  }
}

TEST(PermissionsReport, TheCommandLinesThatSelectItAndWhatTheyWrite) {
  const fs::path folder = fs::temp_directory_path() / ("zor-report-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string a = (folder / "a.json").string();
  const std::string b = (folder / "b.json").string();
  ::setenv("USER", "ana", 1);
  struct Case {
    const char* label;
    std::vector<std::string> argv;
    std::optional<int> code;
    std::optional<std::string> a_text, b_text;
  };
  const std::string report = R"({"screen":true,"input":true,"user":"ana"})";
  const std::vector<Case> cases{
      {"the path after it", {"zor", "--permissions-out", a}, 0, report, std::nullopt},
      {"last: no file", {"zor", "--permissions-out"}, 0, std::nullopt, std::nullopt},
      {"after other arguments", {"zor", "--listen", "0", "--permissions-out", a}, 0, report, std::nullopt},
      {"the first occurrence counts", {"zor", "--permissions-out", a, "--permissions-out", b}, 0, report, std::nullopt},
      {"a longer flag is ordinary", {"zor", "--permissions-outx", a}, std::nullopt, std::nullopt, std::nullopt},
      {"the program's own name is not an argument", {"--permissions-out", a}, std::nullopt, std::nullopt, std::nullopt},
      {"no arguments", {"zor"}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(a);
    fs::remove(b);
    EXPECT_EQ(permissions_report_mode(c.argv), c.code);
    EXPECT_EQ(slurp(a), c.a_text);
    EXPECT_EQ(slurp(b), c.b_text);
  }
  // A file that is there is replaced.
  std::ofstream(a) << "older and longer than the report, by far, to see it replaced whole";
  EXPECT_EQ(permissions_report_mode({"zor", "--permissions-out", a}), 0);
  EXPECT_EQ(slurp(a), report);
  // Unwritable (a folder at the path; the tests run as root): still 0.
  fs::create_directories(folder / "taken");
  EXPECT_EQ(permissions_report_mode({"zor", "--permissions-out", (folder / "taken").string()}), 0);
  EXPECT_TRUE(fs::is_directory(folder / "taken"));
  ::unsetenv("USER");
  EXPECT_EQ(permissions_report_mode({"zor", "--permissions-out", b}), 0);
  EXPECT_EQ(slurp(b), R"({"screen":true,"input":true,"user":""})");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zor::app
