// The semantic page model over generated pages of 1,000, 10,000 and 100,000
// nodes: without query or scope, with a two-word query (word mode), with a
// one-word query (substring mode), and with a scope over a tenth of the page
// (target: 100,000 nodes with a query under 150 ms).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver/core/browser/semantic.h"

namespace {

using namespace zor::driver::core::browser;

const char* const kWords[] = {"save", "open", "settings", "profile", "search", "menu", "cart", "checkout",
                              "account", "help", "news", "sports", "weather", "video", "photo", "music"};
const char* const kRoles[] = {"button", "link", "statictext", "paragraph", "heading", "textbox", "listitem",
                              "group", "image", "checkbox"};

// A page tree: every node hangs under one of the last 64 nodes made, so the
// tree is wide and about a dozen levels deep, as real pages are.
SemanticPageModel generated_page(std::size_t count) {
  std::mt19937_64 random(count);
  SemanticPageModel model;
  model.nodes.reserve(count);
  SemanticNode root;
  root.node_id = "0";
  root.role = "rootwebarea";
  root.name = "Generated page";
  root.backend_node_id = 1;
  root.visibility = NodeVisibility::in_viewport;
  model.nodes.push_back(root);
  for (std::size_t i = 1; i < count; ++i) {
    SemanticNode node;
    node.node_id = std::to_string(i);
    const std::size_t parent = i <= 64 ? (i - 1) / 8 : i - 1 - random() % 64;
    node.parent_id = model.nodes[parent].node_id;
    model.nodes[parent].child_ids.push_back(node.node_id);
    node.role = kRoles[random() % 10];
    node.backend_node_id = static_cast<std::int64_t>(i + 1);
    node.name = std::string(kWords[random() % 16]) + " " + kWords[random() % 16] + " item " + std::to_string(i);
    if (random() % 4 == 0) node.value = kWords[random() % 16];
    if (node.role == "button" || node.role == "link" || node.role == "textbox" || node.role == "checkbox") {
      node.actions.push_back(NodeActionKind::click);
      node.states.emplace("focusable", true);
    }
    node.document_order = i;
    node.visibility = static_cast<NodeVisibility>(random() % 7);
    model.nodes.push_back(std::move(node));
  }
  return model;
}

const SemanticPageModel& page(std::size_t count) {
  static std::map<std::size_t, SemanticPageModel> pages;
  auto found = pages.find(count);
  if (found == pages.end()) found = pages.emplace(count, generated_page(count)).first;
  return found->second;
}

void run(benchmark::State& state, const std::optional<std::string>& query, bool scoped) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const SemanticPageModel& model = page(count);
  // The node a tenth of the way in heads a subtree of a few percent.
  const std::optional<SemanticScope> scope =
      scoped ? std::optional<SemanticScope>(SemanticScope{std::nullopt, static_cast<std::int64_t>(count / 10 + 1)})
             : std::nullopt;
  for (auto _ : state) {
    auto built = build_semantic_model(model, 0, query, scope);
    benchmark::DoNotOptimize(built);
  }
}

void BM_Semantic(benchmark::State& state) { run(state, std::nullopt, false); }
void BM_SemanticWordQuery(benchmark::State& state) { run(state, "weather checkout", false); }
void BM_SemanticSubstringQuery(benchmark::State& state) { run(state, "sports", false); }
void BM_SemanticScope(benchmark::State& state) { run(state, std::nullopt, true); }
void BM_SemanticScopeAndQuery(benchmark::State& state) { run(state, "weather checkout", true); }

}  // namespace

BENCHMARK(BM_Semantic)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticWordQuery)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticSubstringQuery)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticScope)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticScopeAndQuery)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
