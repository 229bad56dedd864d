// The program's entry point. The application shell is not built yet; until it
// is, the program prints the driver's tool contract as an MCP client sees it
// in a tools list.
#include <cstdio>

#include "common/json.h"
#include "driver/contract/catalog.h"

int main() {
  std::puts(zor::driver::contract::contract_tools_list().dump(2).c_str());
  return 0;
}
