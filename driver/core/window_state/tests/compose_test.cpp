#include "driver/core/window_state/compose.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/contract/windows/window_state.h"
#include "driver/core/window_state/read_store.h"
#include "driver/core/window_state/revision_tracker.h"

namespace zor::driver::core::window_state {
namespace {

using contract::ContentItem;
using contract::ImageContent;
using contract::TextContent;

const std::string kComposeTree =
    "- [0] Window \"Main\"\n  - [1] Button \"OK\"\n  - [2] Edit \"Name\"\n  - [3] Text \"Status\"";
const std::string kComposeHeader = "window_id=7 pid=42 elements=4";
const ReadScope kComposeScope{.max_depth = 25, .query = std::nullopt, .max_elements = 250};
constexpr std::string_view kTokenReason = "element_token for row [N] = ";

Json compose_element(std::uint64_t index, const char* role) {
  return Json{{"element_index", index}, {"role", role}, {"depth", index == 0 ? 0 : 1}};
}

// A structured result shaped as the tool writes it.
Json compose_fixture_result(const std::string& tree, Json snapshot_id = "s0000000a") {
  Json result = Json::object();
  result["pid"] = 42;
  result["window_id"] = 7;
  result["snapshot_id"] = std::move(snapshot_id);
  result["tree_markdown"] = tree;
  result["element_count"] = 4;
  result["elements"] = Json::array({compose_element(0, "Window"), compose_element(1, "Button"),
                                    compose_element(2, "Edit"), compose_element(3, "Text")});
  result["returned_element_count"] = 4;
  result["observations"] = Json::array();
  result["observations_truncated"] = false;
  result["truncated"] = false;
  result["nodes_visited"] = 4;
  result["nodes_pending"] = 0;
  result["walk_elapsed_ms"] = 3;
  result["timeout_ms"] = 1000;
  result["degraded"] = false;
  result["_note"] = "note";
  result["frame_note"] = "frame";
  result["background_input"] = true;
  return result;
}

std::vector<std::string> compose_keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) {
    keys.push_back(key);
  }
  return keys;
}

class ComposeWindowStateTest : public ::testing::Test {
 protected:
  struct Read {
    std::vector<ContentItem> content;
    Json structured;
    std::string text() const { return std::get<TextContent>(content.front()).text; }
    std::string revision() const { return std::to_string(structured.at("ui_tree_revision").get<std::uint64_t>()); }
  };

  // Results with a key of the wrong type on purpose are not checked against
  // the contract (the tool never writes them).
  Read compose(WindowStateRequestFlags flags, Json structured, std::string text, ReadScope scope = kComposeScope,
               std::uint64_t window_id = 7) {
    const bool well_typed = structured.value("snapshot_id", Json()).is_string() &&
                            structured.value("truncated", Json(false)).is_boolean();
    Read read{{TextContent{std::move(text), std::nullopt}}, std::move(structured)};
    flags.include_accessibility_tree = true;
    compose_window_state_output(flags, WindowReadContext{std::move(scope), {42, window_id}}, read.content,
                                read.structured, stores);
    if (well_typed) {
      EXPECT_TRUE(contract::windows::validate_get_window_state_output(read.structured).has_value())
          << read.structured.dump();
    }
    return read;
  }

  Read full_read(WindowStateRequestFlags flags = {}, const std::string& tree = kComposeTree,
                 Json snapshot_id = "s0000000a", ReadScope scope = kComposeScope, std::uint64_t window_id = 7) {
    return compose(std::move(flags), compose_fixture_result(tree, std::move(snapshot_id)),
                   kComposeHeader + "\n" + tree, std::move(scope), window_id);
  }

  ManualClock clock;
  TreeRevisionTracker tracker{clock};
  WindowReadStore reads{clock};
  WindowStateStores stores{tracker, reads, clock};
};

TEST_F(ComposeWindowStateTest, MarkdownReadGolden) {
  const Read read = full_read();
  EXPECT_EQ(read.text(), kComposeHeader + " snapshot_id=s0000000a ui_tree_revision=" + read.revision() + "\n" +
                             std::string(kTokenReason) + "s0000000a:N (row [1] is \"s0000000a:1\")\n" + kComposeTree);
  EXPECT_EQ(compose_keys(read.structured),
            (std::vector<std::string>{"pid", "window_id", "snapshot_id", "tree_markdown", "element_count",
                                      "returned_element_count", "truncated", "timeout_ms", "degraded",
                                      "ui_tree_revision", "tree_format"}));
  EXPECT_EQ(read.structured["tree_format"], "markdown");
  EXPECT_EQ(reads.size(), 1u);
}

TEST_F(ComposeWindowStateTest, ElementsAndBothRepresentations) {
  const Read elements = full_read({.tree_format = TreeFormat::elements});
  EXPECT_EQ(elements.text(), kComposeHeader + " snapshot_id=s0000000a ui_tree_revision=" + elements.revision() +
                                 "\n(tree is in structuredContent.elements; pass tree_format \"markdown\" for the "
                                 "compact text rendering)");
  EXPECT_FALSE(elements.structured.contains("tree_markdown"));
  EXPECT_EQ(elements.structured["elements"].size(), 4u);
  EXPECT_TRUE(elements.structured.contains("observations"));
  EXPECT_EQ(elements.structured["tree_format"], "elements");

  const Read both = full_read({.tree_format = TreeFormat::both});
  EXPECT_EQ(both.text(),
            kComposeHeader + " snapshot_id=s0000000a ui_tree_revision=" + both.revision() + "\n" + kComposeTree);
  EXPECT_EQ(both.structured["tree_markdown"], kComposeTree);
  EXPECT_EQ(both.structured["tree_format"], "both");
}

TEST_F(ComposeWindowStateTest, SnapshotIdOfAnotherTypeIsAbsent) {
  const Read read = full_read({}, kComposeTree, 17);
  EXPECT_EQ(read.text(), kComposeHeader + " ui_tree_revision=" + read.revision() + "\n" + kComposeTree);
  EXPECT_EQ(reads.size(), 0u);
  const Read since = full_read({.since = "s0000000a"}, kComposeTree, 17);
  EXPECT_EQ(since.structured["since_status"], "no_snapshot");
  EXPECT_NE(since.text().find("\nsince=s0000000a: this read produced no snapshot to compare against; full read "
                              "follows."),
            std::string::npos);
}

TEST_F(ComposeWindowStateTest, TokenLineStartsAtFirstNonZeroIndexAndNamesTheCut) {
  const std::string tree = "- [0] Window \"Main\"\n  - Group\n  - [5] Button \"OK\"\n  - [9] Edit \"Name\"";
  Json result = compose_fixture_result(tree);
  result["truncated"] = true;
  result["truncation_reason"] = "node_budget";
  result["nodes_pending"] = 37;
  const Read read = compose({}, result, kComposeHeader + "\n" + tree);
  const std::string hint =
      "Tree truncated at max_elements=250 (37 more node(s) not shown). Pass a larger max_elements, or "
      "query/max_depth to reach the rest.";
  EXPECT_EQ(read.text(), kComposeHeader + " snapshot_id=s0000000a ui_tree_revision=" + read.revision() + "\n" +
                             std::string(kTokenReason) +
                             "s0000000a:N (row [5] is \"s0000000a:5\"); this read stops at row [9], so rows past it "
                             "from a larger read are not in s0000000a\n" +
                             hint + "\n" + tree);
  EXPECT_EQ(read.structured["truncation_hint"], hint);
  EXPECT_FALSE(read.structured.contains("nodes_pending"));

  // The walk's own warning already says it: the hint stays out of the text.
  const std::string warning = "\u26A0\uFE0F PARTIAL TREE: the max_elements node budget ran out";
  const Read warned = compose({}, result, kComposeHeader + "\n" + warning + "\n" + tree);
  EXPECT_EQ(warned.structured["truncation_hint"], hint);
  EXPECT_EQ(warned.text().find(hint), std::string::npos);
  EXPECT_NE(warned.text().find("from a larger read are not in s0000000a\n" + warning + "\n" + tree),
            std::string::npos);

  // A `truncated` of another type is not true.
  result["truncated"] = "yes";
  const Read loose = compose({}, result, kComposeHeader + "\n" + tree);
  EXPECT_FALSE(loose.structured.contains("truncation_hint"));
  EXPECT_EQ(loose.text().find("stops at row"), std::string::npos);
}

TEST_F(ComposeWindowStateTest, FullOutputKeepsEverythingAndIgnoresSince) {
  const Read read = full_read({.since = "latest", .full_output = true});
  EXPECT_EQ(read.text(),
            kComposeHeader + " snapshot_id=s0000000a ui_tree_revision=" + read.revision() + "\n" + kComposeTree);
  for (const char* key : {"_note", "frame_note", "background_input", "nodes_visited", "nodes_pending",
                          "walk_elapsed_ms", "tree_markdown", "elements", "observations"}) {
    EXPECT_TRUE(read.structured.contains(key)) << key;
  }
  for (const char* key : {"since", "since_status", "tree_format"}) {
    EXPECT_FALSE(read.structured.contains(key)) << key;
  }
  EXPECT_EQ(reads.size(), 0u);
}

TEST_F(ComposeWindowStateTest, QuietReadKeepsBackgroundInputOnlyWhenDegraded) {
  Json result = compose_fixture_result(kComposeTree);
  result["degraded"] = true;
  const Read degraded = compose({}, result, kComposeHeader + "\n" + kComposeTree);
  EXPECT_TRUE(degraded.structured.contains("background_input"));
  for (const char* key : {"_note", "frame_note", "nodes_visited", "nodes_pending", "walk_elapsed_ms"}) {
    EXPECT_FALSE(degraded.structured.contains(key)) << key;
  }
  const Read verbose = full_read({.verbose = true});
  for (const char* key : {"_note", "frame_note", "background_input", "nodes_visited"}) {
    EXPECT_TRUE(verbose.structured.contains(key)) << key;
  }
}

TEST_F(ComposeWindowStateTest, QueryNoticeScansUpToTheFirstBlankLine) {
  struct Case {
    std::string query;
    std::string tree;
    bool notice;
  };
  const std::vector<Case> cases = {
      {"settings", "Pane title: Settings\n- [0] Button \"OK\"", false},
      {"zebra", "- [0] Button \"OK\"\n\nfooter Zebra", true},
      {"zebra", "- [0] Button \"OK\"\r\n  \r\n- [1] Zebra", true},
      {"|", "- [0] Text \"a|b\"", false},
      {"|", "- [0] Text \"ab\"", true},
      {" OK | nothing ", "- [0] Button \"ok\"", false},
      {"   ", "- [0] Button \"OK\"", false},
  };
  for (const Case& c : cases) {
    ReadScope scope = kComposeScope;
    scope.query = c.query;
    const Read read = compose({}, compose_fixture_result(c.tree), kComposeHeader + "\n" + c.tree, scope);
    const std::string notice = "\n0 of 4 elements match query " + quote_window_state_query(c.query) +
                               ". A query is a case-insensitive substring of a row's role, label, value or id; "
                               "\"a|b\" matches either. Try a shorter or different word, or read without query.";
    EXPECT_EQ(read.text().ends_with(notice), c.notice) << c.query << " in " << c.tree << "\n" << read.text();
  }
  EXPECT_EQ(quote_window_state_query(std::string("a\\b\"c\td\re\nf\0g\x01h\x7Fi\xC2\x85j\xC3\xA9", 22)),
            "\"a\\\\b\\\"c\\td\\re\\nf\\0g\\u{1}h\\u{7f}i\\u{85}j\xC3\xA9\"");
}

TEST_F(ComposeWindowStateTest, NoticeAndSuffixGoToTheHeaderItemOnly) {
  std::vector<ContentItem> content = {ImageContent{"AAAA", "image/png", std::nullopt},
                                      TextContent{"window_id", std::nullopt},
                                      TextContent{kComposeHeader + "\n" + kComposeTree, std::nullopt},
                                      TextContent{"window_id=8 pid=1 elements=0", std::nullopt}};
  Json result = compose_fixture_result(kComposeTree);
  ReadScope scope = kComposeScope;
  scope.query = "absent";
  compose_window_state_output({.include_accessibility_tree = true}, WindowReadContext{scope, {42, 7}}, content,
                              result, stores);
  EXPECT_EQ(std::get<TextContent>(content[1]).text, "window_id");
  EXPECT_EQ(std::get<TextContent>(content[3]).text, "window_id=8 pid=1 elements=0");
  const std::string& text = std::get<TextContent>(content[2]).text;
  EXPECT_TRUE(text.starts_with(kComposeHeader + " snapshot_id=s0000000a ui_tree_revision="));
  EXPECT_NE(text.find("\n0 of 4 elements match query \"absent\"."), std::string::npos);

  // Not an object: nothing changes at all.
  Json array = Json::array({1});
  std::vector<ContentItem> untouched = {TextContent{kComposeHeader, std::nullopt}};
  compose_window_state_output({.include_accessibility_tree = true}, WindowReadContext{scope, {42, 7}}, untouched,
                              array, stores);
  EXPECT_EQ(std::get<TextContent>(untouched[0]).text, kComposeHeader);
  EXPECT_EQ(array, Json::array({1}));
}

TEST_F(ComposeWindowStateTest, SinceStatusesFallBackToAFullRead) {
  // A read never finds itself: its own id is not recorded before resolving.
  const Read own = full_read({.since = "s0000000a"});
  EXPECT_EQ(own.structured["since_status"], "unknown_snapshot");

  ReadScope narrow = kComposeScope;
  narrow.max_elements = 10;
  struct Case {
    std::string since;
    ReadScope scope;
    std::uint64_t window_id;
    std::string status;
    std::string since_written;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"s0000ffff", kComposeScope, 7, "unknown_snapshot", "s0000ffff", "unknown or expired snapshot_id"},
      {"s0000000a", kComposeScope, 8, "other_window", "s0000000a", "that snapshot belongs to a different window"},
      {"s0000000a", narrow, 7, "view_changed", "s0000000a",
       "query, max_elements or max_depth differ from that snapshot's read"},
      {"LATEST", narrow, 9, "no_baseline", "LATEST",
       "no earlier read of this window with the same query, max_elements and max_depth"},
  };
  for (const Case& c : cases) {
    const Read read = full_read({.since = c.since}, kComposeTree, "s0000000b", c.scope, c.window_id);
    EXPECT_EQ(read.structured["since_status"], c.status);
    EXPECT_EQ(read.structured["since"], c.since_written);
    EXPECT_EQ(read.text(), kComposeHeader + " snapshot_id=s0000000b ui_tree_revision=" + read.revision() +
                               "\nsince=" + c.since_written + ": " + c.reason + "; full read follows.\n" +
                               std::string(kTokenReason) + "s0000000b:N (row [1] is \"s0000000b:1\")\n" +
                               kComposeTree)
        << c.status;
  }
}

TEST_F(ComposeWindowStateTest, DiffWritesTheChangeAndProjectsTouchedRows) {
  full_read({}, kComposeTree, "s0000000a");
  const std::string changed =
      "- [0] Window \"Main\"\n  - [1] Button \"OK\"\n  - [2] Edit \"Name\" value=\"x\"\n  - [3] Text \"Status\"\n"
      "  - [4] Button \"Apply\"";
  Json result = compose_fixture_result(changed, "s0000000b");
  result["elements"].push_back(compose_element(4, "Button"));
  result["returned_element_count"] = 5;
  result["truncated"] = true;
  result["truncation_reason"] = "timeout";
  const Read read =
      compose({.since = "latest", .tree_format = TreeFormat::both}, result, kComposeHeader + "\n" + changed);
  EXPECT_EQ(read.structured["since"], "s0000000a");
  EXPECT_EQ(read.structured["since_status"], "diff");
  EXPECT_EQ(read.structured["diff_counts"].dump(), R"({"added":1,"changed":1,"removed":0})");
  const std::vector<std::string> keys = compose_keys(read.structured);
  const auto at = [&](const char* key) { return std::ranges::find(keys, key) - keys.begin(); };
  EXPECT_LT(at("since"), at("since_status"));
  EXPECT_LT(at("since_status"), at("tree_diff"));
  EXPECT_LT(at("tree_diff"), at("diff_counts"));
  EXPECT_FALSE(read.structured.contains("tree_markdown"));
  EXPECT_FALSE(read.structured.contains("observations"));
  std::vector<std::uint64_t> kept;
  for (const Json& element : read.structured["elements"]) {
    kept.push_back(element["element_index"].get<std::uint64_t>());
  }
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{2, 4}));
  EXPECT_EQ(read.structured["returned_element_count"], 2);
  const std::string diff_text = read.structured["tree_diff"].get<std::string>();
  EXPECT_EQ(read.text(), kComposeHeader + " snapshot_id=s0000000b ui_tree_revision=" + read.revision() +
                             "\nthis read stops at row [4]: rows past it from a larger read are not in s0000000b\n" +
                             diff_text);
}

TEST_F(ComposeWindowStateTest, NoChangeDiffEmptiesElements) {
  full_read({}, kComposeTree, "s0000000a");
  const Read read = full_read({.since = "s0000000a", .tree_format = TreeFormat::elements}, kComposeTree,
                              "s0000000b");
  EXPECT_EQ(read.structured["since_status"], "no_change");
  EXPECT_EQ(read.structured["diff_counts"].dump(), R"({"added":0,"changed":0,"removed":0})");
  EXPECT_EQ(read.structured["elements"], Json::array());
  EXPECT_EQ(read.structured["returned_element_count"], 0);
  EXPECT_EQ(read.structured["tree_format"], "elements");
  EXPECT_TRUE(read.text().ends_with("\n" + read.structured["tree_diff"].get<std::string>()));
}

TEST_F(ComposeWindowStateTest, DiffThatSaysLessThanAFullReadFallsBack) {
  full_read({}, kComposeTree, "s0000000a");
  const std::string other = "- [0] Dialog \"Settings\"\n  - [1] CheckBox \"Wrap\"\n  - [2] Slider \"Zoom\"";
  const Read read = full_read({.since = "s0000000a"}, other, "s0000000b");
  EXPECT_EQ(read.structured["since_status"], "too_much_changed");
  EXPECT_FALSE(read.structured.contains("tree_diff"));
  EXPECT_NE(read.text().find("\nsince=s0000000a: most of the tree changed; full read follows.\n"), std::string::npos);
  EXPECT_TRUE(read.text().ends_with(other));
}

TEST(WindowStateNotes, CoverageAndDisplayOnly) {
  Json result = Json{{"pid", 1}};
  window_state_effect_notes(result, std::nullopt);
  EXPECT_EQ(result.dump(), R"({"pid":1})");
  window_state_effect_notes(result, "not_observable_in_window_scope");
  window_state_display_only_note(result);
  EXPECT_EQ(result.dump(),
            R"({"pid":1,"capture_coverage":{"browser_chrome":{"status":"not_observable_in_window_scope"},)"
            R"("recovery":{"when":"verified_window_action_ineffective","inspect":"get_desktop_state",)"
            R"("act_target":{"kind":"desktop","display_id":"primary"},"verify":"get_desktop_state"}},)"
            R"("display_only":true,"frame_note":"Display-only preview; not registered for input actions. Obtain a )"
            R"(normal get_window_state screenshot before acting."})");
}

}  // namespace
}  // namespace zor::driver::core::window_state
