// Reads a table of schemas and instances (tests/peers/jsonschema_cases.json)
// and prints this validator's verdict on each instance, in the table's order:
//
//   {"cases": [{"name": ..., "compile_error": null | text,
//               "valid": [verdict...], "invalid": [verdict...], "deviations": [verdict...]}]}
//
// where a verdict is true (valid) or the first error as text. The peers print
// the same form; tests/peers/jsonschema_differential.py compares them.

#include <fstream>
#include <iostream>
#include <sstream>

#include "common/json.h"
#include "driver/contract/jsonschema/validator.h"

using zor::Json;
using zor::driver::contract::jsonschema::CompiledSchema;

namespace {

Json verdicts(const CompiledSchema& schema, const Json& instances, bool wrapped) {
  Json out = Json::array();
  if (!instances.is_array()) return out;
  for (const auto& item : instances) {
    const Json& instance = wrapped ? item.at("instance") : item;
    const auto result = schema.validate(instance);
    out.push_back(result ? Json(true) : Json(to_text(result.error())));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zor_jsonschema_verdicts <cases.json>\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto table = zor::parse_json(text.str());
  if (!table) {
    std::cerr << argv[1] << ": " << table.error() << "\n";
    return 2;
  }
  try {
    Json cases = Json::array();
    for (const auto& c : table->at("cases")) {
      Json row = {{"name", c.at("name")}, {"compile_error", nullptr}};
      auto schema = CompiledSchema::compile(c.at("schema"));
      if (!schema) {
        row["compile_error"] = schema.error();
      } else {
        row["valid"] = verdicts(*schema, c.value("valid", Json::array()), false);
        row["invalid"] = verdicts(*schema, c.value("invalid", Json::array()), false);
        row["deviations"] = verdicts(*schema, c.value("deviations", Json::array()), true);
      }
      cases.push_back(std::move(row));
    }
    std::cout << zor::compact(Json{{"cases", std::move(cases)}}) << "\n";
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": malformed table: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
