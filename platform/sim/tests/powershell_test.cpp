// The demo desktop's PowerShell: a table of scripts and what they write,
// their effects read back from the volume, what it refuses (and that it
// then does nothing), the profile it never leaves, hostile scripts ending
// with a clear error within a bound, and the run through CreateProcessW
// that /shell/exec makes.

#include "platform/sim/powershell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/clock.h"
#include "common/tests/bounded_wait.h"
#include "platform/sim/faults.h"
#include "platform/processes.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

// Ana's profile, a folder outside it, and a junction in it that leads out.
constexpr const char* kProfileFixture = R"({
  "volume": {"drives": [{"letter": "C"}], "current_directory": "C:\\Users\\Ana", "entries": [
    {"path": "C:\\Users", "kind": "directory"},
    {"path": "C:\\Users\\Ana", "kind": "directory"},
    {"path": "C:\\Users\\Ana\\Documents", "kind": "directory", "last_write": 133546464000000000},
    {"path": "C:\\Users\\Ana\\Documents\\notes.txt", "kind": "file", "content": "Shopping list\r\n- milk\r\n- bread",
     "last_write": 133546464000000000},
    {"path": "C:\\Users\\Ana\\Documents\\plan.md", "kind": "file", "content": "one\ntwo\n", "last_write": 133546464000000000},
    {"path": "C:\\Users\\Ana\\Documents\\wide.txt", "kind": "file", "content_hex": "fffe68006900", "last_write": 133546464000000000},
    {"path": "C:\\Users\\Ana\\Downloads", "kind": "directory"},
    {"path": "C:\\Users\\Ana\\Windows", "kind": "junction", "target": "C:\\Windows"},
    {"path": "C:\\Windows", "kind": "directory"},
    {"path": "C:\\Windows\\win.ini", "kind": "file", "content": "[fonts]"}]}
})";

constexpr std::string_view kNotRecognized =
    " is not recognized as the name of a cmdlet, function, script file, or operable program. Check the spelling of "
    "the name, or if a path was included, verify that the path is correct and try again.\r\n";

std::string not_recognized(std::string_view name) {
  return std::string(name) + " : The term '" + std::string(name) + "'" + std::string(kNotRecognized);
}

struct Shell {
  Shell() {
    auto made = SimDesktop::from_text(kProfileFixture);
    EXPECT_TRUE(made) << made.error();
    if (made) desktop = std::move(*made);
  }
  PowerShellRun run(std::string_view script, std::u16string location = u"") {
    return run_demo_powershell(desktop->files(), PowerShellPlace{u"C:\\Users\\Ana", std::move(location)}, script);
  }
  std::unique_ptr<SimDesktop> desktop;
};

constexpr std::string_view kDocumentsTable =
    "\r\n\r\n    Directory: C:\\Users\\Ana\\Documents\r\n\r\n\r\n"
    "Mode                LastWriteTime         Length Name\r\n"
    "----                -------------         ------ ----\r\n"
    "-a----        3/11/2024   4:00 PM             30 notes.txt\r\n"
    "-a----        3/11/2024   4:00 PM              8 plan.md\r\n"
    "-a----        3/11/2024   4:00 PM              6 wide.txt\r\n"
    "\r\n\r\n";

TEST(DemoPowerShell, EachStatementWritesWhatPowerShellWrites) {
  struct Row {
    const char* script;
    std::string output;
    std::string errors;
    std::uint32_t exit_code;
  };
  const std::vector<Row> rows = {
      {"Write-Output 'agent day'", "agent day\r\n", "", 0},
      {"echo \"two words\" 'it''s' \"say \"\"hi\"\"\"", "two words\r\nit's\r\nsay \"hi\"\r\n", "", 0},
      {"write-output a, b,c", "a\r\nb\r\nc\r\n", "", 0},
      {"echo \"tab`there`n\" 'no `t here' \"$ alone\"", "tab\there\n\r\nno `t here\r\n$ alone\r\n", "", 0},
      {"echo 'é 😀' bare-word 42", "é 😀\r\nbare-word\r\n42\r\n", "", 0},
      {"Write-Output one; Write-Output two\nWRITE-OUTPUT three # a comment\r\n# only a comment", "one\r\ntwo\r\nthree\r\n", "",
       0},
      {"echo line `\n  continued", "line\r\ncontinued\r\n", "", 0},
      // Double-quoted strings expand variables (an unset one is empty);
      // single-quoted strings and a backtick's dollar do not.
      {"echo \"a$b\" \"$HOME\\Documents\" '$HOME' \"${home}!\" \"$PWD\"",
       "a\r\nC:\\Users\\Ana\\Documents\r\n$HOME\r\nC:\\Users\\Ana!\r\nC:\\Users\\Ana\r\n", "", 0},
      {"echo \"$true $false [$null] price $5 `$b $_x.\"", "True False [] price  $b .\r\n", "", 0},
      {"Get-Content \"$HOME\\Documents\\plan.md\"", "one\r\ntwo\r\n", "", 0},
      {"Get-Location", "\r\nPath\r\n----\r\nC:\\Users\\Ana\r\n\r\n\r\n", "", 0},
      {"pwd", "\r\nPath\r\n----\r\nC:\\Users\\Ana\r\n\r\n\r\n", "", 0},
      {"Get-ChildItem ~\\Documents", std::string(kDocumentsTable), "", 0},
      {"ls Documents", std::string(kDocumentsTable), "", 0},
      {"dir -Path ~/Documents/", std::string(kDocumentsTable), "", 0},
      {"gci ~\\Documents -Name", "notes.txt\r\nplan.md\r\nwide.txt\r\n", "", 0},
      {"Get-ChildItem ~ -Name", "Documents\r\nDownloads\r\nWindows\r\n", "", 0},
      {"Get-ChildItem ~ -Directory -Name", "Documents\r\nDownloads\r\nWindows\r\n", "", 0},
      {"ls ~\\Documents\\*.txt -Name", "notes.txt\r\nwide.txt\r\n", "", 0},
      {"ls ~\\Documents\\n?tes.* -Name", "notes.txt\r\n", "", 0},
      {"ls -LiteralPath ~\\Documents\\*.txt", "", "ls : Illegal characters in path.\r\n", 1},
      {"Get-ChildItem ~\\Documents\\notes.txt",
       "\r\n\r\n    Directory: C:\\Users\\Ana\\Documents\r\n\r\n\r\n"
       "Mode                LastWriteTime         Length Name\r\n"
       "----                -------------         ------ ----\r\n"
       "-a----        3/11/2024   4:00 PM             30 notes.txt\r\n\r\n\r\n",
       "", 0},
      {"Get-Content ~\\Documents\\notes.txt", "Shopping list\r\n- milk\r\n- bread\r\n", "", 0},
      {"cat Documents/plan.md", "one\r\ntwo\r\n", "", 0},
      {"type ~\\Documents\\wide.txt", "hi\r\n", "", 0},
      {"gc ~\\Documents\\notes.txt -TotalCount 2", "Shopping list\r\n- milk\r\n", "", 0},
      {"Get-Content -Raw ~\\Documents\\plan.md", "one\ntwo\n\r\n", "", 0},
      {"Get-Content ~\\Documents\\nope.txt", "",
       "Get-Content : Cannot find path 'C:\\Users\\Ana\\Documents\\nope.txt' because it does not exist.\r\n", 1},
      {"Get-Content ~\\Documents", "", "Get-Content : Access to the path 'C:\\Users\\Ana\\Documents' is denied.\r\n", 1},
      {"Test-Path ~\\Documents\\notes.txt; Test-Path ~\\nope; Test-Path ~\\Documents -PathType Leaf",
       "True\r\nFalse\r\nFalse\r\n", "", 0},
      {"Test-Path ~\\Documents\\*.md -PathType Leaf", "True\r\n", "", 0},
      {"Set-Content ~\\Downloads\\new.txt 'first', 'second'; Get-Content ~\\Downloads\\new.txt", "first\r\nsecond\r\n", "", 0},
      {"Set-Content -Path ~\\Documents\\notes.txt -Value replaced -NoNewline; Get-Content -Raw ~\\Documents\\notes.txt",
       "replaced\r\n", "", 0},
      {"Set-Content ~\\Missing\\x.txt 'x'", "", "Set-Content : Could not find a part of the path 'C:\\Users\\Ana\\Missing\\x.txt'.\r\n",
       1},
      {"Set-Content ~\\Documents 'x'", "", "Set-Content : Access to the path 'C:\\Users\\Ana\\Documents' is denied.\r\n", 1},
      {"Set-Content ~\\Documents\\x.txt", "",
       "Set-Content : Cannot process command because of one or more missing mandatory parameters: Value.\r\n", 1},
      // The last statement decides the exit code.
      {"Get-Content nope; echo after", "after\r\n",
       "Get-Content : Cannot find path 'C:\\Users\\Ana\\nope' because it does not exist.\r\n", 0},
      {"cat env:USERNAME", "", "cat : Cannot find drive. A drive with the name 'env' does not exist.\r\n", 1},
      // Out of the profile: by "..", by an absolute path, through a
      // junction that leads out.
      {"Get-Content ~\\..\\..\\Windows\\win.ini", "", "Get-Content : Access to the path 'C:\\Windows\\win.ini' is denied.\r\n",
       1},
      {"Get-Content C:\\Windows\\win.ini", "", "Get-Content : Access to the path 'C:\\Windows\\win.ini' is denied.\r\n", 1},
      {"Get-Content ~\\Windows\\win.ini", "", "Get-Content : Access to the path 'C:\\Users\\Ana\\Windows\\win.ini' is denied.\r\n",
       1},
      {"Get-ChildItem ..", "", "Get-ChildItem : Access to the path 'C:\\Users' is denied.\r\n", 1},
      {"Set-Content ..\\planted.txt 'x'", "", "Set-Content : Access to the path 'C:\\Users' is denied.\r\n", 1},
      {"Test-Path C:\\Windows\\win.ini", "False\r\n", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    Shell shell;
    ASSERT_TRUE(shell.desktop);
    const PowerShellRun run = shell.run(row.script);
    EXPECT_EQ(run.output, row.output);
    EXPECT_EQ(run.error_output, row.errors);
    EXPECT_EQ(run.exit_code, row.exit_code);
  }
}

// What Set-Content wrote is the volume's file, whole and in UTF-8; the
// temporary file it wrote first is gone.
TEST(DemoPowerShell, SetContentWritesTheWholeFileInUtf8) {
  Shell shell;
  ASSERT_TRUE(shell.desktop);
  const PowerShellRun run = shell.run("Set-Content ~\\Documents\\day.txt 'é line', 'two'");
  EXPECT_EQ(run.error_output, "");
  EXPECT_EQ(shell.desktop->file_content(u"C:\\Users\\Ana\\Documents\\day.txt"), "é line\r\ntwo\r\n");
  const PowerShellRun listed = shell.run("ls ~\\Documents -Name");
  EXPECT_EQ(listed.output, "day.txt\r\nnotes.txt\r\nplan.md\r\nwide.txt\r\n");
  // Relative paths start at the location it was given, inside the profile;
  // one outside falls back to the profile.
  EXPECT_EQ(shell.run("Get-Content day.txt -TotalCount 1", u"C:\\Users\\Ana\\Documents").output, "é line\r\n");
  EXPECT_EQ(shell.run("pwd", u"C:\\Windows").output, "\r\nPath\r\n----\r\nC:\\Users\\Ana\r\n\r\n\r\n");
}

// Anything else answers PowerShell's own error, exit code 1, and nothing of
// the script runs, not even what came before it.
TEST(DemoPowerShell, AnythingElseIsNotRecognizedAndNothingRuns) {
  struct Row {
    const char* script;
    std::string errors;
  };
  const std::vector<Row> rows = {
      {"Remove-Item ~\\Documents\\notes.txt", not_recognized("Remove-Item")},
      {"Set-Content ~\\Documents\\notes.txt 'gone'; Invoke-WebRequest http://x", not_recognized("Invoke-WebRequest")},
      {"Set-Content ~\\Documents\\notes.txt 'gone'; Get-ChildItem | Remove-Item", not_recognized("Remove-Item")},
      {"Set-Content ~\\Documents\\notes.txt $env:SECRET", not_recognized("$env:SECRET")},
      {"$x = 1", not_recognized("$x")},
      {"Write-Output (Get-Date)", not_recognized("(Get-Date)")},
      {"echo \"$(whoami)\"", not_recognized("\"$(whoami)\"")},
      {"echo \"$env:SECRET\"", not_recognized("\"$env:SECRET\"")},
      {"echo \"${a b}\"", not_recognized("\"${a b}\"")},
      {"echo hi > ~\\Documents\\notes.txt", not_recognized(">")},
      {"cmd /c del notes.txt", not_recognized("cmd")},
      {"'just a string'", not_recognized("'just a string'")},
      {"& notepad", not_recognized("&")},
      {"Set-Content ~\\Documents\\notes.txt 'gone'; Get-ChildItem -Recurse",
       "Get-ChildItem : A parameter cannot be found that matches parameter name 'Recurse'.\r\n"},
      {"Test-Path -Pa x", "Test-Path : Parameter cannot be processed because the parameter name 'Pa' is ambiguous. Possible "
                          "matches include: -Path -PathType.\r\n"},
      {"Get-Content a b c", "Get-Content : A positional parameter cannot be found that accepts argument 'b'.\r\n"},
      {"Get-Content -Path", "Get-Content : Missing an argument for parameter 'Path'. Specify a parameter of type "
                            "'System.String[]' and try again.\r\n"},
      {"Get-Content -Path a -Path b", "Get-Content : Cannot bind parameter because parameter 'Path' is specified more than once.\r\n"},
      {"echo 'unterminated", "The string is missing the terminator: '.\r\n"},
      {"echo a,", "Missing expression after ','.\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    Shell shell;
    ASSERT_TRUE(shell.desktop);
    const PowerShellRun run = shell.run(row.script);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error_output, row.errors);
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(shell.desktop->file_content(u"C:\\Users\\Ana\\Documents\\notes.txt"), "Shopping list\r\n- milk\r\n- bread");
  }
}

// Hostile scripts end with a clear error, each within a bound: a script
// longer than a command line holds, as many statements as it fits, deep
// quoting and nesting, and output that would grow without end.
TEST(DemoPowerShell, HostileScriptsEndWithAClearErrorWithinABound) {
  Shell shell;
  ASSERT_TRUE(shell.desktop);
  struct Row {
    std::string label;
    std::string script;
    std::string errors_start;
  };
  std::string many;
  for (int i = 0; i <= 1000; ++i) many += "echo 1;";
  std::string at_limit;
  for (int i = 0; i < 1000; ++i) at_limit += "echo 1;";
  std::vector<Row> rows = {
      {"one unit past a command line", "echo '" + std::string(kScriptLimit - 6, 'x') + "'",
       "The script is longer than 32767 characters."},
      {"a megabyte", "echo '" + std::string(1 << 20, 'x') + "'", "The script is longer than 32767 characters."},
      {"1001 statements", many, "The script has more than 1000 statements."},
      {"deep nesting", "echo " + std::string(10000, '(') + std::string(10000, ')'), "(((("},
      {"deep quoting", "echo " + std::string(30001, '\''), "The string is missing the terminator: '."},
      {"257 arguments", "echo" + [] {
         std::string words;
         for (int i = 0; i < 257; ++i) words += " a";
         return words;
       }(), "echo : The statement has more than 256 arguments."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto started = std::chrono::steady_clock::now();
    const PowerShellRun run = shell.run(row.script);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(run.error_output.starts_with(row.errors_start)) << run.error_output.substr(0, 200);
  }
  // At the bounds themselves the script runs.
  const PowerShellRun longest = shell.run("echo '" + std::string(kScriptLimit - 7, 'x') + "'");
  EXPECT_EQ(longest.exit_code, 0u);
  EXPECT_EQ(longest.output.size(), kScriptLimit - 7 + 2);
  EXPECT_EQ(shell.run(at_limit).output.size(), 3000u);

  // A file that would write more than the output holds: the run stops at
  // the bound with its error.
  ASSERT_TRUE(shell.desktop->add_entry(Json{{"path", "C:\\Users\\Ana\\Documents\\big.txt"}, {"kind", "file"},
                                            {"content", std::string(600 * 1024, 'y')}}));
  const PowerShellRun big = shell.run("Get-Content ~\\Documents\\big.txt -Raw; cat ~\\Documents\\big.txt; echo never");
  EXPECT_EQ(big.exit_code, 1u);
  EXPECT_EQ(big.output.size() + big.error_output.size() -
                std::string("The output is longer than 1048576 bytes; the script was stopped.\r\n").size(),
            kOutputLimit);
  EXPECT_TRUE(big.error_output.ends_with("The output is longer than 1048576 bytes; the script was stopped.\r\n"));
  EXPECT_EQ(big.output.find("never"), std::string::npos);
}

// The encoded command of /shell/exec, as the device agent builds it.
ProcessCreation encoded(std::string_view command, std::u16string directory) {
  const std::u16string script = utf8_to_utf16(
      std::string("$OutputEncoding = [Console]::OutputEncoding = [System.Text.Encoding]::UTF8\n") + std::string(command));
  std::string bytes;
  for (const char16_t unit : script) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  ProcessCreation creation;
  creation.application = u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  creation.arguments = {u"-NoProfile", u"-NonInteractive", u"-ExecutionPolicy", u"Bypass", u"-EncodedCommand",
                        utf8_to_utf16(base64_encode(bytes))};
  creation.current_directory = std::move(directory);
  return creation;
}

std::string read_back(int descriptor) {
  std::string bytes;
  char chunk[4096];
  ::lseek(descriptor, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(descriptor, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
  ::close(descriptor);
  return bytes;
}

// Through CreateProcessW: the program the fixture lists with the
// interpreter runs the encoded command on the desktop's files, from the
// profile ("USERPROFILE"), and exits with its code; a command line longer
// than the system takes is refused before anything runs (206).
TEST(DemoPowerShell, CreateProcessRunsTheEncodedCommand) {
  ManualClock clock;
  Json fixture = Json::parse(kProfileFixture);
  fixture["environment"] = Json::array({Json{{"name", "USERPROFILE"}, {"value", "C:\\Users\\Ana"}}});
  fixture["volume"]["entries"].push_back(Json{{"path", "C:\\Windows\\System32"}, {"kind", "directory"}});
  fixture["programs"] = Json::array({Json{{"path", "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
                                          {"interpreter", "powershell"}}});
  auto made = SimDesktop::from_json(fixture, clock);
  ASSERT_TRUE(made) << made.error();
  SimDesktop& desktop = **made;
  struct Row {
    const char* command;
    std::string output;
    std::string errors;
    std::uint32_t exit_code;
  };
  const Row rows[] = {
      {"Write-Output 'agent day'", "agent day\r\n", "", 0},
      {"Get-ChildItem ~\\Documents -Name", "notes.txt\r\nplan.md\r\nwide.txt\r\n", "", 0},
      {"Get-Date", "", not_recognized("Get-Date"), 1},
  };
  char folder[] = "/tmp/zor-powershell-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    char out_name[] = "/tmp/zor-powershell-out-XXXXXX";
    char err_name[] = "/tmp/zor-powershell-err-XXXXXX";
    const int out = ::mkstemp(out_name);
    const int err = ::mkstemp(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    ProcessCreation creation = encoded(row.command, utf8_to_utf16(folder));
    creation.standard_output.descriptor = out;
    creation.standard_error.descriptor = err;
    auto started = desktop.processes().create_process(creation);
    ASSERT_TRUE(started) << started.error().code;
    // The script runs on a thread of its own; its end is the program's.
    ASSERT_TRUE(desktop.wait_until_scripts_end(std::chrono::seconds(30)));
    ASSERT_EQ(desktop.processes().wait_for_process(started->process, std::chrono::milliseconds(0)), WaitAnswer::signaled);
    EXPECT_EQ(desktop.processes().process_exit_code(started->process), row.exit_code);
    (void)desktop.processes().close_handle(started->process);
    (void)desktop.processes().close_handle(started->thread);
    EXPECT_EQ(read_back(out), row.output);
    EXPECT_EQ(read_back(err), row.errors);
  }
  // The command line: at most 32,767 units with the application's name.
  const std::size_t fixed = encoded("", u"").application.size() + 2 + std::string(" -NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand ").size();
  ProcessCreation longest = encoded("", utf8_to_utf16(folder));
  longest.arguments.back() = std::u16string(32767 - fixed, u'A');
  EXPECT_TRUE(desktop.processes().create_process(longest));
  longest.arguments.back().push_back(u'A');
  const auto refused = desktop.processes().create_process(longest);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 206u);
  ::rmdir(folder);
}

// A host folder backing the profile, removed at the end.
struct HostProfile {
  HostProfile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zor-powershell-home-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    home = root / "home";
    std::filesystem::create_directories(home / "Documents");
    std::filesystem::create_directories(root / "outside");
  }
  ~HostProfile() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  static void write(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path root;
  std::filesystem::path home;
};

// Over a profile backed by a folder of this host: what is read or written
// is decided on what was opened. A FIFO is neither read nor written (it
// would wait for a writer: the run is bounded by a guard), a link is written
// through to the file it leads to inside the profile and kept, and a link
// leading out of the profile, or to nothing, is refused and nothing changes.
TEST(DemoPowerShell, OverAHostProfileOnlyFilesAreReadAndLinksAreWrittenThrough) {
  HostProfile host;
  const std::filesystem::path documents = host.home / "Documents";
  HostProfile::write(documents / "notes.txt", "inside");
  HostProfile::write(host.root / "outside" / "secret.txt", "secret");
  ASSERT_EQ(::mkfifo((documents / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("notes.txt", documents / "inner.txt");
  std::filesystem::create_symlink(host.root / "outside" / "secret.txt", documents / "out.txt");
  std::filesystem::create_symlink("missing.txt", documents / "gone.txt");
  const struct timespec march[2] = {{1710172800, 0}, {1710172800, 0}};  // 3/11/2024 4:00 PM UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, (documents / "notes.txt").c_str(), march, 0), 0);
  Shell shell;
  ASSERT_TRUE(shell.desktop);
  ASSERT_TRUE(shell.desktop->back_folder_with_host(u"C:\\Users\\Ana", host.home.string(), false));
  const auto run = [&](std::string script) {
    return testing_support::take_signal(std::async(std::launch::async, [&shell, script] { return shell.run(script); }));
  };
  const std::string kFileStream =
      " : FileStream was asked to open a device that was not a file. For support for devices like 'com1:' or 'lpt1:', "
      "call CreateFile, then use the FileStream constructors that take an OS handle as an IntPtr.\r\n";

  // The listing's rows carry what it read through the folder it opened.
  const PowerShellRun listed = run("Get-ChildItem ~\\Documents");
  EXPECT_EQ(listed.exit_code, 0u);
  EXPECT_NE(listed.output.find("-a----        3/11/2024   4:00 PM              6 notes.txt\r\n"), std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find("-a---l "), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find(" pipe\r\n"), std::string::npos) << listed.output;

  struct Row {
    const char* script;
    std::string output;
    std::string errors;
    std::uint32_t exit_code;
  };
  const Row rows[] = {
      {"Get-Content ~\\Documents\\pipe", "", "Get-Content" + kFileStream, 1},
      {"Set-Content ~\\Documents\\pipe 'into the pipe'", "", "Set-Content" + kFileStream, 1},
      {"Set-Content ~\\Documents\\inner.txt 'through the link'; Get-Content ~\\Documents\\inner.txt",
       "through the link\r\n", "", 0},
      {"Set-Content ~\\Documents\\out.txt 'leaked'", "",
       "Set-Content : Access to the path 'C:\\Users\\Ana\\Documents\\out.txt' is denied.\r\n", 1},
      {"Set-Content ~\\Documents\\gone.txt 'made'", "",
       "Set-Content : Access to the path 'C:\\Users\\Ana\\Documents\\gone.txt' is denied.\r\n", 1},
      {"Get-Content ~\\Documents\\out.txt", "",
       "Get-Content : Access to the path 'C:\\Users\\Ana\\Documents\\out.txt' is denied.\r\n", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    const PowerShellRun ran = run(row.script);
    EXPECT_EQ(ran.output, row.output);
    EXPECT_EQ(ran.error_output, row.errors);
    EXPECT_EQ(ran.exit_code, row.exit_code);
  }
  // The links are kept; only the file inside changed.
  EXPECT_TRUE(std::filesystem::is_fifo(documents / "pipe"));
  EXPECT_EQ(std::filesystem::read_symlink(documents / "inner.txt"), "notes.txt");
  EXPECT_EQ(HostProfile::read(documents / "notes.txt"), "through the link\r\n");
  EXPECT_EQ(std::filesystem::read_symlink(documents / "out.txt"), host.root / "outside" / "secret.txt");
  EXPECT_EQ(HostProfile::read(host.root / "outside" / "secret.txt"), "secret");
  EXPECT_EQ(std::filesystem::read_symlink(documents / "gone.txt"), "missing.txt");
  EXPECT_FALSE(std::filesystem::exists(documents / "missing.txt"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(documents)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"gone.txt", "inner.txt", "notes.txt", "out.txt", "pipe"}));
}

// Through CreateProcessW the script runs on a thread of its own: the program
// runs while the script does, and ending it (TerminateProcess, taskkill, the
// desktop going) stops the script, whose output is then nobody's.
TEST(DemoPowerShell, AScriptRunsOnItsOwnThreadAndEndsWithItsProgram) {
  ManualClock clock;
  Json fixture = Json::parse(kProfileFixture);
  fixture["environment"] = Json::array({Json{{"name", "USERPROFILE"}, {"value", "C:\\Users\\Ana"}}});
  fixture["programs"] = Json::array({Json{{"path", "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
                                          {"interpreter", "powershell"}}});
  char folder[] = "/tmp/zor-powershell-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  // Each run's listing of the Documents waits on the fault plan until let go.
  const auto blocked_run = [&](SimDesktop& desktop, RuleId& rule, int& out) {
    rule = desktop.faults().add({Call::find_first_file, FaultTarget::path(u"C:\\Users\\Ana\\Documents"), std::nullopt,
                                 FaultAction::block()});
    char out_name[] = "/tmp/zor-powershell-out-XXXXXX";
    out = ::mkstemp(out_name);
    ::unlink(out_name);
    ProcessCreation creation = encoded("echo first; Get-ChildItem ~\\Documents -Name; echo after", utf8_to_utf16(folder));
    creation.standard_output.descriptor = out;
    auto started = desktop.processes().create_process(creation);
    EXPECT_TRUE(started);
    EXPECT_TRUE(desktop.faults().wait_until_blocked(rule, 1, std::chrono::seconds(30)));
    return started.value_or(StartedProcess{});
  };
  {
    auto made = SimDesktop::from_json(fixture, clock);
    ASSERT_TRUE(made) << made.error();
    SimDesktop& desktop = **made;
    RuleId rule = 0;
    int out = -1;
    const StartedProcess started = blocked_run(desktop, rule, out);
    EXPECT_EQ(desktop.running_scripts(), 1u);
    EXPECT_EQ(desktop.processes().wait_for_process(started.process, std::chrono::milliseconds(0)), WaitAnswer::timed_out);
    ASSERT_TRUE(desktop.processes().terminate_process(started.process, 7));
    EXPECT_EQ(desktop.processes().wait_for_process(started.process, std::chrono::milliseconds(0)), WaitAnswer::signaled);
    EXPECT_EQ(desktop.processes().process_exit_code(started.process), 7u);
    desktop.faults().release(rule);
    ASSERT_TRUE(desktop.wait_until_scripts_end(std::chrono::seconds(30)));
    EXPECT_EQ(desktop.processes().process_exit_code(started.process), 7u);
    EXPECT_EQ(read_back(out), "");
    (void)desktop.processes().close_handle(started.process);
    (void)desktop.processes().close_handle(started.thread);
  }
  {
    // The desktop goes while a script waits: it stops the script and waits
    // for its thread.
    auto made = SimDesktop::from_json(fixture, clock);
    ASSERT_TRUE(made) << made.error();
    RuleId rule = 0;
    int out = -1;
    (void)blocked_run(**made, rule, out);
    made->reset();
    EXPECT_EQ(read_back(out), "");
  }
  ::rmdir(folder);
}

}  // namespace
}  // namespace zor::platform::sim
