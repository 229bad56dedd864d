#pragma once

// Whether bind mode may reach a browser at all, before it proves a window:
// the endpoint's access class from what the call holds (a re-verified
// approved endpoint, a live driver-owned attachment of the session) and the
// process's role, or the refusal that sends the agent to browser_prepare;
// and the refusal for an embedded application without a DevTools endpoint.
// Both are pure.

#include <cstdint>
#include <expected>
#include <string_view>

#include "driver/core/browser/platform_adapter.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/store.h"

namespace zor::driver::core::browser {

std::string_view endpoint_access_class_name(EndpointAccessClass access);
std::string_view endpoint_transport_name(EndpointTransport transport);

// First match: approved → existing_profile_approved; attached →
// driver_owned; embedded application → embedded_application; a helper
// process, an ambiguous role, or a top-level browser (consent required,
// with its reason, strategies and next action; the caller adds next_call)
// are refused.
std::expected<EndpointAccessClass, BrowserRefusal> browser_not_attached_refusal(bool approved_endpoint, bool attached,
                                                                              BrowserProcessRole role);

// A requires-setup lookup failure of an embedded application becomes the
// offer of a separate driver-owned instance (next_call without window_id);
// any other error passes unchanged.
BrowserRefusal endpoint_closed_refusal(BrowserRefusal error, std::string_view session, std::int64_t pid);

}  // namespace zor::driver::core::browser
