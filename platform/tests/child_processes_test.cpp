#include "platform/child_processes.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>
#include <span>
#include <string>

extern char** environ;

namespace zor::platform {
namespace {

using namespace std::chrono_literals;

std::string read_all(ChildProcesses& children, ChildHandle pipe) {
  std::string text;
  std::array<std::byte, 256> buffer;
  while (true) {
    auto got = children.read(pipe, buffer);
    if (!got || *got == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

void close_all(ChildProcesses& children, const CreatedChild& child) {
  for (auto h : {std::optional(child.process), std::optional(child.thread), child.standard_input, child.standard_output,
                 child.standard_error, child.extra_input, child.extra_output}) {
    if (h && *h) (void)children.close(*h);
  }
}

TEST(HostChildProcesses, SuspendedChildRunsOnlyOnceItsThreadIsResumed) {
  auto children = make_host_child_processes({});
  ChildCreation creation;
  creation.executable = "/bin/sh";
  creation.arguments = {"-c", "read line; echo \"got $line\"; echo err >&2; exit 7"};
  creation.standard_input = ChildInput::pipe;
  creation.standard_output = ChildOutput::pipe;
  creation.standard_error = ChildOutput::pipe;
  creation.suspended = true;
  auto child = children->create(creation);
  ASSERT_TRUE(child) << child.error().message;
  // Held: nothing runs, so it has not ended.
  EXPECT_EQ(children->wait(child->process, 50ms), ChildWait::timed_out);
  EXPECT_EQ(children->exit_code(child->process), 259u);
  auto thread_id = children->first_thread_of(child->pid);
  ASSERT_TRUE(thread_id && *thread_id);
  auto thread = children->open_thread(**thread_id);
  ASSERT_TRUE(thread);
  ASSERT_TRUE(children->resume_thread(*thread));
  const std::string line = "hello\n";
  ASSERT_EQ(children->write(*child->standard_input, std::as_bytes(std::span(line))), line.size());
  ASSERT_TRUE(children->close(*child->standard_input));
  child->standard_input.reset();
  EXPECT_EQ(read_all(*children, *child->standard_output), "got hello\n");
  EXPECT_EQ(read_all(*children, *child->standard_error), "err\n");
  EXPECT_EQ(children->wait(child->process, std::nullopt), ChildWait::signaled);
  EXPECT_EQ(children->exit_code(child->process), 7u);
  // An ended process refuses termination as the desktop does.
  EXPECT_EQ(children->terminate(child->process, 1).error().code, 13u);
  (void)children->close(*thread);
  close_all(*children, *child);
}

TEST(HostChildProcesses, LooksOnlyAlongTheSearchPath) {
  ChildFaults faults;
  faults.search_path = "relative:/nonexistent-folder";
  auto children = make_host_child_processes(faults);
  ChildCreation creation;
  creation.executable = "sh";
  EXPECT_EQ(children->create(creation).error().code, 2u);
  faults.search_path = "/bin";
  children = make_host_child_processes(faults);
  auto child = children->create(creation);
  ASSERT_TRUE(child);
  EXPECT_EQ(children->wait(child->process, std::nullopt), ChildWait::signaled);
  close_all(*children, *child);
}

// What a child sees of its environment and of descriptors 3 and 4: the
// creation's variables over the driver's own, and the extra pipes only
// when asked for.
TEST(HostChildProcesses, TheEnvironmentAndTheExtraPipesAreWhatTheCreationSays) {
  ::setenv("ZOR_CHILD_KEPT", "driver", 1);
  ::setenv("ZOR_CHILD_REPLACED", "driver", 1);
  auto children = make_host_child_processes({});
  const std::string report =
      "echo \"kept=$ZOR_CHILD_KEPT replaced=$ZOR_CHILD_REPLACED new=$ZOR_CHILD_NEW\"; "
      "for fd in 3 4 5; do if [ -e /proc/self/fd/$fd ]; then echo \"$fd open\"; else echo \"$fd closed\"; fi; done";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    bool pipes;
    std::string expected;
  };
  const Case cases[] = {
      {"the driver's environment, no extra pipes", {}, false,
       "kept=driver replaced=driver new=\n3 closed\n4 closed\n5 closed\n"},
      {"variables set over it, the later of a name winning, with both pipes",
       {{"ZOR_CHILD_REPLACED", "first"}, {"ZOR_CHILD_NEW", "new"}, {"ZOR_CHILD_REPLACED", "second"}}, true,
       "kept=driver replaced=second new=new\n3 open\n4 open\n5 closed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildCreation creation;
    creation.executable = "/bin/sh";
    creation.arguments = {"-c", report};
    creation.standard_output = ChildOutput::pipe;
    creation.environment = c.environment;
    creation.extra_input_pipe = c.pipes;
    creation.extra_output_pipe = c.pipes;
    auto child = children->create(creation);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(child->extra_output.has_value(), c.pipes);
    EXPECT_EQ(read_all(*children, *child->standard_output), c.expected);
    EXPECT_EQ(children->wait(child->process, std::nullopt), ChildWait::signaled);
    close_all(*children, *child);
  }
  // What the child writes on descriptor 4 and reads on 3 is the driver's.
  ChildCreation echo;
  echo.executable = "/bin/sh";
  echo.arguments = {"-c", "read line <&3; echo \"back $line\" >&4"};
  echo.extra_input_pipe = true;
  echo.extra_output_pipe = true;
  auto child = children->create(echo);
  ASSERT_TRUE(child) << child.error().message;
  const std::string line = "ping\n";
  ASSERT_EQ(children->write(*child->extra_input, std::as_bytes(std::span(line))), line.size());
  EXPECT_EQ(read_all(*children, *child->extra_output), "back ping\n");
  EXPECT_EQ(children->wait(child->process, std::nullopt), ChildWait::signaled);
  close_all(*children, *child);
  // A name the environment cannot hold is refused, and nothing starts.
  for (const auto& bad : std::vector<std::pair<std::string, std::string>>{{"A=B", "x"}, {"", "x"}}) {
    ChildCreation refused;
    refused.executable = "/bin/true";
    refused.environment = {bad};
    auto made = children->create(refused);
    ASSERT_FALSE(made.has_value()) << bad.first;
    EXPECT_EQ(made.error().code, 22u);
  }
  ::unsetenv("ZOR_CHILD_KEPT");
  ::unsetenv("ZOR_CHILD_REPLACED");
}

TEST(HostChildProcesses, TerminationAndJobsGiveTheirCodes) {
  auto children = make_host_child_processes({});
  ChildCreation creation;
  creation.executable = "/bin/sleep";
  creation.arguments = {"1000"};
  auto first = children->create(creation);
  auto second = children->create(creation);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(children->terminate(first->process, 1));
  EXPECT_EQ(children->wait(first->process, std::nullopt), ChildWait::signaled);
  EXPECT_EQ(children->exit_code(first->process), 1u);
  auto job = children->create_kill_on_close_job();
  ASSERT_TRUE(job);
  ASSERT_TRUE(children->assign_to_job(*job, second->process));
  ASSERT_TRUE(children->close(*job));  // kill on close
  EXPECT_EQ(children->wait(second->process, std::nullopt), ChildWait::signaled);
  EXPECT_EQ(children->exit_code(second->process), 1u);
  // A signal the driver did not send reads as 0xC0000000 plus its number.
  ChildCreation crash;
  crash.executable = "/bin/sh";
  crash.arguments = {"-c", "kill -SEGV $$"};
  auto crashed = children->create(crash);
  ASSERT_TRUE(crashed);
  EXPECT_EQ(children->wait(crashed->process, std::nullopt), ChildWait::signaled);
  EXPECT_EQ(children->exit_code(crashed->process), 0xC000000Bu);
  for (auto* c : {&*first, &*second, &*crashed}) close_all(*children, *c);
}

TEST(HostChildProcesses, EveryStepCanBeMadeToFail) {
  for (ChildStep step : {ChildStep::create, ChildStep::create_job, ChildStep::thread_snapshot, ChildStep::wait,
                         ChildStep::terminate}) {
    ChildFaults faults;
    faults.failing = {step};
    auto children = make_host_child_processes(faults);
    ChildCreation creation;
    creation.executable = "/bin/true";
    auto child = children->create(creation);
    if (step == ChildStep::create) {
      EXPECT_EQ(child.error(), faults.error);
      continue;
    }
    ASSERT_TRUE(child);
    if (step == ChildStep::create_job) {
      EXPECT_EQ(children->create_kill_on_close_job().error(), faults.error);
    }
    if (step == ChildStep::thread_snapshot) {
      EXPECT_EQ(children->first_thread_of(child->pid).error(), faults.error);
    }
    if (step == ChildStep::wait) {
      EXPECT_EQ(children->wait(child->process, 0ms).error(), faults.error);
    }
    if (step == ChildStep::terminate) {
      EXPECT_EQ(children->terminate(child->process, 1).error(), faults.error);
    }
    close_all(*children, *child);
  }
  ChildFaults hidden;
  hidden.hide_threads = true;
  auto children = make_host_child_processes(hidden);
  ChildCreation creation;
  creation.executable = "/bin/true";
  creation.suspended = true;
  auto child = children->create(creation);
  ASSERT_TRUE(child);
  EXPECT_EQ(children->first_thread_of(child->pid).value(), std::optional<std::uint32_t>{});
  close_all(*children, *child);
}

// The driver process of the test below: run only when that test starts this
// executable with the variable set. It starts a child, reports its pid on
// the descriptor the variable names, and waits to be killed.
TEST(HostChildProcesses, DriverProcessOfTheDeathTest) {
  const char* report = std::getenv("ZOR_TEST_CHILD_REPORT_FD");
  if (report == nullptr) GTEST_SKIP() << "run by ChildDiesWithTheDriver only";
  const int fd = std::atoi(report);
  ChildCreation creation;
  creation.executable = "/bin/sleep";
  creation.arguments = {"1000"};
  auto child = host_child_processes().create(creation);
  const std::uint32_t pid = child ? child->pid : 0;
  (void)!::write(fd, &pid, sizeof pid);
  ::close(fd);
  while (true) ::pause();
}

// The driver killed outright (no clean-up of its own) takes its children
// with it. The driver is a fresh process of this executable (not a fork of
// this threaded one).
TEST(HostChildProcesses, ChildDiesWithTheDriver) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);  // inherited by the driver process
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
  ASSERT_GT(length, 0);
  self.resize(static_cast<std::size_t>(length));
  const std::string filter = "--gtest_filter=HostChildProcesses.DriverProcessOfTheDeathTest";
  const std::string variable = "ZOR_TEST_CHILD_REPORT_FD=" + std::to_string(report[1]);
  std::vector<char*> argv{self.data(), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  pid_t driver = -1;
  ASSERT_EQ(::posix_spawn(&driver, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  ::close(report[1]);
  std::uint32_t pid = 0;
  pollfd ready{report[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 30000), 1);  // a guard only
  ASSERT_EQ(::read(report[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(report[0]);
  ASSERT_NE(pid, 0u);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  ASSERT_GE(pidfd, 0);
  ::kill(driver, SIGKILL);
  int status = 0;
  ::waitpid(driver, &status, 0);
  pollfd pfd{pidfd, POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 30000), 1) << "the child outlived the driver";  // a guard only
  ::close(pidfd);
}

}  // namespace
}  // namespace zor::platform
