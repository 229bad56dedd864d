// Prints the argument list of the PowerShell process the device agent builds
// for each command: reads a JSON array of command texts on standard input and
// writes a JSON array holding, per command, the program's file name followed
// by its arguments. Used by tests/peers/check_agent_shell.py.
#include <iostream>
#include <iterator>
#include <string>

#include "common/json.h"
#include "infra/device-agent/shared/shell.h"
#include "platform/text.h"

int main() {
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const auto commands = zor::Json::parse(input, nullptr, false);
  if (!commands.is_array()) {
    std::cerr << "expected a JSON array of texts\n";
    return 2;
  }
  zor::Json out = zor::Json::array();
  for (const auto& command : commands) {
    if (!command.is_string()) {
      std::cerr << "expected a JSON array of texts\n";
      return 2;
    }
    const auto creation =
        zor::infra::device_agent::shared::powershell_command(command.get<std::string>(), "C:/Users/me", {});
    zor::Json argv = zor::Json::array();
    const auto& application = creation.application;
    argv.push_back(zor::platform::utf16_to_utf8(application.substr(application.find_last_of(u'\\') + 1)));
    for (const auto& argument : creation.arguments) argv.push_back(zor::platform::utf16_to_utf8(argument));
    out.push_back(std::move(argv));
  }
  std::cout << out.dump() << "\n";
  return 0;
}
