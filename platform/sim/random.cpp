#include "platform/sim/internal/random.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "platform/sim/world.h"

namespace zor::platform::sim {
namespace {

// Fills from the host's generator; false when it cannot (which the host
// does not do for these sizes once it has booted).
bool host_fill(std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

struct StatusText {
  std::uint32_t status;
  std::string_view text;
};

// ntdll's wording, line endings removed.
constexpr std::array kStatusTexts{
    StatusText{nt_status::success, "STATUS_SUCCESS"},
    StatusText{nt_status::unsuccessful, "{Operation Failed}\r\nThe requested operation was unsuccessful."},
    StatusText{nt_status::invalid_handle, "An invalid HANDLE was specified."},
    StatusText{nt_status::invalid_parameter, "An invalid parameter was passed to a service or function."},
    StatusText{nt_status::no_memory,
               "{Not Enough Quota}\r\nNot enough virtual memory or paging file quota is available to complete the "
               "specified operation."},
    StatusText{nt_status::not_supported, "The request is not supported."},
};

}  // namespace

SimRandom::SimRandom(World& world) : world_(world) {}

NtStatus SimRandom::system_preferred(std::span<std::uint8_t> bytes) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::system_preferred_rng, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return NtStatus{gate.code};
  if (gate.kind == FaultOutcome::Kind::null_result) {
    std::ranges::fill(bytes, std::uint8_t{0});
    return NtStatus{nt_status::success};
  }
  return host_fill(bytes) ? NtStatus{nt_status::success} : NtStatus{nt_status::unsuccessful};
}

bool SimRandom::rtl_gen_random(std::span<std::uint8_t> bytes) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::rtl_gen_random, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) {
    set_thread_last_error(gate.code);
    return false;
  }
  if (gate.kind == FaultOutcome::Kind::null_result) {
    std::ranges::fill(bytes, std::uint8_t{0});
    return true;
  }
  if (!host_fill(bytes)) {
    set_thread_last_error(os_error::gen_failure);
    return false;
  }
  return true;
}

std::optional<std::string> SimRandom::status_description(NtStatus status) const {
  for (const auto& entry : kStatusTexts) {
    if (entry.status == status.value) return std::string(entry.text);
  }
  return std::nullopt;
}

}  // namespace zor::platform::sim
