#pragma once

// The answer to a Model Context Protocol "initialize" request on the
// driver's tool surface: the protocol version it speaks (whatever the
// client asked for), its capabilities (tools, resources and the skills
// extension), who the server is, and the instructions that teach an agent
// the driver's way of working.

#include <string>

#include "common/json.h"
#include "driver/core/home/environment.h"

namespace zor::driver::core::protocol {

// The instructions. One template with four insertions, each a value of this
// build's desktop platform: its accessibility technology, the run_script
// sentence (only when `run_script_offered`), an empty insertion after the
// session paragraph, and the platform's guide list.
std::string mcp_instructions(bool run_script_offered);

// {"protocolVersion": "2025-06-18", "capabilities": {"tools": {},
// "resources": {}, "extensions": {"io.modelcontextprotocol/skills": {}}},
// "serverInfo": {"name": "zor-driver", "version": "0.73.1"},
// "instructions"}, members in that order. Built anew at every call: the
// instructions mention run_script only while this build has the tool and
// no switch turns it off (read from `environment` and the configuration
// file it locates).
Json mcp_initialize_result(const home::Environment& environment, bool run_script_built);
// The same over the process's environment and this build.
Json mcp_initialize_result();

}  // namespace zor::driver::core::protocol
