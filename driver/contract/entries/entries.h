#pragma once

// The contract's entries, by group, each group in its build order. The
// document builder calls the groups in this order and sorts the result.

#include <vector>

#include "driver/contract/catalog.h"

namespace zor::driver::contract::entries {

std::vector<ToolContractEntry> session_entries();       // start_session .. end_session
std::vector<ToolContractEntry> listing_entries();       // list_apps, list_windows, get_window_state
std::vector<ToolContractEntry> desktop_entries();       // get_desktop_state, get_screen_size, get_cursor_position
std::vector<ToolContractEntry> pointer_entries();       // move_cursor .. scroll
std::vector<ToolContractEntry> keyboard_entries();      // clipboard_read .. hotkey
std::vector<ToolContractEntry> agent_cursor_entries();  // set_agent_cursor_enabled .. get_agent_cursor_state
std::vector<ToolContractEntry> verify_state_entries();  // verify_state
std::vector<ToolContractEntry> visual_entries();        // parse_visual_regions

}  // namespace zor::driver::contract::entries
