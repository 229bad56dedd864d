#pragma once

// The label by which the agent names an application: its display name with
// every letter and digit (Unicode included) kept and lower-cased and every
// run of other characters one "-" (none at the start, none at the end);
// "app" when nothing is left. "Microsoft Word" is "microsoft-word".

#include <string>
#include <string_view>

namespace zor::infra::device_agent::shared {

std::string app_label(std::string_view name);

}  // namespace zor::infra::device_agent::shared
