#pragma once

// STAND-IN for the page actions inside a tab (goto, click, fill, text,
// screenshot, ...), until the page actions module replaces it: it refuses
// every action, so no call answers success for work it did not do.

#include <string_view>

#include "infra/page/tabs.h"

namespace zor::infra::page {

// The action named `action`; this stand-in's fails with
// "<action> isn't built yet: the page actions are still to come".
PageAction page_act(std::string_view action);

}  // namespace zor::infra::page
