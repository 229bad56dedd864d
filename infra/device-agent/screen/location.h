#pragma once

// Which window is in front and, when it is a browser, what its address
// field shows: what "/vault/key" binds its key to. ("/screen/location"
// answers through the screen reader's own search, `shared/reader.h`, which
// takes the screen turn.)
//
// The front window is the first listed window marked active. Its element
// tree is searched depth first (at most 12 levels below the window, never
// inside a web document) for an edit field named "Search or enter web
// address" or "Address and search bar"; the field's value is the address.
// This search takes no screen turn.

#include <expected>

#include "common/json.h"
#include "infra/device-agent/shared/error.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::screen {

// Whether an edit field of that name is a browser's address field.
bool ui_is_address_field(std::string_view name);

// {"window": the front window's name or null, "address": the address
// field's text or null}. Fails only when the windows cannot be listed.
// Without the desktop seam (an agent over a test platform) the window's
// listed name is answered and no address.
std::expected<Json, shared::AgentError> reader_locate(shared::AgentState& agent);

}  // namespace zor::infra::device_agent::screen
