#pragma once

// Blocking UI Automation jobs on one-shot worker threads. A provider inside a
// target application can hang the thread that calls it, so each such job
// gets a thread of its own, created for that one job and never reused; the
// caller waits for the one reply until a deadline and carries on without it
// when the deadline passes. The job's single-flight gate bounds the threads a
// hung provider can tie up to one per gate.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "driver/platform-windows/uia/dpi_context.h"
#include "lib/single_flight/single_flight.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

// What the caller's wait produced.
enum class UiaJobStatus {
  reply,         // the worker's message came in time
  busy,          // the gate refused; no thread was started
  spawn_failed,  // the thread could not be created; the gate is free again
  timed_out,     // the deadline passed; the gate is marked overran
  ended,         // the worker ended without a message
};

template <class Message>
struct UiaJobOutcome {
  UiaJobStatus status = UiaJobStatus::ended;
  std::optional<Message> reply;  // set exactly for `reply`
};

// Starts a thread named `name` that runs `run` once, detached. False when
// the thread could not be created (`run` is then destroyed unrun).
using UiaThreadStart = std::function<bool(const std::string& name, std::function<void()> run)>;

// A detached std::thread. The OS gets the first 15 bytes of the name (the
// longest Linux keeps); the full name is kept for `current_uia_worker_name`.
bool start_detached_uia_thread(const std::string& name, std::function<void()> run);

// The full name of the calling worker thread ("zor-uia-health probe"), or
// empty on a thread `run_uia_job` did not start.
std::string current_uia_worker_name();
// Worker threads started and not yet finished (a worker counts until its
// message is sent and its job destroyed).
std::size_t uia_workers_running();
// Blocks until no worker runs or `within` of real time passes; true when
// none runs. For tests and shutdown, which must not tear down what a
// detached worker may still use.
bool await_uia_workers_idle(std::chrono::milliseconds within);

// What a job's body sees beside its inputs.
struct UiaJobContext {
  platform::Platform& platform;
  // What CoInitializeEx answered for the worker thread (bodies differ on
  // whether they go on after a failure).
  platform::HResult com_init;
  std::shared_ptr<std::atomic<bool>> abandoned;

  // Read before any step that changes the target application: once the
  // caller stopped waiting, the change is not made.
  bool is_abandoned() const { return abandoned->load(); }
};

// Where the jobs run: the seam (the worker's DPI step and COM go through
// it), the clock of the caller's deadline and the thread starter.
struct UiaWorkerEnv {
  platform::Platform& platform;
  Clock& clock;
  UiaThreadStart start_thread;  // empty: start_detached_uia_thread
};

// CoCreateInstance of CUIAutomation; nothing on failure.
platform::AutomationRef create_uia_automation(platform::Platform& platform);

namespace uia_worker_detail {

template <class Message>
struct ReplyChannel {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<Message> message;
  bool sender_closed = false;
  bool receiver_gone = false;
};

// Counts the worker from its creation to the end of its thread.
void worker_started();
void worker_finished();
void set_current_worker_name(std::string name);

// The worker's frame: everything the thread owns, destroyed in order.
template <class Inputs, class Message>
struct UiaJob {
  std::shared_ptr<ReplyChannel<Message>> reply;
  std::optional<Inputs> inputs;
  std::shared_ptr<std::atomic<bool>> abandoned;
  std::optional<single_flight::SingleFlightPermit> permit;
  bool counted = false;

  UiaJob() = default;
  UiaJob(const UiaJob&) = delete;
  UiaJob& operator=(const UiaJob&) = delete;
  // Destroyed unrun, or after the body: the inputs first, then the permit
  // (so the gate is free before the caller sees anything), then the channel
  // closes.
  ~UiaJob() {
    inputs.reset();
    permit.reset();
    close();
    if (counted) worker_finished();
  }
  void send(Message message) {
    {
      std::lock_guard lock(reply->mutex);
      if (!reply->receiver_gone && !reply->sender_closed) reply->message.emplace(std::move(message));
      reply->sender_closed = true;
    }
    reply->changed.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(reply->mutex);
      reply->sender_closed = true;
    }
    reply->changed.notify_all();
  }
};

}  // namespace uia_worker_detail

// Runs `body(context, inputs)` on a new worker thread named
// "zor-uia-{purpose}" under `gate`, waiting at most `wait` of the env's clock
// for its message. The worker enters the DPI context (a failure ends it with
// no message), joins the multithreaded apartment, runs the body, leaves the
// apartment exactly when it joined it (S_OK or S_FALSE), releases the permit
// and sends. A body that throws ends the job with no message. The worker is
// never joined: after a timeout it runs on, detached, until its body returns.
//
// `run_uia_job_with_permit` is the same job for a caller that acquired the
// gate itself (under a lock of its own, say): no permit means `Busy`.
//
// A `stop` requested while the caller waits ends the wait as the deadline
// does: the answer is `timed_out` and the gate is marked overran (the
// worker runs on); the caller tells the two apart by its stop token.
template <class Message, class Inputs, class Body>
UiaJobOutcome<Message> run_uia_job_with_permit(const UiaWorkerEnv& env, std::optional<single_flight::SingleFlightPermit> permit,
                                               std::string_view purpose, std::chrono::nanoseconds wait,
                                               Inputs inputs, Body body, std::stop_token stop = {}) {
  using Job = uia_worker_detail::UiaJob<Inputs, Message>;
  if (!permit) {
    return {UiaJobStatus::busy, std::nullopt};
  }
  auto channel = std::make_shared<uia_worker_detail::ReplyChannel<Message>>();
  std::string name = "zor-uia-";
  name.append(purpose);
  // The caller's own references, used only to mark the gate after a timeout.
  const std::shared_ptr<single_flight::SingleFlight> caller_gate = permit->gate();
  const std::shared_ptr<std::atomic<bool>> caller_abandoned = permit->abandoned();

  auto job = std::make_shared<Job>();
  job->reply = channel;
  job->inputs.emplace(std::move(inputs));
  job->abandoned = caller_abandoned;
  job->permit.emplace(std::move(*permit));
  permit.reset();
  uia_worker_detail::worker_started();
  job->counted = true;

  platform::Platform& platform = env.platform;
  std::function<void()> run = [job = std::move(job), platform = &platform, body = std::move(body),
                               name]() mutable {
    // Declared before the body's captures so they go first: the job's end
    // is what `uia_workers_running` counts.
    std::shared_ptr<Job> owned = std::move(job);
    auto local_body = std::move(body);
    uia_worker_detail::set_current_worker_name(name);
    bool entered = false;
    try {
      entered = enter_per_monitor_v2_dpi_context(*platform).has_value();
    } catch (...) {
      entered = false;
    }
    if (!entered) return;  // `owned` goes: permit released, channel closed without a message
    const platform::HResult com_init = platform->accessibility().initialize_com(platform::Apartment::multithreaded);
    std::optional<Message> message;
    try {
      UiaJobContext context{*platform, com_init, owned->abandoned};
      message.emplace(local_body(context, *owned->inputs));
    } catch (...) {
      message.reset();
    }
    if (!com_init.failed()) platform->accessibility().uninitialize_com();
    owned->inputs.reset();
    owned->permit.reset();
    if (message) owned->send(std::move(*message));
  };
  const bool started = env.start_thread ? env.start_thread(name, std::move(run))
                                        : start_detached_uia_thread(name, std::move(run));
  run = nullptr;  // an unstarted job is destroyed here at the latest
  if (!started) {
    return {UiaJobStatus::spawn_failed, std::nullopt};
  }

  const Clock::Steady deadline = env.clock.now() + wait;
  std::unique_lock lock(channel->mutex);
  env.clock.wait_until(lock, channel->changed, deadline, stop,
                       [&] { return channel->message.has_value() || channel->sender_closed; });
  if (channel->message) {
    UiaJobOutcome<Message> outcome{UiaJobStatus::reply, std::move(channel->message)};
    channel->message.reset();
    channel->receiver_gone = true;
    return outcome;
  }
  if (channel->sender_closed) {
    channel->receiver_gone = true;
    return {UiaJobStatus::ended, std::nullopt};
  }
  // Decided under the channel's lock: a message sent from now on is dropped.
  channel->receiver_gone = true;
  lock.unlock();
  single_flight::single_flight_mark_overran(*caller_gate, *caller_abandoned);
  return {UiaJobStatus::timed_out, std::nullopt};
}

template <class Message, class Inputs, class Body>
UiaJobOutcome<Message> run_uia_job(const UiaWorkerEnv& env, const std::shared_ptr<single_flight::SingleFlight>& gate,
                                   std::string_view purpose, std::chrono::nanoseconds wait, Inputs inputs,
                                   Body body, std::stop_token stop = {}) {
  return run_uia_job_with_permit<Message>(env, single_flight::single_flight_try_acquire(gate), purpose, wait, std::move(inputs),
                                          std::move(body), std::move(stop));
}

}  // namespace zor::driver::platform_windows::uia
