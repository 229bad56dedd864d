#include "driver/core/consent/scopes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/home/environment.h"
#include "platform/errors.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::consent {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr const char* kScopesVolume = R"({
  "volume": {
    "drives": [{"letter": "C"}],
    "current_directory": "C:\\Work",
    "entries": [
      {"path": "C:\\Work", "kind": "directory"},
      {"path": "C:\\Work\\upload.txt", "kind": "file"},
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs\\report.txt", "kind": "file"},
      {"path": "C:\\Users\\Ana\\notes.txt", "kind": "file"},
      {"path": "C:\\Users\\Ana\\to-notes", "kind": "file_symlink", "target": "notes.txt"},
      {"path": "C:\\Users\\Ana\\to-docs", "kind": "directory_symlink", "target": "Docs"},
      {"path": "C:\\Users\\Ana\\docs-junction", "kind": "junction", "target": "C:\\Users\\Ana\\Docs"},
      {"path": "C:\\Users\\Ana\\dangling", "kind": "file_symlink", "target": "gone.txt"},
      {"path": "C:\\Users\\Ana\\alias.exe", "kind": "reparse_point", "tag": "0x8000001B"},
      {"path": "C:\\Users\\Ana\\vault", "kind": "reparse_point", "tag": "0x80000017", "directory": true},
      {"path": "C:\\Users\\Ana\\private", "kind": "directory", "error": 5},
      {"path": "C:\\Users\\Ana\\Out", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Out\\stuck.txt", "kind": "file"},
      {"path": "C:\\Users\\Ana\\Flaky", "kind": "directory"}
    ]
  }})";

enum class Check { field, files, clipboard, directory, output };

// A fault rule for one case: the call on one path (or any) fails with the
// code, on its n-th matching call when given.
struct Fault {
  Call call = Call::open_file;
  std::u16string_view path;  // empty: any target
  std::optional<std::uint32_t> nth;
  std::uint32_t code = 0;
};

struct ScopeCase {
  std::string_view what;
  Check check;
  Json input;  // the arguments for `field` and `files`, else the path as a string
  std::string answer;  // the refusal's message, or the canonical path(s) joined by "|"
  bool refused = true;
  std::optional<Fault> fault;
  bool home_unset = false;
};

class ProtectedScopesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kScopesVolume);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  void TearDown() override { EXPECT_EQ(desktop_->open_file_handles(), 0u); }

  // Runs one case: the refusal text, or the canonical paths joined by "|".
  std::pair<bool, std::string> run(const ScopeCase& c) {
    home::MapEnvironment environment{{"HOME", "C:\\Users\\Ana"}};
    if (c.home_unset) environment.unset("HOME");
    desktop_->faults().clear();
    if (c.fault) {
      std::optional<FaultTarget> target;
      if (!c.fault->path.empty()) target = FaultTarget::path(c.fault->path);
      desktop_->faults().add(FaultRule{c.fault->call, target, c.fault->nth, FaultAction::fail(c.fault->code)});
    }
    const auto text = [&](const ScopeResult<std::string>& r) -> std::pair<bool, std::string> {
      if (r) return {false, *r};
      return {true, refusal_message(r.error())};
    };
    switch (c.check) {
      case Check::field:
        return text(require_exact_path_field(c.input, "output_dir"));
      case Check::files: {
        auto r = validate_file_resource_paths(*desktop_, c.input);
        if (!r) return {true, refusal_message(r.error())};
        std::string joined;
        for (const auto& path : *r) joined += (joined.empty() ? "" : "|") + path;
        return {false, joined};
      }
      case Check::clipboard:
        return text(validate_clipboard_file_path(*desktop_, c.input.get<std::string>()));
      case Check::directory:
        return text(validate_exact_directory(*desktop_, environment, c.input.get<std::string>()));
      case Check::output:
        return text(canonicalize_exact_output_path(*desktop_, environment, c.input.get<std::string>()));
    }
    return {};
  }

  // Every refusal is the one refused-result form with the scope code.
  static std::string refusal_message(const contract::ToolResult& result) {
    const std::string message = result.structured_content.value_or(Json())["refusal"].value("message", "");
    EXPECT_EQ(contract::tool_result_to_mcp_json(result),
              contract::tool_result_to_mcp_json(contract::tool_refusal_result(kScopeInvalidCode, message)));
    return message;
  }

  std::unique_ptr<SimDesktop> desktop_;
};

Json files_of(std::size_t count, const std::string& path) {
  Json files = Json::array();
  for (std::size_t i = 0; i < count; ++i) files.push_back(path);
  return Json{{"files", files}};
}

std::string joined(std::size_t count, const std::string& path) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "" : "|") + path;
  return out;
}

const std::string kReport = R"(\\?\C:\Users\Ana\Docs\report.txt)";
const std::string kNotes = R"(\\?\C:\Users\Ana\notes.txt)";

TEST_F(ProtectedScopesTest, EveryRuleInTurn) {
  using namespace std::string_literals;
  using platform::os_error::access_denied;
  using platform::os_error::directory;
  using platform::os_error::file_not_found;
  std::string too_deep = "C:\\Users\\Ana";
  for (int i = 0; i < 65; ++i) too_deep += "\\new";
  const ScopeCase cases[] = {
      // Required path field.
      {"field present", Check::field, Json{{"output_dir", " C:\\x "}}, " C:\\x ", false},
      {"field empty", Check::field, Json{{"output_dir", ""}}, "missing exact path field `output_dir`"},
      {"field absent", Check::field, Json{{"other", "C:\\x"}}, "missing exact path field `output_dir`"},
      {"field not a string", Check::field, Json{{"output_dir", 5}}, "missing exact path field `output_dir`"},
      {"arguments not an object", Check::field, Json::array({"C:\\x"}), "missing exact path field `output_dir`"},

      // Upload lists.
      {"32 uploads, repeats kept", Check::files, files_of(32, "C:\\Users\\Ana\\Docs\\REPORT.txt"),
       joined(32, kReport), false},
      {"uploads in order", Check::files, Json{{"files", {"c:/users/ana/notes.txt", "C:\\Users\\Ana\\Docs\\report.txt"}}},
       kNotes + "|" + kReport, false},
      {"no uploads", Check::files, files_of(0, ""), "files must contain between 1 and 32 paths"},
      {"33 uploads", Check::files, files_of(33, "C:\\Users\\Ana\\notes.txt"), "files must contain between 1 and 32 paths"},
      {"a single string", Check::files, Json{{"files", "C:\\Users\\Ana\\notes.txt"}},
       "files must contain between 1 and 32 paths"},
      {"no files key", Check::files, Json::object(), "files must contain between 1 and 32 paths"},
      {"arguments not an object", Check::files, Json::array(), "files must contain between 1 and 32 paths"},
      {"a number", Check::files, Json{{"files", {"C:\\Users\\Ana\\notes.txt", 5}}}, "every upload path must be a string"},
      {"relative, even where it exists", Check::files, Json{{"files", {"upload.txt"}}},
       "every upload path must be absolute"},
      {"tilde not expanded", Check::files, Json{{"files", {"~/notes.txt"}}}, "every upload path must be absolute"},
      {"missing", Check::files, Json{{"files", {"C:\\Users\\Ana\\missing.txt"}}}, "an exact upload path does not exist"},
      {"link to a file", Check::files, Json{{"files", {"C:\\Users\\Ana\\to-notes"}}},
       "upload paths must name regular files directly, not links or directories"},
      {"a folder", Check::files, Json{{"files", {"C:\\Users\\Ana\\Docs"}}},
       "upload paths must name regular files directly, not links or directories"},
      {"cannot be followed", Check::files, Json{{"files", {"C:\\Users\\Ana\\alias.exe"}}},
       "an upload path could not be canonicalized"},
      // A NUL does not cut the path short to a file that exists.
      {"NUL inside", Check::files, Json{{"files", {"C:\\Users\\Ana\\notes.txt\0.png"s}}},
       "an exact upload path does not exist"},

      // Clipboard files.
      {"clipboard file", Check::clipboard, "C:\\Users\\Ana\\NOTES.TXT", kNotes, false},
      {"clipboard relative", Check::clipboard, "notes.txt", "clipboard file paths must be absolute"},
      {"clipboard tilde", Check::clipboard, "~/notes.txt", "clipboard file paths must be absolute"},
      {"clipboard missing", Check::clipboard, "C:\\Users\\Ana\\missing.txt", "the exact clipboard path does not exist"},
      {"clipboard link to a file", Check::clipboard, "C:\\Users\\Ana\\to-notes",
       "clipboard paths must name regular files directly, not links or directories"},
      {"clipboard folder", Check::clipboard, "C:\\Users\\Ana\\Docs",
       "clipboard paths must name regular files directly, not links or directories"},
      {"clipboard cannot be followed", Check::clipboard, "C:\\Users\\Ana\\alias.exe",
       "the clipboard path could not be canonicalized"},

      // Path resolution, through the exact folder and the output path.
      {"home", Check::directory, "~", R"(\\?\C:\Users\Ana)", false},
      {"below home", Check::directory, "~/docs", R"(\\?\C:\Users\Ana\Docs)", false},
      {"home unset", Check::directory, "~", "the home directory is unavailable", true, std::nullopt, true},
      {"below home, unset", Check::output, "~/x", "the home directory is unavailable", true, std::nullopt, true},
      {"tilde and backslash is relative", Check::output, "~\\x", R"(\\?\C:\Work\~\x)", false, std::nullopt, true},
      {"relative joins the current folder", Check::output, "rec\\take1", R"(\\?\C:\Work\rec\take1)", false},
      {"no current folder", Check::output, "rec", "the current directory is unavailable", true,
       Fault{Call::current_directory, u"", std::nullopt, access_denied}},

      // Exact folders.
      {"folder", Check::directory, "C:\\Users\\Ana\\Docs", R"(\\?\C:\Users\Ana\Docs)", false},
      {"folder missing", Check::directory, "C:\\Users\\Ana\\Nope", "the exact directory does not exist"},
      {"junction", Check::directory, "C:\\Users\\Ana\\docs-junction",
       "the exact path must name a directory directly, not a link or file"},
      {"folder link", Check::directory, "C:\\Users\\Ana\\to-docs",
       "the exact path must name a directory directly, not a link or file"},
      {"a file", Check::directory, "C:\\Users\\Ana\\notes.txt",
       "the exact path must name a directory directly, not a link or file"},
      {"folder cannot be followed", Check::directory, "C:\\Users\\Ana\\vault",
       "the exact directory could not be canonicalized"},

      // Output paths.
      {"two levels below a folder", Check::output, "C:\\Users\\Ana\\Docs\\New\\shot.png",
       R"(\\?\C:\Users\Ana\Docs\New\shot.png)", false},
      {"existing, through a link", Check::output, "C:\\Users\\Ana\\to-notes", kNotes, false},
      {"below a folder link", Check::output, "C:\\Users\\Ana\\to-docs\\new.png", R"(\\?\C:\Users\Ana\Docs\new.png)",
       false},
      {"existing, unresolved", Check::output, "C:\\Users\\Ana\\Out\\stuck.txt",
       "the exact path could not be canonicalized", true,
       Fault{Call::final_path, u"C:\\Users\\Ana\\Out\\stuck.txt", std::nullopt, access_denied}},
      {"dangling link", Check::output, "C:\\Users\\Ana\\dangling", "the output path contains a broken symbolic link"},
      {"below a dangling link", Check::output, "C:\\Users\\Ana\\dangling\\x.png",
       "the output path contains a broken symbolic link"},
      {"cannot be followed", Check::output, "C:\\Users\\Ana\\alias.exe",
       "the output path contains an unavailable filesystem entry"},
      {"no such drive", Check::output, "Q:\\rec\\x", "the output path has no existing ancestor"},
      {"not a folder, as reported", Check::output, "C:\\Users\\Ana\\notes.txt\\x",
       "an ancestor of the output path is not a directory", true,
       Fault{Call::open_file, u"C:\\Users\\Ana\\notes.txt\\x", std::nullopt, directory}},
      {"access denied", Check::output, "C:\\Users\\Ana\\private\\x", "the output path could not be inspected safely"},
      {"too many missing folders", Check::output, too_deep, "the output path could not be inspected safely"},
      {"NUL inside", Check::output, "C:\\Users\\Ana\0\\x"s,
       "the output path could not be inspected safely"},
      {"ancestor gone on the second read", Check::output, "C:\\Users\\Ana\\Flaky\\new.txt",
       "the output ancestor is unavailable", true, Fault{Call::open_file, u"C:\\Users\\Ana\\Flaky", 2, access_denied}},
      {"below a file", Check::output, "C:\\Users\\Ana\\notes.txt\\x",
       "the output path's deepest existing ancestor is not a directory"},
      {"ancestor unresolved", Check::output, "C:\\Users\\Ana\\Out\\new.txt",
       "the output ancestor could not be canonicalized", true,
       Fault{Call::final_path, u"C:\\Users\\Ana\\Out", std::nullopt, access_denied}},
      {"a missing name that is two", Check::output, "\\\\?\\C:\\Users\\Ana\\odd\\a/b",
       "the output path contains an unsafe component", true,
       Fault{Call::open_file, u"\\\\?\\C:\\Users\\Ana\\odd\\a/b", std::nullopt, file_not_found}},
  };
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const auto [refused, answer] = run(c);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(answer, c.answer);
  }
}

TEST_F(ProtectedScopesTest, CurrentFolderIsReadFromTheDesktop) {
  ASSERT_TRUE(desktop_->set_current_directory(u"C:\\Users\\Ana\\Docs"));
  home::MapEnvironment environment;
  EXPECT_EQ(resolve_scope_path(*desktop_, environment, "x.png").value(), u"C:\\Users\\Ana\\Docs\\x.png");
  EXPECT_EQ(canonicalize_exact_output_path(*desktop_, environment, "report.txt").value(), kReport);
  // An absolute path never consults it.
  desktop_->faults().add(
      FaultRule{Call::current_directory, std::nullopt, std::nullopt, FaultAction::fail(platform::os_error::access_denied)});
  EXPECT_EQ(resolve_scope_path(*desktop_, environment, "D:\\x").value(), u"D:\\x");
}

}  // namespace
}  // namespace zor::driver::core::consent
