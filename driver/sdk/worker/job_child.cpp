#include "driver/sdk/worker/job_child.h"

#include <unistd.h>

#include <cstring>
#include <utility>

namespace zor::driver::sdk::worker {

std::string child_error_text(const platform::ChildError& error) {
  return std::string(std::strerror(static_cast<int>(error.code))) + " (os error " + std::to_string(error.code) + ")";
}

// ---- ChildPipe ---------------------------------------------------------------------

ChildPipe::ChildPipe(ChildPipe&& other) noexcept
    : children_(std::exchange(other.children_, nullptr)), handle_(std::exchange(other.handle_, {})) {}

ChildPipe& ChildPipe::operator=(ChildPipe&& other) noexcept {
  if (this != &other) {
    reset();
    children_ = std::exchange(other.children_, nullptr);
    handle_ = std::exchange(other.handle_, {});
  }
  return *this;
}

platform::ChildResult<std::size_t> ChildPipe::read(std::span<std::byte> into) {
  if (!handle_) return std::unexpected(platform::child_error_from_errno(EBADF));
  return children_->read(handle_, into);
}

platform::ChildResult<void> ChildPipe::write_all(std::string_view bytes) {
  if (!handle_) return std::unexpected(platform::child_error_from_errno(EBADF));
  auto written = children_->write(handle_, std::as_bytes(std::span(bytes.data(), bytes.size())));
  if (!written) return std::unexpected(written.error());
  return {};
}

void ChildPipe::reset() {
  if (handle_) (void)children_->close(handle_);
  handle_ = {};
}

// ---- JobChild ----------------------------------------------------------------------

std::expected<JobChild, std::string> JobChild::start(const std::vector<std::string>& argv,
                                                     platform::ChildProcesses& children) {
  if (argv.empty()) return std::unexpected(std::string("no program to start"));
  platform::ChildCreation creation;
  creation.executable = argv.front();
  creation.arguments.assign(argv.begin() + 1, argv.end());
  creation.standard_input = platform::ChildInput::pipe;
  creation.standard_output = platform::ChildOutput::pipe;
  creation.standard_error_handle = platform::InheritedHandle{STDERR_FILENO};
  creation.suspended = true;
  auto created = children.create(creation);
  if (!created) return std::unexpected(child_error_text(created.error()));

  // From here the record holds what was made: a failed step drops it, which
  // kills and waits for the process and closes every handle.
  JobChild child(children);
  child.pid_ = static_cast<pid_t>(created->pid);
  child.process_ = created->process;
  child.thread_ = created->thread;
  if (created->standard_input) child.stdin_ = ChildPipe(children, *created->standard_input);
  if (created->standard_output) child.stdout_ = ChildPipe(children, *created->standard_output);
  auto job = children.create_kill_on_close_job();
  if (!job) return std::unexpected(child_error_text(job.error()));
  child.job_ = *job;
  if (auto assigned = children.assign_to_job(*job, child.process_); !assigned) {
    return std::unexpected(child_error_text(assigned.error()));
  }
  auto thread_id = children.first_thread_of(created->pid);
  if (!thread_id) return std::unexpected(child_error_text(thread_id.error()));
  if (!*thread_id) return std::unexpected("no thread found for suspended process " + std::to_string(created->pid));
  auto thread = children.open_thread(**thread_id);
  if (!thread) return std::unexpected(child_error_text(thread.error()));
  auto resumed = children.resume_thread(*thread);
  (void)children.close(*thread);
  if (!resumed) return std::unexpected(child_error_text(resumed.error()));
  // The main thread's handle is not needed once the process runs.
  (void)children.close(child.thread_);
  child.thread_ = {};
  return child;
}

JobChild::JobChild(JobChild&& other) noexcept
    : children_(other.children_),
      pid_(std::exchange(other.pid_, -1)),
      process_(std::exchange(other.process_, {})),
      thread_(std::exchange(other.thread_, {})),
      job_(std::exchange(other.job_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      kill_on_drop_(other.kill_on_drop_) {}

JobChild::~JobChild() {
  if (job_) {
    (void)children_->terminate_job(*job_, 1);
    (void)children_->close(*job_);
    job_.reset();
  }
  if (process_ && kill_on_drop_) {
    auto exited = try_exited();
    if (!exited || !*exited) {
      (void)children_->terminate(process_, 1);
      wait();
    }
  }
  close_handles();
}

void JobChild::close_handles() {
  for (platform::ChildHandle* handle : {&process_, &thread_}) {
    if (*handle) (void)children_->close(*handle);
    *handle = {};
  }
  stdin_.reset();
  stdout_.reset();
}

std::expected<bool, std::string> JobChild::try_exited() {
  if (!process_) return true;
  auto waited = children_->wait(process_, std::chrono::milliseconds(0));
  if (!waited) return std::unexpected(child_error_text(waited.error()));
  return *waited == platform::ChildWait::signaled;
}

void JobChild::terminate() {
  if (!process_) return;
  if (job_) (void)children_->terminate_job(*job_, 1);
  (void)children_->terminate(process_, 1);
}

void JobChild::wait() {
  stdin_.reset();
  if (!process_) return;
  (void)children_->wait(process_, std::nullopt);
}

}  // namespace zor::driver::sdk::worker
