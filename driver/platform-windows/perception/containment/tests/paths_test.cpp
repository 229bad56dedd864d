// The contained worker's paths on a simulated volume: final paths, the read
// sandbox's breadth rules, normalisation and the worker's arguments.

#include <gtest/gtest.h>

#include "driver/platform-windows/perception/containment/paths.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::perception::containment {
namespace {

using platform::sim::SimDesktop;

constexpr const char* kPathsFixture = R"({
  "environment": [{"name": "USERPROFILE", "value": "c:\\users\\ana"}],
  "volume": {
    "drives": [{"letter": "C"}, {"letter": "D"}],
    "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\models", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\models\\m.onnx", "kind": "file"},
      {"path": "C:\\Users\\Ana\\notes.txt", "kind": "file"},
      {"path": "D:\\USERS", "kind": "directory"},
      {"path": "D:\\USERS\\bob", "kind": "directory"},
      {"path": "C:\\Tools", "kind": "directory"},
      {"path": "C:\\Tools\\Worker", "kind": "directory"},
      {"path": "C:\\Tools\\Worker\\worker.exe", "kind": "file"},
      {"path": "C:\\Tools\\Worker\\to-exe", "kind": "file_symlink", "target": "worker.exe"},
      {"path": "C:\\Tools\\Worker\\to-dir", "kind": "junction", "target": "C:\\Tools"},
      {"path": "C:\\Tools\\Worker\\dangling", "kind": "file_symlink", "target": "gone.exe"},
      {"path": "C:\\top.txt", "kind": "file"}
    ]
  }
})";

std::unique_ptr<SimDesktop> desktop() {
  auto made = SimDesktop::from_text(kPathsFixture);
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
  return std::move(made).value();
}

std::string text(const std::u16string& path) { return platform::utf16_to_utf8(path); }

TEST(ContainmentPaths, ExecutableAndSandboxDirectoryResolveToFinalPaths) {
  auto d = desktop();
  auto exe = resolve_worker_executable(*d, u"c:/tools/worker/worker.exe");
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(text(*exe), R"(\\?\C:\Tools\Worker\worker.exe)");
  // A link to the file resolves to the file itself.
  auto through_link = resolve_worker_executable(*d, u"C:\\Tools\\Worker\\to-exe");
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(text(*through_link), R"(\\?\C:\Tools\Worker\worker.exe)");

  auto folder = resolve_worker_executable(*d, u"C:\\Tools\\Worker");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, "a perception worker executable is not a file");
  EXPECT_FALSE(folder.error().detail.has_value());

  auto missing = resolve_worker_executable(*d, u"C:\\Tools\\Worker\\none.exe");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "failed to resolve a perception worker executable");
  EXPECT_EQ(missing.error().detail, "os error 2");
  auto dangling = resolve_worker_executable(*d, u"C:\\Tools\\Worker\\dangling");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().detail, "os error 2");

  auto directory = resolve_sandbox_directory(*d, u"C:\\Tools\\Worker\\to-dir");
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(text(*directory), R"(\\?\C:\Tools)");
  auto file = resolve_sandbox_directory(*d, u"C:\\top.txt");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "a perception worker sandbox path is not a directory");
  auto none = resolve_sandbox_directory(*d, u"C:\\nothing");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "failed to resolve a perception worker sandbox directory");
  EXPECT_EQ(none.error().detail, "os error 2");
  EXPECT_EQ(none.error().code, contract::visual::VisualParseErrorCode::worker_launch_failed);
  EXPECT_FALSE(none.error().retryable);
}

TEST(ContainmentPaths, ReadSandboxBreadthRules) {
  auto d = desktop();
  constexpr std::string_view kTooBroad = "a perception worker path resolves to a directory too broad to grant the worker";
  struct Row {
    std::u16string path;
    std::string granted;  // empty: refused as too broad
  };
  const Row rows[] = {
      {u"C:\\", ""},                                   // a drive root
      {u"C:\\Tools", ""},                              // one name under the root
      {u"C:\\top.txt", ""},                            // a file at the root: its folder is the root
      {u"D:\\USERS\\bob", ""},                         // right inside a folder named users, any case, any drive
      {u"C:\\Users\\Ana", ""},                         // the user's profile (USERPROFILE, as final path)
      {u"C:\\Users\\Ana\\notes.txt", ""},              // a file in the profile: the profile itself
      {u"C:\\Users\\Ana\\models\\m.onnx", R"(\\?\C:\Users\Ana\models)"},
      {u"C:\\Tools\\Worker", R"(\\?\C:\Tools\Worker)"},  // two levels, not under Users
      {u"C:\\Tools\\Worker\\worker.exe", R"(\\?\C:\Tools\Worker)"},
  };
  for (const auto& row : rows) {
    auto granted = resolve_read_sandbox_directory(*d, row.path);
    if (row.granted.empty()) {
      ASSERT_FALSE(granted.has_value()) << text(row.path);
      EXPECT_EQ(granted.error().message, kTooBroad) << text(row.path);
      EXPECT_FALSE(granted.error().detail.has_value());
    } else {
      ASSERT_TRUE(granted.has_value()) << text(row.path) << ": " << granted.error().message;
      EXPECT_EQ(text(*granted), row.granted);
    }
  }
  auto missing = resolve_read_sandbox_directory(*d, u"C:\\Tools\\nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "failed to resolve a perception worker path for the read sandbox");
  EXPECT_EQ(missing.error().detail, "os error 2");
}

TEST(ContainmentPaths, ProfileRuleSkippedWithoutUserProfile) {
  auto made = SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}], "entries": [
      {"path": "C:\\Users", "kind": "directory"}, {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\models", "kind": "directory"}]}})");
  ASSERT_TRUE(made.has_value());
  auto granted = resolve_read_sandbox_directory(**made, u"C:\\Users\\Ana\\models");
  ASSERT_TRUE(granted.has_value());
  EXPECT_EQ(text(*granted), R"(\\?\C:\Users\Ana\models)");
}

TEST(ContainmentPaths, NormalisationKeepsOuterFoldersInComponentOrder) {
  const auto normal = normalize_sandbox_directories({
      u"\\\\?\\C:\\a\\b", u"\\\\?\\C:\\a", u"\\\\?\\C:\\a\\b\\c", u"\\\\?\\C:\\a", u"\\\\?\\D:\\x"});
  ASSERT_EQ(normal.size(), 2u);
  EXPECT_EQ(text(normal[0]), R"(\\?\C:\a)");
  EXPECT_EQ(text(normal[1]), R"(\\?\D:\x)");
  // "C:\ab" is not inside "C:\a"; component order puts "a" before "a b" and "ab".
  const auto beside = normalize_sandbox_directories({u"\\\\?\\C:\\ab", u"\\\\?\\C:\\a", u"\\\\?\\C:\\a b"});
  ASSERT_EQ(beside.size(), 3u);
  EXPECT_EQ(text(beside[0]), R"(\\?\C:\a)");
  EXPECT_EQ(text(beside[1]), R"(\\?\C:\a b)");
  EXPECT_EQ(text(beside[2]), R"(\\?\C:\ab)");
}

TEST(ContainmentPaths, WorkerArgumentsAndDirectoryLists) {
  auto d = desktop();
  // The dangling link exists as itself, so it is resolved, and fails.
  auto with_dangling = map_worker_arguments(*d, {"C:\\Tools\\Worker\\dangling"});
  ASSERT_FALSE(with_dangling.has_value());
  EXPECT_EQ(with_dangling.error().message, "failed to resolve a perception worker argument for launch");
  EXPECT_EQ(with_dangling.error().detail, "os error 2");

  auto good = map_worker_arguments(*d, {"--model", "c:\\users\\ana\\models\\m.onnx", "relative\\x.onnx",
                                        "C:\\missing\\y.onnx", "/host/path"});
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, (std::vector<std::string>{"--model", R"(\\?\C:\Users\Ana\models\m.onnx)", "relative\\x.onnx",
                                             "C:\\missing\\y.onnx", "/host/path"}));

  auto lists = sandbox_directories(*d, u"\\\\?\\C:\\Tools\\Worker\\private", u"\\\\?\\C:\\Tools\\Worker\\worker.exe",
                                   {"c:\\users\\ana\\models\\m.onnx", "relative", "C:\\missing\\y.onnx"});
  ASSERT_TRUE(lists.has_value()) << lists.error().message;
  ASSERT_EQ(lists->read.size(), 2u);
  EXPECT_EQ(text(lists->read[0]), R"(\\?\C:\Tools\Worker)");  // holds the private folder too
  EXPECT_EQ(text(lists->read[1]), R"(\\?\C:\Users\Ana\models)");
  ASSERT_EQ(lists->write.size(), 1u);
  EXPECT_EQ(text(lists->write[0]), R"(\\?\C:\Tools\Worker\private)");

  auto broad = sandbox_directories(*d, u"\\\\?\\C:\\Tools\\Worker\\private", u"\\\\?\\C:\\Tools\\Worker\\worker.exe",
                                   {"C:\\Users\\Ana\\notes.txt"});
  ASSERT_FALSE(broad.has_value());
  EXPECT_EQ(broad.error().message, "a perception worker path resolves to a directory too broad to grant the worker");
}

TEST(ContainmentPaths, AbsoluteWindowsPaths) {
  for (std::u16string_view yes : {u"C:\\x", u"c:/x", u"\\\\?\\C:\\x", u"\\\\srv\\share\\x", u"\\\\?\\UNC\\srv\\s\\x"}) {
    EXPECT_TRUE(is_absolute_windows_path(yes)) << text(std::u16string(yes));
  }
  for (std::u16string_view no : {u"x", u"\\x", u"C:x", u"/host", u"\\\\.\\pipe\\x", u""}) {
    EXPECT_FALSE(is_absolute_windows_path(no)) << text(std::u16string(no));
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::perception::containment
