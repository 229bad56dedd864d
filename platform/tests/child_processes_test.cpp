#include "platform/child_processes.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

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
                 child.standard_error, child.extra_input}) {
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
    if (step == ChildStep::create_job) EXPECT_EQ(children->create_kill_on_close_job().error(), faults.error);
    if (step == ChildStep::thread_snapshot) EXPECT_EQ(children->first_thread_of(child->pid).error(), faults.error);
    if (step == ChildStep::wait) EXPECT_EQ(children->wait(child->process, 0ms).error(), faults.error);
    if (step == ChildStep::terminate) EXPECT_EQ(children->terminate(child->process, 1).error(), faults.error);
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

// The driver killed outright (no clean-up of its own) takes its children
// with it.
TEST(HostChildProcesses, ChildDiesWithTheDriver) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t driver = ::fork();
  ASSERT_GE(driver, 0);
  if (driver == 0) {
    auto children = make_host_child_processes({});
    ChildCreation creation;
    creation.executable = "/bin/sleep";
    creation.arguments = {"1000"};
    auto child = children->create(creation);
    const std::uint32_t pid = child ? child->pid : 0;
    (void)!::write(report[1], &pid, sizeof pid);
    while (true) ::pause();
  }
  ::close(report[1]);
  std::uint32_t pid = 0;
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
