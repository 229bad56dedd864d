#pragma once

// Internal call arguments: facts about a call that only the driver knows,
// handed to the tool inside the call's own argument object under keys that
// begin with "_". A caller can never supply them: the call entry strips
// every "_" key before this step runs, and this step writes only what the
// session binding, the authorization context and the call options say.
//
//   _zor_browser_download_mcp_host_approved  true, when the host approved downloads
//   _native_window_pixels                    true, when coordinates are native pixels
//   _session_id                              the runtime-qualified session label
//   _transport_session_id                    the calling connection's label
//   _public_session_label                    the label as the agent wrote it
//   _session_idle_ttl_ms                     the bound session's idle time-out
//
// The caller's own `session` and `cursor_id` texts are qualified with the
// runtime prefix here too (`session::namespace_session_label`), so every
// registry a tool reaches keys this runtime's sessions apart from others'.

#include "common/json.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/session/call_session.h"

namespace zor::driver::core::args {

// The two promises a host makes for one call. A flag that is not set leaves
// its key alone.
struct InternalCallOptions {
  bool browser_download_host_approved = false;  // _zor_browser_download_mcp_host_approved
  bool native_window_pixels = false;            // _native_window_pixels
};

// Writes the internal arguments into `arguments`; anything but an object is
// left alone. `_session_id`, `_transport_session_id` and
// `_public_session_label` are set from the binding, or removed when it has
// none (so a second application after the binding changed leaves no stale
// value). `_session_idle_ttl_ms` is written only when `bound` is set and the
// record has an idle time-out (whole milliseconds, saturating at 2^64 - 1);
// otherwise an existing value stays. Setting a key keeps its place or
// appends it; removing one moves the last member into its place. Applying
// the step twice with the same inputs changes nothing the second time.
void apply_internal_call_arguments(Json& arguments, const session::CallSessionIdentity& binding,
                                   const authz::SessionAuthorization& authorization, bool bound,
                                   InternalCallOptions options);

}  // namespace zor::driver::core::args
