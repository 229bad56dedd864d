#include "platform/sim/programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<SimDesktop> sim_programs_desktop(const Json& fixture, Clock& clock) {
  auto loaded = SimDesktop::from_json(fixture, clock);
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

const Json kSimProgramsFixture = Json::parse(R"({
  "programs": [
    {"path": "C:\\Windows\\System32\\cmd.exe", "output": "\r\nversion 10\r\n"},
    {"path": "C:\\Tools\\fails.exe", "exit_code": "0xC0000005", "output_bytes": [0, 255, 10]},
    {"path": "C:\\Tools\\slow.exe", "runs_ms": 3000, "output": "slow"},
    {"path": "C:\\Tools\\hung.exe", "hangs": true, "output": "never"},
    {"path": "C:\\Tools\\denied.exe", "error": 5}
  ]
})");

TEST(SimPrograms, RunsWhatTheFixtureListsWithinTheWait) {
  ManualClock clock;
  auto desktop = sim_programs_desktop(kSimProgramsFixture, clock);
  ASSERT_NE(desktop, nullptr);
  auto& processes = desktop->processes();
  const std::u16string args[] = {u"/c", u"ver"};

  // Paths compare as the file system does.
  auto cmd = processes.run_program(u"c:/windows/system32/CMD.EXE", args, 5s, 1024);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(*cmd, (ProgramRun{false, 0, "\r\nversion 10\r\n"}));
  // Output past the caller's limit is dropped; the exit code is kept as is.
  auto cut = processes.run_program(u"C:\\Tools\\fails.exe", {}, 5s, 2);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, (ProgramRun{false, 0xC0000005u, std::string("\0\xFF", 2)}));

  // A program that ends within the wait takes its time; one that does not
  // is ended when the wait passes, having written nothing.
  auto start = clock.now();
  EXPECT_EQ(processes.run_program(u"C:\\Tools\\slow.exe", {}, 3s, 64), (ProgramRun{false, 0, "slow"}));
  EXPECT_EQ(clock.now() - start, 3s);
  start = clock.now();
  EXPECT_EQ(processes.run_program(u"C:\\Tools\\slow.exe", {}, 2999ms, 64), (ProgramRun{true, 1, ""}));
  EXPECT_EQ(clock.now() - start, 2999ms);
  start = clock.now();
  EXPECT_EQ(processes.run_program(u"C:\\Tools\\hung.exe", {}, 10s, 64), (ProgramRun{true, 1, ""}));
  EXPECT_EQ(clock.now() - start, 10s);

  const std::vector<ProgramRunRecord> expected{{u"c:/windows/system32/CMD.EXE", {u"/c", u"ver"}},
                                               {u"C:\\Tools\\fails.exe", {}},
                                               {u"C:\\Tools\\slow.exe", {}},
                                               {u"C:\\Tools\\slow.exe", {}},
                                               {u"C:\\Tools\\hung.exe", {}}};
  EXPECT_EQ(desktop->program_runs(), expected);
}

TEST(SimPrograms, LaunchFailuresLeaveTheirCode) {
  ManualClock clock;
  auto desktop = sim_programs_desktop(kSimProgramsFixture, clock);
  ASSERT_NE(desktop, nullptr);
  auto& processes = desktop->processes();
  struct Case {
    const char16_t* path;
    std::uint32_t code;
  };
  // Never found through a search path or the current folder: a bare or
  // relative name is refused whatever the fixture lists.
  const Case cases[] = {
      {u"C:\\Tools\\denied.exe", 5}, {u"C:\\Tools\\missing.exe", 2}, {u"cmd.exe", 87},
      {u"cmd", 87},                  {u"Windows\\System32\\cmd.exe", 87}, {u"\\Windows\\System32\\cmd.exe", 87},
  };
  for (const Case& c : cases) {
    desktop->errors().set_last_error(0);
    auto run = processes.run_program(c.path, {}, 1s, 64);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().code, c.code);
    EXPECT_EQ(desktop->errors().last_error(), c.code);
  }

  // The fault plan: a failure, a null answer (exit 0 and no output), a
  // path-targeted rule.
  desktop->faults().add({Call::run_program, FaultTarget::path(u"C:\\Windows\\System32\\cmd.exe"), 1,
                         FaultAction::fail(1450)});
  desktop->faults().add({Call::run_program, std::nullopt, 2, FaultAction::null_result()});
  auto failed = processes.run_program(u"C:\\WINDOWS\\System32\\cmd.exe", {}, 1s, 64);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 1450u);
  EXPECT_EQ(processes.run_program(u"C:\\Tools\\hung.exe", {}, 1s, 64), ProgramRun{});
}

// "where.exe" is the system's: it looks each name up along the desktop's
// PATH among the programs the desktop can run, bare and with each PATHEXT
// extension, and fails when any name is not found.
TEST(SimPrograms, WhereLooksNamesUpAlongThePath) {
  ManualClock clock;
  const auto fixture = [](const char* pathext) {
    Json environment = Json::array({Json{{"name", "Path"}, {"value", "C:\\Tools;;C:\\Windows\\System32\\;relative"}}});
    if (pathext != nullptr) environment.push_back(Json{{"name", "PATHEXT"}, {"value", pathext}});
    return Json{{"environment", environment},
                {"programs", Json::array({
                                 Json{{"path", "C:\\Tools\\winget.exe"}},
                                 Json{{"path", "C:\\Windows\\System32\\winget.exe"}},
                                 Json{{"path", "C:\\Tools\\choco.cmd"}},
                                 Json{{"path", "C:\\Tools\\tool"}},
                                 Json{{"path", "C:\\Elsewhere\\elsewhere.exe"}},
                             })}};
  };
  struct Case {
    const char* pathext;  // null: not set
    std::vector<std::u16string> names;
    ProgramRun answer;
  };
  const Case cases[] = {
      // Every folder in PATH's order; the extension as PATHEXT lists it,
      // lower-cased, and the name as given.
      {nullptr, {u"WinGet"}, {false, 0, "C:\\Tools\\WinGet.exe\r\nC:\\Windows\\System32\\WinGet.exe\r\n"}},
      {nullptr, {u"choco"}, {false, 0, "C:\\Tools\\choco.cmd\r\n"}},
      // A name with its extension, and one without any.
      {nullptr, {u"choco.cmd"}, {false, 0, "C:\\Tools\\choco.cmd\r\n"}},
      {nullptr, {u"tool"}, {false, 0, "C:\\Tools\\tool\r\n"}},
      // Two names, each found.
      {nullptr, {u"tool", u"choco"}, {false, 0, "C:\\Tools\\tool\r\nC:\\Tools\\choco.cmd\r\n"}},
      // PATHEXT set without .CMD: choco is not a program by that name.
      {".EXE;.COM", {u"choco"}, {false, 1, ""}},
      {".EXE;.COM", {u"winget"}, {false, 0, "C:\\Tools\\winget.exe\r\nC:\\Windows\\System32\\winget.exe\r\n"}},
      // Not along PATH, missing, or any one of two names missing: exit 1
      // and nothing written.
      {nullptr, {u"elsewhere"}, {false, 1, ""}},
      {nullptr, {u"ffmpeg"}, {false, 1, ""}},
      {nullptr, {u"tool", u"ffmpeg"}, {false, 1, ""}},
      // A path or a drive is no name; nothing at all is not found either.
      {nullptr, {u"C:\\Tools\\winget"}, {false, 1, ""}},
      {nullptr, {u"..\\Tools\\winget"}, {false, 1, ""}},
      {nullptr, {u"C:winget"}, {false, 1, ""}},
      {nullptr, {}, {false, 1, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pathext != nullptr ? c.pathext : "default PATHEXT");
    SCOPED_TRACE(c.names.empty() ? std::string() : utf16_to_utf8(c.names.front()));
    auto desktop = sim_programs_desktop(fixture(c.pathext), clock);
    ASSERT_NE(desktop, nullptr);
    const auto run = desktop->processes().run_program(u"C:\\Windows\\System32\\where.exe", c.names, 1s, 4096);
    ASSERT_TRUE(run) << run.error().code;
    EXPECT_EQ(*run, c.answer);
  }
  // Its output is held to the caller's limit, and the run is recorded.
  auto desktop = sim_programs_desktop(fixture(nullptr), clock);
  ASSERT_NE(desktop, nullptr);
  const std::u16string name[] = {u"winget"};
  EXPECT_EQ(desktop->processes().run_program(u"c:\\windows\\system32\\WHERE.EXE", name, 1s, 10),
            (ProgramRun{false, 0, "C:\\Tools\\w"}));
  EXPECT_EQ(desktop->program_runs(),
            (std::vector<ProgramRunRecord>{{u"c:\\windows\\system32\\WHERE.EXE", {u"winget"}}}));
}

TEST(SimPrograms, FixtureRefusesWhatItCannotRun) {
  const char* const refused[] = {
      R"({"programs": {}})",
      R"({"programs": [{"output": "x"}]})",
      R"({"programs": [{"path": "cmd.exe"}]})",
      R"({"programs": [{"path": "C:\\a.exe", "output": "x", "output_bytes": [1]}]})",
      R"({"programs": [{"path": "C:\\a.exe", "output_bytes": [256]}]})",
      R"({"programs": [{"path": "C:\\a.exe", "runs_ms": 5, "hangs": true}]})",
      R"({"programs": [{"path": "C:\\a.exe", "runs_ms": -1}]})",
      R"({"programs": [{"path": "C:\\a.exe", "error": 0}]})",
      R"({"programs": [{"path": "C:\\a.exe", "wait": 1}]})",
      R"({"programs": [{"path": "C:\\a.exe"}, {"path": "c:/A.EXE"}]})",
      R"({"graphics": {"d3d11_device": "nope"}})",
      R"({"graphics": {"device": 0}})",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SimDesktop::from_text(text));
  }
}

TEST(SimGraphics, DeviceCreationAnswersTheFixturesHresult) {
  ManualClock clock;
  SimDesktop plain(clock);
  EXPECT_EQ(plain.graphics().create_d3d11_hardware_device(), HResult{0});

  auto headless = sim_programs_desktop(Json{{"graphics", {{"d3d11_device", "0x887A0004"}}}}, clock);
  ASSERT_NE(headless, nullptr);
  headless->errors().set_last_error(7);
  EXPECT_EQ(headless->graphics().create_d3d11_hardware_device(), HResult{static_cast<std::int32_t>(0x887A0004u)});
  EXPECT_EQ(headless->errors().last_error(), 7u);

  plain.faults().add({Call::create_d3d11_device, std::nullopt, 1,
                      FaultAction::fail_hresult(static_cast<std::int32_t>(0x80070005u))});
  EXPECT_EQ(plain.graphics().create_d3d11_hardware_device(), HResult{static_cast<std::int32_t>(0x80070005u)});
  EXPECT_EQ(plain.graphics().create_d3d11_hardware_device(), HResult{0});
}

}  // namespace
}  // namespace zor::platform::sim
