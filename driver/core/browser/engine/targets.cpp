#include "driver/core/browser/engine/targets.h"

#include <cmath>
#include <limits>
#include <utility>

#include "driver/core/authz/session_authorization.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/manifest/attestation.h"
#include "driver/core/manifest/capability_manifest.h"

namespace zor::driver::core::browser {
namespace {

BrowserRefusal proof_route_unavailable(std::string message) {
  return new_browser_error(BrowserRefusalKind::route_unavailable, message);
}

std::string string_or_empty(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A JSON integer that fits a signed 64-bit value (3.0 is not an integer).
std::optional<std::int64_t> signed_window_id(const Json* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

bool contains_text(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool title_in(std::string_view native_title, const PageTargetWindow& entry) {
  return !entry.title.empty() && contains_text(native_title, entry.title);
}

}  // namespace

std::expected<std::vector<PageTargetWindow>, BrowserRefusal> prove_native_window_target(CdpConnection& connection,
                                                                                        const CdpCallWait& wait) {
  auto targets =
      cdp_send_command(connection, "Target.getTargets", Json::object(), std::nullopt, kProofCommandLimit, wait);
  if (!targets) {
    return std::unexpected(proof_route_unavailable("Target.getTargets failed: " + targets.error().text));
  }
  const Json* infos = targets->is_object() ? find_member(*targets, "targetInfos") : nullptr;
  if (infos == nullptr || !infos->is_array()) {
    return std::unexpected(proof_route_unavailable("Target.getTargets returned no targetInfos array"));
  }
  const Json listing = *infos;
  std::vector<PageTargetWindow> recorded;
  for (const Json& info : listing) {
    const Json* type = find_member(info, "type");
    if (!info.is_object() || type == nullptr || !type->is_string() || type->get<std::string>() != "page") {
      continue;
    }
    PageTargetWindow entry;
    entry.url = string_or_empty(find_member(info, "url"));
    if (entry.url.size() >= 11 && entry.url.starts_with("devtools://")) {
      continue;
    }
    const Json* target_id = find_member(info, "targetId");
    if (target_id == nullptr || !target_id->is_string()) {
      return std::unexpected(proof_route_unavailable("Target.getTargets returned a page without targetId"));
    }
    entry.target_id = target_id->get<std::string>();
    entry.title = string_or_empty(find_member(info, "title"));

    Json for_target = Json::object();
    for_target["targetId"] = entry.target_id;
    auto window =
        cdp_send_command(connection, "Browser.getWindowForTarget", for_target, std::nullopt, kProofCommandLimit, wait);
    if (!window) {
      const std::string& text = window.error().text;
      if (is_cdp_method_not_found(text)) {
        recorded.push_back(std::move(entry));
        continue;
      }
      if (contains_text(text, "(-32000)") && contains_text(text, "Browser window not found")) {
        continue;
      }
      return std::unexpected(
          proof_route_unavailable("Browser.getWindowForTarget failed while proving the native window: " + text));
    }
    const auto window_id = signed_window_id(find_member(*window, "windowId"));
    if (!window_id) {
      return std::unexpected(proof_route_unavailable("Browser.getWindowForTarget returned no windowId"));
    }
    Json for_window = Json::object();
    for_window["windowId"] = *window_id;
    auto bounds_reply =
        cdp_send_command(connection, "Browser.getWindowBounds", for_window, std::nullopt, kProofCommandLimit, wait);
    if (!bounds_reply) {
      return std::unexpected(proof_route_unavailable(
          "Browser.getWindowBounds failed while proving the native window: " + bounds_reply.error().text));
    }
    const Json* bounds = find_member(*bounds_reply, "bounds");
    if (bounds == nullptr) {
      return std::unexpected(proof_route_unavailable("Browser.getWindowBounds returned no bounds object"));
    }
    WindowBounds read;
    const std::pair<const char*, double*> members[] = {
        {"left", &read.left}, {"top", &read.top}, {"width", &read.width}, {"height", &read.height}};
    for (const auto& [name, slot] : members) {
      const Json* value = find_member(bounds, name);
      if (value == nullptr || !value->is_number()) {
        return std::unexpected(
            proof_route_unavailable(std::string("Browser.getWindowBounds returned no numeric ") + name));
      }
      *slot = value->get<double>();
    }
    entry.window_id = *window_id;
    entry.bounds = read;
    recorded.push_back(std::move(entry));
  }
  return recorded;
}

const PageTargetWindow* find_page_target_window(const std::vector<PageTargetWindow>& list, std::string_view target_id) {
  for (const PageTargetWindow& entry : list) {
    if (entry.target_id == target_id) {
      return &entry;
    }
  }
  return nullptr;
}

std::expected<const PageTargetWindow*, BrowserRefusal> require_live_page_target(const PageTargetWindow* found,
                                                                                std::string_view tab_id) {
  if (found != nullptr) {
    return found;
  }
  return std::unexpected(new_browser_error(BrowserRefusalKind::tab_not_found,
                                           "tab " + std::string(tab_id) + " no longer has a live CDP page target"));
}

bool window_bounds_match(const PageTargetWindow& entry, const WindowBounds& native) {
  if (!entry.bounds) {
    return false;
  }
  auto close = [](double a, double b) { return std::fabs(a - b) <= 8.0; };  // NaN compares false
  return close(entry.bounds->left, native.left) && close(entry.bounds->top, native.top) &&
         close(entry.bounds->width, native.width) && close(entry.bounds->height, native.height);
}

std::vector<PageTargetWindow> group_page_windows_by_window(std::string_view native_title,
                                                           const std::vector<PageTargetWindow>& list) {
  std::vector<PageTargetWindow> grouped;
  for (const PageTargetWindow& entry : list) {
    if (!entry.window_id) {
      grouped.push_back(entry);
      continue;
    }
    PageTargetWindow* found = nullptr;
    for (PageTargetWindow& existing : grouped) {
      if (existing.window_id == entry.window_id) {
        found = &existing;
        break;
      }
    }
    if (found == nullptr) {
      grouped.push_back(entry);
    } else if (!title_in(native_title, *found) && title_in(native_title, entry)) {
      found->target_id = entry.target_id;
      found->title = entry.title;
      found->url = entry.url;
      found->bounds = entry.bounds;
    }
  }
  return grouped;
}

SingletonCandidate select_singleton_page_window(std::string_view native_title,
                                                const std::vector<PageTargetWindow>& list, bool sole_window) {
  if (!sole_window) {
    return std::nullopt;
  }
  if (list.size() == 1 && !list.front().window_id && !list.front().bounds) {
    return list.front();
  }
  std::vector<PageTargetWindow> grouped = group_page_windows_by_window(native_title, list);
  if (grouped.size() == 1 && grouped.front().window_id) {
    return std::move(grouped.front());
  }
  return std::nullopt;
}

bool singleton_window_is(const SingletonCandidate& candidate, std::int64_t window_id) {
  return candidate && candidate->window_id && *candidate->window_id == window_id;
}

std::expected<std::string, BrowserRefusal> cdp_attach_to_target(CdpConnection& connection, std::string_view target_id,
                                                                const CdpCallWait& wait) {
  Json params = Json::object();
  params["targetId"] = target_id;
  params["flatten"] = true;
  auto attached = cdp_send_command(connection, "Target.attachToTarget", params, std::nullopt, kProofCommandLimit, wait);
  if (!attached) {
    return std::unexpected(
        new_browser_error(BrowserRefusalKind::tab_not_found,
                          "cannot attach to tab target " + std::string(target_id) + ": " + attached.error().text));
  }
  const Json* session = find_member(*attached, "sessionId");
  if (session == nullptr || !session->is_string()) {
    return std::unexpected(new_browser_error(BrowserRefusalKind::tab_not_found,
                                             "attach to " + std::string(target_id) + " returned no sessionId"));
  }
  std::string session_id = session->get<std::string>();
  const std::optional<DialogRecord> dialog = cdp_dialogs_get(connection, target_id);
  if (dialog && !dialog->detached) {
    // The page's dialog blocks it: nothing is registered or enabled now.
    return session_id;
  }
  if (cdp_sessions_contains(connection, target_id)) {
    return session_id;
  }
  cdp_sessions_insert(connection, session_id, target_id);
  auto enabled = cdp_send_command(connection, "Page.enable", Json::object(), session_id, kPageEnableLimit, wait);
  if (!enabled) {
    if (!cdp_dialogs_get(connection, target_id)) {
      cdp_sessions_remove(connection, session_id, target_id);
    }
  } else if (dialog && dialog->detached) {
    cdp_dialogs_remove_if_seq(connection, target_id, dialog->seq);
  }
  return session_id;
}

std::expected<std::string, BrowserRefusal> prove_top_level_document(CdpConnection& connection,
                                                                    std::string_view session_id,
                                                                    std::string_view target_id,
                                                                    const CdpCallWait& wait) {
  std::expected<Json, CdpCommandError> reply;
  std::string_view pointer;
  if (cdp_dialogs_get(connection, target_id)) {
    Json params = Json::object();
    params["targetId"] = target_id;
    reply = cdp_send_command(connection, "Target.getTargetInfo", params, std::nullopt, kProofCommandLimit, wait);
    pointer = "/targetInfo/url";
  } else {
    reply = cdp_send_command(connection, "Page.getFrameTree", Json::object(), session_id, kProofCommandLimit, wait);
    pointer = "/frameTree/frame/url";
  }
  if (!reply) {
    return std::unexpected(
        proof_route_unavailable("could not prove the live top-level browser document: " + reply.error().text));
  }
  const Json::json_pointer path{std::string(pointer)};
  const Json* url = reply->contains(path) ? &reply->at(path) : nullptr;
  if (url == nullptr || !url->is_string() || url->get<std::string>().empty()) {
    return std::unexpected(new_browser_error(BrowserRefusalKind::origin_outside_scope,
                                             "the live top-level browser origin could not be proven"));
  }
  return url->get<std::string>();
}

std::expected<const authz::SessionAuthorizationContext*, BrowserRefusal> require_authorization_context(
    const authz::SessionAuthorizationContext* context) {
  if (context != nullptr) {
    return context;
  }
  return std::unexpected(
      new_browser_error(BrowserRefusalKind::origin_outside_scope, "the browser authorization context is unavailable"));
}

std::expected<void, BrowserRefusal> attest_live_origin_against_manifest(const authz::CapabilityManifest* manifest,
                                                                        std::string_view live_url) {
  if (manifest == nullptr) {
    return std::unexpected(
        new_browser_error(BrowserRefusalKind::origin_outside_scope, "the capability manifest is unavailable"));
  }
  auto attested = manifest::attest_live_browser_origin(*manifest, live_url);
  if (!attested) {
    return std::unexpected(new_browser_error(BrowserRefusalKind::origin_outside_scope, attested.error()));
  }
  return {};
}

}  // namespace zor::driver::core::browser
