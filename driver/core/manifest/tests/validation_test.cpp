#include "driver/core/manifest/validation.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::driver::core::manifest {
namespace {

using platform::sim::SimDesktop;
using Strings = std::vector<std::string>;

// An answer of a check: the value or the error text.
template <class T>
using Answer = std::expected<T, std::string>;

std::unexpected<std::string> refused(std::string text) { return std::unexpected(std::move(text)); }

template <class T>
void expect_answer(const Answer<T>& got, const Answer<T>& want) {
  if (!want) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), want.error());
  } else {
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, *want);
  }
}

TEST(ManifestToolList, Entries) {
  using Names = std::set<std::string>;
  struct Case {
    std::string label;
    Strings names;
    Answer<Names> answer;
  };
  const Case cases[] = {
      {"allow", {" click\t", "page"}, Names{"click", "page"}},
      {"allow", {"type_text_chars", "run_actions"}, Names{"type_text", "run_steps"}},
      {"allow", {"click", ""}, refused("capability manifest allow.tools contains unknown or unreviewed tool ''")},
      {"allow", {"Click"}, refused("capability manifest allow.tools contains unknown or unreviewed tool 'Click'")},
      {"ask", {" nope "}, refused("capability manifest ask.tools contains unknown or unreviewed tool ' nope '")},
      {"allow", {"\u3000"}, refused("capability manifest allow.tools contains unknown or unreviewed tool '\u3000'")},
      {"deny", {"type_text", "type_text_chars"}, refused("capability manifest deny.tools repeats 'type_text'")},
      {"deny", {"run_actions", " run_steps"}, refused("capability manifest deny.tools repeats 'run_steps'")},
      {"deny", {"click", "click "}, refused("capability manifest deny.tools repeats 'click'")},
      // The first failing entry decides.
      {"allow", {"nope", "click", "click"},
       refused("capability manifest allow.tools contains unknown or unreviewed tool 'nope'")},
      {"allow", {}, Names{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + ": " + (c.names.empty() ? "" : c.names.front()));
    expect_answer(validate_tool_list(c.label, c.names), c.answer);
  }
}

TEST(ManifestPidList, Entries) {
  using Pids = std::set<std::int64_t>;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::vector<std::int64_t> pids;
    Answer<Pids> answer;
  };
  const Case cases[] = {
      {{1, 42, kMax}, Pids{1, 42, kMax}},
      {{3, 0}, refused("desktop applications entries must be positive pids")},
      {{kMin}, refused("desktop applications entries must be positive pids")},
      {{7, 7}, refused("desktop applications repeats pid 7")},
      {{kMax, 0, kMax}, refused("desktop applications entries must be positive pids")},
  };
  for (const Case& c : cases) {
    expect_answer(validate_pid_list("desktop applications", c.pids), c.answer);
  }
  expect_answer(validate_pid_list("processes.terminate", std::vector<std::int64_t>{kMax, kMax}),
                Answer<Pids>(refused("processes.terminate repeats pid 9223372036854775807")));
}

TEST(ManifestBrowserOrigin, Normalised) {
  struct Case {
    std::string input;
    Answer<std::string> answer;
  };
  const Case cases[] = {
      {" https://Example.COM:443/path?q#f ", std::string("https://example.com")},
      {"http://example.com:8080/", std::string("http://example.com:8080")},
      {"https://user:pw@b\u00fccher.de/x", std::string("https://xn--bcher-kva.de")},
      {"http://[::1]:80", std::string("http://[::1]")},
      {"about:blank", std::string("about:blank")},
      {"\u00a0about:blank ", std::string("about:blank")},
      // The three refusals quote the input as given.
      {" not a url ", refused("invalid browser URL or origin ' not a url '")},
      {"http://", refused("invalid browser URL or origin 'http://'")},
      {"https://exa mple.com", refused("invalid browser URL or origin 'https://exa mple.com'")},
      {"ABOUT:BLANK", refused("browser URL or origin 'ABOUT:BLANK' must use http or https")},
      {" ftp://example.com ", refused("browser URL or origin ' ftp://example.com ' must use http or https")},
      {"file:///C:/x", refused("browser URL or origin 'file:///C:/x' must use http or https")},
      {"ws://example.com", refused("browser URL or origin 'ws://example.com' must use http or https")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    expect_answer(normalize_browser_origin(c.input), c.answer);
  }
}

constexpr const char* kManifestVolume = R"({
  "volume": {
    "drives": [{"letter": "C"}, {"letter": "D"}],
    "shares": [{"server": "Files", "share": "Team"}],
    "current_directory": "C:\\Users\\Ana",
    "entries": [
      {"path": "C:\\Program Files", "kind": "directory"},
      {"path": "C:\\Program Files\\Editor", "kind": "directory"},
      {"path": "C:\\Program Files\\Editor\\Editor.exe", "kind": "file"},
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs\\report.txt", "kind": "file"},
      {"path": "C:\\Users\\Ana\\notes.txt", "kind": "file"},
      {"path": "C:\\Users\\Ana\\docs-link", "kind": "directory_symlink", "target": "Docs"},
      {"path": "C:\\Users\\Ana\\notes-link", "kind": "file_symlink", "target": "notes.txt"},
      {"path": "C:\\Users\\Ana\\dangling", "kind": "file_symlink", "target": "gone.txt"},
      {"path": "C:\\Users\\Ana\\alias.exe", "kind": "reparse_point", "tag": "0x8000001B"},
      {"path": "C:\\Users\\Ana\\private", "kind": "directory", "error": 5},
      {"path": "C:\\Users\\Ana\\whole-c", "kind": "junction", "target": "C:\\"},
      {"path": "C:\\Users\\Ana\\whole-d", "kind": "junction", "target": "D:\\"},
      {"path": "C:\\Users\\Ana\\up-to-c", "kind": "directory_symlink", "target": "..\\.."},
      {"path": "C:\\Users\\Ana\\team", "kind": "directory_symlink", "target": "\\\\Files\\Team"},
      {"path": "C:\\Users\\Ana\\docs-junction", "kind": "junction", "target": "C:\\Users\\Ana\\Docs"},
      {"path": "\\\\Files\\Team\\Plans", "kind": "directory"}
    ]
  },
  "faults": [
    {"call": "open_file", "path": "C:\\Users\\Ana\\notes.txt\\reported", "fail": 267},
    {"call": "open_file", "path": "\\\\?\\C:\\Users\\Ana\\odd\\a/b", "fail": 2}
  ]})";

class ManifestPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kManifestVolume);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  void TearDown() override { EXPECT_EQ(desktop_->open_file_handles(), 0u); }

  std::unique_ptr<SimDesktop> desktop_;
};

const std::string kDocs = R"(\\?\C:\Users\Ana\Docs)";
const std::string kNotes = R"(\\?\C:\Users\Ana\notes.txt)";
const std::string kEditor = R"(\\?\C:\Program Files\Editor\Editor.exe)";

TEST_F(ManifestPathsTest, ExactPaths) {
  using namespace std::string_literals;
  using Paths = std::set<std::string>;
  struct Case {
    Strings paths;
    Answer<Paths> answer;
  };
  const std::string resolve = "files.deny path 'C:\\Users\\Ana\\";
  std::string too_deep = "n";
  for (int i = 0; i < 64; ++i) too_deep += "\\n";
  const Case cases[] = {
      {{" C:\\Users\\Ana\\Docs\t", "c:/users/ana/NOTES.TXT"}, Paths{kDocs, kNotes}},
      {{"C:\\Users\\.\\Ana\\Docs\\report.txt"}, Paths{kDocs + "\\report.txt"}},
      {{"C:\\Users\\Ana\\notes-link"}, Paths{kNotes}},
      // A file below a missing folder: the parent's canonical path and the
      // missing names as written.
      {{"c:\\users\\ana\\Docs\\New Folder\\Draft.TXT"}, Paths{kDocs + "\\New Folder\\Draft.TXT"}},
      {{"\\\\?\\C:\\Users\\Ana\\Docs"}, Paths{kDocs}},
      {{"C:\\"}, refused("files.deny path 'C:\\' must not name a filesystem root")},
      {{" \\\\?\\C:\\"}, refused("files.deny path ' \\\\?\\C:\\' must not name a filesystem root")},
      {{"\\\\server\\share"}, refused("files.deny path '\\\\server\\share' must not name a filesystem root")},
      {{"C:\\Users\\Ana\\Docs\\ "},
       refused("files.deny path 'C:\\Users\\Ana\\Docs\\ ' must not end with a directory separator")},
      {{"C:/Users/Ana/Docs/"}, refused("files.deny path 'C:/Users/Ana/Docs/' must not end with a directory separator")},
      {{"C:\\Users\\..\\Users\\Ana"},
       refused("files.deny path 'C:\\Users\\..\\Users\\Ana' must be absolute and contain no '..' components")},
      {{"\\\\?\\C:\\Users\\.\\Ana"},
       refused("files.deny path '\\\\?\\C:\\Users\\.\\Ana' must be absolute and contain no '..' components")},
      {{"Users\\Ana"}, refused("files.deny path 'Users\\Ana' must be absolute and contain no '..' components")},
      {{"\\Users\\Ana"}, refused("files.deny path '\\Users\\Ana' must be absolute and contain no '..' components")},
      {{"C:Ana"}, refused("files.deny path 'C:Ana' must be absolute and contain no '..' components")},
      {{""}, refused("files.deny path '' must be absolute and contain no '..' components")},
      {{"C:\\Users\\Ana\\notes.txt\\x"},
       refused(resolve + "notes.txt\\x' could not be resolved safely: deepest existing ancestor is not a directory")},
      {{"C:\\Users\\Ana\\notes.txt\\reported"},
       refused(resolve + "notes.txt\\reported' could not be resolved safely: an ancestor of the path is not a directory")},
      {{"C:\\Users\\Ana\\dangling"}, refused(resolve + "dangling' could not be resolved safely: path contains a broken symbolic link")},
      {{"C:\\Users\\Ana\\alias.exe"},
       refused(resolve + "alias.exe' could not be resolved safely: path contains an unavailable filesystem entry")},
      {{"Q:\\data\\x"}, refused("files.deny path 'Q:\\data\\x' could not be resolved safely: path has no existing ancestor")},
      {{"C:\\Users\\Ana\\private\\x.txt"},
       refused(resolve + "private\\x.txt' could not be resolved safely: Access is denied. (os error 5)")},
      {{"C:\\Users\\Ana\\notes.txt\0x"s},
       refused(resolve + "notes.txt\0x' could not be resolved safely: The filename, directory name, or volume label "
                         "syntax is incorrect. (os error 123)"s)},
      {{"C:\\Users\\Ana\\" + too_deep},
       refused(resolve + too_deep + "' could not be resolved safely: The filename or extension is too long. (os error 206)")},
      {{"\\\\?\\C:\\Users\\Ana\\odd\\a/b"},
       refused("files.deny path '\\\\?\\C:\\Users\\Ana\\odd\\a/b' could not be resolved safely: path contains an "
                   "unsafe component")},
      // The root rule holds for where an entry leads: a junction or link to a
      // drive or a share stands for the whole of it. The text quotes the
      // entry as written.
      {{"C:\\Users\\Ana\\whole-c"}, refused("files.deny path 'C:\\Users\\Ana\\whole-c' must not name a filesystem root")},
      {{"c:\\users\\ana\\WHOLE-D"}, refused("files.deny path 'c:\\users\\ana\\WHOLE-D' must not name a filesystem root")},
      {{"C:\\Users\\Ana\\up-to-c"}, refused("files.deny path 'C:\\Users\\Ana\\up-to-c' must not name a filesystem root")},
      {{"C:\\Users\\Ana\\team"}, refused("files.deny path 'C:\\Users\\Ana\\team' must not name a filesystem root")},
      {{"C:\\."}, refused("files.deny path 'C:\\.' must not name a filesystem root")},
      // Below such a link the entry is no root, and neither is a link to an
      // ordinary folder.
      {{"C:\\Users\\Ana\\whole-c\\Users"}, Paths{R"(\\?\C:\Users)"}},
      {{"C:\\Users\\Ana\\whole-d\\New"}, Paths{R"(\\?\D:\New)"}},
      {{"C:\\Users\\Ana\\team\\plans"}, Paths{R"(\\?\UNC\Files\Team\Plans)"}},
      {{"C:\\Users\\Ana\\docs-junction"}, Paths{kDocs}},
      // Repeats quote the canonical path.
      {{"C:\\Users\\Ana\\Docs", "c:\\users\\ana\\docs-link"}, refused("files.deny repeats path '" + kDocs + "'")},
      {{"C:\\Users\\Ana\\Docs", "C:\\Users\\Ana\\Docs\\.."},
       refused("files.deny path 'C:\\Users\\Ana\\Docs\\..' must be absolute and contain no '..' components")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.back());
    expect_answer(validate_exact_paths(*desktop_, "files.deny", c.paths), c.answer);
  }
}

TEST_F(ManifestPathsTest, DotDotIsRefusedBeforeTheVolumeIsRead) {
  const auto rule = desktop_->faults().add({platform::sim::Call::open_file, std::nullopt, std::nullopt,
                                            platform::sim::FaultAction::fail(platform::os_error::access_denied)});
  for (const std::string path : {"C:\\Users\\..", "\\\\?\\C:\\Users\\.\\x", "C:\\", "C:\\Users\\", "x"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(validate_exact_paths(*desktop_, "files.deny", Strings{path}));
  }
  EXPECT_EQ(desktop_->faults().hits(rule), 0u);
}

TEST_F(ManifestPathsTest, PathGrants) {
  using Directory = RawPathResource::Directory;
  const auto plain = [](std::string path) { return RawPathResource{std::move(path)}; };
  const auto folder = [](std::string dir, bool recursive) { return RawPathResource{Directory{std::move(dir), recursive}}; };
  const auto grant = [](const std::string& path, bool recursive) {
    return DirectoryGrant{platform::utf8_to_utf16(path), recursive};
  };
  struct Case {
    std::string what;
    std::vector<RawPathResource> entries;
    std::uint32_t version;
    Answer<PathGrants> answer;
  };
  const Case cases[] = {
      {"plain repeats merge", {plain("C:\\Users\\Ana\\notes.txt"), plain("c:\\users\\ana\\NOTES.txt"), plain("C:\\Users\\Ana\\notes-link")},
       1, PathGrants{{kNotes}, {}}},
      {"folder in version 1", {plain("C:\\Users\\Ana\\notes.txt"), folder("C:\\Users\\Ana\\Docs", false)}, 1,
       refused("files.read directory roots require capability manifest version 2 or later")},
      {"root naming a file", {folder("C:\\Users\\Ana\\notes-link", true)}, 2,
       refused("files.read directory root must name a directory")},
      {"missing root", {folder("C:\\Users\\Ana\\Later", false)}, 2,
       PathGrants{{}, {grant(R"(\\?\C:\Users\Ana\Later)", false)}}},
      {"root through a link", {folder("C:\\Users\\Ana\\docs-link", true)}, 3, PathGrants{{}, {grant(kDocs, true)}}},
      {"recursive and not", {folder("C:\\Users\\Ana\\Docs", true), folder("C:\\Users\\Ana\\docs-link", false)}, 2,
       PathGrants{{}, {grant(kDocs, true), grant(kDocs, false)}}},
      {"repeated root", {folder("C:\\Users\\Ana\\Docs", true), folder(" c:/users/ana/docs-link", true)}, 2,
       refused("files.read repeats directory root '" + kDocs + "'")},
      {"root checked as an exact path", {folder("C:\\", true)}, 2,
       refused("files.read path 'C:\\' must not name a filesystem root")},
      {"recursive root through a junction to a drive",
       {folder("C:\\Users\\Ana\\Docs", true), folder("C:\\Users\\Ana\\whole-c", true)}, 2,
       refused("files.read path 'C:\\Users\\Ana\\whole-c' must not name a filesystem root")},
      {"root through a link to a share", {folder("C:\\Users\\Ana\\team", false)}, 2,
       refused("files.read path 'C:\\Users\\Ana\\team' must not name a filesystem root")},
      {"plain entry through a junction to a drive", {plain("C:\\Users\\Ana\\whole-d")}, 1,
       refused("files.read path 'C:\\Users\\Ana\\whole-d' must not name a filesystem root")},
      {"root through a junction to a folder", {folder("C:\\Users\\Ana\\docs-junction", true)}, 2,
       PathGrants{{}, {grant(kDocs, true)}}},
      {"folder of a share through a link", {folder("C:\\Users\\Ana\\team\\Plans", true)}, 2,
       PathGrants{{}, {grant(R"(\\?\UNC\Files\Team\Plans)", true)}}},
      {"both kinds", {plain("C:\\Users\\Ana\\Docs\\report.txt"), folder("C:\\Users\\Ana\\Docs", false)}, 2,
       PathGrants{{kDocs + "\\report.txt"}, {grant(kDocs, false)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_answer(validate_path_grants(*desktop_, "files.read", c.entries, c.version), c.answer);
  }
}

TEST_F(ManifestPathsTest, ApplicationResources) {
  using Identities = std::vector<ApplicationIdentity>;
  const auto by_bundle = [](std::optional<std::string> id) {
    return RawApplicationResource{std::move(id), std::nullopt, false, std::nullopt, std::nullopt};
  };
  const auto by_file = [](std::string path, bool launch = false, std::optional<std::string> windows = std::nullopt,
                          std::optional<std::string> terminate = std::nullopt) {
    return RawApplicationResource{std::nullopt, std::move(path), launch, std::move(windows), std::move(terminate)};
  };
  const auto identity = [](std::optional<std::string> bundle, std::optional<std::string> file, bool launch,
                           ApplicationTerminateScope terminate) {
    return ApplicationIdentity{std::move(bundle), std::move(file), launch, ApplicationWindowsScope::all, terminate};
  };
  using T = ApplicationTerminateScope;
  const std::string exactly_one = "each application resource must declare exactly one of bundle_id or executable";
  const std::string absolute = "application executable identities must be canonical absolute paths";
  struct Case {
    std::string what;
    std::vector<RawApplicationResource> entries;
    Answer<Identities> answer;
  };
  const Case cases[] = {
      {"both kinds",
       {by_bundle(" com.example.mail "), by_file(" C:\\PROGRAM FILES\\editor\\editor.exe ", true, "all", "driver_launched"),
        by_file("C:\\Program Files\\Editor\\Helper.exe", false, std::nullopt, "any")},
       Identities{identity("com.example.mail", std::nullopt, false, T::deny),
                  identity(std::nullopt, kEditor, true, T::driver_launched),
                  identity(std::nullopt, R"(\\?\C:\Program Files\Editor\Helper.exe)", false, T::any)}},
      {"blank bundle id", {by_bundle(" \t")}, refused(exactly_one)},
      {"neither", {RawApplicationResource{}}, refused(exactly_one)},
      {"both", {RawApplicationResource{"com.example.mail", "C:\\x.exe", false, std::nullopt, std::nullopt}}, refused(exactly_one)},
      {"blank executable beside a bundle id", {RawApplicationResource{"com.example.mail", "  ", false, {}, {}}},
       Identities{identity("com.example.mail", std::nullopt, false, T::deny)}},
      {"bare file name", {by_file("Editor.exe")}, refused(absolute)},
      {"rooted without a drive", {by_file("\\Program Files\\Editor\\Editor.exe")}, refused(absolute)},
      {"drive-relative", {by_file("C:Editor.exe")}, refused(absolute)},
      {"unresolvable executable", {by_file("C:\\Users\\Ana\\dangling")}, refused("path contains a broken symbolic link")},
      {"windows in capitals", {by_file("C:\\Program Files\\Editor\\Editor.exe", false, "All")},
       refused("unsupported application windows scope 'All'; expected all")},
      {"windows with a space", {by_file("C:\\Program Files\\Editor\\Editor.exe", false, " all")},
       refused("unsupported application windows scope ' all'; expected all")},
      {"unknown terminate scope", {by_file("C:\\Program Files\\Editor\\Editor.exe", false, "all", "Any")},
       refused("unsupported application terminate scope 'Any'; expected deny, driver_launched, or any")},
      {"one executable in two letter cases",
       {by_file("C:\\Program Files\\Editor\\Editor.exe", true), by_file("c:\\program files\\editor\\EDITOR.EXE", false)},
       refused("application resources repeat an identity")},
      {"one bundle id, spaced differently", {by_bundle("com.example.mail"), by_bundle("com.example.mail\n")},
       refused("application resources repeat an identity")},
      {"a bundle id that reads like a path", {by_bundle(kEditor), by_file("C:\\Program Files\\Editor\\Editor.exe")},
       Identities{identity(kEditor, std::nullopt, false, T::deny), identity(std::nullopt, kEditor, false, T::deny)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_answer(validate_application_resources(*desktop_, c.entries), c.answer);
  }
}

TEST_F(ManifestPathsTest, CanonicalizeManifestPath) {
  EXPECT_EQ(canonicalize_manifest_path(*desktop_, "C:\\Users\\Ana\\docs-link\\report.txt").value(),
            kDocs + "\\report.txt");
  EXPECT_EQ(canonicalize_manifest_path(*desktop_, "C:\\Users\\Ana\\private").error(), "Access is denied. (os error 5)");
  // A name that is not UTF-8 is read with U+FFFD in its place.
  EXPECT_EQ(canonicalize_manifest_path(*desktop_, "C:\\Users\\Ana\\\xff.txt").value(),
            "\\\\?\\C:\\Users\\Ana\\\xef\xbf\xbd.txt");
}

}  // namespace
}  // namespace zor::driver::core::manifest
