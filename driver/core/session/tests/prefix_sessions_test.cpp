// The sessions of one runtime found by label prefix: listed while live,
// and forgotten (ended entries, transport records, policies) once the
// runtime goes.

#include "driver/core/session/prefix_sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "driver/core/session/session_tools.h"
#include "driver/core/session/tests/session_tools_fixture.h"

namespace zor::driver::core::session::prefix_tests {
namespace {

using namespace std::chrono_literals;

const std::string kMine = "__zor_runtime_0123456789abcdef0123456789abcdef:";
const std::string kTheirs = "__zor_runtime_fedcba9876543210fedcba9876543210:";

class PrefixSessionsTest : public tools_testing::SessionsFixture {
 protected:
  std::vector<std::string> listed(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& status : list_sessions_with_prefix(registry, prefix)) out.push_back(status.label);
    return out;
  }
};

TEST_F(PrefixSessionsTest, ListsLiveSessionsUnderThePrefixOldestFirstThenByLabel) {
  start(kMine + "b");
  start(kMine + "a");
  start(kTheirs + "a");
  clock.advance(1s);
  start(kMine + "aa");
  start(kMine);  // the prefix itself is under the prefix
  clock.advance(1s);
  start(kMine + "ended");
  end_registered_session(registry, kMine + "ended", std::nullopt);
  start(kMine + "ending");
  auto held = lease(kMine + "ending");
  end_registered_session(registry, kMine + "ending", std::nullopt);
  ASSERT_EQ(phase(kMine + "ending"), SessionPhase::ending);

  EXPECT_EQ(listed(kMine), (std::vector<std::string>{kMine + "a", kMine + "b", kMine, kMine + "aa", kMine + "ending"}));
  EXPECT_EQ(listed(kTheirs), std::vector<std::string>{kTheirs + "a"});
  EXPECT_EQ(listed("__zor_runtime_00000000000000000000000000000000:"), std::vector<std::string>{});
  // Bytes, not characters: a shorter label is never under a longer prefix.
  EXPECT_EQ(listed(kMine + "aaa"), std::vector<std::string>{});
  const auto statuses = list_sessions_with_prefix(registry, kTheirs);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].owner, "conn-1");
  held.release();
}

TEST_F(PrefixSessionsTest, TheLabelListGivesLiveSessionsUnderThePrefixEachActiveOrEnding) {
  start(kMine + "a");
  start(kMine + "ended");
  end_registered_session(registry, kMine + "ended", std::nullopt);
  start(kMine + "ending");
  auto held = lease(kMine + "ending");
  end_registered_session(registry, kMine + "ending", std::nullopt);
  start(kTheirs + "a");

  auto rows = list_sessions_by_label_prefix(registry, kMine);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
  EXPECT_EQ(rows, (std::vector<LabelPrefixSession>{{kMine + "a", false}, {kMine + "ending", true}}));
  EXPECT_EQ(list_sessions_by_label_prefix(registry, kMine + "a"), (std::vector<LabelPrefixSession>{{kMine + "a", false}}));
  EXPECT_TRUE(list_sessions_by_label_prefix(registry, kMine + "ab").empty());
  held.release();
}

TEST_F(PrefixSessionsTest, ForgettingKeepsLiveEntriesAndDropsEndedOnesTransportRecordsAndPolicies) {
  start(kMine + "live");
  start(kMine + "gone");
  start(kTheirs + "gone");
  for (const auto& label : {kMine + "live", kMine + "gone", kTheirs + "gone"}) {
    ASSERT_EQ(registry.set_session_capture_scope(label, CaptureScope::desktop).outcome, CaptureScopeStore::stored);
  }
  end_registered_session(registry, kMine + "gone", std::nullopt);
  end_registered_session(registry, kTheirs + "gone", std::nullopt);
  {
    auto sessions = registry.lock();
    sessions.retired_transports()[kMine + "transport"] = clock.now();
    sessions.retired_transports()[kTheirs + "transport"] = clock.now();
  }

  forget_sessions_with_prefix(registry, kMine);

  EXPECT_EQ(phase(kMine + "live"), SessionPhase::active);
  EXPECT_EQ(registry.session_capture_scope(kMine + "live"), std::nullopt);
  EXPECT_FALSE(known(kMine + "gone"));
  EXPECT_TRUE(registry.session_is_ended(kTheirs + "gone"));
  auto sessions = registry.lock();
  EXPECT_FALSE(sessions.retired_transports().contains(kMine + "transport"));
  EXPECT_TRUE(sessions.retired_transports().contains(kTheirs + "transport"));
}

TEST_F(PrefixSessionsTest, AForgottenLabelStartsAfreshWithoutItsOldPolicy) {
  const StartSessionTool start_tool{registry};
  const Json arguments = tools_testing::internal(Json{{"session", kMine + "work"}, {"capture_scope", "desktop"}},
                                                 kMine + "work", "conn-1", "work");
  ASSERT_FALSE(start_tool.call(tool::CallContext{}, arguments).is_error.value_or(false));
  end_registered_session(registry, kMine + "work", std::nullopt);
  forget_sessions_with_prefix(registry, kMine);
  EXPECT_FALSE(known(kMine + "work"));
  Json window = arguments;
  window["capture_scope"] = "window";
  const auto again = start_tool.call(tool::CallContext{}, window);
  ASSERT_FALSE(again.is_error.value_or(false));
  EXPECT_EQ((*again.structured_content)["capture_scope"], "window");
  EXPECT_EQ((*again.structured_content)["revived"], false);
}

}  // namespace
}  // namespace zor::driver::core::session::prefix_tests
