#include "driver/core/browser/engine/revalidate.h"

#include <string>
#include <utility>

#include "driver/core/authz/session_authorization.h"
#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/engine/ownership.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {
namespace {

BrowserRefusal binding_refusal(BrowserRefusalKind kind, std::string_view message) {
  return new_browser_error(kind, message);
}

WindowBounds native_bounds(const NativeWindowOwnershipProof& proof) {
  return WindowBounds{proof.left, proof.top, proof.width, proof.height};
}

constexpr std::string_view kNoExactCorrelation =
    "CDP window no longer has an exact geometry or singleton-cardinality correlation with the native window \u2014 "
    "refusing to mutate it";

}  // namespace

BoundTab RevalidatedBinding::bound_tab() const {
  BoundTab out;
  out.connection = connection;
  out.page_session_id = page_session_id;
  out.page_target_id = tab.page_target_id;
  out.pid = target.pid;
  out.process = target.process;
  out.binding_generation = target.generation;
  out.target_id = target.target_id;
  out.tab_generation = tab.generation;
  out.endpoint_access_class = target.endpoint_access_class;
  if (target.cdp_window_id) out.cdp_window_id = static_cast<std::int64_t>(*target.cdp_window_id);
  return out;
}

EndpointTransport endpoint_transport_of(EndpointOwnershipMethod method) {
  switch (method) {
    case EndpointOwnershipMethod::spawned_by_driver:
      return EndpointTransport::spawned_exact;
    case EndpointOwnershipMethod::devtools_active_ports_file:
      return EndpointTransport::dev_tools_active_port;
    case EndpointOwnershipMethod::listening_socket_pid:
      return EndpointTransport::legacy_json_version;
    case EndpointOwnershipMethod::platform_attested:
      return EndpointTransport::embedded_descendant;
  }
  return EndpointTransport::legacy_json_version;
}

std::optional<WindowCorrelation> correlate_cdp_window_geometry(const NativeWindowOwnershipProof& native,
                                                               const std::vector<PageTargetWindow>& targets,
                                                               bool sole_window) {
  if (!sole_window) {
    return std::nullopt;
  }
  const SingletonCandidate singleton = select_singleton_page_window(native.title, targets, true);
  if (singleton) {
    return WindowCorrelation{singleton->window_id, true};
  }
  std::optional<std::int64_t> matched;
  int matches = 0;
  if (native.bounds_known) {
    for (const PageTargetWindow& entry : group_page_windows_by_window(native.title, targets)) {
      if (entry.window_id && window_bounds_match(entry, native_bounds(native))) {
        ++matches;
        matched = entry.window_id;
      }
    }
  }
  return WindowCorrelation{matched, matches == 1};
}

std::expected<RevalidatedBinding, BrowserRefusal> revalidate_browser_binding(BrowserEngine& engine,
                                                                             std::string_view session,
                                                                             std::string_view target_id,
                                                                             const std::optional<std::string>& tab_id,
                                                                             const tool::CallContext& call) {
  BrowserToolState& state = *engine.state;
  BrowserPlatformAdapter& platform = *state.platform;
  const CdpCallWait wait = cdp_call_wait(call);

  // 1. The target, copied out of the store.
  auto looked_up = browser_store_target_lookup(*state.store, session, target_id);
  if (!looked_up) {
    return std::unexpected(std::move(looked_up.error()));
  }
  RevalidatedBinding out;
  out.target = std::move(*looked_up);
  const BrowserTargetRecord& target = out.target;

  // 2. Only an exact binding may mutate.
  if (target.binding_quality == BindingQuality::heuristic) {
    return std::unexpected(binding_refusal(BrowserRefusalKind::wrong_target_refused,
                                           "this binding is heuristic (title-only) \u2014 mutations require an exact "
                                           "bounds- or cardinality-correlated binding"));
  }
  // 3, 4, 5. The tab, of this target and of its generation.
  auto explicit_tab = require_explicit_tab(tab_id);
  if (!explicit_tab) {
    return std::unexpected(std::move(explicit_tab.error()));
  }
  const BrowserTabRecord* tab = target.tabs.find(*explicit_tab);
  if (tab == nullptr) {
    return std::unexpected(binding_refusal(BrowserRefusalKind::tab_not_found,
                                           "tab " + *explicit_tab + " is not known for target " + target.target_id));
  }
  out.tab = *tab;
  if (out.tab.generation != target.generation) {
    return std::unexpected(binding_refusal(BrowserRefusalKind::binding_stale,
                                           "the tab capability belongs to an older browser connection generation"));
  }

  const GrantCheckEnvironment environment = current_grant_environment(&call);
  const auto pid = static_cast<std::int64_t>(target.pid);
  std::optional<std::string_view> alias;
  if (target.session_alias) alias = *target.session_alias;
  const GrantKey key = existing_profile_grant_key(session, alias, pid);

  // 6. The reconnect proof of a binding that rests on a grant.
  if (target.generation != 0) {
    auto verified = verify_attachment_grant(state, key, pid, environment, wait.stop);
    if (!verified) {
      return std::unexpected(std::move(verified.error()));
    }
    if (!*verified) {
      return std::unexpected(binding_refusal(BrowserRefusalKind::consent_required,
                                             "the existing-profile grant ended; approve and bind the browser again"));
    }
    if ((*verified)->connection_generation != target.generation) {
      return std::unexpected(binding_refusal(BrowserRefusalKind::binding_stale,
                                             "the browser connection generation changed; re-run get_browser_state"));
    }
    out.grant = std::move(**verified);
  }

  // 7. The route of the binding's access class.
  switch (target.endpoint_access_class) {
    case EndpointAccessClass::existing_profile_approved:
      if (target.generation == 0) {
        return std::unexpected(binding_refusal(BrowserRefusalKind::binding_stale,
                                               "the approved existing-profile binding has no live connection "
                                               "generation"));
      }
      break;
    case EndpointAccessClass::embedded_application: {
      auto classified = platform.classify_browser_process(pid, wait.stop);
      if (!classified) {
        return std::unexpected(std::move(classified.error()));
      }
      if (!classified->approved_embedded_host) {
        return std::unexpected(binding_refusal(BrowserRefusalKind::binding_stale,
                                               "the process is no longer proven to be the approved embedded browser "
                                               "host"));
      }
      break;
    }
    case EndpointAccessClass::external_consumer_browser:
      return std::unexpected(binding_refusal(BrowserRefusalKind::consent_required,
                                             "a standalone consumer browser cannot use the generation-zero endpoint "
                                             "route"));
    case EndpointAccessClass::driver_owned: {
      const bool alive = owned_browser_launch_alive(state.launches, platform, session, pid, wait.stop) ||
                         (target.session_alias &&
                          owned_browser_launch_alive(state.launches, platform, *target.session_alias, pid, wait.stop));
      if (!alive) {
        return std::unexpected(binding_refusal(BrowserRefusalKind::consent_required,
                                               "the driver-owned browser lifecycle ended; prepare and bind it again"));
      }
      break;
    }
  }

  // 8. The process is the one bound.
  auto identity = platform.read_process_identity(pid, wait.stop);
  if (!identity) {
    return std::unexpected(std::move(identity.error()));
  }
  const ProcessIdentity recorded{static_cast<std::int64_t>(target.process.pid), target.process.start_time,
                                 target.process.executable};
  if (!*identity || !same_process_identity(**identity, recorded)) {
    return std::unexpected(binding_refusal(BrowserRefusalKind::binding_stale,
                                           "process fingerprint for pid " + std::to_string(target.pid) +
                                               " changed since binding \u2014 the browser restarted or the pid was "
                                               "reused"));
  }
  out.process = std::move(**identity);

  // 9. The native window is still the process's own.
  auto window = verify_native_window_owner(platform, pid, target.window_id, wait.stop);
  if (!window) {
    return std::unexpected(std::move(window.error()));
  }
  out.window = std::move(*window);

  // 10. The endpoint is still the process's own, unchanged.
  auto endpoint = out.grant ? verify_existing_profile_endpoint_owner(state, key, *out.grant, wait.stop)
                            : verify_endpoint_owner_pid(platform, pid, wait.stop);
  if (!endpoint) {
    return std::unexpected(std::move(endpoint.error()));
  }
  if (endpoint->websocket_url != target.endpoint_url) {
    return std::unexpected(binding_refusal(BrowserRefusalKind::binding_stale,
                                           "the owned DevTools endpoint changed since binding \u2014 re-run "
                                           "get_browser_state"));
  }
  if (endpoint_transport_of(endpoint->method) != target.endpoint_transport) {
    return std::unexpected(binding_refusal(BrowserRefusalKind::binding_stale,
                                           "the DevTools endpoint transport changed since binding; prepare and bind "
                                           "again"));
  }
  out.endpoint = std::move(*endpoint);

  // 11. The live connection of the binding's generation.
  auto connection = connect_for_binding(engine, session, target, environment, wait);
  if (!connection) {
    return std::unexpected(std::move(connection.error()));
  }
  out.connection = std::move(*connection);

  // 12. The tab's page target is still there.
  auto listed = prove_native_window_target(*out.connection, wait);
  if (!listed) {
    return std::unexpected(std::move(listed.error()));
  }
  auto live = require_live_page_target(find_page_target_window(*listed, out.tab.page_target_id), out.tab.tab_id);
  if (!live) {
    return std::unexpected(std::move(live.error()));
  }
  const PageTargetWindow page = **live;

  // 13. Its window is still the bound native window.
  if (target.cdp_window_id) {
    const auto bound_window = static_cast<std::int64_t>(*target.cdp_window_id);
    if (page.window_id != bound_window) {
      return std::unexpected(binding_refusal(BrowserRefusalKind::wrong_target_refused,
                                             "the tab moved to a different browser window since binding"));
    }
    if (!(out.window.bounds_known && window_bounds_match(page, native_bounds(out.window)))) {
      auto sole = platform.check_browser_windows(pid, target.window_id, wait.stop);
      if (!sole) {
        return std::unexpected(std::move(sole.error()));
      }
      const auto correlated = correlate_cdp_window_geometry(out.window, *listed, *sole);
      if (!correlated || !correlated->exact || correlated->window_id != bound_window) {
        return std::unexpected(binding_refusal(BrowserRefusalKind::wrong_target_refused, kNoExactCorrelation));
      }
    }
  } else {
    bool single = listed->size() == 1 && !page.window_id;
    if (single) {
      auto sole = platform.check_browser_windows(pid, target.window_id, wait.stop);
      if (!sole) {
        return std::unexpected(std::move(sole.error()));
      }
      single = *sole;
    }
    if (!single) {
      return std::unexpected(binding_refusal(BrowserRefusalKind::wrong_target_refused,
                                             "the embedded browser is no longer provably single-page and "
                                             "single-window"));
    }
  }

  // 14. A page session of the call's own on the tab.
  auto attached = attach_call_page_session(out.connection, out.tab.page_target_id, wait);
  if (!attached) {
    return std::unexpected(std::move(attached.error()));
  }
  out.page_session = std::move(*attached);
  out.page_session_id = out.page_session.id();

  // 15. The live origin, under a capability manifest.
  if (call.authority && call.authority->manifest) {
    auto url = prove_top_level_document(*out.connection, out.page_session_id, out.tab.page_target_id, wait);
    if (!url) {
      return std::unexpected(std::move(url.error()));
    }
    auto attested = attest_live_origin_against_manifest(call.authority->manifest.get(), *url);
    if (!attested) {
      return std::unexpected(std::move(attested.error()));
    }
  }
  // 16.
  return out;
}

}  // namespace zor::driver::core::browser
