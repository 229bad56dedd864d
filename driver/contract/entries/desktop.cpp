#include "driver/contract/entries/entries.h"

namespace zor::driver::contract::entries {

std::vector<ToolContractEntry> desktop_entries() { return {}; }

}  // namespace zor::driver::contract::entries
