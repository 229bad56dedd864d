#pragma once

// Small targets, tabs and snapshots for the browser store's tests.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/browser/store.h"

namespace zor::driver::core::browser::testing {

inline BrowserTabRecord tab_record(std::string tab_id, std::string page_target_id) {
  BrowserTabRecord tab;
  tab.tab_id = std::move(tab_id);
  tab.page_target_id = std::move(page_target_id);
  return tab;
}

// A target of process `pid` (started at 1000 from "chrome.exe") with the
// given tabs, each on a page target of its own name with "page-" before it.
inline BrowserTargetRecord target_record(std::uint64_t pid, std::uint64_t generation,
                                         std::initializer_list<const char*> tab_ids) {
  BrowserTargetRecord target;
  target.process = consent::ProcessIdentity{1000, "chrome.exe", pid};
  target.pid = pid;
  target.window_id = 0x10010;
  target.generation = generation;
  target.endpoint_url = "ws://127.0.0.1:9222/devtools/browser/x";
  for (const char* id : tab_ids) target.tabs.insert(tab_record(id, std::string("page-") + id));
  return target;
}

inline PageRefRecord ref_record(std::string node_id) {
  PageRefRecord ref;
  ref.node_id = std::move(node_id);
  ref.backend_node_id = 7;
  ref.ref_kind = kSemanticRefKind;
  return ref;
}

// A snapshot numbered `number` with refs at `indices`, their node ids "n"
// followed by the index; semantic when `semantic` is set.
inline PageSnapshotRecord snapshot_record(std::uint64_t number, std::vector<std::uint32_t> indices,
                                          bool semantic = false) {
  PageSnapshotRecord snapshot;
  snapshot.url = "https://example.test/";
  snapshot.number = number;
  if (semantic) snapshot.semantic = std::make_shared<const SemanticPageModel>();
  for (const auto index : indices) snapshot.refs.emplace(index, ref_record("n" + std::to_string(index)));
  return snapshot;
}

}  // namespace zor::driver::core::browser::testing
