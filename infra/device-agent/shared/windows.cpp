#include "infra/device-agent/shared/windows.h"

#include <string>
#include <utility>

#include "infra/device-agent/shared/app_label.h"
#include "infra/device-agent/shared/py_args.h"

namespace zor::infra::device_agent::shared {

Json window_record_json(const platform::WindowRecord& window) {
  Json out = Json::object();
  out["id"] = window.id;
  out["app"] = window.app;
  out["label"] = app_label(window.app);
  out["name"] = window.name;
  out["title"] = window.name.empty() ? window.app : window.app + " - " + window.name;
  out["x"] = window.x;
  out["y"] = window.y;
  out["width"] = window.width;
  out["height"] = window.height;
  out["active"] = window.active;
  out["hidden"] = window.hidden;
  return out;
}

std::expected<Json, AgentError> windows_list(platform::DesktopPlatform& desktop) {
  auto windows = desktop.list_windows();
  if (!windows) {
    return desktop.windows_summary();
  }
  const platform::WindowOwnerMap owners = desktop.window_owner_map(*windows);
  Json listed = Json::array();
  for (const platform::WindowRecord& window : *windows) {
    Json entry = window_record_json(window);
    if (const auto owner = owners.find(window.id); owner != owners.end()) {
      entry["on"] = owner->second;
    }
    listed.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["windows"] = std::move(listed);
  return answer;
}

std::expected<Json, AgentError> windows_focus(platform::DesktopPlatform& desktop, const TurnAccess& turns,
                                              const Json& body) {
  const auto id = py_args_get(body, "id");
  if (!id) {
    return std::unexpected(id.error());
  }
  if (*id == nullptr || python_falsy(**id)) {
    return std::unexpected(AgentError::bad_request("id is required"));
  }
  if (!(*id)->is_string()) {
    return std::unexpected(AgentError::py(
        "TypeError", "expected str, bytes or os.PathLike object, not " + std::string(python_type_name(**id))));
  }
  auto turn = stop_wait_turn(turns, TurnKey::screen());
  if (!turn) {
    return std::unexpected(std::move(turn.error()));
  }
  auto focused = desktop.focus_window_by_id((*id)->get_ref<const std::string&>());
  turn_release(*turn);
  if (!focused) {
    return std::unexpected(std::move(focused.error()));
  }
  return Json{{"done", "focused"}};
}

}  // namespace zor::infra::device_agent::shared
