#pragma once

// The property schemas several browser tools share. Each call builds a new
// object ("type" then "description"), so no two tools share a value.

#include "common/json.h"

namespace zor::driver::core::browser {

Json schema_target_id_property();
Json schema_tab_id_property();
// The pipeline's session sentence, then the browser one.
Json schema_browser_session_property();
// The pipeline's session sentence, then the one saying the label owns the
// target, tab and refs.
Json schema_session_label_property();
// A page element ref "p<snapshot>:<index>".
Json schema_page_ref_property();

}  // namespace zor::driver::core::browser
