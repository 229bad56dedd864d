#pragma once

// Pieces the link's tests share: device services whose ends the test takes,
// a loop runner on a thread of its own, a signer and a random source that
// need nothing.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "infra/device-core/device_services.h"
#include "infra/device-core/link_context.h"
#include "infra/device-core/pipe.h"
#include "infra/device-core/signer.h"
#include "platform/random.h"

namespace zor::infra::device_core::testing_support {

class PlainRandom final : public platform::Random {
 public:
  platform::NtStatus system_preferred(std::span<std::uint8_t> bytes) override {
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(++counter_);
    return {};
  }
  bool rtl_gen_random(std::span<std::uint8_t> bytes) override {
    (void)system_preferred(bytes);
    return true;
  }
  std::optional<std::string> status_description(platform::NtStatus) const override { return std::nullopt; }

 private:
  std::atomic<unsigned> counter_{0};
};

class ZeroSigner final : public DeviceSigner {
 public:
  std::vector<std::uint8_t> public_key() const override { return std::vector<std::uint8_t>(32, 1); }
  std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t>) const override { return {}; }
};

// Ends `open` hands over are kept for the test; `dial` answers a script.
class TakenServices final : public DeviceServices {
 public:
  std::vector<std::uint16_t> ports() override { return {4000, 6080}; }
  boost::asio::awaitable<void> open(std::uint16_t port, PipeEndPtr end) override {
    {
      std::lock_guard lock(mutex);
      opened.emplace_back(port, std::move(end));
    }
    changed.notify_all();
    co_return;
  }
  void connected(const Connection& answer) override {
    std::lock_guard lock(mutex);
    answers.push_back(answer);
  }
  boost::asio::awaitable<std::expected<PipeEndPtr, std::string>> dial(std::string host, std::uint16_t port) override {
    {
      std::lock_guard lock(mutex);
      dials.emplace_back(host, port);
    }
    co_return std::unexpected(dial_refusal);
  }

  // Waits (a 30 s real-time guard) for `count` opened ends.
  bool wait_opened(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return opened.size() >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::uint16_t, PipeEndPtr>> opened;
  std::vector<Connection> answers;
  std::vector<std::pair<std::string, std::uint16_t>> dials;
  std::string dial_refusal = "this computer isn't sharing its internet";
};

// Log lines, kept.
struct KeptLog {
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view line) {
      {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
      }
      changed.notify_all();
    };
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
  bool wait_count(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return lines.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
};

// An io_context served by one thread until destroyed. Destroying it lets
// the work still outstanding finish first (a clock's wait posts its end
// from a thread of its own, which must not find the context gone), for 10 s
// at most; a test ends its tasks before that.
struct IoThread {
  IoThread() : work(io.get_executor()), thread([this] {
    io.run();
    finished.set_value();
  }) {}
  ~IoThread() {
    work.reset();
    if (finished.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) io.stop();
    thread.join();
  }
  template <class Awaitable>
  auto spawn(Awaitable awaitable) {
    return boost::asio::co_spawn(io, std::move(awaitable), boost::asio::use_future);
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::promise<void> finished;
  std::thread thread;
};

// Waits for `flag` with a 30 s real-time guard.
inline bool wait_true(const std::atomic<bool>& flag) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace zor::infra::device_core::testing_support
