#pragma once

// The browser tools as driver tools: one `BrowserTool` per browser tool,
// holding its definition, a shared reference to the `BrowserToolState`,
// the consent classes it answers for and its body; and
// `register_browser_tools`, the eleven rows in their published order.
//
// A row is registered only once its body exists: until then the registry
// never offers a browser tool that cannot run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "driver/core/browser/outcome.h"
#include "driver/core/browser/tool_state.h"
#include "driver/core/tool/registry.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

// Which consent classes a tool answers for.
enum class BrowserConsentHooks : std::uint8_t {
  none,                 // the interface's defaults
  private_observation,  // get_browser_state: only with a target_id
  bound_input,          // the page action tools
  dialog,               // browser_dialog: two classes
};

inline constexpr std::string_view kBrowserBoundInput = "browser_bound_input";
inline constexpr std::string_view kPrivateObservation = "private_observation";
inline constexpr std::string_view kBrowserConsequentialAction = "browser_consequential_action";

// A body ends with a result or a refusal; only the tool's `call` turns a
// refusal into a result.
using BrowserToolBody = std::function<BrowserBodyOutcome(BrowserToolState&, const tool::CallContext&, Json)>;

class BrowserTool final : public tool::Tool {
 public:
  // `input`: the input tools (click, type, pointer) read their route and
  // requested delivery from the raw arguments before the body runs and
  // hand the body's outcome to `browser_refusal_record`.
  BrowserTool(tool::ToolDefinition definition, std::shared_ptr<BrowserToolState> state, BrowserConsentHooks hooks,
              BrowserToolBody body, std::optional<BrowserInputTool> input = std::nullopt);

  const tool::ToolDefinition& definition() const override { return definition_; }
  // The lane question keeps the interface's default: the pipeline takes no
  // input lane for a browser tool whatever it answers.
  bool holds_standing_grant(const tool::CallContext& context, std::string_view consent_class,
                            const Json& arguments) const override;
  std::expected<std::optional<Json>, tool::ProtectedResourceError> protected_resource_identity(
      const tool::CallContext& context, std::string_view consent_class, const Json& arguments) const override;
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

  bool answers(std::string_view consent_class) const;
  const std::shared_ptr<BrowserToolState>& state() const { return state_; }

 private:
  tool::ToolDefinition definition_;
  std::shared_ptr<BrowserToolState> state_;
  BrowserConsentHooks hooks_;
  BrowserToolBody body_;
  std::optional<BrowserInputTool> input_;
};

// Whether a live launch the driver owns covers the call: the session label
// (scoped to the call's runtime when it runs in one) owns a launch of the
// call's pid (or of its target's pid in that session) whose browser is
// still the process recorded at launch. No for anything missing or
// mistyped.
bool browser_consent_covered_by_launch(BrowserToolState& state, const tool::CallContext& context,
                                       const Json& arguments);

// One row of the registration.
struct BrowserToolRow {
  std::string_view name;
  tool::ToolDefinition (*definition)();  // null while it is not built
  BrowserConsentHooks hooks;
  BrowserToolBody (*body)();             // null while it is not built
  bool enabled;                          // switched on with its acceptance rows
  std::optional<BrowserInputTool> input = std::nullopt;
};

// The eleven rows, in registration order.
std::span<const BrowserToolRow> browser_tool_rows();

// Registers every enabled row with a definition and a body, in order; with
// `force_all`, every row that has a definition (tests list what is built,
// bodies missing answer a failure).
void register_browser_tools(tool::ToolRegistry& registry, const std::shared_ptr<BrowserToolState>& state,
                            bool force_all = false);

}  // namespace zor::driver::core::browser
