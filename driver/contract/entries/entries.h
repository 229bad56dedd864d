#pragma once

// The contract's entries, by group, each group in its build order. The
// document builder calls the groups in this order and sorts the result.

#include <vector>

#include "driver/contract/catalog.h"

namespace zor::driver::contract::entries {

// The four behaviour hints, in their published order.
struct Hints {
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool open_world = false;
};

// An entry whose argument schema is published from its generated form.
ToolContractEntry entry_of(std::string_view name, std::string_view description,
                           std::vector<std::string> capability_ids, Hints hints, bool portable_subset,
                           Json generated_input, std::string_view input_title);
// The entry with its result schema published from the generated form, and
// the validator of its results.
ToolContractEntry with_output(ToolContractEntry entry, Json generated_output, std::string_view output_title,
                              OutputValidator validator);
// The entry of an action tool: the shared ActionResult schema and reader.
ToolContractEntry with_action_result(ToolContractEntry entry);
// A read-only, non-destructive, closed-world tool of the portable subset, with
// its own result schema and validator.
ToolContractEntry observation_entry(std::string_view name, std::string_view description,
                                    std::vector<std::string> capability_ids, bool idempotent, Json generated_input,
                                    std::string_view input_title, Json generated_output,
                                    std::string_view output_title, OutputValidator validator);

std::vector<ToolContractEntry> session_entries();       // start_session .. end_session
std::vector<ToolContractEntry> listing_entries();       // list_apps, list_windows, get_window_state
std::vector<ToolContractEntry> desktop_entries();       // get_desktop_state, get_screen_size, get_cursor_position
std::vector<ToolContractEntry> pointer_entries();       // move_cursor .. scroll
std::vector<ToolContractEntry> keyboard_entries();      // clipboard_read .. hotkey
std::vector<ToolContractEntry> agent_cursor_entries();  // set_agent_cursor_enabled .. get_agent_cursor_state
std::vector<ToolContractEntry> verify_state_entries();  // verify_state
std::vector<ToolContractEntry> visual_entries();        // parse_visual_regions

}  // namespace zor::driver::contract::entries
