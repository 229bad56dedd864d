#include "driver/platform-windows/win32/launch_command.h"

#include <gtest/gtest.h>

#include <string>

namespace zor::driver::platform_windows::win32 {
namespace {

TEST(SplitLaunchCommand, SplitsOrKeepsWhole) {
  const struct {
    const char* text;
    const char* file;
    const char* arguments;
  } cases[] = {
      {"", "", ""},
      {" \t\u3000 ", "", ""},
      // A quoted path with spaces: the path without quotes, the rest
      // without its leading blanks; quotes in the arguments stay.
      {R"("C:\Program Files\App\app.exe"  --flag)", R"(C:\Program Files\App\app.exe)", "--flag"},
      {R"( "C:\a b\x.exe" "arg one" )", R"(C:\a b\x.exe)", R"("arg one")"},
      {R"("C:\a b\x.exe")", R"(C:\a b\x.exe)", ""},
      // An unquoted first word ending in ".exe", any ASCII case.
      {"APP.EXE  a b", "APP.EXE", "a b"},
      {"notepad.exe\u2003file.txt", "notepad.exe", "file.txt"},
      {"C:\\Tools\\run.Exe\t-v", "C:\\Tools\\run.Exe", "-v"},
      // Taken whole: an unquoted path with spaces, a first word without
      // ".exe", a word that is only ".exe" long enough but not the first.
      {R"(C:\Program Files\x y)", R"(C:\Program Files\x y)", ""},
      {"chrome --flag", "chrome --flag", ""},
      {"app.exe", "app.exe", ""},
      {".exe a", ".exe", "a"},
      {"exe a", "exe a", ""},
      // Shell locations and texts with "!".
      {R"(shell:appsFolder\Microsoft.App_8wekyb3d8bbwe!App)", R"(shell:appsFolder\Microsoft.App_8wekyb3d8bbwe!App)",
       ""},
      {"shell:AppsFolder x", "shell:AppsFolder x", ""},
      {R"("C:\a.exe" wow!)", R"("C:\a.exe" wow!)", ""},
      {"x.exe !", "x.exe !", ""},
      // The prefix alone is whole too; a capitalised prefix is split like
      // any text.
      {"shell:", "shell:", ""},
      {"Shell:x.exe y", "Shell:x.exe", "y"},
      // An unclosed quote: whole.
      {R"("C:\Program Files\app.exe --x)", R"("C:\Program Files\app.exe --x)", ""},
      // Two quotes: an empty file.
      {R"(""word)", "", "word"},
      {R"("" word)", "", "word"},
  };
  for (const auto& c : cases) {
    const LaunchCommand got = split_launch_command(c.text);
    EXPECT_EQ(got.file, c.file) << c.text;
    EXPECT_EQ(got.arguments, c.arguments) << c.text;
  }
}

// White space is found by code point: a no-break space (U+00A0) splits,
// its second byte alone (not UTF-8) does not, nor does a truncated
// three-byte sequence before a blank.
TEST(SplitLaunchCommand, WhiteSpaceIsFoundByCodePoint) {
  EXPECT_EQ(split_launch_command("a.exe\xC2\xA0" "b"), (LaunchCommand{"a.exe", "b"}));
  EXPECT_EQ(split_launch_command("a.exe\xA0" "b"), (LaunchCommand{"a.exe\xA0" "b", ""}));
  EXPECT_EQ(split_launch_command("a.exe\xE3\x80 b"), (LaunchCommand{"a.exe\xE3\x80 b", ""}));
}

TEST(ChromiumBrowserTarget, RecognisesTheFamilyByExecutableName) {
  const struct {
    const char* text;
    bool chromium;
  } cases[] = {
      {R"(C:\Program Files\Google\Chrome\Application\chrome.exe)", true},
      {R"("C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe" --profile-directory=Default)", true},
      {"BRAVE.EXE", true},
      {"arc", true},
      {"opera.exe --x", true},
      {"/opt/vivaldi", true},
      {R"(C:\a/b\Thorium.exe)", true},
      {R"(C:\x\iridium)", true},
      {"browser.exe", true},
      {"chromium", true},
      // The first word has no ".exe": the whole text is compared.
      {"chrome --flag", false},
      // Names that only begin or end with a listed name.
      {"chromedriver.exe", false},
      {"msedgewebview2.exe", false},
      {"xbrave.exe", false},
      {R"(C:\apps\search.exe)", false},
      {"archive", false},
      {"chrome.exe.exe", false},
      {".exe", false},
      {"", false},
      {R"(shell:appsFolder\Chrome!App)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_chromium_browser_target(c.text), c.chromium) << c.text;
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::win32
