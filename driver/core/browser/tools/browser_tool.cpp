#include "driver/core/browser/tools/browser_tool.h"

#include "driver/core/browser/pointer/outcome.h"
#include "driver/core/browser/pointer/run.h"

#include <array>
#include <mutex>
#include <utility>

#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/browser/tools/click.h"
#include "driver/core/browser/tools/definitions.h"
#include "driver/core/browser/tools/dialog.h"
#include "driver/core/browser/tools/motion.h"
#include "driver/core/browser/tools/navigate.h"
#include "driver/core/browser/tools/select.h"
#include "driver/core/browser/tools/type.h"
#include "driver/core/browser/tools/prepare_call.h"
#include "driver/core/browser/tools/frame.h"
#include "driver/core/browser/tools/input_files.h"
#include "driver/core/browser/download/download.h"

namespace zor::driver::core::browser {

BrowserTool::BrowserTool(tool::ToolDefinition definition, std::shared_ptr<BrowserEngine> engine,
                         BrowserConsentHooks hooks, BrowserToolBody body, std::optional<BrowserInputTool> input)
    : definition_(std::move(definition)),
      engine_(std::move(engine)),
      hooks_(hooks),
      body_(std::move(body)),
      input_(input) {}

bool BrowserTool::answers(std::string_view consent_class) const {
  switch (hooks_) {
    case BrowserConsentHooks::none: return false;
    case BrowserConsentHooks::private_observation: return consent_class == kPrivateObservation;
    case BrowserConsentHooks::bound_input: return consent_class == kBrowserBoundInput;
    case BrowserConsentHooks::dialog:
      return consent_class == kBrowserConsequentialAction || consent_class == kPrivateObservation;
  }
  return false;
}

bool BrowserTool::holds_standing_grant(const tool::CallContext& context, std::string_view consent_class,
                                       const Json& arguments) const {
  if (!answers(consent_class)) return false;
  return browser_target_is_driver_owned(*engine_->state, context, arguments);
}

std::expected<std::optional<Json>, tool::ProtectedResourceError> BrowserTool::protected_resource_identity(
    const tool::CallContext& context, std::string_view consent_class, const Json& arguments) const {
  if (!answers(consent_class)) return std::optional<Json>{};
  if (hooks_ == BrowserConsentHooks::private_observation) {
    const Json* target = find_member(arguments, "target_id");
    if (target == nullptr || !target->is_string()) return std::optional<Json>{};  // bind mode
  }
  auto resource = describe_browser_protected_resource(*engine_, context, arguments, definition_.name);
  if (!resource) return std::unexpected(std::move(resource.error()));
  return std::optional<Json>(std::move(*resource));
}

tool::ToolResult BrowserTool::call(const tool::CallContext& context, Json arguments) const {
  if (!body_) return contract::tool_error_result_from_string(definition_.name + " is not available in this build");
  if (input_) {
    const auto [route, requested] = raw_action_route_and_delivery_mode(*input_, arguments);
    return browser_refusal_record(requested, route, body_(*engine_, context, std::move(arguments)));
  }
  auto outcome = body_(*engine_, context, std::move(arguments));
  if (auto* refusal = std::get_if<BrowserRefusal>(&outcome)) return build_browser_refusal(*refusal);
  return std::get<tool::ToolResult>(std::move(outcome));
}

namespace {

BrowserToolBody browser_pointer_body() {
  return [](BrowserEngine& engine, const tool::CallContext& context, Json arguments) -> BrowserBodyOutcome {
    return run_browser_pointer(engine, context, std::move(arguments));
  };
}

BrowserToolBody browser_click_body() {
  return [](BrowserEngine& engine, const tool::CallContext& context, Json arguments) -> BrowserBodyOutcome {
    return run_browser_click(engine, context, std::move(arguments));
  };
}

BrowserToolBody get_browser_state_body() {
  return [](BrowserEngine& engine, const tool::CallContext& context, Json arguments) -> BrowserBodyOutcome {
    return run_get_browser_state(engine, context, std::move(arguments));
  };
}

BrowserToolBody browser_navigate_body() {
  return [](BrowserEngine& engine, const tool::CallContext& context, Json arguments) -> BrowserBodyOutcome {
    return run_browser_navigate(engine, context, std::move(arguments));
  };
}

BrowserToolBody browser_dialog_body() {
  return [](BrowserEngine& engine, const tool::CallContext& context, Json arguments) -> BrowserBodyOutcome {
    return run_browser_dialog(engine, context, std::move(arguments));
  };
}

BrowserToolBody browser_motion_policy_body() {
  return [](BrowserEngine& engine, const tool::CallContext& context, Json arguments) -> BrowserBodyOutcome {
    return run_browser_motion_policy(engine, context, std::move(arguments));
  };
}

BrowserToolBody browser_prepare_body() {
  return [](BrowserEngine& engine, const tool::CallContext& context, Json arguments) -> BrowserBodyOutcome {
    return run_browser_prepare(engine, context, std::move(arguments));
  };
}

BrowserToolBody browser_type_body() {
  return [](BrowserEngine& engine, const tool::CallContext& context, Json arguments) -> BrowserBodyOutcome {
    return run_browser_type(engine, context, std::move(arguments));
  };
}

BrowserToolBody browser_select_body() {
  return [](BrowserEngine& engine, const tool::CallContext& context, Json arguments) -> BrowserBodyOutcome {
    return run_browser_select(engine, context, std::move(arguments));
  };
}

BrowserToolBody browser_set_input_files_body() {
  return [](BrowserEngine& engine, const tool::CallContext& context, Json arguments) -> BrowserBodyOutcome {
    return run_browser_set_input_files(engine, context, std::move(arguments));
  };
}

BrowserToolBody browser_download_body() {
  return [](BrowserEngine& engine, const tool::CallContext& context, Json arguments) -> BrowserBodyOutcome {
    return run_browser_download(engine, context, std::move(arguments));
  };
}

constexpr std::array kRows{
    BrowserToolRow{"get_browser_state", &get_browser_state_definition, BrowserConsentHooks::private_observation,
                   &get_browser_state_body, true},
    BrowserToolRow{"browser_prepare", &browser_prepare_definition, BrowserConsentHooks::none, &browser_prepare_body,
                   true},
    BrowserToolRow{"browser_navigate", &browser_navigate_definition, BrowserConsentHooks::bound_input,
                   &browser_navigate_body, true},
    BrowserToolRow{"browser_motion_policy", &browser_motion_policy_definition, BrowserConsentHooks::bound_input,
                   &browser_motion_policy_body, true},
    BrowserToolRow{"browser_click", &browser_click_definition, BrowserConsentHooks::bound_input,
                   &browser_click_body, true, BrowserInputTool::click},
    BrowserToolRow{"browser_type", &browser_type_definition, BrowserConsentHooks::bound_input, &browser_type_body,
                   true, BrowserInputTool::type},
    BrowserToolRow{"browser_select", &browser_select_definition, BrowserConsentHooks::bound_input,
                   &browser_select_body, true},
    BrowserToolRow{"browser_dialog", &browser_dialog_definition, BrowserConsentHooks::dialog, &browser_dialog_body,
                   true},
    BrowserToolRow{"browser_set_input_files", &browser_set_input_files_definition, BrowserConsentHooks::none,
                   &browser_set_input_files_body, true},
    BrowserToolRow{"browser_download", &browser_download_definition, BrowserConsentHooks::none,
                   &browser_download_body, true},
    BrowserToolRow{"browser_pointer", &browser_pointer_definition, BrowserConsentHooks::bound_input,
                   &browser_pointer_body, true, BrowserInputTool::pointer},
};

}  // namespace

std::span<const BrowserToolRow> browser_tool_rows() { return kRows; }

CdpConnector lazy_browser_cdp_connector(const Clock& clock) {
  struct Loop {
    std::mutex mutex;
    std::shared_ptr<PageLoop> loop;
  };
  auto shared = std::make_shared<Loop>();
  return [shared, &clock](std::string_view url, std::chrono::nanoseconds limit,
                          std::stop_token stop) -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
    std::shared_ptr<PageLoop> loop;
    {
      const std::scoped_lock lock(shared->mutex);
      if (!shared->loop) {
        auto started = start_browser_cdp_loop();
        if (!started) return std::unexpected(std::move(started.error()));
        shared->loop = std::move(*started);
      }
      loop = shared->loop;
    }
    return cdp_connect_websocket(loop, url, limit, clock, stop);
  };
}

void register_browser_tools(tool::ToolRegistry& registry, const std::shared_ptr<BrowserToolState>& state,
                            bool force_all) {
  register_browser_tools(registry, std::make_shared<BrowserEngine>(state, lazy_browser_cdp_connector(state->clock)),
                         force_all);
}

void register_browser_tools(tool::ToolRegistry& registry, const std::shared_ptr<BrowserEngine>& engine,
                            bool force_all) {
  for (const auto& row : kRows) {
    if (row.definition == nullptr) continue;
    if (!force_all && (!row.enabled || row.body == nullptr)) continue;
    registry.register_tool(std::make_unique<BrowserTool>(
        row.definition(), engine, row.hooks, row.body != nullptr ? row.body() : BrowserToolBody{}, row.input));
  }
}

}  // namespace zor::driver::core::browser
