#include "driver/core/authz/adapters.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace zor::driver::core::authz {
namespace {

using namespace std::string_view_literals;

// Written by hand from the registry's tables, not from this code.
constexpr const char* kReferencePath = "driver/core/authz/tests/data/enforcement_adapters.json";

Json read_reference() {
  std::ifstream in(kReferencePath, std::ios::binary);
  EXPECT_TRUE(in) << kReferencePath;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
  return parsed ? *parsed : Json::array();
}

TEST(EnforcementAdapters, PublishedRowsEqualTheHandWrittenReference) {
  const Json reference = read_reference();
  const Json& published = enforcement_adapters_json();
  ASSERT_EQ(reference.size(), 16u);
  ASSERT_EQ(published.size(), 16u);
  for (std::size_t i = 0; i < reference.size(); ++i) {
    // Compact texts: values, types and member order alike.
    EXPECT_EQ(compact(published[i]), compact(reference[i])) << "row " << i + 1;
  }
  EXPECT_EQ(compact(published), compact(reference));
}

TEST(EnforcementAdapters, PublishedArrayIsBuiltOnceFromTheRows) {
  const Json& first = enforcement_adapters_json();
  EXPECT_EQ(&first, &enforcement_adapters_json());
  const auto rows = enforcement_adapters();
  ASSERT_EQ(rows.size(), 16u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(compact(enforcement_adapter_json(rows[i])), compact(first[i])) << rows[i].id;
  }
}

TEST(EnforcementAdapters, IterationFollowsTableOrder) {
  const std::string_view ids[] = {
      "browser_prepare.isolated", "browser_prepare.existing_profile", "private_observation", "computer_history",
      "desktop_input", "file_transfer_and_output", "browser_consequential_action", "browser_unbounded_script",
      "browser_bound_input", "process_control", "os_permission_prompt", "os_security_prompt",
      "driver_configuration", "clipboard", "devices", "shell_and_network"};
  const auto rows = enforcement_adapters();
  ASSERT_EQ(rows.size(), std::size(ids));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, ids[i]);
  }
}

TEST(EnforcementAdapters, BehaviorByModeFollowsTheClassTable) {
  // The class table, written out by name.
  const std::map<std::string, std::array<std::string, 3>> table = {
      {"routine", {"allow", "manifest", "allow"}},
      {"grant_in_standard", {"require_grant", "manifest", "allow"}},
      {"bounded_or_unrestricted", {"deny", "manifest", "allow"}},
      {"unrestricted_only", {"deny", "deny", "allow"}},
      {"denied", {"deny", "deny", "deny"}},
  };
  for (const Json& row : enforcement_adapters_json()) {
    const auto& want = table.at(row["profile_behavior_class"].get<std::string>());
    const Json& got = row["behavior_by_mode"];
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got["standard"], want[0]) << row["id"];
    EXPECT_EQ(got["bounded"], want[1]) << row["id"];
    EXPECT_EQ(got["unrestricted"], want[2]) << row["id"];
  }
  // The descriptor states the class rule for process control, not the
  // driver-owned exception of operator consent.
  const EnforcementAdapter* process_control = find_enforcement_adapter("process_control");
  ASSERT_NE(process_control, nullptr);
  EXPECT_EQ(behavior_by_mode(process_control->profile_behavior_class),
            (BehaviorByMode{ModeBehavior::deny, ModeBehavior::manifest, ModeBehavior::allow}));
  EXPECT_EQ(compact(enforcement_adapter_json(*process_control)["behavior_by_mode"]),
            R"({"standard":"deny","bounded":"manifest","unrestricted":"allow"})");
}

TEST(EnforcementAdapters, AbsentValuesAndEmptyListsWhereTheTablesSaySo) {
  const auto rows = enforcement_adapters();
  const std::set<std::size_t> no_scope_keys = {8, 15, 16};
  const std::set<std::size_t> no_revocation = {8, 11, 12, 15, 16};
  const std::set<std::size_t> no_lifetimes = {1, 8, 11, 12, 15, 16};
  const std::set<std::size_t> no_grant_type = {1, 11, 15, 16};
  const std::set<std::size_t> no_refusal_code = {15, 16};
  for (std::size_t number = 1; number <= rows.size(); ++number) {
    const EnforcementAdapter& row = rows[number - 1];
    const Json json = enforcement_adapter_json(row);
    EXPECT_EQ(row.scope_keys.empty(), no_scope_keys.contains(number)) << number;
    EXPECT_EQ(row.revocation_triggers.empty(), no_revocation.contains(number)) << number;
    EXPECT_EQ(json["idle_ttl_seconds"].is_null(), no_lifetimes.contains(number)) << number;
    EXPECT_EQ(json["absolute_ttl_seconds"].is_null(), no_lifetimes.contains(number)) << number;
    EXPECT_EQ(json["grant_type"].is_null(), no_grant_type.contains(number)) << number;
    EXPECT_EQ(json["refusal_code"].is_null(), no_refusal_code.contains(number)) << number;
    const std::string mode_state = number <= 14 ? "active" : "not_exposed";
    EXPECT_EQ(json["state"], mode_state) << number;
    for (const char* mode : {"standard", "bounded", "unrestricted"}) {
      EXPECT_EQ(json["enforcement_by_mode"][mode], mode_state) << number << " " << mode;
    }
  }
}

TEST(EnforcementAdapters, UnboundedScriptKeepsItsWireValue) {
  const EnforcementAdapter* row = find_enforcement_adapter("browser_unbounded_script");
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->operations.size(), 1u);
  EXPECT_EQ(row->operations[0],
            "page[action=execute_javascript|click_element|insert_text|type_keystrokes|enable_javascript_apple_events]");
}

TEST(EnforcementAdapters, LookupIsByExactId) {
  const auto rows = enforcement_adapters();
  std::set<std::string_view> ids;
  for (const EnforcementAdapter& row : rows) {
    EXPECT_EQ(find_enforcement_adapter(row.id), &row) << row.id;
    ids.insert(row.id);
  }
  EXPECT_EQ(ids.size(), rows.size());
  for (const std::string_view other :
       {"Clipboard"sv, "clipboard "sv, " clipboard"sv, "CLIPBOARD"sv, "clipboard\0"sv, ""sv, "browser_prepare"sv,
        "devices."sv, "private_observation "sv}) {
    EXPECT_EQ(find_enforcement_adapter(other), nullptr) << other;
  }
}

TEST(EnforcementAdapters, VocabularyNames) {
  using R = RiskClass;
  const std::pair<R, std::string_view> classes[] = {{R::r0, "r0"}, {R::r1, "r1"}, {R::r2, "r2"},
                                                    {R::r3, "r3"}, {R::r4, "r4"}, {R::unclassified, "unclassified"}};
  for (const auto& [value, name] : classes) {
    EXPECT_EQ(risk_class_text(value), name);
  }
  EXPECT_EQ(static_cast<int>(R::unclassified), 5);
  EXPECT_EQ(risk_enforcement_text(RiskEnforcement::active), "active");
  EXPECT_EQ(risk_enforcement_text(RiskEnforcement::metadata_only), "metadata_only");
  EXPECT_EQ(risk_enforcement_text(RiskEnforcement::not_exposed), "not_exposed");
  EXPECT_EQ(static_cast<int>(RiskEnforcement::not_exposed), 2);
  using P = ProfileBehaviorClass;
  EXPECT_EQ(profile_behavior_class_text(P::routine), "routine");
  EXPECT_EQ(profile_behavior_class_text(P::grant_in_standard), "grant_in_standard");
  EXPECT_EQ(profile_behavior_class_text(P::bounded_or_unrestricted), "bounded_or_unrestricted");
  EXPECT_EQ(profile_behavior_class_text(P::unrestricted_only), "unrestricted_only");
  EXPECT_EQ(profile_behavior_class_text(P::denied), "denied");
  EXPECT_EQ(mode_behavior_text(ModeBehavior::allow), "allow");
  EXPECT_EQ(mode_behavior_text(ModeBehavior::deny), "deny");
  EXPECT_EQ(mode_behavior_text(ModeBehavior::require_grant), "require_grant");
  EXPECT_EQ(mode_behavior_text(ModeBehavior::manifest), "manifest");
}

}  // namespace
}  // namespace zor::driver::core::authz
