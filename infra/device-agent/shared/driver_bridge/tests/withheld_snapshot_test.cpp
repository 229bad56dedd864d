// Which driver tools the agent withholds, and the refusal of each, against
// the literal copy in withheld_snapshot.json taken from the agent's own list
// before the facts became one record per tool. Regenerate after a deliberate
// change with ZOR_WRITE_TOOL_FACTS_SNAPSHOT=1 and review the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/atomic_file.h"
#include "common/json.h"
#include "driver/core/tool/tests/tool_facts_names.h"
#include "infra/device-agent/shared/driver_bridge/tools.h"

namespace zor::infra::device_agent::shared {
namespace {

std::filesystem::path snapshot_path() { return "infra/device-agent/shared/driver_bridge/tests/withheld_snapshot.json"; }

TEST(WithheldSnapshot, EveryToolIsServedOrWithheldAsRecorded) {
  std::vector<std::string> names = driver::core::test::tool_facts_tool_names();
  names.insert(names.end(), driver::core::test::kToolFactsProbeNames.begin(),
               driver::core::test::kToolFactsProbeNames.end());
  Json current = Json::object();
  for (const std::string& name : names) {
    auto refused = withheld_tool_refusal(name);
    current[name] = refused ? Json("") : Json(std::to_string(static_cast<int>(refused.error().kind())) + " " +
                                              refused.error().message());
  }
  const auto rewritten = driver::core::test::rewrite_snapshot_if_asked(snapshot_path(), current);
  ASSERT_TRUE(rewritten) << rewritten.error();
  if (*rewritten) GTEST_SKIP() << "wrote " << snapshot_path();
  const auto read = driver::core::test::read_reviewed_snapshot(snapshot_path());
  ASSERT_TRUE(read) << read.error();
  const Json& recorded = *read;
  for (auto it = recorded.begin(); it != recorded.end(); ++it) {
    ASSERT_TRUE(current.contains(it.key())) << it.key();
    EXPECT_EQ(current.at(it.key()), it.value()) << it.key();
  }
  EXPECT_EQ(current.size(), recorded.size());
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
