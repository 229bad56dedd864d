#include "driver/core/capture/turn_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/capture/registry.h"
#include "driver/core/capture/tests/png_fixtures.h"
#include "driver/core/session/call_session.h"

namespace zor::driver::core::capture {
namespace {

using namespace std::chrono_literals;

// A recording that is active and keeps what each before-capture was given.
class RecordingSpy final : public recording::RecordingHolder {
 public:
  struct Seen {
    std::string tool_name;
    std::string recorded_arguments;
    std::uint64_t started_unix_ms = 0;
    std::optional<std::string> session_id;
    std::optional<std::string> transport_session_id;
    bool state_capture_allowed = false;
    std::optional<std::string> capture_status;
  };

  recording::RecordingStateSnapshot recording_state_snapshot() const override { return {}; }
  std::shared_ptr<TurnCapture> capture_turn_before_state(const TurnCaptureRequest& request) const override {
    seen.push_back({std::string(request.tool_name), compact(request.recorded_arguments), request.started_unix_ms,
                    request.session_id ? std::optional<std::string>(*request.session_id) : std::nullopt,
                    request.transport_session_id ? std::optional<std::string>(*request.transport_session_id)
                                                 : std::nullopt,
                    request.state_capture_allowed,
                    request.capture_status ? std::optional<std::string>(*request.capture_status) : std::nullopt});
    return turn;
  }

  mutable std::vector<Seen> seen;
  std::shared_ptr<TurnCapture> turn = std::make_shared<TurnCapture>();
};

class TurnCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = CaptureRegistry::create({}, clock);
    ASSERT_TRUE(created);
    registry = *created;
  }

  // A live desktop capture of `session`.
  std::string add_capture(std::string_view session) {
    auto id = registry->register_capture(Json{{"_session_id", session}}, testing::make_png(8, 4),
                                         CaptureTarget::desktop(), {1, 1, 8, 4, 8, 4});
    EXPECT_TRUE(id.has_value());
    return id.value_or("");
  }

  // The status the recording was given for `tool` with these arguments.
  std::optional<std::string> status_of(std::string_view tool, const Json& working, bool existing_profile = false) {
    const std::size_t before = recording.seen.size();
    capture_turn_before(binding, existing_profile, *registry, recording, tool, Json::object(), 1, working);
    EXPECT_EQ(recording.seen.size(), before + 1);
    return recording.seen.empty() ? std::nullopt : recording.seen.back().capture_status;
  }

  ManualClock clock;
  std::shared_ptr<CaptureRegistry> registry;
  RecordingSpy recording;
  session::BoundSession binding{"s1", "transport-1"};
};

TEST_F(TurnCaptureTest, HandsTheRecordingTheCallAndItsCaptureStatus) {
  const Json recorded = Json{{"x", 1}, {"capture_id", "capture_bad"}};
  const Json working = Json{{"x", 1}, {"capture_id", "capture_bad"}, {"_session_id", "s1"}};
  const auto turn =
      capture_turn_before(binding, false, *registry, recording, "click", recorded, 1700000000123, working);
  EXPECT_EQ(turn, recording.turn);
  ASSERT_EQ(recording.seen.size(), 1u);
  const RecordingSpy::Seen& seen = recording.seen[0];
  EXPECT_EQ(seen.tool_name, "click");
  EXPECT_EQ(seen.recorded_arguments, R"({"x":1,"capture_id":"capture_bad"})");
  EXPECT_EQ(seen.started_unix_ms, 1700000000123u);
  EXPECT_EQ(seen.session_id, "s1");
  EXPECT_EQ(seen.transport_session_id, "transport-1");
  EXPECT_TRUE(seen.state_capture_allowed);
  EXPECT_EQ(seen.capture_status, "capture_id_invalid");

  // Without a session binding the ids are absent.
  binding = {};
  capture_turn_before(binding, false, *registry, recording, "scroll", recorded, 0, working);
  EXPECT_EQ(recording.seen.back().session_id, std::nullopt);
  EXPECT_EQ(recording.seen.back().transport_session_id, std::nullopt);
}

TEST_F(TurnCaptureTest, OnlyAllowedClickLikeCallsCarryAStatus) {
  const Json malformed = Json{{"capture_id", "capture_bad"}, {"_session_id", "s1"}};
  EXPECT_EQ(status_of("click", malformed), "capture_id_invalid");
  EXPECT_EQ(status_of("right_click", malformed), "capture_id_invalid");
  EXPECT_EQ(status_of("double_click", malformed), "capture_id_invalid");
  EXPECT_EQ(status_of("scroll", malformed), std::nullopt);
  EXPECT_EQ(status_of("browser_click", malformed), std::nullopt);

  // An existing browser profile suppresses the state capture, and the status.
  EXPECT_EQ(status_of("click", malformed, true), std::nullopt);
  EXPECT_FALSE(recording.seen.back().state_capture_allowed);
}

TEST_F(TurnCaptureTest, TheStatusTellsAheadWhetherTheCaptureWillBeFound) {
  const std::string id = add_capture("s1");
  EXPECT_EQ(status_of("click", Json{{"capture_id", id}, {"_session_id", "s1"}}), std::nullopt);
  EXPECT_EQ(registry->live_count(), 1u) << "looking does not consume the capture";
  EXPECT_EQ(status_of("click", Json{{"x", 1}, {"_session_id", "s1"}}), std::nullopt) << "no capture_id";
  EXPECT_EQ(status_of("click", Json{{"capture_id", 5}, {"_session_id", "s1"}}), std::nullopt) << "not a text";
  EXPECT_EQ(status_of("right_click", Json{{"capture_id", id}}), "capture_binding_failed");
  EXPECT_EQ(status_of("right_click", Json{{"capture_id", id}, {"_session_id", "  "}}), "capture_binding_failed");
  EXPECT_EQ(status_of("click", Json{{"capture_id", id}, {"_session_id", "s2"}}), "capture_generation_mismatch");
  EXPECT_EQ(status_of("click", Json{{"capture_id", id.substr(0, 41) + "00000000000000ff"}, {"_session_id", "s1"}}),
            "capture_not_found");

  // An expired binding met here is removed and remembered.
  clock.advance(60s);
  EXPECT_EQ(status_of("double_click", Json{{"capture_id", id}, {"_session_id", "s1"}}), "capture_expired");
  EXPECT_EQ(registry->live_count(), 0u);
  EXPECT_EQ(status_of("click", Json{{"capture_id", id}, {"_session_id", "s1"}}), "capture_expired");
}

}  // namespace
}  // namespace zor::driver::core::capture
