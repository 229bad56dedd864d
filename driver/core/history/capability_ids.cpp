#include "driver/core/history/capability_ids.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "driver/contract/facts/tool_facts.h"

namespace zor::driver::core::history {
namespace {

// Lists are shared, immutable once registered: a lookup copies the pointer
// under the lock and the list after it.
using List = std::shared_ptr<const std::vector<std::string>>;

struct Registered {
  std::shared_mutex mutex;
  std::map<std::string, List, std::less<>> lists;
};

Registered& registered() {
  static Registered table;
  return table;
}

}  // namespace

std::span<const std::string_view> builtin_tool_capability_ids(std::string_view tool) {
  return contract::tool_fact(tool, &contract::ToolFacts::history_capability_ids, std::span<const std::string_view>{});
}

std::vector<std::string> tool_capability_ids(std::string_view tool) {
  List list;
  {
    Registered& table = registered();
    std::shared_lock lock(table.mutex);
    if (auto found = table.lists.find(tool); found != table.lists.end()) {
      list = found->second;
    }
  }
  if (list) {
    return *list;
  }
  const auto ids = builtin_tool_capability_ids(tool);
  return {ids.begin(), ids.end()};
}

void register_tool_capability_ids(std::string tool, std::vector<std::string> ids) {
  // The map node is made before the lock is taken, so nothing under it
  // allocates; the replaced list is released after it.
  std::map<std::string, List, std::less<>> staging;
  staging.emplace(std::move(tool), std::make_shared<const std::vector<std::string>>(std::move(ids)));
  auto node = staging.extract(staging.begin());
  Registered& table = registered();
  std::unique_lock lock(table.mutex);
  if (auto found = table.lists.find(node.key()); found != table.lists.end()) {
    found->second.swap(node.mapped());
  } else {
    table.lists.insert(std::move(node));
  }
  lock.unlock();
}

}  // namespace zor::driver::core::history
