#include "driver/core/browser/tools/click.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/gates.h"
#include "driver/core/browser/input/focus_guard.h"
#include "driver/core/browser/input/geometry.h"
#include "driver/core/browser/input/tab_session.h"
#include "driver/core/browser/input/trusted.h"
#include "driver/core/browser/pointer/trusted_route.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/store.h"
#include "driver/core/browser/tools/click_verify.h"
#include "driver/core/browser/tools/frame.h"

namespace zor::driver::core::browser {
namespace {

BrowserRefusal click_trust_unavailable(std::string message) {
  return new_browser_error(BrowserRefusalKind::input_trust_unavailable, message);
}


// The two events of a trusted click, at one point, with nothing else in
// their params.
Json click_event_params(std::string type, ViewportPoint at) {
  MouseEventRow row;
  row.type = std::move(type);
  row.at = at;
  row.button = "left";
  row.click_count = 1;
  return mouse_event_params(row);
}

std::string click_dialog_id_of(const DialogRecord& dialog) { return "dialog-" + std::to_string(dialog.seq); }

std::string click_dialog_blocking_text(const DialogRecord& dialog) {
  return "; its handler opened a " + dialog.kind +
         " dialog that is blocking the page. Inspect and resolve it with browser_dialog (dialog_id " +
         click_dialog_id_of(dialog) + ") before any other action on this tab";
}

std::string click_trusted_prefix(ViewportPoint point, std::string_view tab_id) {
  return "clicked (" + click_point_text(point.x) + ", " + click_point_text(point.y) + ") in " + std::string(tab_id);
}

std::string click_dom_prefix(std::string_view ref, std::string_view tab_id) {
  return "dispatched synthetic DOM click on " + std::string(ref) + " in " + std::string(tab_id);
}

Json click_ref_or_null(const ClickSite& site) { return site.ref ? Json(*site.ref) : Json(nullptr); }
Json click_frame_or_null(const ClickSite& site) {
  return site.ref ? Json(std::string(frame_kind_name(site.frame))) : Json(nullptr);
}

Json click_trusted_structured(const BrowserClickArgs& args, const ClickSite& site, ViewportPoint point,
                        const std::optional<DialogRecord>& dialog) {
  Json out = Json::object();
  out["status"] = "ok";
  out["route"] = "trusted";
  out["delivery_mode"] = args.delivery_mode == InputDeliveryMode::foreground ? "foreground" : "background";
  out["target_id"] = site.target_id;
  out["tab_id"] = site.tab_id;
  out["ref"] = click_ref_or_null(site);
  out["frame"] = click_frame_or_null(site);
  out["x"] = point.x;
  out["y"] = point.y;
  if (dialog) out["dialog"] = dialog_state_fields(*dialog);
  return out;
}

contract::ToolResult click_finished(std::string text, ActionRecord record,
                                    std::optional<Json> structured = std::nullopt) {
  contract::ToolResult result = contract::tool_result_text(std::move(text));
  if (structured) result.structured_content = std::move(*structured);
  result.action_record = std::move(record);
  return result;
}

BrowserBodyOutcome click_verified(ClickVerificationFlags flags, const std::string& prefix,
                                  const ClickDelivery& delivery, InputDeliveryMode delivered,
                                  std::optional<Json> structured) {
  return click_finished(click_outcome_summary(click_outcome_of(flags), prefix),
                        click_effect_record(flags, delivery.requested, delivery.route, delivered),
                        std::move(structured));
}

PageStateReader click_page_state_reader(const ClickSite& site, const std::string& object_id, const CdpCallWait& wait) {
  return [&site, object_id, wait](std::chrono::nanoseconds bound) {
    return read_bounded_page_state(*site.connection, site.session_id, object_id, bound, wait);
  };
}

BrowserBodyOutcome deliver_dom_click(const ClickSite& site, Clock& clock, const CdpCallWait& wait,
                                     const ClickDelivery& delivery) {
  CdpConnection& connection = *site.connection;
  CdpTabSession tab(connection, site.session_id, wait);
  auto object = resolve_ref_object(tab, site.backend_node_id);
  if (!object) return std::move(object.error());
  if (auto centre = scroll_ref_into_view(tab, site.backend_node_id); centre && delivery.notice) {
    delivery.notice(*centre);
  }
  const auto before = read_bounded_page_state(connection, site.session_id, *object, kPageStateReadBefore, wait);

  Json params = Json::object();
  params["objectId"] = *object;
  params["functionDeclaration"] = std::string(kDomClickFunction);
  params["awaitPromise"] = true;
  params["returnByValue"] = true;
  auto sent = send_watching_dialogs(connection, site.page_target_id, "Runtime.callFunctionOn", params,
                                    site.session_id, wait);
  std::uint64_t mutations = 0;
  if (auto* reply = std::get_if<std::expected<Json, CdpCommandError>>(&sent)) {
    if (!*reply) return contract::tool_error_result_from_string("DOM click failed: " + reply->error().text);
    // A page function that threw is not reported: the verification decides.
    if (find_member(**reply, "exceptionDetails") == nullptr) {
      const Json* count = find_member(find_member(find_member(**reply, "result"), "value"), "pageMutations");
      if (count != nullptr && count->is_number_unsigned()) mutations = count->get<std::uint64_t>();
    }
  }
  const std::string prefix = click_dom_prefix(*site.ref, site.tab_id);
  if (const auto dialog = cdp_dialogs_get(connection, site.page_target_id)) {
    Json structured = Json::object();
    structured["status"] = "ok";
    structured["effect"] = "unverifiable";
    structured["route"] = "dom_event";
    structured["target_id"] = site.target_id;
    structured["tab_id"] = site.tab_id;
    structured["ref"] = *site.ref;
    structured["frame"] = std::string(frame_kind_name(site.frame));
    structured["dialog"] = dialog_state_fields(*dialog);
    return click_finished(
        prefix + click_dialog_blocking_text(*dialog),
        dialog_blocked_click_outcome(delivery.route, {delivery.requested, InputDeliveryMode::background}),
        std::move(structured));
  }
  if (mutations > 0) {
    return click_verified(click_outcome_flags(ClickOutcome::outside_change), prefix, delivery,
                          InputDeliveryMode::background, std::nullopt);
  }
  return click_verified(await_target_state_change(before, click_page_state_reader(site, *object, wait), clock),
                        prefix, delivery, InputDeliveryMode::background, std::nullopt);
}

// The tab's commands on the session of the target, with a wait that the
// route can change for its last commands.
class ClickTabCommands final : public TabCommands {
 public:
  ClickTabCommands(CdpConnection& connection, std::string session_id, CdpCallWait wait,
                   std::chrono::nanoseconds limit)
      : connection_(connection), session_id_(std::move(session_id)), wait_(std::move(wait)), limit_(limit) {}
  std::expected<Json, CdpCommandError> send(std::string_view method, const Json& params) override {
    return cdp_send_command(connection_, method, params, session_id_, limit_, wait_);
  }
  std::string_view session_id() const override { return session_id_; }
  void rebind(CdpCallWait wait) { wait_ = std::move(wait); }

 private:
  CdpConnection& connection_;
  std::string session_id_;
  CdpCallWait wait_;
  std::chrono::nanoseconds limit_;
};

BrowserBodyOutcome deliver_trusted_click(const BrowserClickArgs& args, const ClickSite& site, Clock& clock,
                                         const CdpCallWait& wait, const ClickDelivery& delivery) {
  CdpConnection& connection = *site.connection;
  CdpTabSession tab(connection, site.session_id, wait);
  ViewportPoint point = args.point;
  if (site.ref) {
    auto measured = cdp_scroll_into_view(tab, site.backend_node_id);
    if (!measured) return std::move(measured.error());
    point = *measured;
  }
  if (delivery.notice) delivery.notice(point);
  std::optional<std::string> object;
  std::optional<Json> before;
  if (site.ref) {
    object = resolve_backend_node_object_id(tab, site.backend_node_id);
    if (object) before = read_bounded_page_state(connection, site.session_id, *object, kPageStateReadBefore, wait);
  }

  // Focus emulation stays on from here to the events' end; the guard
  // switches it off on every way out, a stopped call included (its last
  // try neither follows the call's stop nor outlasts a dialog's limit).
  ClickTabCommands focus_tab(connection, site.session_id, wait, kTabCommandTimeout);
  ClickTabCommands closing(connection, site.session_id, CdpCallWait{}, kFocusEmulationRestoreLimit);
  FocusEmulationGuard focus(focus_tab, closing);
  if (auto on = focus.enable(); !on) {
    return click_trust_unavailable("the target tab could not enter CDP focus emulation for trusted input: " +
                                   on.error().text);
  }
  clock.sleep_for(kFocusEmulationSettle);
  if (site.ref) {
    if (auto proof = prove_trusted_click_point(tab, site.backend_node_id, point); !proof) {
      return restore_focus_emulation(focus, std::move(proof.error()));
    }
  }

  std::optional<DialogRecord> dialog;
  std::optional<CdpCommandError> failed;
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    auto sent = send_watching_dialogs(connection, site.page_target_id, "Input.dispatchMouseEvent",
                                      click_event_params(type, point), site.session_id, wait);
    if (auto* opened = std::get_if<CdpDialogOpened>(&sent)) {
      if (!dialog) dialog = std::move(opened->dialog);
      continue;
    }
    auto& reply = std::get<std::expected<Json, CdpCommandError>>(sent);
    if (!reply) {
      failed = std::move(reply.error());
      break;
    }
  }
  if (!dialog) dialog = cdp_dialogs_get(connection, site.page_target_id);

  if (dialog) {
    // Under a dialog: 50 ms for switching it off, the guard's last try
    // included; a failure is not the call's.
    const CdpCallWait limited{{}, connection.clock().now() + kFocusRestoreUnderDialog};
    focus_tab.rebind(limited);
    closing.rebind(limited);
  }
  const auto off = focus.disable();

  if (failed) {
    return click_trust_unavailable("trusted Input route failed (" + failed->text +
                             ") \u2014 re-run with input_route=\"dom_event\" to explicitly request a synthetic click");
  }
  if (!off && !dialog) {
    BrowserRefusal refusal = click_trust_unavailable(
        "trusted click was acknowledged but CDP focus emulation could not be restored (" + off.error().text +
        "); delivery is unknown and must not be retried automatically");
    refusal.detail = Json::object({{"delivery", "unknown"}, {"retryable", false}});
    return refusal;
  }
  const std::string prefix = click_trusted_prefix(point, site.tab_id);
  if (dialog) {
    return click_finished(prefix + click_dialog_blocking_text(*dialog),
                          dialog_blocked_click_outcome(delivery.route, {delivery.requested, args.delivery_mode}),
                          click_trusted_structured(args, site, point, dialog));
  }
  Json structured = click_trusted_structured(args, site, point, std::nullopt);
  if (!site.ref) {
    return click_finished(prefix,
                          pointer_gesture_action_record(delivery.route, delivery.requested, args.delivery_mode),
                          std::move(structured));
  }
  if (!object) {
    return click_verified(click_outcome_flags(ClickOutcome::readback_unavailable), prefix, delivery,
                          args.delivery_mode, std::move(structured));
  }
  return click_verified(await_target_state_change(before, click_page_state_reader(site, *object, wait), clock),
                        prefix, delivery, args.delivery_mode, std::move(structured));
}

BrowserRefusal click_dialog_open_refusal(const DialogRecord& dialog) {
  BrowserRefusal refusal = new_browser_error(
      BrowserRefusalKind::action_unavailable,
      "a " + dialog.kind + " dialog is already open on the exact tab; " +
          (dialog.detached
               ? "its CDP session was detached, so browser_dialog cannot resolve it; close it in the browser"
               : "resolve it with browser_dialog before clicking"));
  refusal.detail = Json::object({{"dialog", dialog_state_fields(dialog)}});
  return refusal;
}


// The race's tie-break: alternates, so neither side always wins.
std::atomic<unsigned> click_watch_ties{0};

}  // namespace

WatchedReply send_watching_dialogs(CdpConnection& connection, std::string_view tab_target_id, std::string_view method,
                                   const Json& params, std::string_view session_id, const CdpCallWait& wait) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<std::expected<Json, CdpCommandError>> reply;
  };
  auto answer = std::make_shared<Answer>();
  // The command follows the call's stop, and also stops when it is given up.
  std::stop_source give_up;
  std::stop_callback follow(wait.stop, [&give_up] { give_up.request_stop(); });
  std::jthread sender([&connection, answer, method = std::string(method), params, session = std::string(session_id),
                       command_wait = CdpCallWait{give_up.get_token(), wait.deadline}] {
    auto reply = cdp_send_command(connection, method, params, session, kTabCommandTimeout, command_wait);
    {
      std::lock_guard lock(answer->mutex);
      answer->reply = std::move(reply);
    }
    answer->changed.notify_all();
  });
  const Clock& clock = connection.clock();
  for (;;) {
    std::unique_lock lock(answer->mutex);
    const bool answered = clock.wait_until(lock, answer->changed, clock.now() + kDialogCheckPeriod, {},
                                           [&] { return answer->reply.has_value(); });
    lock.unlock();
    // At a wake with the reply there, the dialog is looked at only every
    // other time a tie could arise.
    const bool look = !answered || (click_watch_ties.fetch_add(1, std::memory_order_relaxed) % 2 == 0);
    if (look) {
      if (auto dialog = cdp_dialogs_get(connection, tab_target_id)) {
        give_up.request_stop();
        sender.join();
        return CdpDialogOpened{std::move(*dialog)};
      }
    }
    if (answered) {
      sender.join();
      return std::move(*answer->reply);
    }
  }
}

std::expected<BrowserClickArgs, std::string> read_browser_click_args(const Json& arguments) {
  BrowserClickArgs args;
  if (const auto route = json_arg_string(arguments, "input_route")) {
    if (*route == "dom_event") {
      args.route = BrowserInputRoute::dom_event;
    } else if (*route != "trusted") {
      return std::unexpected("input_route must be \"trusted\" or \"dom_event\", got " + quoted_for_message(*route));
    }
  }
  args.ref = json_arg_string(arguments, "ref");
  const auto x = json_arg_f64(arguments, "x");
  const auto y = json_arg_f64(arguments, "y");
  if (x.has_value() != y.has_value()) return std::unexpected(std::string("pass both x and y, or neither"));
  if (x) {
    args.point = ViewportPoint{*x, *y};
    args.has_point = true;
  }
  if (!args.ref && !args.has_point) return std::unexpected(std::string("browser_click needs a ref or x/y coordinates"));
  if (args.route == BrowserInputRoute::dom_event && !args.ref) {
    return std::unexpected(std::string("input_route=dom_event requires a ref"));
  }
  auto mode = parse_delivery_mode(arguments);
  if (!mode) return std::unexpected(std::move(mode.error()));
  args.delivery_mode = *mode;
  return args;
}

BrowserRefusal click_background_limitation_refusal(const std::string& limitation) {
  BrowserRefusal refusal = click_trust_unavailable(
      limitation +
      "; use input_route=\"dom_event\" with a ref for a synthetic full-background click, or "
      "delivery_mode=\"foreground\" to accept that the browser window may activate");
  Json detail = Json::object();
  detail["requested_route"] = "trusted";
  detail["limitation"] = limitation;
  detail["alternative_route"] = "dom_event";
  detail["alternative_requires_ref"] = true;
  detail["alternative_delivery_mode"] = "foreground";
  detail["trusted_delivery_attempted"] = false;
  refusal.detail = std::move(detail);
  return refusal;
}

std::optional<BrowserRefusal> click_ref_capability_refusal(const PageRefRecord& record, std::string_view ref) {
  if (record.ref_kind != kSemanticRefKind ||
      std::find(record.actions.begin(), record.actions.end(), NodeActionKind::click) != record.actions.end()) {
    return std::nullopt;
  }
  return new_browser_error(BrowserRefusalKind::action_unavailable,
                           "semantic ref " + std::string(ref) + " does not declare the click action");
}

std::optional<BrowserRefusal> browser_click_open_dialog_refusal(CdpConnection& connection,
                                                                std::string_view page_target_id) {
  if (const auto dialog = cdp_dialogs_get(connection, page_target_id)) return click_dialog_open_refusal(*dialog);
  return std::nullopt;
}

std::string click_point_text(double value) {
  double rounded = std::nearbyint(value);  // the default rounding: a tie to the even one
  if (rounded == 0) rounded = 0;           // no "-0"
  char text[400];  // the widest double written without decimals fits
  std::snprintf(text, sizeof text, "%.0f", rounded);
  return text;
}

BrowserBodyOutcome deliver_browser_click(const BrowserClickArgs& args, const ClickSite& site, Clock& clock,
                                         const CdpCallWait& wait, const ClickDelivery& delivery) {
  if (args.route == BrowserInputRoute::dom_event) return deliver_dom_click(site, clock, wait, delivery);
  return deliver_trusted_click(args, site, clock, wait, delivery);
}

BrowserBodyOutcome run_browser_click(BrowserEngine& engine, const tool::CallContext& call, Json arguments) {
  auto target_id = require_string_argument(arguments, "target_id");
  if (!target_id) return std::move(target_id.error());
  auto tab_id = require_string_argument(arguments, "tab_id");
  if (!tab_id) return std::move(tab_id.error());
  auto session = require_explicit_browser_session(arguments);
  if (!session) return std::move(session.error());
  auto parsed = read_browser_click_args(arguments);
  if (!parsed) return contract::tool_error_result_from_string(std::move(parsed.error()));
  const BrowserClickArgs& args = *parsed;
  BrowserToolState& state = *engine.state;

  auto held = hold_bound_tab(
      engine, call, *session, *target_id, *tab_id,
      new_browser_error(BrowserRefusalKind::input_incomplete, "the call was stopped before the tab was free"));
  if (!held) return std::move(held.error());
  RevalidatedBinding* binding = &held->binding;
  if (args.route == BrowserInputRoute::trusted && args.delivery_mode == InputDeliveryMode::background &&
      binding->window.window_id != 0 && state.platform) {
    if (const auto limitation =
            state.platform->trusted_input_background_limitation(std::to_string(binding->window.window_id))) {
      return click_background_limitation_refusal(*limitation);
    }
  }
  const BoundTab bound = binding->bound_tab();
  CdpConnection& connection = *binding->connection;
  if (auto refusal = browser_click_open_dialog_refusal(connection, bound.page_target_id)) return std::move(*refusal);

  const CdpCallWait wait = cdp_call_wait(call);
  ClickSite site;
  site.connection = &connection;
  site.page_target_id = bound.page_target_id;
  site.session_id = binding->page_session_id;
  site.target_id = *target_id;
  site.tab_id = *tab_id;
  if (args.ref) {
    auto record = resolve_page_ref(*state.store, *session, *target_id, *tab_id, *args.ref);
    if (!record) return std::move(record.error());
    if (auto refusal = click_ref_capability_refusal(*record, *args.ref)) return std::move(*refusal);
    auto frame_session =
        revalidate_ref_frame(*state.store, *session, *target_id, *tab_id, bound, ref_frame_locator(*record), wait);
    if (!frame_session) return std::move(frame_session.error());
    if (!frame_session->empty()) site.session_id = std::move(*frame_session);
    site.ref = *args.ref;
    site.backend_node_id = record->backend_node_id;
    site.frame = record->frame_kind;
  }

  CdpTabSession page(connection, binding->page_session_id, wait);
  CdpTabSession target(connection, site.session_id, wait);
  InputBindingView view;
  view.page_session_id = binding->page_session_id;
  view.frame_x = binding->window.left;
  view.frame_y = binding->window.top;
  view.frame_width = binding->window.width;
  view.frame_height = binding->window.height;
  view.binding_text = binding->target.target_id;
  view.window_number = binding->window.window_id;
  view.page = &page;
  ClickDelivery delivery;
  std::tie(delivery.route, delivery.requested) = raw_action_route_and_delivery_mode(BrowserInputTool::click, arguments);
  delivery.notice = [&](ViewportPoint point) {
    report_browser_input_point(*session, target, point, *state.platform, view, BrowserInputKind::click);
  };
  return deliver_browser_click(args, site, state.clock, wait, delivery);
}

}  // namespace zor::driver::core::browser
