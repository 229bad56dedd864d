#pragma once

// Which top-level windows a step's element is looked for in: the step's
// window target (application, title text, process, window) resolved
// through the driver's own listing tools, called as nested steps, into
// candidate windows ordered with the one the agent most likely means first.
// Nothing is kept between resolutions: every one lists the windows afresh.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/core/steps/locate/query.h"

namespace zor::driver::core::pipeline {
struct DriverContext;
}
namespace zor::driver::core::tool {
struct CallContext;
}

namespace zor::driver::core::steps::locate {

// A failed search: a stable code, a message written for the agent, and the
// window it concerns when there is one.
struct LocateError {
  std::string code;
  std::string message;
  std::optional<SearchWindow> window;
  bool operator==(const LocateError&) const = default;
};

// What a search's nested calls run under: the driver, the context of the
// tool making them (null: a call outside any call) and the step's session
// label.
struct LocateCallContext {
  const pipeline::DriverContext* driver = nullptr;
  const tool::CallContext* calling = nullptr;
  std::optional<std::string> session_label;
};

// Runs `tool` as a nested step: "session" set to the step's label on object
// arguments, then the nested call path with its session binding,
// authorization and argument checks. An error result fails with "{tool}:
// {its first text line}" (line feeds as blanks, cut at 300 characters and
// "…"); otherwise its structured content, or null.
std::expected<Json, std::string> call_locate_tool(const LocateCallContext& context, std::string_view tool,
                                                  Json arguments);

// `app "x", window "y", pid 1, window_id 2` for the fields given; "no window"
// for none.
std::string describe_search_target(const SearchTarget& target);

// The candidate windows of `target`, never empty, or an error coded
// "no_window", "lookup_failed", "app_not_found" or "window_not_found".
std::expected<std::vector<SearchWindow>, LocateError> resolve_search_windows(const LocateCallContext& context,
                                                                             const SearchTarget& target);

// The same over any way of calling the two listing tools (`call_locate_tool`
// in the program).
using LocateToolCaller = std::function<std::expected<Json, std::string>(std::string_view tool, Json arguments)>;
std::expected<std::vector<SearchWindow>, LocateError> resolve_search_windows_with(const LocateToolCaller& call,
                                                                                  const SearchTarget& target);

}  // namespace zor::driver::core::steps::locate
