#pragma once

// The named pipes of the seam (platform/pipes.h) over real host pipe pairs:
// a registry of names standing for one machine's pipe namespace, each pipe a
// host pipe whose server side stays with this process and whose client side
// can be handed to a real child as a descriptor. Calls go through a fault
// plan (the desktop's, or one of its own) with the pipe's name as the path
// target. Every creation and client open is recorded, as given, for tests.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "platform/pipes.h"
#include "platform/sim/faults.h"

namespace zor::platform::sim {

class SimNamedPipes final : public NamedPipes {
 public:
  // With the given plan (it must outlive this) and, when given, the errors
  // facility whose calling-thread last error failing calls set.
  explicit SimNamedPipes(FaultPlan& faults, Errors* errors = nullptr);
  // With a plan of its own on `clock`.
  explicit SimNamedPipes(Clock& clock = system_clock());
  ~SimNamedPipes() override;
  SimNamedPipes(const SimNamedPipes&) = delete;
  SimNamedPipes& operator=(const SimNamedPipes&) = delete;

  OsResult<PipeHandle> create_named_pipe(const NamedPipeCreation& creation) override;
  OsResult<PipeHandle> open_pipe_client(const PipeClientOpen& open) override;
  OsResult<void> connect_named_pipe(PipeHandle server) override;
  OsResult<void> await_connection(PipeHandle server, std::stop_token stop) override;
  OsResult<std::size_t> read_file(PipeHandle pipe, std::span<std::byte> into) override;
  OsResult<std::size_t> write_file(PipeHandle pipe, std::span<const std::byte> bytes) override;
  OsResult<void> close_handle(PipeHandle handle) override;
  OsResult<InheritedHandle> inheritable_handle(PipeHandle handle) override;

  FaultPlan& faults() { return faults_; }
  // Every creation and client open made, successful or not, in call order.
  std::vector<NamedPipeCreation> creations() const;
  std::vector<PipeClientOpen> client_opens() const;
  // Whether a pipe of this name is registered now.
  bool registered(std::u16string_view name) const;
  // Handles open now (server and client ends).
  std::size_t open_handles() const;

  struct Pipe;
  struct End;

 private:
  OsResult<void> fail(std::uint32_t code);
  std::shared_ptr<End> find(PipeHandle handle) const;

  std::unique_ptr<FaultPlan> own_faults_;
  FaultPlan& faults_;
  Errors* errors_;
  mutable std::mutex mutex_;
  std::map<std::u16string, std::shared_ptr<Pipe>> names_;
  std::map<std::uint64_t, std::shared_ptr<End>> handles_;
  std::uint64_t next_ = 0x1000;
  std::vector<NamedPipeCreation> creations_;
  std::vector<PipeClientOpen> opens_;
};

}  // namespace zor::platform::sim
