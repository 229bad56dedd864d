#include "driver/core/window_state/truncation.h"

#include <gtest/gtest.h>

namespace zor::driver::core::window_state {
namespace {

TEST(WalkTruncationReport, CompleteWalkWritesCountersWithoutReasonOrWarning) {
  Json result = Json::object();
  format_tree_truncation(WalkTruncation{.timeout_ms = 1000, .nodes_visited = 12, .nodes_pending = 0,
                                        .walk_elapsed_ms = 40, .reason = std::nullopt},
                         result);
  EXPECT_EQ(result.dump(),
            R"({"truncated":false,"nodes_visited":12,"nodes_pending":0,"walk_elapsed_ms":40,"timeout_ms":1000})");
  EXPECT_EQ(describe_partial_tree(WalkTruncation{}), std::nullopt);
}

TEST(WalkTruncationReport, NodeBudgetWarningByteForByte) {
  const WalkTruncation report{.timeout_ms = 1000, .nodes_visited = 250, .nodes_pending = 37, .walk_elapsed_ms = 9,
                              .reason = TruncationReason::node_budget};
  EXPECT_EQ(describe_partial_tree(report),
            "\u26A0\uFE0F PARTIAL TREE: the max_elements node budget ran out after 250 node(s) (37 discovered but not "
            "visited). Every element listed is real; elements after the cut are missing. If the element you need is "
            "absent, retry with a larger max_elements or narrow with query / max_depth.");
}

TEST(WalkTruncationReport, TimeCausesNameTheBudget) {
  WalkTruncation report{.timeout_ms = 800, .nodes_visited = 3, .nodes_pending = 4, .walk_elapsed_ms = 801,
                        .reason = TruncationReason::timeout};
  EXPECT_EQ(describe_partial_tree(report),
            "\u26A0\uFE0F PARTIAL TREE: the 800 ms timeout_ms budget ran out after 3 node(s) (4 discovered but not "
            "visited). Every element listed is real; elements after the cut are missing. If the element you need is "
            "absent, retry with a larger timeout_ms (e.g. 5000) or narrow with query / max_depth.");
  report.reason = TruncationReason::app_lookup_timeout;
  EXPECT_EQ(describe_partial_tree(report),
            "\u26A0\uFE0F PARTIAL TREE: the application was not reachable through its accessibility API (AT-SPI, AX) "
            "within 800 ms; it may still be launching after 3 node(s) (4 discovered but not visited). Every element "
            "listed is real; elements after the cut are missing. If the element you need is absent, retry in a "
            "moment or with a larger timeout_ms (e.g. 5000).");
}

TEST(WalkTruncationReport, RewritingKeepsExistingKeysInPlace) {
  Json result = Json::parse(R"({"a":1,"truncated":"old","timeout_ms":5,"b":2})");
  format_tree_truncation(WalkTruncation{.timeout_ms = 1000, .nodes_visited = 5, .nodes_pending = 2,
                                        .walk_elapsed_ms = 7, .reason = TruncationReason::timeout},
                         result);
  EXPECT_EQ(result.dump(),
            R"({"a":1,"truncated":true,"timeout_ms":1000,"b":2,"truncation_reason":"timeout","nodes_visited":5,)"
            R"("nodes_pending":2,"walk_elapsed_ms":7})");
  Json not_object = Json::array();
  format_tree_truncation(WalkTruncation{}, not_object);
  EXPECT_EQ(not_object, Json::array());
}

}  // namespace
}  // namespace zor::driver::core::window_state
