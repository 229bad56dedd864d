#pragma once

// The calling thread's DPI awareness: the coordinate context in which the
// desktop hands out window geometry to that thread. Threads that measure
// or click in physical pixels move themselves into the per-monitor
// version 2 context first and check that they got there.

#include <cstdint>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// A DPI_AWARENESS_CONTEXT value: opaque, compared only through
// `are_dpi_awareness_contexts_equal`. Zero is the null context.
struct DpiAwarenessContext {
  std::int64_t value = 0;

  constexpr bool is_null() const { return value == 0; }
  friend constexpr bool operator==(DpiAwarenessContext, DpiAwarenessContext) = default;
};

// The predefined contexts, as the desktop numbers them.
namespace dpi_context {
inline constexpr DpiAwarenessContext unaware{-1};
inline constexpr DpiAwarenessContext system_aware{-2};
inline constexpr DpiAwarenessContext per_monitor_aware{-3};
inline constexpr DpiAwarenessContext per_monitor_aware_v2{-4};
inline constexpr DpiAwarenessContext unaware_gdi_scaled{-5};
}  // namespace dpi_context

class Dpi {
 public:
  virtual ~Dpi() = default;

  // SetThreadDpiAwarenessContext: moves the calling thread into `context`
  // and answers the thread's previous context. A failure (the system
  // answers null) leaves its code as the last error.
  virtual OsResult<DpiAwarenessContext> set_thread_dpi_awareness_context(DpiAwarenessContext context) = 0;
  // SetProcessDpiAwarenessContext: the context every thread of the process
  // starts in unless it moves itself. Once set it cannot be set again
  // (access denied); an unknown context is an invalid parameter.
  virtual OsResult<void> set_process_dpi_awareness_context(DpiAwarenessContext context) = 0;
  // GetThreadDpiAwarenessContext: the calling thread's context; never fails.
  virtual DpiAwarenessContext thread_dpi_awareness_context() = 0;
  // AreDpiAwarenessContextsEqual.
  virtual bool are_dpi_awareness_contexts_equal(DpiAwarenessContext a, DpiAwarenessContext b) = 0;
  // GetDpiForSystem: the system's DPI (96 at 100 % scale); 0 is possible
  // and means the system did not say. Never fails.
  virtual std::uint32_t dpi_for_system() = 0;
  // GetDpiForWindow: the DPI of the monitor the window is on as the window
  // sees it (96 at 100 %); 0 for a window that does not exist. Never fails
  // otherwise.
  virtual std::uint32_t dpi_for_window(WindowId window) = 0;
};

}  // namespace zor::platform
