#pragma once

// STAND-IN for the web-content flag of the snapshot's element record, which
// that record replaces once it carries one (the element record is filled by
// the window read, which does not note yet whether an element is part of a
// page). Until then the flag is derived from where the element lies: inside
// a Chromium or CEF widget window of the target (the embedded-browser test
// the key press uses). What it leaves to the replacement: elements of a page
// whose widget window the walk cannot reach (no native window on the
// element or any of 64 raw-view ancestors) read as not web content.

#include "platform/platform.h"

namespace zor::driver::platform_windows::tools::type_text {

// `uia::element_in_chromium_widget_job`: blocks on the target; run it as a
// blocking step. An MSAA element, a null element and any failed read are not
// web content.
bool element_is_web_content_stand_in(platform::Platform& platform, const platform::ElementRef& element, bool from_msaa,
                                     platform::WindowId target);

}  // namespace zor::driver::platform_windows::tools::type_text
