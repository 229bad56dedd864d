#pragma once

// The commands around signing in, opening addresses and bringing the main
// window forward: `session` (the active account's key), `sign_in_browser`
// and `sign_up_state` (a pending sign-in state, and for the first the
// service's sign-in page opened in the person's browser), `open_link` (an
// http, https or mailto address opened outside the application, in the form
// the WHATWG URL rules write it) and `show_settings` (the tray hidden, the
// main window shown and focused). Each runs on the shell's main thread and
// answers at once.

#include <string>
#include <string_view>

#include "src/commands/commands.h"

namespace zor::app::commands {

inline constexpr char kNotASignIn[] = "Not a way to sign in";
inline constexpr char kNotALink[] = "Not a link";
inline constexpr char kBrowserFailedPrefix[] = "couldn't open the browser: ";

// The service's sign-in page for a provider and a state (both need no
// escaping: a fixed word and hexadecimal digits).
std::string sign_in_address(std::string_view base, std::string_view provider, std::string_view state);

// The address `open_link` opens: the input as the URL rules serialise it,
// when it parses with a scheme of exactly http, https or mailto; else none.
std::optional<std::string> openable_link(std::string_view input);

Body session_body();
Body sign_in_browser_body();
Body sign_up_state_body();
Body open_link_body();
Body show_settings_body();

}  // namespace zor::app::commands
