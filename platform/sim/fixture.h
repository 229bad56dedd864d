#pragma once

// Declarative descriptions of a simulated desktop, in JSON.
//
// A fixture is one object whose members are sections, each the state of one
// facility (or the fault plan). Sections are read in a fixed order whatever
// their order in the document ("desktop", "processes", "windows", "volume",
// "clipboard", "faults"), so a later section may name what an earlier one made. Unknown
// sections and unknown fields are refused, so a misspelt name never passes
// silently.
// platform/sim/README.md ("Fixtures") describes every field.

#include <expected>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// Each function below changes `world`; the caller holds its lock for writing
// (or has not shared the world yet).

// Reads a fixture document into a fresh world (one holding only its desktop
// window). The error names the member at fault, e.g.
// "windows[1].children[0]: missing field `class`".
std::expected<void, std::string> load_fixture(World& world, const Json& document);

// Adds one window described as in the "windows" section. `parent` is the
// window it becomes the last child of, or the desktop window (then it goes
// on top of the z-order when `on_top`, else to the bottom).
std::expected<WindowId, std::string> add_window(World& world, const Json& fixture, WindowId parent, bool on_top);

// Adds one process described as in the "processes" section.
std::expected<void, std::string> add_process(World& world, const Json& fixture);

// Adds one file-system entry described as in the "volume" section's
// "entries"; the error names the member as "entry.…".
std::expected<void, std::string> add_volume_entry(World& world, const Json& fixture);

}  // namespace zor::platform::sim
