#pragma once

// The COM side of accessibility reads: the calling thread's apartment and
// the text of a COM error.

#include <expected>
#include <string>

#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

// A COM error as tool texts show it: the system's message, a space and the
// code in parentheses ("Unspecified error (0x80004005)"), or the code alone
// ("0x80040999") when the system has no message for it. A call that succeeds
// without handing out its object is reported with code 0.
std::string com_error_text(const platform::Errors& errors, platform::HResult code);

// Joins the calling thread to the multithreaded apartment. A thread already
// in the single-threaded apartment (RPC_E_CHANGED_MODE) is accepted as it
// is. The apartment is never left again: COM stays initialised on the
// thread. The error is the line "COM init failed: " and the error's text.
std::expected<void, std::string> ensure_com_mta(platform::Platform& platform);

}  // namespace zor::driver::platform_windows::uia
