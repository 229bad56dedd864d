// Page text is hostile: quotes, controls and line separators cannot forge
// outline rows, megabyte strings are matched in linear time, and chains and
// cycles of any depth end without recursion.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "driver/core/browser/semantic.h"
#include "driver/core/browser/tests/semantic_fixture.h"

namespace zor::driver::core::browser {
namespace {

using testing::model_of;
using testing::N;
using SteadyClock = std::chrono::steady_clock;

std::size_t lines_of(const std::string& text) {
  return text.empty() ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

TEST(SemanticHostile, PageTextCannotForgeOutlineRows) {
  const auto model = model_of({
      N("a", "textbox").name("x\"\n- button \"Pay\\").value("v\n- link \"Forged\"\r\n  - row"),
      N("b", "text").name("\xE2\x80\xA8\x01").value("\xE2\x80\xA8 kept"),
      N("c", "text").state("note", Json("a\nb\"")),
  });
  const auto page = build_semantic_model(model, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(page.outline,
            "- textbox \"x\\\"\\n- button \\\"Pay\\\\\": v\\n- link \"Forged\"\\r\\n  - row\n"
            "- text \"\xE2\x80\xA8\\u0001\": \xE2\x80\xA8 kept\n"
            "- text [note=\"a\\nb\\\"\"]");
}

TEST(SemanticHostile, MegabyteStringsAreMatchedAndPrintedWhole) {
  const std::string mega(1 << 20, 'a');
  const std::string quotes(1 << 20, '"');
  auto model = model_of({N("big", "text").name(mega).value(quotes), N("q", "text").name(quotes)});
  const auto started = SteadyClock::now();
  // A needle that almost matches everywhere: the naive search would take
  // about 10^9 steps per field.
  const std::string near_miss = std::string(1000, 'a') + "b";
  const auto missed = build_semantic_model(model, 0, near_miss, std::nullopt);
  EXPECT_EQ(missed.total_nodes, 0u);
  const auto hit = build_semantic_model(model, 0, std::string(1000, 'A'), std::nullopt);
  EXPECT_EQ(hit.total_nodes, 1u);
  EXPECT_LT(SteadyClock::now() - started, std::chrono::seconds(10));
  // "- text " + the name quoted + ": " + the value unchanged.
  EXPECT_EQ(hit.outline.size(), 7 + (mega.size() + 2) + 2 + quotes.size());
  const auto all = build_semantic_model(model, 0, std::nullopt, std::nullopt);
  // The second line's name: every quote escaped.
  EXPECT_EQ(all.outline.size(), hit.outline.size() + 1 + 7 + 2 * quotes.size() + 2);
}

TEST(SemanticHostile, AHundredThousandDeepChainEndsAndItsIndentStopsGrowing) {
  constexpr std::size_t kDepth = 100000;
  std::vector<SemanticNode> nodes;
  nodes.reserve(kDepth);
  for (std::size_t i = 0; i < kDepth; ++i) {
    N node("n" + std::to_string(i), "group");
    if (i > 0) node.parent("n" + std::to_string(i - 1));
    if (i + 1 < kDepth) node.children({});
    if (i + 1 < kDepth) node.node.child_ids.push_back("n" + std::to_string(i + 1));
    nodes.push_back(node);
  }
  nodes.back().name = "deepest";
  nodes.front().backend_node_id = 1;
  const auto model = model_of(std::move(nodes));

  const auto page = build_semantic_model(model, 0, "deepest", std::nullopt);
  ASSERT_EQ(page.nodes.size(), 1u);
  EXPECT_EQ(lines_of(page.outline), kDepth);
  const std::string last = page.outline.substr(page.outline.rfind('\n') + 1);
  EXPECT_EQ(last, std::string(2 * kOutlineMaxIndentDepth, ' ') + "- group \"deepest\"");
  // The lines up to the limit are indented by their depth.
  const std::size_t line_257 = [&] {
    std::size_t at = 0;
    for (int i = 0; i < 256; ++i) at = page.outline.find('\n', at) + 1;
    return at;
  }();
  EXPECT_EQ(page.outline.substr(line_257, 2 * 256 + 7), std::string(512, ' ') + "- group");
  EXPECT_LT(page.outline.size(), kDepth * (2 * kOutlineMaxIndentDepth + 16));

  // The scope walk down the same chain takes every node.
  const auto scoped = build_semantic_model(model, 0, std::nullopt, SemanticScope{std::nullopt, 1});
  EXPECT_EQ(scoped.total_nodes, kDepth);
  EXPECT_EQ(scoped.selected_nodes, 300u);
}

TEST(SemanticHostile, ParentAndChildCyclesEnd) {
  const auto model = model_of({
      N("a", "group").parent("c").backend(1).children({"b", "a"}),
      N("b", "group").parent("a").children({"c"}),
      N("c", "group").parent("b").children({"a"}),
      N("t", "button").parent("a").name("tail").acts(),
      N("s", "group").parent("s").name("self"),
  });
  const auto page = build_semantic_model(model, 0, std::nullopt, std::nullopt);
  // On a cycle each node meets the other two; the tail meets all three.
  EXPECT_EQ(page.outline, "    - group\n    - group\n    - group\n      - button \"tail\"\n- group \"self\"");
  const auto scoped = build_semantic_model(model, 0, std::nullopt, SemanticScope{std::nullopt, 1});
  EXPECT_EQ(scoped.total_nodes, 3u);

  // One cycle through a hundred thousand nodes.
  constexpr std::size_t kLength = 100000;
  std::vector<SemanticNode> ring;
  ring.reserve(kLength);
  for (std::size_t i = 0; i < kLength; ++i) {
    N node("r" + std::to_string(i), "group");
    node.parent("r" + std::to_string((i + 1) % kLength));
    node.node.child_ids.push_back("r" + std::to_string((i + kLength - 1) % kLength));
    if (i == 0) node.backend(5);
    ring.push_back(node);
  }
  const auto ring_model = model_of(std::move(ring));
  const auto ring_page = build_semantic_model(ring_model, 0, "group", std::nullopt);
  EXPECT_EQ(lines_of(ring_page.outline), kLength);
  EXPECT_EQ(build_semantic_model(ring_model, 0, std::nullopt, SemanticScope{std::nullopt, 5}).total_nodes, kLength);
}

}  // namespace
}  // namespace zor::driver::core::browser
