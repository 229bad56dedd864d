#pragma once

// The browser tools as driver tools: one `BrowserTool` per browser tool,
// holding its definition, a shared reference to the browser engine (which
// holds the `BrowserToolState`), the consent classes it answers for and its
// body; and
// `register_browser_tools`, the eleven rows in their published order.
//
// A row is registered when it has a definition and a body and is enabled,
// so the registry never offers a browser tool that cannot run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "driver/core/browser/engine/connect.h"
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
using BrowserToolBody = std::function<BrowserBodyOutcome(BrowserEngine&, const tool::CallContext&, Json)>;

class BrowserTool final : public tool::Tool {
 public:
  // `input`: the input tools (click, type, pointer) read their route and
  // requested delivery from the raw arguments before the body runs and
  // hand the body's outcome to `browser_refusal_record`.
  BrowserTool(tool::ToolDefinition definition, std::shared_ptr<BrowserEngine> engine, BrowserConsentHooks hooks,
              BrowserToolBody body, std::optional<BrowserInputTool> input = std::nullopt);

  const tool::ToolDefinition& definition() const override { return definition_; }
  // The lane question keeps the interface's default: the pipeline takes no
  // input lane for a browser tool whatever it answers. Consent is waived
  // only for a class the tool answers for, on a browser the driver launched
  // for the call's session (`browser_target_is_driver_owned`); the
  // resource is `describe_browser_protected_resource`'s (get_browser_state:
  // only with a string target_id); the re-proof is the interface's default.
  bool holds_standing_grant(const tool::CallContext& context, std::string_view consent_class,
                            const Json& arguments) const override;
  std::expected<std::optional<Json>, tool::ProtectedResourceError> protected_resource_identity(
      const tool::CallContext& context, std::string_view consent_class, const Json& arguments) const override;
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

  bool answers(std::string_view consent_class) const;
  const std::shared_ptr<BrowserToolState>& state() const { return engine_->state; }
  const std::shared_ptr<BrowserEngine>& engine() const { return engine_; }

 private:
  tool::ToolDefinition definition_;
  std::shared_ptr<BrowserEngine> engine_;
  BrowserConsentHooks hooks_;
  BrowserToolBody body_;
  std::optional<BrowserInputTool> input_;
};

// One row of the registration.
struct BrowserToolRow {
  std::string_view name;
  tool::ToolDefinition (*definition)();  // null: the row is not registered
  BrowserConsentHooks hooks;
  BrowserToolBody (*body)();             // null: the row is not registered
  bool enabled;                          // switched on with its acceptance rows
  std::optional<BrowserInputTool> input = std::nullopt;
};

// The eleven rows, in registration order.
std::span<const BrowserToolRow> browser_tool_rows();

// A connector that starts the "browser-cdp" loop on its first connect and
// keeps it for every later one.
CdpConnector lazy_browser_cdp_connector(const Clock& clock);

// Registers every enabled row with a definition and a body, in order, all
// over one engine (the state's, with a lazily started DevTools loop); with
// `force_all`, every row that has a definition (tests list what is built,
// bodies missing answer a failure).
void register_browser_tools(tool::ToolRegistry& registry, const std::shared_ptr<BrowserToolState>& state,
                            bool force_all = false);
void register_browser_tools(tool::ToolRegistry& registry, const std::shared_ptr<BrowserEngine>& engine,
                            bool force_all = false);

}  // namespace zor::driver::core::browser
