#include "platform/sim/demo_identity.h"

namespace zor::platform::sim {

namespace {
constexpr char kRegPath[] = "C:\\Windows\\System32\\reg.exe";
}

std::optional<std::string> machine_guid_from_machine_id(std::string_view machine_id) {
  while (!machine_id.empty() && (machine_id.back() == '\n' || machine_id.back() == '\r' || machine_id.back() == ' ')) {
    machine_id.remove_suffix(1);
  }
  if (machine_id.size() != 32 || machine_id.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string guid;
  for (std::size_t i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) guid.push_back('-');
    guid.push_back(static_cast<char>(machine_id[i] | 0x20));
  }
  return guid;
}

std::string reg_query_machine_guid_output(std::string_view guid) {
  return "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n    MachineGuid    REG_SZ    " +
         std::string(guid) + "\r\n\r\n";
}

void add_reg_program(Json& fixture, std::string_view guid) {
  if (!fixture.is_object()) return;
  Json& programs = fixture["programs"];
  if (programs.is_null()) programs = Json::array();
  if (!programs.is_array()) return;
  for (const Json& program : programs) {
    if (const Json* path = find_member(program, "path"); path != nullptr && path->is_string()) {
      std::string lower = path->get<std::string>();
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "c:\\windows\\system32\\reg.exe") return;
    }
  }
  programs.push_back(Json{{"path", kRegPath}, {"output", reg_query_machine_guid_output(guid)}});
}

}  // namespace zor::platform::sim
