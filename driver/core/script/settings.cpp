#include "driver/core/script/settings.h"

#include "driver/core/home/config_file.h"
#include "driver/core/home/paths.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::script {
namespace {

// The variable's value read as a switch; an unset variable, a value that is
// not valid UTF-8 and an unrecognised value give nothing.
std::optional<bool> switch_variable(const home::Environment& environment, std::string_view name) {
  const auto value = environment.get(name);
  if (!value || !unicode::is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return parse_switch_value(*value);
}

}  // namespace

std::optional<bool> parse_switch_value(std::string_view text) {
  std::string value(unicode::trim_unicode_space(text));
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (value == "1" || value == "true" || value == "yes" || value == "on") {
    return true;
  }
  if (value == "0" || value == "false" || value == "no" || value == "off") {
    return false;
  }
  return std::nullopt;
}

std::optional<std::string> load_run_script_settings(const home::Environment& environment) {
  if (switch_variable(environment, kDisableRunScriptVariable) == true) {
    return std::string(kDisableRunScriptVariable) + "=1";
  }
  if (switch_variable(environment, kExperimentalScriptVariable) == false) {
    return std::string(kExperimentalScriptVariable) + "=0";
  }
  const auto location =
      home::driver_config_location(environment, home::host_path_rules(environment, home::current_host_account()));
  if (!location) {
    return std::nullopt;
  }
  const auto document = home::read_driver_config_document(*location);
  if (!document) {
    return std::nullopt;
  }
  if (const Json* disable = find_member(*document, kDisableRunScriptKey);
      disable != nullptr && disable->is_boolean() && disable->get<bool>()) {
    return "\"" + std::string(kDisableRunScriptKey) + "\": true in config.json";
  }
  if (const Json* experimental = find_member(*document, kExperimentalScriptKey);
      experimental != nullptr && experimental->is_boolean() && !experimental->get<bool>()) {
    return "\"" + std::string(kExperimentalScriptKey) + "\": false in config.json";
  }
  return std::nullopt;
}

std::optional<std::string> load_run_script_settings() {
  return load_run_script_settings(home::process_environment());
}

bool run_script_tool_built() { return true; }

}  // namespace zor::driver::core::script
