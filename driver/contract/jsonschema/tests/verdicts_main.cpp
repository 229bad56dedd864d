// Reads a table of schemas and instances (tests/peers/jsonschema_cases.json)
// and prints this validator's verdict on each instance, in the table's order:
//
//   {"cases": [{"name": ..., "compile_error": null | text,
//               "valid": [verdict...], "invalid": [verdict...], "deviations": [verdict...]}]}
//
// where a verdict is true (valid) or the first error as text. The peers print
// the same form; tests/peers/jsonschema_differential.py compares them. Each
// instance is also checked as a document (copied from the tree and read from
// its text); a verdict that differs from the tree's fails the run.

#include <expected>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/json.h"
#include "driver/contract/jsonschema/validator.h"

using zor::Json;
using zor::driver::contract::jsonschema::CompiledSchema;
using zor::driver::contract::jsonschema::Document;

namespace {

bool g_documents_differ = false;

Json verdict_of(const std::expected<void, zor::driver::contract::jsonschema::ValidationError>& result) {
  return result ? Json(true) : Json(to_text(result.error()));
}

// The verdict on the same instance as a document, both ways it is made.
void check_documents(const CompiledSchema& schema, const Json& instance, const Json& verdict) {
  const auto copied = Document::of(instance);
  const auto parsed = Document::parse(instance.dump());
  for (const auto* document : {&copied, &parsed}) {
    if (!*document || verdict_of(schema.validate(**document)) != verdict) {
      std::cerr << "a document's verdict differs from the tree's on " << zor::compact(instance) << "\n";
      g_documents_differ = true;
    }
  }
}

Json verdicts(const CompiledSchema& schema, const Json& instances, bool wrapped) {
  Json out = Json::array();
  if (!instances.is_array()) return out;
  for (const auto& item : instances) {
    const Json& instance = wrapped ? item.at("instance") : item;
    Json verdict = verdict_of(schema.validate(instance));
    check_documents(schema, instance, verdict);
    out.push_back(std::move(verdict));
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
    if (g_documents_differ) return 3;
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": malformed table: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
