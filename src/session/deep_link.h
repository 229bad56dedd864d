#pragma once

// Links back into the application. The deep-link event's payload is a JSON
// array of link texts; each link is judged by its host alone (the scheme is
// never looked at, hosts compare case-sensitively): "apps" brings the main
// window forward and passes its raw query on as "apps-back"; "auth" answers
// a sign-in this application started: accepted only with the pending
// state, byte for byte, before its expiry, once; its token becomes the
// active account, or its error goes to the pages as "session-error".

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "src/session/session.h"

namespace zor::app {

inline constexpr char kDroppedSignInLink[] = "vorn: a sign-in link this app didn't start was dropped";

// The value of the query's first pair named `name` exactly, form-decoded
// ("+" a space, percent escapes decoded); a pair without "=" has the empty
// value; nothing when there is no such pair or the link is no URL.
std::optional<std::string> deep_link_query_value(std::string_view link, std::string_view name);

// Handles every link of the payload in order; a payload that is not an
// array of absolute URL texts is ignored whole, silently.
void handle_deep_link(Session& session, AccountsHost& host, const Clock& clock, std::string_view payload,
                      const std::function<void(std::string_view)>& log);

}  // namespace zor::app
