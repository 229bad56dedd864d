#pragma once

// The DPI facility of the simulated desktop: each thread's awareness
// context, kept per thread from its first call (unaware until it sets
// one) in storage that ends with the thread, so a new thread that reuses an
// ended one's id starts unaware, as does every new desktop. The fault plan's "set_thread_dpi_awareness_context" rule makes the
// set call fail with a code ("fail") or answer success without changing the
// thread's context ("null"). The system DPI is the fixture's `desktop.dpi`
// (96 unless given; 0 is allowed).

#include <cstdint>

#include <mutex>
#include <optional>

#include "platform/dpi.h"

namespace zor::platform::sim {

struct World;

class SimDpi final : public Dpi {
 public:
  explicit SimDpi(World& world);

  OsResult<DpiAwarenessContext> set_thread_dpi_awareness_context(DpiAwarenessContext context) override;
  OsResult<void> set_process_dpi_awareness_context(DpiAwarenessContext context) override;
  DpiAwarenessContext thread_dpi_awareness_context() override;
  bool are_dpi_awareness_contexts_equal(DpiAwarenessContext a, DpiAwarenessContext b) override;
  std::uint32_t dpi_for_system() override;
  std::uint32_t dpi_for_window(WindowId window) override;

 private:
  World& world_;
  // Names this desktop in each thread's contexts; never reused.
  std::uint64_t serial_;
  // The process's context, once set: what a thread that never moved
  // itself is in.
  std::mutex process_mutex_;
  std::optional<DpiAwarenessContext> process_context_;
};

}  // namespace zor::platform::sim
