// Writes what the device agent's Python-style conversions and its site keys
// make of each input line, for the differential tests against Python
// (tests/peers/check_agent_py_args.py) and Node's URL
// (tests/peers/check_agent_site_keys.mjs). One command per line, a tab, then
// a JSON payload; one output line per command, a JSON text:
//   int|float|str|repr|bool <value>   the conversion of the value: "ok "
//                                     and the result (an int in decimal, a
//                                     float as repr() writes it, "True" or
//                                     "False"), or the error's text
//   int_of_float|...|bool_of_float "<text>"
//                                     the same for the double that the text
//                                     names ("nan", "inf", "-inf"), which
//                                     JSON cannot carry
//   site "<address>"                  the site key, or null
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>

#include "common/json_text.h"
#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/shared/py.h"
#include "infra/device-agent/shared/py_json.h"

namespace {

namespace agent = zor::infra::device_agent::shared;
using zor::Json;

std::string convert(const std::string& command, const Json& value) {
  if (command == "int") {
    const auto result = agent::py_int_from_value(value);
    return result ? "ok " + std::to_string(*result) : agent::agent_error_text(result.error());
  }
  if (command == "float") {
    const auto result = agent::py_float_from_value(value);
    return result ? "ok " + agent::py_float_repr(*result) : agent::agent_error_text(result.error());
  }
  if (command == "str") {
    return "ok " + agent::py_str_of_value(value);
  }
  if (command == "repr") {
    return "ok " + agent::py_repr_of_value(value);
  }
  if (command == "bool") {
    return agent::py_truthy(&value) ? "ok True" : "ok False";
  }
  return {};
}

double named_double(const std::string& text) {
  if (text == "nan") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return text == "-inf" ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) {
      std::fprintf(stderr, "agent_args_dump: no tab: %s\n", line.c_str());
      return 2;
    }
    std::string command = line.substr(0, tab);
    const auto payload = zor::read_json_text(std::string_view(line).substr(tab + 1));
    if (!payload) {
      std::fprintf(stderr, "agent_args_dump: %s: %s\n", payload.error().text().c_str(), line.c_str());
      return 2;
    }
    Json out;
    if (command == "site") {
      const auto key = zor::infra::device_agent::server::site_key_of_address(
          payload->is_string() ? std::optional<std::string_view>(payload->get_ref<const std::string&>())
                               : std::nullopt);
      out = key ? Json(*key) : Json(nullptr);
    } else if (command.ends_with("_of_float") && payload->is_string()) {
      command.resize(command.size() - 9);
      out = convert(command, Json(named_double(payload->get<std::string>())));
    } else {
      out = convert(command, *payload);
    }
    std::cout << agent::py_json_dumps(out) << '\n';
  }
  return 0;
}
