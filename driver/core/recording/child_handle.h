#pragma once

// The process handle of a browser the driver starts: `BrowserProcessHandle`
// is what the browser code sees of the started process, and
// `PlainChildProcessHandle` its form for a browser started directly as the
// driver's own child (the driver runs as its user, so no other security
// context is needed).
//
// Dropping a handle closes what it holds and leaves the process running;
// ending the process is the caller's business (`kill`).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "platform/child_processes.h"

namespace zor::driver::core::recording {

class BrowserProcessHandle {
 public:
  virtual ~BrowserProcessHandle() = default;
  // The process id; 0 when the system cannot tell.
  virtual std::uint32_t id() const = 0;
  // The exit code once the process has ended, none while it runs.
  virtual std::expected<std::optional<std::uint32_t>, platform::ChildError> try_wait() = 0;
  // Ends the process with exit code 1.
  virtual std::expected<void, platform::ChildError> kill() = 0;
  // Waits for the end (the standard input closed first) and its exit code.
  virtual std::expected<std::uint32_t, platform::ChildError> wait() = 0;
  // Runs `action` as the process's user.
  virtual std::expected<void, platform::ChildError> run_as_user(const std::function<void()>& action) = 0;
};

class PlainChildProcessHandle final : public BrowserProcessHandle {
 public:
  // Takes the created child's handles (the process's, its thread's and the
  // pipe ends present).
  PlainChildProcessHandle(platform::ChildProcesses& children, platform::CreatedChild child)
      : children_(children), child_(child) {}
  PlainChildProcessHandle(const PlainChildProcessHandle&) = delete;
  PlainChildProcessHandle& operator=(const PlainChildProcessHandle&) = delete;
  ~PlainChildProcessHandle() override;

  std::uint32_t id() const override;
  std::expected<std::optional<std::uint32_t>, platform::ChildError> try_wait() override;
  // Only a read exit code makes a refused termination a success: a refusal
  // while the process still runs is the refusal's error.
  std::expected<void, platform::ChildError> kill() override;
  std::expected<std::uint32_t, platform::ChildError> wait() override;
  std::expected<void, platform::ChildError> run_as_user(const std::function<void()>& action) override;

  // The driver's pipe ends (none when not asked for).
  std::optional<platform::ChildHandle> standard_input() const { return child_.standard_input; }
  std::optional<platform::ChildHandle> standard_output() const { return child_.standard_output; }
  std::optional<platform::ChildHandle> standard_error() const { return child_.standard_error; }

 private:
  platform::ChildProcesses& children_;
  platform::CreatedChild child_;
};

}  // namespace zor::driver::core::recording
