#include "driver/core/window_state/tree_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::driver::core::window_state {
namespace {

// A tree text: each entry is one row's text after "- ", one per line.
std::string tree_of(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) {
    text += "- " + row + "\n";
  }
  return text;
}

// Kept rows long enough that small edits stay under the size rule.
std::vector<std::string> padding_rows(int count) {
  std::vector<std::string> rows;
  for (int i = 0; i < count; ++i) {
    rows.push_back("Pane \"unchanged region number " + std::to_string(i) + " of the window\"");
  }
  return rows;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The diff text, or the status name.
std::string diff_text(const std::string& baseline, const std::string& current) {
  const auto diff = diff_tree_rows(baseline, current);
  if (!diff) {
    return std::string(since_status_name(diff.error()));
  }
  return tree_diff_text(*diff, "s00000001", "s00000002");
}

constexpr std::string_view kCounts =
    " Use element_tokens s00000002:N for + and ~ rows and unchanged rows; - ids are from s00000001.\n";

std::string header(int added, int changed, int removed) {
  return "since s00000001: " + std::to_string(added) + " added, " + std::to_string(changed) + " changed, " +
         std::to_string(removed) + " removed." + std::string(kCounts);
}

TEST(TreeDiff, IdenticalTreesGiveTheNoChangeSentence) {
  const std::string tree = tree_of({"[0] Button \"OK\"", "[1] Button \"Cancel\""});
  const auto diff = diff_tree_rows(tree, tree);
  ASSERT_TRUE(diff);
  EXPECT_TRUE(tree_diff_is_empty(*diff));
  EXPECT_TRUE(diff->reindexed.empty());
  EXPECT_EQ(tree_diff_text(*diff, "s00000001", "s00000002"),
            "no change since s00000001. Rows and indices are as before; use snapshot_id s00000002 in element_tokens "
            "(s00000002:N).");
  EXPECT_EQ(diff_text("", ""), diff_text(tree, tree));
}

TEST(TreeDiff, AnIndexOnlyChangeIsAMoveNotAChange) {
  // Nothing else changed: the no-change sentence, the range not shown.
  const auto moved = diff_tree_rows(tree_of({"[0] Button \"A\"", "[1] Button \"B\""}),
                                    tree_of({"[0] Button \"A\"", "[2] Button \"B\""}));
  ASSERT_TRUE(moved);
  EXPECT_TRUE(tree_diff_is_empty(*moved));
  EXPECT_EQ(moved->reindexed, (std::vector<ReindexRange>{{1, 1, 1}}));
  EXPECT_EQ(tree_diff_text(*moved, "s00000001", "s00000002").substr(0, 10), "no change ");

  // With a row added in front, the others are listed only as a range.
  EXPECT_EQ(diff_text(tree_of({"[0] Button \"A\" [id=a]", "[1] Button \"B\" [id=b]", "[2] Button \"C\" [id=c]"}),
                      tree_of({"[0] Button \"New\"", "[1] Button \"A\" [id=a]", "[2] Button \"B\" [id=b]",
                               "[3] Button \"C\" [id=c]"})),
            header(1, 0, 0) + "+ [0] Button \"New\"\nreindexed: [0-2] -> [1-3]");
}

TEST(TreeDiff, IdentityPairsRemovedAndAddedRows) {
  const std::vector<std::string> pad = padding_rows(6);
  struct Case {
    const char* before;
    const char* after;
    const char* listed;
  };
  const Case cases[] = {
      // Same automation id, new label: one changed row, with the new text.
      {"[3] Button \"Save\" [id=save]", "[3] Button \"Save as\" [id=save]", "~ [3] Button \"Save as\" [id=save]\n"},
      // No id, same name, another value: changed.
      {"[3] Edit \"Title\" [value=\"a\"]", "[3] Edit \"Title\" [value=\"b\"]", "~ [3] Edit \"Title\" [value=\"b\"]\n"},
      // No id and another name: removed and added.
      {"[3] Button \"Save\"", "[3] Button \"Store\"", "+ [3] Button \"Store\"\n- [3] Button \"Save\"\n"},
      // Same name, another role: removed and added.
      {"[3] Button \"Save\"", "[3] MenuItem \"Save\"", "+ [3] MenuItem \"Save\"\n- [3] Button \"Save\"\n"},
  };
  for (const Case& c : cases) {
    const bool paired = std::string_view(c.listed).starts_with("~");
    EXPECT_EQ(diff_text(tree_of(joined(pad, {c.before})), tree_of(joined(pad, {c.after}))),
              header(paired ? 0 : 1, paired ? 1 : 0, paired ? 0 : 1) +
                  std::string(c.listed).substr(0, std::string(c.listed).size() - 1))
        << c.before;
  }
  // Another indentation is another identity.
  const auto nested = diff_tree_rows(tree_of(joined(pad, {"Button \"Save\""})),
                                     tree_of(pad) + "  - Button \"Save\"\n");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->added.size(), 1u);
  EXPECT_EQ(nested->removed.size(), 1u);
}

TEST(TreeDiff, PairingTakesTheFirstUnpairedRowOfTheSameKey) {
  const auto diff = diff_tree_rows(
      tree_of(joined(padding_rows(6), {"Edit \"x\" [value=\"1\"]", "Edit \"y\"", "Edit \"x\" [value=\"2\"]"})),
      tree_of(joined(padding_rows(6),
                     {"Edit \"x\" [value=\"3\"]", "Edit \"x\" [value=\"4\"]", "Edit \"x\" [value=\"5\"]"})));
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->changed.size(), 2u);
  EXPECT_EQ(diff->changed[0].line, "Edit \"x\" [value=\"3\"]");
  EXPECT_EQ(diff->changed[1].line, "Edit \"x\" [value=\"4\"]");
  ASSERT_EQ(diff->added.size(), 1u);
  EXPECT_EQ(diff->added[0].line, "Edit \"x\" [value=\"5\"]");
  ASSERT_EQ(diff->removed.size(), 1u);
  EXPECT_EQ(diff->removed[0].line, "Edit \"y\"");
}

TEST(TreeDiff, HunksNeverPairAcrossAnUnchangedRow) {
  const std::vector<std::string> pad = padding_rows(6);
  EXPECT_EQ(diff_text(tree_of(joined(pad, {"Button \"Old\" [id=a]", "Text \"kept\"", "Button \"Y\""})),
                      tree_of(joined(pad, {"Button \"Z\"", "Text \"kept\"", "Button \"New\" [id=a]"}))),
            header(2, 0, 2) +
                "+ Button \"Z\"\n+ Button \"New\" [id=a]\n- Button \"Old\" [id=a]\n- Button \"Y\"");
}

TEST(TreeDiff, OnATieTheOldRowIsDeletedFirst) {
  // [A, B] against [B, A]: the table ties at the start; deleting A first
  // keeps B and adds A after it.
  const auto diff = diff_tree_rows(tree_of(joined(padding_rows(4), {"Text \"A\"", "Text \"B\""})),
                                   tree_of(joined(padding_rows(4), {"Text \"B\"", "Text \"A\""})));
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->added.size(), 1u);
  ASSERT_EQ(diff->removed.size(), 1u);
  EXPECT_TRUE(diff->changed.empty());
  EXPECT_EQ(diff->added[0].line, "Text \"A\"");
  EXPECT_EQ(diff->removed[0].line, "Text \"A\"");
}

TEST(TreeDiff, TheSuffixIsCountedAfterThePrefix) {
  const auto diff = diff_tree_rows("- A\n- A\n", "- A\n- A\n- A\n");
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->added.size(), 1u);
  EXPECT_TRUE(diff->removed.empty());
  EXPECT_TRUE(diff->changed.empty());
}

TEST(TreeDiff, ReindexRanges) {
  // Rows 3 to 7 move by one (a row inserted before them), row 8 is replaced
  // by two rows, so rows 9 to 12 move by two.
  std::vector<std::string> before;
  for (int i = 0; i <= 12; ++i) {
    before.push_back("[" + std::to_string(i) + "] ListItem \"entry number " + std::to_string(i) + "\"");
  }
  std::vector<std::string> after;
  int next = 0;
  const auto add = [&](const std::string& text) { after.push_back("[" + std::to_string(next++) + "] " + text); };
  for (int i = 0; i <= 12; ++i) {
    if (i == 3) {
      add("ListItem \"inserted\"");
    }
    if (i == 8) {
      add("ListItem \"new one\"");
      add("ListItem \"new two\"");
      continue;
    }
    add("ListItem \"entry number " + std::to_string(i) + "\"");
  }
  EXPECT_EQ(diff_text(tree_of(before), tree_of(after)),
            header(3, 0, 1) +
                "+ [3] ListItem \"inserted\"\n+ [9] ListItem \"new one\"\n+ [10] ListItem \"new two\"\n"
                "- [8] ListItem \"entry number 8\"\n"
                "reindexed: [3-7] -> [4-8]\nreindexed: [9-12] -> [11-14]");

  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::vector<ReindexRange> ranges;
  };
  const Case cases[] = {
      // A kept row with shift 0 closes the range and opens none.
      {{"[1] a", "[2] b", "[3] c", "[4] d"}, {"[2] a", "[3] b", "[3] c", "[5] d"}, {{1, 2, 1}, {4, 4, 1}}},
      // A kept row without an index leaves it open.
      {{"[1] a", "t", "[2] b"}, {"[2] a", "t", "[3] b"}, {{1, 2, 1}}},
      {{"[1] a", "[2] t", "[3] b"}, {"[2] a", "t", "[4] b"}, {{1, 3, 1}}},
      // The same shift continues a range, whatever lies between.
      {{"[1] a", "[5] b"}, {"[2] a", "[6] b"}, {{1, 5, 1}}},
      {{"[5] a", "[6] b", "[7] c"}, {"[3] a", "[4] b", "[7] c"}, {{5, 6, -2}}},
      {{"[0] a"}, {"[18446744073709551615] a"}, {{0, 0, -1}}},
  };
  for (const Case& c : cases) {
    const auto diff = diff_tree_rows(tree_of(c.before), tree_of(c.after));
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->reindexed, c.ranges) << tree_of(c.after);
  }
  // Shifted ends print as signed numbers.
  EXPECT_EQ(diff_text(tree_of({"[5] a", "[6] b", "[7] c"}), tree_of({"[3] a", "[4] b", "[7] c", "[8] d"})),
            header(1, 0, 0) + "+ [8] d\nreindexed: [5-6] -> [3-4]");
  EXPECT_EQ(diff_text(tree_of({"[0] a", "[1] b"}), tree_of({"[18446744073709551615] a", "[1] b", "[2] c"})),
            header(1, 0, 0) + "+ [2] c\nreindexed: [0-0] -> [-1--1]");
}

TEST(TreeDiff, TwentyRangesAreListed) {
  // 21 runs of two kept rows, each after an inserted row: 21 shifts.
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::string expected_rows;
  std::string expected_ranges;
  int next = 0;
  for (int run = 0; run < 21; ++run) {
    const std::string inserted = "[" + std::to_string(next++) + "] Button \"inserted " + std::to_string(run) + "\"";
    after.push_back(inserted);
    expected_rows += "+ " + inserted + "\n";
    for (int k = 0; k < 2; ++k) {
      const int old_index = 2 * run + k;
      const std::string label = "ListItem \"a long unchanged entry, number " + std::to_string(old_index) + "\"";
      before.push_back("[" + std::to_string(old_index) + "] " + label);
      after.push_back("[" + std::to_string(next++) + "] " + label);
    }
    if (run < 20) {
      expected_ranges += "reindexed: [" + std::to_string(2 * run) + "-" + std::to_string(2 * run + 1) + "] -> [" +
                         std::to_string(2 * run + run + 1) + "-" + std::to_string(2 * run + run + 2) + "]\n";
    }
  }
  EXPECT_EQ(diff_text(tree_of(before), tree_of(after)),
            header(21, 0, 0) + expected_rows + expected_ranges +
                "reindexed: more shifted ranges not listed; pass full_output or omit since for a fresh index.");
}

TEST(TreeDiff, TrailingWhiteSpaceOfTheTextIsRemoved) {
  const std::vector<std::string> pad = padding_rows(4);
  EXPECT_EQ(diff_text(tree_of(pad), tree_of(joined(pad, {"Text \"a\"  ", "Text \"b\"\xe3\x80\x80 "}))),
            header(2, 0, 0) + "+ Text \"a\"  \n+ Text \"b\"");
}

TEST(TreeDiff, TheTableIsRefusedAbove6000000Cells) {
  // 3,000 rows each, first and last changed: a 3,000 × 3,000 middle, however
  // few rows differ in between.
  std::vector<std::string> rows;
  for (int i = 0; i < 3000; ++i) {
    rows.push_back("[" + std::to_string(i) + "] Text \"row " + std::to_string(i) + "\"");
  }
  std::vector<std::string> edited = rows;
  edited.front() = "[0] Text \"first, edited\"";
  edited.back() = "[2999] Text \"last, edited\"";
  EXPECT_EQ(diff_text(tree_of(rows), tree_of(edited)), "diff_too_large");

  // At the bound: 2,000 × 3,000 = 6,000,000 cells are compared (and, all
  // different, refused by the size rule); 2,449 × 2,450 are not.
  const auto distinct = [](const char* tag, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(std::string(tag) + std::to_string(i));
    }
    return out;
  };
  EXPECT_EQ(diff_text(tree_of(distinct("a", 2000)), tree_of(distinct("b", 3000))), "too_much_changed");
  EXPECT_EQ(diff_text(tree_of(distinct("a", 2449)), tree_of(distinct("b", 2450))), "diff_too_large");
  // One side empty needs no table, whatever the other holds.
  EXPECT_EQ(diff_text("", tree_of(distinct("b", 7000))), "too_much_changed");
}

TEST(TreeDiff, MostlyChangedTreesAreRefused) {
  std::vector<std::string> before;
  std::vector<std::string> after;
  for (int i = 0; i < 20; ++i) {
    before.push_back("[" + std::to_string(i) + "] Button \"before " + std::to_string(i) + "\"");
    after.push_back("[" + std::to_string(i) + (i < 5 ? "] Button \"before " : "] Link \"after ") +
                    std::to_string(i) + "\"");
  }
  EXPECT_EQ(diff_text(tree_of(before), tree_of(after)), "too_much_changed");
  // The rule at its edge: two listed lines of 1 byte count 8 bytes, and
  // 8 × 100 may not exceed 60 % of the current text (14 bytes: 840).
  EXPECT_EQ(diff_text("- x\n", "header..\n- y\n"), "too_much_changed");  // 13 bytes
  EXPECT_EQ(diff_text("- x\n", "header...\n- y\n"), header(1, 0, 1) + "+ y\n- x");
}

TEST(TreeDiff, HostileShapesStayCheap) {
  // One hunk of 1,000 deletes and 1,000 inserts, all with one key: each
  // insert pairs with the delete in its place, in order.
  std::vector<std::string> kept(300, "Pane \"" + std::string(400, 'x') + "\"");
  std::vector<std::string> before = kept;
  std::vector<std::string> after = kept;
  for (int i = 0; i < 1000; ++i) {
    before.push_back("Edit \"same\" [value=\"old " + std::to_string(i) + "\"]");
    after.push_back("Edit \"same\" [value=\"new " + std::to_string(i) + "\"]");
  }
  const auto diff = diff_tree_rows(tree_of(before), tree_of(after));
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->changed.size(), 1000u);
  EXPECT_TRUE(diff->added.empty());
  EXPECT_TRUE(diff->removed.empty());
  EXPECT_EQ(diff->changed[999].line, "Edit \"same\" [value=\"new 999\"]");

  // Lines that are no rows cost nothing to keep: a megabyte of line feeds
  // and of a continuation parse to one row.
  const std::string blank(1 << 20, '\n');
  EXPECT_TRUE(parse_tree_markdown_rows(blank).empty());
  const auto continued = parse_tree_markdown_rows("- Text \"a\"\n" + std::string(1 << 20, 'c') + "\n");
  ASSERT_EQ(continued.size(), 1u);
  EXPECT_EQ(continued[0].line.size(), 9u + (1u << 20));
  EXPECT_EQ(continued[0].key, "0|Text|a");
}

}  // namespace
}  // namespace zor::driver::core::window_state
