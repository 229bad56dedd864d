// Threads leasing, releasing and ending one label at once. Run under
// ThreadSanitizer (preset "tsan") for the locking; the checks below are the
// bookkeeping: every lease comes back, and each revived session is
// announced to the start listeners at most once.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "driver/core/session/admission.h"

namespace zor::driver::core::session {
namespace {

TEST(SessionLeaseThreads, OneLabelLeasedReleasedAndEnded) {
  ManualClock clock;
  SessionRegistry registry(clock);
  const std::string label = "solo";
  std::atomic<std::uint64_t> flaky{0};
  registry.register_cleanup_hook("recording", [&](std::string_view) -> std::expected<void, std::string> {
    if (flaky.fetch_add(1) % 3 == 0) {
      return std::unexpected(std::string("busy"));
    }
    return {};
  });
  std::mutex announced_mutex;
  std::vector<std::uint64_t> announced;  // generations the start listener saw
  registry.register_session_start_hook([&](std::string_view started) {
    auto sessions = registry.lock();
    if (const LiveSession* live = sessions.find_live(started)) {
      const std::uint64_t generation = live->generation;
      sessions.unlock();
      std::lock_guard lock(announced_mutex);
      announced.push_back(generation);
    }
  });

  constexpr int kThreads = 6;
  constexpr int kRounds = 1500;
  std::atomic<int> leased{0};
  std::atomic<int> refused_cleanup{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t) * 104729u + 3);
      std::vector<SessionCallLease> held;
      for (int round = 0; round < kRounds; ++round) {
        switch (random() % 6) {
          case 0:
          case 1:
          case 2: {
            SessionLeaseRequest request;
            request.label = label;
            request.public_label = "solo";
            request.transport_id = "conn:mcp-1";
            request.transport_kind = transport_kind::mcp_stdio;
            request.client_kind = client_kind::mcp;
            request.idle_limit = std::chrono::seconds(2);
            auto lease = acquire_session_lease(registry, request);
            if (lease) {
              ++leased;
              held.push_back(std::move(*lease));
            } else if (lease.error().kind == SessionAdmissionRefusal::Kind::cleanup_incomplete) {
              ++refused_cleanup;
            }
            break;
          }
          case 3:
            if (!held.empty()) {
              held.erase(held.begin() + static_cast<long>(random() % held.size()));
            }
            break;
          case 4:
            // Idle ends are revivable by the owner's next call.
            clock.advance(std::chrono::seconds(1));
            registry.finish_session_end(label, kEndReasonIdle, false, std::nullopt, std::chrono::seconds(2));
            break;
          case 5:
            session_termination_state(registry, label, std::string_view("conn:mcp-1"));
            registry.run_session_cleanup_hooks(label);
            break;
        }
      }
      held.clear();
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }

  EXPECT_GT(leased.load(), 0);
  std::set<std::uint64_t> distinct(announced.begin(), announced.end());
  EXPECT_EQ(distinct.size(), announced.size()) << "a revival was announced twice";
  auto sessions = registry.lock();
  if (const SessionEntry* entry = sessions.find(label)) {
    if (const LiveSession* live = entry->live()) {
      EXPECT_EQ(live->in_flight, 0u);
      EXPECT_FALSE(live->ending.has_value());
    } else if (const auto& cleanup = entry->ended()->cleanup) {
      EXPECT_FALSE(cleanup->running);
    }
  }
}

}  // namespace
}  // namespace zor::driver::core::session
