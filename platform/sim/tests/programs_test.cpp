#include "platform/sim/programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/sim/desktop.h"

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
