// Writes the schemas the driver publishes, for the peer tests:
// {"schemas": {"<name>": <schema>, ...}}
#include <cstdio>

#include "common/json.h"
#include "driver/contract/outputs/action_result.h"

int main() {
  zor::Json schemas = zor::Json::object();
  schemas["ActionResult"] = zor::driver::contract::outputs::action_result_json_schema();
  zor::Json out = zor::Json::object();
  out["schemas"] = std::move(schemas);
  std::puts(zor::compact(out).c_str());
  return 0;
}
