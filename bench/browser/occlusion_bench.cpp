// The occlusion pass of the page capture on a page of 20,000 positioned
// elements, every one a node in the viewport: the exhaustive pass (each
// node against every layout entry) and the pass through the grid of
// covering boxes, which must give the same marks (checked before timing).
// Target: the pass under 100 ms. Beside it, the whole join of a hostile
// 50,000-node accessibility reply (ids the DOM lacks, NaN and negative
// boxes, nodes without layout), to show its time is bounded.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "driver/core/browser/snapshot/page_capture.h"

namespace {

using namespace zor::driver::core::browser;
using zor::Json;

// Cards of 20 to 120 px scattered over a 1920 x 1080 viewport and the page
// below it, painted in random order: some absolute, some fixed, some static;
// a fifth have no pointer events or are transparent. A fixed header and a
// fixed side bar cover a strip each. A third of the elements hang under an
// earlier one, so the ancestor test has chains to walk.
struct Page {
  DomRecords dom;
  LayoutMap layout;
  std::vector<PageNode> nodes;
};

Page generated_page(std::size_t count) {
  std::mt19937_64 random(count);
  Page page;
  std::uniform_real_distribution<double> x(0, 1900), y(0, 3000), size(20, 120);
  for (std::size_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::int64_t>(i + 10);
    DomNodeRecord& record = page.dom.records[id];
    record.node_name = "div";
    record.order_index = id;
    if (i > 0 && random() % 3 == 0) record.parent_backend_node_id = static_cast<std::int64_t>(10 + random() % i);
    LayoutSnapshotEntry entry;
    entry.bounds = LayoutRect{x(random), y(random), size(random), size(random)};
    if (i == 0) entry.bounds = LayoutRect{0, 0, 1920, 64};   // header
    if (i == 1) entry.bounds = LayoutRect{0, 0, 240, 1080};  // side bar
    entry.paint_order = static_cast<std::int64_t>(random() % count);
    const unsigned kind = random() % 10;
    entry.styles["position"] = i < 2 || kind < 2 ? "fixed" : kind < 7 ? "absolute" : "static";
    entry.styles["display"] = "block";
    if (random() % 10 == 0) entry.styles["pointer-events"] = "none";
    if (random() % 10 == 0) entry.styles["opacity"] = "0";
    page.layout[id] = std::move(entry);
    PageNode node;
    node.node_id = std::to_string(id);
    node.backend_node_id = id;
    node.visibility = NodeVisibility::in_viewport;
    page.nodes.push_back(std::move(node));
  }
  return page;
}

const Page& page() {
  static const Page built = [] {
    Page made = generated_page(20000);
    std::vector<PageNode> exhaustive = made.nodes;
    mark_occluded_nodes_exhaustive(exhaustive, made.dom, made.layout);
    std::vector<PageNode> grid = made.nodes;
    mark_occluded_nodes(grid, made.dom, made.layout);
    std::size_t occluded = 0;
    for (std::size_t i = 0; i < grid.size(); ++i) {
      if (grid[i].visibility != exhaustive[i].visibility) {
        std::fprintf(stderr, "the grid and the exhaustive pass differ at node %zu\n", i);
        std::abort();
      }
      occluded += grid[i].visibility == NodeVisibility::page_occluded ? 1 : 0;
    }
    std::fprintf(stderr, "%zu of %zu nodes occluded, the same by both passes\n", occluded, grid.size());
    return made;
  }();
  return built;
}

void BM_OcclusionExhaustive(benchmark::State& state) {
  const Page& built = page();
  for (auto _ : state) {
    std::vector<PageNode> nodes = built.nodes;
    mark_occluded_nodes_exhaustive(nodes, built.dom, built.layout);
    benchmark::DoNotOptimize(nodes.data());
  }
}
BENCHMARK(BM_OcclusionExhaustive)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OcclusionGrid(benchmark::State& state) {
  const Page& built = page();
  for (auto _ : state) {
    std::vector<PageNode> nodes = built.nodes;
    mark_occluded_nodes(nodes, built.dom, built.layout);
    benchmark::DoNotOptimize(nodes.data());
  }
}
BENCHMARK(BM_OcclusionGrid)->Unit(benchmark::kMillisecond);

// The node copy both timings include.
void BM_CopyNodes(benchmark::State& state) {
  const Page& built = page();
  for (auto _ : state) {
    std::vector<PageNode> nodes = built.nodes;
    benchmark::DoNotOptimize(nodes.data());
  }
}
BENCHMARK(BM_CopyNodes)->Unit(benchmark::kMillisecond);

// Half the elements have an accessibility node, a fifth of those name an
// element the DOM does not have; a third have no layout, some NaN or
// negative boxes; every seventh is positioned.
struct HostilePage {
  DomRecords dom;
  LayoutMap layout;
  Json reply;
};

const HostilePage& hostile_page() {
  static const HostilePage built = [] {
    HostilePage page;
    Json nodes = Json::array();
    for (std::int64_t i = 0; i < 50000; ++i) {
      const std::int64_t id = 100 + i;
      DomNodeRecord& record = page.dom.records[id];
      record.node_name = i % 2 == 0 ? "button" : "div";
      record.parent_backend_node_id = 2;
      record.frame_id = "F0";
      record.order_index = i;
      record.attributes = {{"onclick", ""}};
      if (i % 3 != 0) {
        LayoutSnapshotEntry entry;
        entry.bounds = LayoutRect{static_cast<double>(i % 100) * 10, static_cast<double>(i / 100) * 10, 10, 10};
        if (i % 11 == 0) entry.bounds = LayoutRect{-1, std::nan(""), -5, 10};
        entry.paint_order = i;
        entry.styles["position"] = i % 7 == 0 ? "absolute" : "static";
        page.layout[id] = std::move(entry);
      }
      if (i % 2 == 0) {
        Json node = Json::object();
        node["nodeId"] = "n" + std::to_string(i);
        node["role"] = Json{{"value", "button"}};
        node["backendDOMNodeId"] = i % 5 == 0 ? id + 1000000 : id;
        nodes.push_back(std::move(node));
      }
    }
    page.reply = Json{{"nodes", std::move(nodes)}};
    return page;
  }();
  return built;
}

void BM_AccessibilityNodesHostile50k(benchmark::State& state) {
  const HostilePage& page = hostile_page();
  const ViewportRect viewport{true, 0, 0, 1000, 800};
  for (auto _ : state) {
    PageCapture capture = build_accessibility_nodes(page.reply, page.dom, page.layout, viewport, NodeOrigin{});
    benchmark::DoNotOptimize(capture.nodes.data());
  }
}
BENCHMARK(BM_AccessibilityNodesHostile50k)->Unit(benchmark::kMillisecond);

}  // namespace
