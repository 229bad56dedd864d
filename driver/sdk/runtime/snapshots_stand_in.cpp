#include "driver/sdk/runtime/snapshots_stand_in.h"

namespace zor::driver::sdk::runtime {

void drop_runtime_snapshots(std::string_view) {}

}  // namespace zor::driver::sdk::runtime
