#include "driver/core/tool/refusals.h"

namespace zor::driver::core::tool {

namespace {

// A refusal result whose refusal object carries one more member after the
// message.
ToolResult refusal_with_extra(std::string_view code, std::string_view message, std::string_view extra_key,
                              Json extra) {
  ToolResult result = contract::tool_refusal_result(code, message);
  (*result.structured_content)["refusal"][std::string(extra_key)] = std::move(extra);
  return result;
}

}  // namespace

ToolResult lane_busy_refusal(const InputLaneKey& lane) {
  if (const auto* pid = std::get_if<PidLane>(&lane)) {
    Json object = Json::object();
    object["kind"] = "pid";
    object["pid"] = pid->pid;
    return refusal_with_extra("input_busy", "text input is already active for pid " + std::to_string(pid->pid),
                              "lane", std::move(object));
  }
  Json object = Json::object();
  object["kind"] = "desktop";
  return refusal_with_extra("input_busy",
                            "a previous call's input is still finishing: its call ended, but its worker still holds "
                            "the desktop; retry once it has stopped",
                            "lane", std::move(object));
}

std::optional<ToolResult> refuse_if_authorization_revoked(const authz::SessionAuthorizationState& state) {
  using Kind = authz::SessionAuthorizationState::Kind;
  switch (state.kind) {
    case Kind::active:
      return std::nullopt;
    case Kind::idle_expired:
      return refusal_with_extra("permission_denied", "authorization context idle timeout exceeded",
                                "authorization_phase", "idle_expired");
    case Kind::expired:
      return refusal_with_extra("permission_denied", "authorization context expired", "authorization_phase",
                                "expired");
    case Kind::revoked:
      return refusal_with_extra("authorization_revoked", "this session authorization context has been revoked",
                                "authorization_phase", "revoked");
  }
  return std::nullopt;
}

void RevokedRuntimes::add(std::string runtime_id) {
  std::lock_guard lock(mutex_);
  ids_.insert(std::move(runtime_id));
}

void RevokedRuntimes::remove(std::string_view runtime_id) {
  std::lock_guard lock(mutex_);
  if (auto it = ids_.find(runtime_id); it != ids_.end()) {
    ids_.erase(it);
  }
}

bool RevokedRuntimes::contains(std::string_view runtime_id) const {
  std::lock_guard lock(mutex_);
  return ids_.find(runtime_id) != ids_.end();
}

RevokedRuntimes& revoked_runtimes() {
  // Never destroyed: calls may still run while the process exits.
  static auto* set = new RevokedRuntimes;
  return *set;
}

bool runtime_revoked_by_revoke_all(std::string_view runtime_id) { return revoked_runtimes().contains(runtime_id); }

}  // namespace zor::driver::core::tool
