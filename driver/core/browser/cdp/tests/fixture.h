#pragma once

// A connection to a hand-driven peer on a manual clock, and the helpers the
// tests share: reply slots put straight into `pending`, bounded waits on
// them, and a sync message that proves the reader has handled everything
// the peer sent before it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/cdp/tests/peer_server.h"

namespace zor::driver::core::browser::testing {

inline std::shared_ptr<PageLoop> test_loop() {
  static std::shared_ptr<PageLoop> loop = [] {
    auto started = start_browser_cdp_loop();
    if (!started) {
      std::fprintf(stderr, "no loop: %s\n", started.error().c_str());
      std::abort();
    }
    return *started;
  }();
  return loop;
}

// Waits (10 s of real time at most, unless told) for a slot's answer.
inline std::optional<CdpReply> await_reply(CdpReplySlot& slot,
                                           std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::optional<CdpReply> out;
  const auto end = slot.wait(system_clock(), system_clock().now() + limit, {}, out);
  EXPECT_EQ(end, CdpReplySlot::Wait::answered);
  return out;
}

class PeerFixture : public ::testing::Test {
 protected:
  explicit PeerFixture(PeerServer::Answer answer = {}, bool reads = true)
      : server_("127.0.0.1", std::move(answer), reads) {
    auto connected = cdp_connect_websocket(test_loop(), server_.url(), std::chrono::seconds(10), clock_);
    if (!connected) {
      ADD_FAILURE() << connected.error();
      return;
    }
    connection_ = std::move(*connected);
  }

  CdpSharedState& shared() { return *connection_->shared; }

  std::shared_ptr<CdpReplySlot> expect_reply(std::uint64_t id) {
    auto slot = std::make_shared<CdpReplySlot>();
    std::lock_guard lock(shared().pending.mutex);
    shared().pending.map[id] = slot;
    return slot;
  }

  bool pending_has(std::uint64_t id) {
    std::lock_guard lock(shared().pending.mutex);
    return shared().pending.map.contains(id);
  }

  // Returns once the reader has handled everything sent before (a message
  // of many megabytes can take its real-time guard longer, under a thread
  // sanitizer on a loaded machine).
  void sync(std::chrono::seconds limit = std::chrono::seconds(10)) {
    constexpr std::uint64_t kSyncId = 999'999'999;
    auto slot = expect_reply(kSyncId);
    server_.send_text(R"({"id":999999999,"result":"sync"})");
    auto reply = await_reply(*slot, limit);
    ASSERT_TRUE(reply.has_value());
  }

  ManualClock clock_;
  PeerServer server_;
  std::shared_ptr<CdpConnection> connection_;
};

}  // namespace zor::driver::core::browser::testing
