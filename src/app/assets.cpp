#include "src/app/assets.h"

#include <algorithm>

namespace zor::app {

const AssetRow* AssetTable::find(std::string_view path) const {
  auto at = std::lower_bound(rows.begin(), rows.end(), path,
                             [](const AssetRow& row, std::string_view p) { return row.path < p; });
  if (at == rows.end() || at->path != path) return nullptr;
  return &*at;
}

}  // namespace zor::app
