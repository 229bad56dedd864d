#pragma once

// Threads as the desktop sees them: the calling thread's identity and the
// pauses of a thread that waits for another one. Every wait of the delivery
// code goes through here, never through the host's own sleep, so a desktop
// on a `ManualClock` lets tests pass time without waiting.

#include <cstdint>

#include "platform/handles.h"

namespace zor::platform {

class Threads {
 public:
  virtual ~Threads() = default;

  // GetCurrentThreadId: the calling thread's id on this desktop. Never 0,
  // never fails.
  virtual ThreadId current_thread_id() = 0;
  // GetCurrentProcessId: the process the calling thread belongs to.
  virtual ProcessId current_process_id() = 0;

  // Sleep: pauses the calling thread for `milliseconds` of the desktop's
  // clock (a `ManualClock` moves forward instead); 0 gives up the rest of
  // the time slice.
  virtual void sleep(std::uint32_t milliseconds) = 0;
  // SwitchToThread: gives the processor to another ready thread; true when
  // one ran. On a `ManualClock` the clock moves by a small quantum, so a
  // loop that polls without a pause still sees time pass.
  virtual bool switch_to_thread() = 0;
};

}  // namespace zor::platform
