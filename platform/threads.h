#pragma once

// Threads as the desktop sees them: the calling thread's identity and the
// pauses of a thread that waits for another one. Every wait of the delivery
// code goes through here, never through the host's own sleep, so a desktop
// on a `ManualClock` lets tests pass time without waiting.

#include <chrono>
#include <cstdint>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// A thread handle (OpenThread's HANDLE); 0 is none.
struct ThreadHandle {
  std::uint64_t value = 0;
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(ThreadHandle, ThreadHandle) = default;
};

// OpenThread access rights (THREAD_…).
namespace thread_access {
inline constexpr std::uint32_t suspend_resume = 0x0002;
inline constexpr std::uint32_t get_context = 0x0008;
}  // namespace thread_access

// The answers of timeBeginPeriod and timeEndPeriod.
inline constexpr std::uint32_t kTimerNoError = 0;
inline constexpr std::uint32_t kTimerNoCanDo = 97;

// GetThreadContext's CONTEXT_CONTROL (x64): the control registers only.
inline constexpr std::uint32_t kContextControl = 0x00100001u;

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
  // A pause of any length, finer than Sleep's milliseconds (a waitable
  // timer on the desktop). The default rounds up to whole milliseconds.
  virtual void sleep_for(std::chrono::nanoseconds pause);
  // SwitchToThread: gives the processor to another ready thread; true when
  // one ran. On a `ManualClock` the clock moves by a small quantum, so a
  // loop that polls without a pause still sees time pass.
  virtual bool switch_to_thread() = 0;

  // timeBeginPeriod and timeEndPeriod: ask for, and give back, a system
  // timer resolution of `period` ms. Each answers TIMERR_NOERROR (0) or
  // TIMERR_NOCANDO (97): a period of 0, or an end without a begin of that
  // period.
  virtual std::uint32_t time_begin_period(std::uint32_t period) = 0;
  virtual std::uint32_t time_end_period(std::uint32_t period) = 0;

  // Holding another thread still. A suspended thread reads nothing of its
  // queue until it is resumed as often as it was suspended.

  // OpenThread: a handle to the thread with the `thread_access` rights. An
  // unknown or ended thread fails with os_error::invalid_parameter.
  virtual OsResult<ThreadHandle> open_thread(ThreadId thread, std::uint32_t access) = 0;
  // SuspendThread: the suspend count before the call. A handle that is not
  // open fails with os_error::invalid_handle.
  virtual OsResult<std::uint32_t> suspend_thread(ThreadHandle thread) = 0;
  // GetThreadContext with the context flags (kContextControl): returns once
  // a suspension has taken effect; nothing of the registers is kept.
  virtual OsResult<void> get_thread_context(ThreadHandle thread, std::uint32_t context_flags) = 0;
  // ResumeThread: the suspend count before the call (0: it was running).
  virtual OsResult<std::uint32_t> resume_thread(ThreadHandle thread) = 0;
  // CloseHandle of a thread handle; a suspended thread stays suspended.
  virtual OsResult<void> close_thread(ThreadHandle thread) = 0;
};

}  // namespace zor::platform
