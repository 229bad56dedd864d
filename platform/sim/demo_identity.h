#pragma once

// The demo desktop's machine GUID: the host's systemd machine id (32
// hexadecimal digits) written as a GUID, printed by a reg.exe program in the
// system folder the way "reg query HKLM\SOFTWARE\Microsoft\Cryptography /v
// MachineGuid" prints it. Without a machine id the demo desktop has no
// reg.exe, and the machine identifier is absent.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::platform::sim {

// "0123456789abcdef0123456789abcdef\n" → "01234567-89ab-cdef-0123-456789abcdef".
std::optional<std::string> machine_guid_from_machine_id(std::string_view machine_id);
// reg.exe's answer for that GUID.
std::string reg_query_machine_guid_output(std::string_view guid);
// Adds reg.exe with that answer to a fixture's "programs" (unless the
// fixture lists one already).
void add_reg_program(Json& fixture, std::string_view guid);

}  // namespace zor::platform::sim
