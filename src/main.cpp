// The program's entry point. The application shell is not built yet; until it
// is, the program prints what the driver publishes so far.
#include <cstdio>

#include "common/json.h"
#include "driver/contract/outputs/action_result.h"

int main() {
  zor::Json out = zor::Json::object();
  out["action_result_schema"] = zor::driver::contract::outputs::action_result_json_schema();
  std::puts(out.dump(2).c_str());
  return 0;
}
