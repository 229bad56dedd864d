#include "infra/device-agent/audio/routes.h"

#include <algorithm>
#include <utility>

#include "infra/device-agent/audio/audio_platform.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_args.h"

namespace zor::infra::device_agent::audio {

std::expected<Json, shared::AgentError> audio_sources(shared::AgentState& agent) {
  auto sources = agent_audio(agent)->list_sources();
  if (!sources) return std::unexpected(std::move(sources.error()));
  const bool untitled = std::any_of(sources->playing.begin(), sources->playing.end(),
                                    [](const PlayingApp& app) { return app.title.empty(); });
  if (untitled && agent.platform) {
    if (auto windows = agent.platform->list_windows()) {
      for (PlayingApp& app : sources->playing) {
        if (!app.title.empty()) continue;
        for (const auto& window : *windows) {
          if (window.app == app.app && !window.name.empty()) {
            app.title = window.name;
            break;
          }
        }
      }
    }
  }
  Json playing = Json::array();
  for (const PlayingApp& app : sources->playing) {
    Json entry = Json::object();
    entry["id"] = app.id;
    entry["app"] = app.app;
    entry["title"] = app.title;
    playing.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["playing"] = std::move(playing);
  answer["room"] = sources->room ? Json(*sources->room) : Json(nullptr);
  answer["speak"] = sources->speak;
  answer["speakers"] = sources->speakers;
  if (!sources->speak) {
    answer["why"] = sources->why.value_or("Speaking here needs Vorn's audio driver, which isn't installed.");
  }
  return answer;
}

std::expected<Json, shared::AgentError> audio_take_mic(shared::AgentState& agent, const Json& body) {
  auto take = shared::py_args_get(body, "take");
  if (!take) return std::unexpected(std::move(take.error()));
  if (*take == nullptr || !(*take)->is_boolean()) {
    return std::unexpected(
        shared::AgentError::bad_request("say take: true to take the mic, or take: false to give it back"));
  }
  auto audio = agent_audio(agent);
  auto done = (*take)->get<bool>() ? audio->take_mic() : audio->give_mic_back();
  if (!done) return std::unexpected(std::move(done.error()));
  Json answer = Json::object();
  answer["ok"] = true;
  return answer;
}

}  // namespace zor::infra::device_agent::audio
