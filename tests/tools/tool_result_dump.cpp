// Writes every shape of tool result the driver core produces, in the exact
// text form the driver hands its hosts, for the MCP SDK peer test:
// {"results": [{"label": "...", "wire": "<tools/call result text>"}, ...]}
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/args/runtime_output_keys.h"
#include "driver/core/authz/call_authorization.h"
#include "driver/core/pipeline/completion.h"
#include "driver/core/pipeline/gated.h"
#include "driver/core/pipeline/nested_entry.h"
#include "driver/core/pipeline/post_action_wait.h"
#include "driver/core/script/report.h"
#include "driver/core/script/run_script_tool.h"
#include "driver/core/hints/batching_hint.h"
#include "driver/core/hints/fast_path.h"
#include "driver/core/hints/recovery_hint.h"
#include "driver/core/args/action_target.h"
#include "driver/core/session/call_session.h"
#include "driver/core/steps/element_token_check.h"
#include "driver/core/targeting/window_target.h"
#include "driver/core/tool/refusals.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/platform-windows/input/background_click.h"
#include "driver/platform-windows/tools/click/click_tool.h"
#include "driver/platform-windows/tools/click/element_routes.h"
#include "driver/platform-windows/tools/click/point_routes.h"
#include "driver/platform-windows/tools/drag/drag_tool.h"
#include "driver/platform-windows/input/foreground_settle.h"
#include "driver/platform-windows/tools/pointer_clicks/pointer_click.h"
#include "driver/platform-windows/tools/hotkey/hotkey_tool.h"
#include "driver/platform-windows/tools/press_key/press_key_tool.h"
#include "driver/platform-windows/tools/type_text/type_text_tool.h"
#include "platform/sim/desktop.h"

int main() {
  using namespace zor::driver;
  using contract::ToolResult;
  using zor::Json;
  std::vector<std::pair<std::string, ToolResult>> results;

  results.emplace_back("text", contract::tool_result_text("ok"));
  results.emplace_back("empty", ToolResult{});
  results.emplace_back("plain_error", contract::tool_error_result_from_str("Unknown tool: nope"));
  results.emplace_back("refusal", contract::tool_refusal_result("stale_element_token", "the element token is stale"));
  results.emplace_back("lane_busy_pid", core::tool::lane_busy_refusal(core::tool::PidLane{4242}));
  results.emplace_back("lane_busy_desktop", core::tool::lane_busy_refusal(core::tool::DesktopLane{}));
  using Kind = core::authz::SessionAuthorizationState::Kind;
  for (auto kind : {Kind::idle_expired, Kind::expired, Kind::revoked}) {
    results.emplace_back("authorization", *core::tool::refuse_if_authorization_revoked({kind, {}}));
  }
  {
    const std::string prefix = "__zor_runtime_0123456789abcdef0123456789abcdef:";
    ToolResult collided = contract::tool_result_text("done");
    collided.structured_content = Json::object({{prefix + "a", 1}, {"a", 2}});
    core::args::restore_runtime_output_keys(collided, prefix);
    results.emplace_back("runtime_output_key_collision", std::move(collided));
  }
  {
    const core::session::SessionCaptureScope scope{false, core::session::CaptureScope::window};
    results.emplace_back("capture_scope_refusal",
                         contract::tool_result_set_structured(
                             contract::tool_error_result_from_str("desktop-scope tool 'get_desktop_state' is disabled"),
                             core::session::capture_scope_refusal_detail("desktop_scope_disabled", scope, "work")));
  }
  {
    ToolResult images = contract::tool_result_text("Screenshot \"quoted\" \\ line\nbreak \x01 \xE2\x9C\x85");
    images.content.push_back(contract::new_png_image_content("iVBORw0KGgoAAAANSUhEUg=="));
    images.content.push_back(contract::new_jpeg_image_content("/9j/4AAQSkZJRg=="));
    images.content.push_back(contract::TextContent{"annotated", Json{{"audience", {"user"}}, {"priority", 0.5}}});
    images.is_error = false;
    images.structured_content = Json{{"status", "ok"}, {"hint", "look"}, {"next_call", {{"tool", "click"},
                                                                                        {"arguments", Json::object()}}}};
    results.emplace_back("images_and_structured", std::move(images));
  }

  // Shapes of the form itself. Texts that must read back unchanged are
  // listed beside the wire text.
  std::vector<std::pair<std::string, std::vector<std::string>>> texts;
  {
    ToolResult flagged = contract::tool_result_text("no flag");
    results.emplace_back("flag_absent", flagged);
    flagged.is_error = false;
    results.emplace_back("flag_false", std::move(flagged));
  }
  {
    ToolResult numbers = contract::tool_result_text("numbers");
    numbers.structured_content = Json{{"nan", std::nan("")},
                                      {"inf", std::numeric_limits<double>::infinity()},
                                      {"tenth", 0.1},
                                      {"whole", 5.0},
                                      {"u64", 18446744073709551615u}};
    results.emplace_back("non_finite_numbers", std::move(numbers));
  }
  {
    const std::vector<std::string> written = {"\"quoted\" \\back\\slash\\ \"\"", "line\nbreak\r\nCRLF\ttab",
                                              "\xE2\x9C\x85 \x7f \x01 /"};
    ToolResult many;
    for (const auto& text : written) {
      many.content.push_back(contract::TextContent{text, std::nullopt});
    }
    many.content.push_back(contract::ImageContent{"/9j/", "image/jpeg", Json{{"audience", {"assistant"}}}});
    results.emplace_back("texts_read_back", std::move(many));
    texts.emplace_back("texts_read_back", written);
  }
  // The refusals of window target resolution and of a stale element token.
  results.emplace_back("window_target_not_found", core::targeting::window_target_not_found_refusal(-5));
  results.emplace_back("ambiguous_window_target", core::targeting::ambiguous_window_target_refusal(
                                                      1234, {{10, "Main \"doc\"", true}, {20, "Save As", false}}));
  results.emplace_back("window_target_resolution_failed",
                       core::targeting::window_target_resolution_failed_refusal(1234, "the listing task was cancelled"));
  results.emplace_back("stale_element_token_unattributed", core::steps::check_element_token_current({}));
  results.emplace_back("stale_element_token_with_pid",
                       core::steps::check_element_token_current({{{"s0000002a", 77}}, 1234, false}));
  // What a call's dispatch and completion build: the re-check refusals,
  // the two contract mismatches, and the notes appended to a result.
  {
    namespace pipeline = core::pipeline;
    results.emplace_back("session_ending",
                         contract::tool_refusal_result("session_ended", pipeline::kSessionEndingText));
    results.emplace_back("authorization_not_active",
                         core::authz::permission_denied_refusal(pipeline::kAuthorizationNotActiveText));
    results.emplace_back(
        "action_outcome_mismatch",
        pipeline::output_mismatch_result(pipeline::OutputMismatch::action_outcome, "click",
                                         "successful action omitted its internal execution record"));
    results.emplace_back("typed_output_mismatch",
                         pipeline::output_mismatch_result(pipeline::OutputMismatch::typed_output, "list_windows",
                                                          "invalid type: string \"none\", expected a sequence"));
    for (const auto& deprecated : pipeline::deprecated_tools()) {
      ToolResult noted = contract::tool_error_result_from_str("no such trajectory");
      noted.content.push_back(contract::TextContent{pipeline::deprecation_note(deprecated.tool), std::nullopt});
      results.emplace_back("deprecation_note", std::move(noted));
    }
    ToolResult legacy = contract::tool_result_text("steps done");
    legacy.content.push_back(
        contract::TextContent{pipeline::legacy_name_note("run_actions", "run_steps"), std::nullopt});
    results.emplace_back("legacy_name_note", std::move(legacy));
  }
  // The entries around the sequence: the gate's refusal, the nested
  // entry's refusals, and results the post-action wait completed (a read
  // folded in, a failed read, advice on an error without structured
  // content).
  {
    namespace pipeline = core::pipeline;
    results.emplace_back("permissions_pending", pipeline::permissions_pending_refusal());
    results.emplace_back("nested_object_required",
                         core::authz::permission_denied_refusal(pipeline::kNestedObjectRequiredText));
    results.emplace_back("nested_session_mismatch",
                         core::authz::permission_denied_refusal(pipeline::kNestedSessionMismatchText));
    const std::string invalid_configuration =
        std::string(pipeline::kInvalidAuthorizationConfigPrefix) + "unknown permission mode `sideways`";
    results.emplace_back("invalid_authorization_configuration",
                         core::authz::permission_denied_refusal(invalid_configuration));
    const Json target = pipeline::post_action_target_object(Json{{"pid", 42}, {"window_id", 1234}});
    const core::args::ActionTargetSummary summary =
        core::args::parse_action_target(Json{{"pid", 42}, {"window_id", 1234}});
    ToolResult read = contract::tool_result_text("window tree");
    read.structured_content = Json{{"pid", 42}, {"window_id", 1234}, {"snapshot_id", "s0000002a"},
                                   {"since_status", "changed"}};
    ToolResult clicked = contract::tool_result_text("Clicked.");
    clicked.structured_content = Json{{"effect", "unverifiable"}, {"route", "global_input"}, {"summary", "Clicked."}};
    core::hints::apply_fast_path_delta(clicked, read, core::hints::FastPathMode::on);
    core::hints::attach_recovery_hint("click", summary, clicked);
    core::hints::attach_batching_hint("click", "dump", false, target, clicked);
    core::hints::attach_batching_hint("click", "dump", false, target, clicked);
    results.emplace_back("post_action_read_folded", std::move(clicked));
    ToolResult typed = contract::tool_result_text("Typed.");
    typed.structured_content = Json{{"effect", "confirmed"}, {"route", "accessibility"}};
    core::hints::apply_fast_path_delta(typed, contract::tool_error_result_from_str("window is gone"),
                                       core::hints::FastPathMode::on);
    results.emplace_back("post_action_read_failed", std::move(typed));
    ToolResult missing = contract::tool_error_result_from_str("Missing required parameter: direction");
    core::hints::attach_recovery_hint("scroll", summary, missing);
    results.emplace_back("post_action_missing_parameter", std::move(missing));
  }
  // The hotkey's answers, from real calls on a simulated desktop: a posted
  // chord, a desktop-scope chord with its structured summary, an invoked
  // accelerator, the XAML and dropping-surface refusals, the typed input's
  // refusal, and a foreground that was not given back.
  {
    namespace hotkey = platform_windows::tools::hotkey;
    zor::ManualClock clock;
    auto desktop = zor::platform::sim::SimDesktop::from_json(Json::parse(R"json({
      "desktop": {"foreground": "host"},
      "processes": [{"pid": 100, "image": "C:\\Apps\\Host.exe", "threads": [200]},
                    {"pid": 300, "image": "C:\\Apps\\Modern.exe", "threads": [310]},
                    {"pid": 400, "image": "C:\\Apps\\browser.exe", "threads": [410]}],
      "windows": [
        {"id": "host", "class": "Host", "title": "Host", "pid": 100, "thread": 200},
        {"id": "xaml", "class": "ApplicationFrameWindow", "title": "Modern", "pid": 300, "thread": 310,
         "uia": {"id": 1, "children": [{"id": 2, "accelerator_key": "Ctrl+S", "patterns": ["Invoke"]}]}},
        {"id": "chrome", "class": "Chrome_WidgetWin_1", "title": "Browser", "pid": 400, "thread": 410}]
    })json"), clock);
    if (!desktop) {
      std::fprintf(stderr, "hotkey desktop: %s\n", desktop.error().c_str());
      return 1;
    }
    hotkey::HotkeyEnv env;
    env.platform = desktop->get();
    const core::tool::CallContext context;
    const auto call = [&](const Json& arguments) { return hotkey::hotkey_tool_run(env, context, arguments); };
    results.emplace_back("hotkey_posted", call(Json{{"pid", 100}, {"keys", {"ctrl", "c"}}}));
    results.emplace_back("hotkey_desktop", call(Json{{"scope", "desktop"}, {"keys", {"ctrl", "s"}}}));
    results.emplace_back("hotkey_accelerator_invoked", call(Json{{"pid", 300}, {"keys", {"ctrl", "s"}}}));
    results.emplace_back("hotkey_accelerator_refused", call(Json{{"pid", 300}, {"keys", {"ctrl", "q"}}}));
    results.emplace_back("hotkey_surface_refused", call(Json{{"pid", 400}, {"keys", {"ctrl", "l"}}}));
    results.emplace_back("hotkey_typed_input_refused", call(Json{{"scope", "desktop"}, {"keys", {"s"}}}));
    results.emplace_back("hotkey_no_windows", call(Json{{"pid", 9}, {"keys", {"ctrl", "c"}}}));
    results.emplace_back("hotkey_foreground_not_restored",
                         platform_windows::tools::key_delivery_error_result(platform_windows::input::DeliveryError(
                             platform_windows::input::ForegroundNotRestored{
                                 "input_delivery_stalled: the target did not read the keys",
                                 platform_windows::input::DeliveryTurn::Undrained})));
    // The accelerator's worker thread uses the desktop until it ends.
    (void)platform_windows::uia::await_uia_workers_idle(std::chrono::seconds(60));
  }
  // The press_key answers, from real calls on a simulated desktop: posted,
  // into the foreground and to the desktop (each landing in an edit box),
  // the exact-element and dropping-surface refusals, the argument and window
  // failures, and a foreground that was not given back.
  {
    namespace press_key = platform_windows::tools::press_key;
    zor::ManualClock clock;
    auto desktop = zor::platform::sim::SimDesktop::from_json(Json::parse(R"json({
      "desktop": {"foreground": "other"},
      "processes": [{"pid": 100, "image": "C:\\Apps\\Host.exe", "threads": [200, 220]},
                    {"pid": 110, "image": "C:\\Apps\\Other.exe", "threads": [210]},
                    {"pid": 400, "image": "C:\\Apps\\browser.exe", "threads": [410]}],
      "windows": [
        {"id": "host", "class": "Host", "title": "Host", "pid": 100, "thread": 200, "focus": "edit",
         "children": [{"id": "edit", "class": "Edit", "thread": 220, "behaviour": "edit"}]},
        {"id": "other", "class": "Other", "title": "Other", "pid": 110, "thread": 210, "focus": "other-edit",
         "children": [{"id": "other-edit", "class": "Edit", "thread": 210, "behaviour": "edit"}]},
        {"id": "chrome", "class": "Chrome_WidgetWin_1", "title": "Browser", "pid": 400, "thread": 410}]
    })json"), clock);
    if (!desktop) {
      std::fprintf(stderr, "press_key desktop: %s\n", desktop.error().c_str());
      return 1;
    }
    auto& sim = **desktop;
    auto state = std::make_shared<platform_windows::state::WindowsDriverState>();
    state->snapshot_store = std::make_shared<core::snapshot::SnapshotStore>("tool-result-dump-press-key");
    std::vector<core::snapshot::SnapshotRow> rows;
    rows.emplace_back(core::snapshot::SnapshotRowPayload{zor::platform::ElementRef{},
                                                         core::snapshot::ElementBounds{0, 0, 10, 10, 5, 5}});
    const auto recorded =
        state->snapshot_store->record_window_snapshot(100, sim.window("host").value, std::move(rows), std::nullopt, {});
    if (!recorded) {
      std::fprintf(stderr, "press_key snapshot not recorded\n");
      return 1;
    }
    const std::string token = core::snapshot::format_element_token(recorded->snapshot_number, 0);
    press_key::PressKeyEnv env;
    env.platform = &sim;
    env.state = state;
    const core::tool::CallContext context;
    const auto call = [&](const Json& arguments) { return press_key::press_key_tool_run(env, context, arguments); };
    const std::uint64_t host = sim.window("host").value;
    results.emplace_back("press_key_posted", call(Json{{"pid", 100}, {"key", "a"}}));
    results.emplace_back("press_key_foreground",
                         call(Json{{"pid", 100}, {"window_id", host}, {"key", "s"}, {"modifiers", {"ctrl"}},
                                   {"delivery_mode", "foreground"}}));
    results.emplace_back("press_key_desktop", call(Json{{"scope", "desktop"}, {"key", "b"}}));
    results.emplace_back("press_key_exact_refused", call(Json{{"pid", 100}, {"key", "a"}, {"element_token", token}}));
    results.emplace_back("press_key_surface_refused", call(Json{{"pid", 400}, {"key", "a"}}));
    results.emplace_back("press_key_both_forms",
                         call(Json{{"pid", 100}, {"key", "a"}, {"element_token", token}, {"x", 1}, {"y", 2}}));
    results.emplace_back("press_key_no_key", call(Json{{"pid", 100}}));
    results.emplace_back("press_key_no_windows", call(Json{{"pid", 9}, {"key", "a"}}));
    results.emplace_back("press_key_typed_input_refused", call(Json{{"scope", "desktop"}, {"key", 5}}));
    // Every key landed where the route says.
    if (sim.typed_text(sim.window("edit")) != u"a" || sim.typed_text(sim.window("other-edit")) != u"b") {
      std::fprintf(stderr, "press_key: the keys did not land\n");
      return 1;
    }
    sim.set_send_input_limit(1);
    results.emplace_back("press_key_foreground_not_restored",
                         call(Json{{"pid", 100}, {"window_id", host}, {"key", "a"}, {"delivery_mode", "foreground"}}));
    sim.set_send_input_limit(std::nullopt);
  }
  // The type_text answers, from real calls on a simulated desktop: the
  // desktop, foreground, value and character routes, the refusals, the
  // argument and window failures, and each remaining result shape the run
  // composes from a job's outcome.
  {
    namespace type_text = platform_windows::tools::type_text;
    namespace input = platform_windows::input;
    zor::ManualClock clock;
    auto desktop = zor::platform::sim::SimDesktop::from_json(Json::parse(R"json({
      "desktop": {"foreground": "other"},
      "processes": [{"pid": 100, "image": "C:\\Apps\\Host.exe", "threads": [200, 220]},
                    {"pid": 110, "image": "C:\\Apps\\Other.exe", "threads": [210]},
                    {"pid": 400, "image": "C:\\Apps\\browser.exe", "threads": [410]}],
      "windows": [
        {"id": "host", "class": "Host", "title": "Host", "pid": 100, "thread": 200, "focus": "edit",
         "children": [{"id": "edit", "class": "Edit", "thread": 220, "behaviour": "edit",
                       "uia": {"id": 7, "control_type": "Edit", "patterns": ["Value"], "focused": true}}]},
        {"id": "other", "class": "Other", "title": "Other", "pid": 110, "thread": 210, "focus": "other-edit",
         "children": [{"id": "other-edit", "class": "Edit", "thread": 210, "behaviour": "edit"}]},
        {"id": "chrome", "class": "Chrome_WidgetWin_1", "title": "Browser", "pid": 400, "thread": 410}]
    })json"), clock);
    if (!desktop) {
      std::fprintf(stderr, "type_text desktop: %s\n", desktop.error().c_str());
      return 1;
    }
    auto& sim = **desktop;
    // Answers in place of the value and character jobs, for the shapes a
    // desktop cannot be made to give on demand.
    struct AnsweringJobs final : type_text::TypeTextJobs {
      std::optional<input::LandingReport> landing;
      std::optional<std::string> label;
      std::optional<platform_windows::uia::ElementWriteRecord> write_value(
          zor::platform::Platform& platform, std::string text,
          std::optional<platform_windows::uia::AdmittedElement> element, zor::platform::WindowId window) override {
        if (label) return platform_windows::uia::ElementWriteRecord{"", text};
        return TypeTextJobs::write_value(platform, std::move(text), std::move(element), window);
      }
      std::string confirm_value(zor::platform::Platform& platform, platform_windows::uia::ElementWriteRecord record,
                                std::optional<platform_windows::uia::AdmittedElement> element) override {
        if (label) return *label;
        return TypeTextJobs::confirm_value(platform, std::move(record), std::move(element));
      }
      input::LandingReport background_chars(zor::platform::Platform& platform,
                                            input::BackgroundTypingRequest request) override {
        if (landing) return *landing;
        return TypeTextJobs::background_chars(platform, std::move(request));
      }
    };
    auto jobs = std::make_shared<AnsweringJobs>();
    auto state = std::make_shared<platform_windows::state::WindowsDriverState>();
    state->snapshot_store = std::make_shared<core::snapshot::SnapshotStore>("tool-result-dump-type-text");
    std::vector<core::snapshot::SnapshotRow> rows;
    rows.emplace_back(core::snapshot::SnapshotRowPayload{zor::platform::ElementRef{},
                                                         core::snapshot::ElementBounds{0, 0, 10, 10, 5, 5}});
    const auto recorded =
        state->snapshot_store->record_window_snapshot(100, sim.window("host").value, std::move(rows), std::nullopt, {});
    if (!recorded) {
      std::fprintf(stderr, "type_text snapshot not recorded\n");
      return 1;
    }
    const std::string token = core::snapshot::format_element_token(recorded->snapshot_number, 0);
    type_text::TypeTextEnv env;
    env.platform = &sim;
    env.state = state;
    env.jobs = jobs;
    const core::tool::CallContext context;
    const auto call = [&](const Json& arguments) { return type_text::type_text_tool_run(env, context, arguments); };
    const std::uint64_t host = sim.window("host").value;
    results.emplace_back("type_text_background_contains", call(Json{{"pid", 100}, {"text", "ab"}}));
    results.emplace_back("type_text_foreground",
                         call(Json{{"pid", 100}, {"window_id", host}, {"text", "c"}, {"delivery_mode", "foreground"}}));
    results.emplace_back("type_text_desktop", call(Json{{"scope", "desktop"}, {"text", "d"}}));
    results.emplace_back("type_text_surface_refused", call(Json{{"pid", 400}, {"text", "x"}}));
    results.emplace_back("type_text_both_forms",
                         call(Json{{"pid", 100}, {"text", "x"}, {"element_token", token}, {"x", 1}, {"y", 2}}));
    results.emplace_back("type_text_no_text", call(Json{{"pid", 100}}));
    results.emplace_back("type_text_no_windows", call(Json{{"pid", 9}, {"text", "x"}}));
    results.emplace_back("type_text_typed_input_refused", call(Json{{"scope", "desktop"}, {"text", 5}}));
    if (sim.typed_text(sim.window("edit")) != u"abc" || sim.typed_text(sim.window("other-edit")) != u"d") {
      std::fprintf(stderr, "type_text: the text did not land\n");
      return 1;
    }
    jobs->label = "confirmed";
    results.emplace_back("type_text_value_confirmed", call(Json{{"pid", 100}, {"element_token", token}, {"text", "x"}}));
    jobs->label = "pending";
    results.emplace_back("type_text_value_pending", call(Json{{"pid", 100}, {"element_token", token}, {"text", "x"}}));
    jobs->label.reset();
    const Json posted{{"pid", 100}, {"window_id", host}, {"text", "x"}, {"delay_ms", 250}};
    jobs->landing = input::LandingReport{"", std::nullopt, std::nullopt, false};
    results.emplace_back("type_text_background_unreadable", call(posted));
    jobs->landing = input::LandingReport{"a", "ab", std::nullopt, false};
    results.emplace_back("type_text_background_missing", call(posted));
    jobs->landing = input::LandingReport{"x", "x", std::nullopt, false};
    results.emplace_back("type_text_background_unchanged", call(posted));
    jobs->landing = input::LandingReport{"", std::nullopt, input::DeliveryError("post failed"), false};
    results.emplace_back("type_text_background_error", call(posted));
    jobs->landing.reset();
    sim.set_send_input_limit(1);
    results.emplace_back("type_text_foreground_not_restored",
                         call(Json{{"pid", 100}, {"window_id", host}, {"text", "a"}, {"delivery_mode", "foreground"}}));
    sim.set_send_input_limit(std::nullopt);
    (void)platform_windows::uia::await_uia_workers_idle(std::chrono::seconds(60));
  }
  // The click's answers, one per route and refusal, from real calls on a
  // simulated desktop.
  {
    namespace click = platform_windows::tools::click;
    zor::ManualClock clock;
    auto desktop = zor::platform::sim::SimDesktop::from_json(Json::parse(R"json({
      "self": {"pid": 4242},
      "desktop": {"foreground": "other"},
      "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}],
      "processes": [{"pid": 100, "image": "C:\\Apps\\Dialog.exe", "threads": [200]},
                    {"pid": 110, "image": "C:\\Apps\\Other.exe", "threads": [210]},
                    {"pid": 120, "image": "C:\\Apps\\browser.exe", "threads": [220]},
                    {"pid": 140, "image": "C:\\Apps\\Modern.exe", "threads": [240]},
                    {"pid": 150, "image": "C:\\Apps\\Shop.exe", "threads": [250]}],
      "windows": [
        {"id": "dialog", "hwnd": "0xA10", "class": "#32770", "title": "Confirm", "pid": 100, "thread": 200,
         "rect": [100, 100, 500, 400], "behaviour": "button"},
        {"id": "chrome", "hwnd": "0xB10", "class": "Chrome_WidgetWin_1", "title": "Browser", "pid": 120,
         "thread": 220, "behaviour": "button", "rect": [600, 100, 900, 400]},
        {"id": "winui", "hwnd": "0xD10", "class": "WinUIDesktopWin32WindowClass", "title": "Modern", "pid": 140,
         "thread": 240, "rect": [1300, 100, 1500, 300]},
        {"id": "shop", "hwnd": "0xE10", "class": "Shop", "title": "Shop", "pid": 150, "thread": 250,
         "rect": [100, 500, 500, 800],
         "uia": {"id": 1, "children": [{"id": 2, "control_type": "Button", "rect": [200, 600, 300, 650],
                                        "patterns": ["Invoke", "Toggle"]}]}},
        {"id": "other", "hwnd": "0xF10", "class": "Other", "title": "Other", "pid": 110, "thread": 210,
         "rect": [1000, 500, 1900, 1000]}]
    })json"), clock);
    if (!desktop) {
      std::fprintf(stderr, "click desktop: %s\n", desktop.error().c_str());
      return 1;
    }
    auto& sim = **desktop;
    auto state = std::make_shared<platform_windows::state::WindowsDriverState>();
    state->snapshot_store = std::make_shared<core::snapshot::SnapshotStore>("tool-result-dump-click");
    click::ClickEnv env;
    env.platform = &sim;
    env.state = state;
    env.give_back = [&sim](zor::platform::WindowId prior, std::uint32_t pid) {
      platform_windows::input::settle_foreground_timed(sim, prior, pid);
    };
    const core::tool::CallContext context;
    const auto call = [&](const Json& arguments) { return click::click_tool_run(env, context, arguments); };
    const auto at = [&](const char* window, std::uint32_t pid, Json extra) {
      Json arguments{{"pid", pid}, {"window_id", sim.window(window).value}, {"x", 50}, {"y", 50},
                     {"_native_coordinates", true}};
      for (auto it = extra.begin(); it != extra.end(); ++it) arguments[it.key()] = it.value();
      return arguments;
    };
    results.emplace_back("click_scope_required", call(Json{{"x", 1}, {"y", 2}}));
    results.emplace_back("click_pid_missing", call(Json{{"x", "1"}, {"y", 2}}));
    results.emplace_back("click_unknown_button", call(at("dialog", 100, Json{{"button", "Left"}})));
    results.emplace_back("click_modifiers_background", call(at("dialog", 100, Json{{"modifier", {"shift"}}})));
    results.emplace_back("click_no_windows", call(Json{{"pid", 9}, {"x", 1}, {"y", 2}}));
    results.emplace_back("click_capture_refused",
                         call(at("dialog", 100, Json{{"capture_id", "c"}, {"from_zoom", true}})));
    results.emplace_back("click_no_point", call(Json{{"pid", 100}, {"window_id", sim.window("dialog").value}}));
    results.emplace_back("click_no_screenshot", call(Json{{"pid", 100}, {"window_id", sim.window("dialog").value},
                                                          {"x", 1}, {"y", 2}}));
    results.emplace_back("click_desktop_count_zero",
                         call(Json{{"scope", "desktop"}, {"x", 200}, {"y", 200}, {"count", 0}}));
    results.emplace_back("click_desktop_no_window", call(Json{{"scope", "desktop"}, {"x", -9000}, {"y", -9000}}));
    results.emplace_back("click_desktop_invalid", call(Json{{"scope", "desktop"}, {"x", 1}, {"y", 2}, {"button", 3}}));
    results.emplace_back("click_desktop_sent", call(Json{{"scope", "desktop"}, {"x", 200}, {"y", 200}}));
    results.emplace_back("click_foreground_sent", call(at("dialog", 100, Json{{"delivery_mode", "foreground"}})));
    results.emplace_back("click_chromium_posted", call(at("chrome", 120, Json::object())));
    results.emplace_back("click_chromium_injected", call(at("chrome", 120, Json{{"count", 2}})));
    results.emplace_back("click_injection_refused", call(at("chrome", 120, Json{{"button", "middle"}})));
    results.emplace_back("click_winui_refused", call(at("winui", 140, Json{{"button", "right"}})));
    results.emplace_back("click_uia_invoked", call(at("shop", 150, Json{{"x", 150}, {"y", 120}})));
    results.emplace_back("click_posted", call(at("dialog", 100, Json{{"button", "right"}})));
    results.emplace_back("click_uia_busy", click::uia_pixel_click_refusal("busy", 100));
    // The right and double clicks over the same desktop: successes on each
    // route and the call's own refusals.
    {
      namespace pc = platform_windows::tools::pointer_clicks;
      const pc::PointerClickEnv pointer_env{&sim, state, {}};
      const auto pointer = [&](const pc::PointerClickSpec& spec, const Json& arguments) {
        return pc::run_pointer_click(spec, pointer_env, context, arguments);
      };
      const auto px = [&](const char* window, std::uint32_t pid, Json extra) {
        Json arguments{{"pid", pid}, {"window_id", sim.window(window).value}, {"x", 10}, {"y", 10},
                       {"_native_window_pixels", true}};
        for (auto it = extra.begin(); it != extra.end(); ++it) arguments[it.key()] = it.value();
        return arguments;
      };
      for (const auto* spec : {&pc::right_click_spec(), &pc::double_click_spec()}) {
        const std::string name(spec->tool);
        results.emplace_back(name + "_pid_missing", pointer(*spec, Json{{"pid", 1.5}}));
        results.emplace_back(name + "_pid_range", pointer(*spec, Json{{"pid", -1}}));
        results.emplace_back(name + "_no_address", pointer(*spec, Json{{"pid", 100}}));
        results.emplace_back(name + "_half_address", pointer(*spec, Json{{"pid", 100}, {"x", 1}}));
        results.emplace_back(name + "_no_windows", pointer(*spec, Json{{"pid", 9}, {"x", 1}, {"y", 2}}));
        results.emplace_back(name + "_posted", pointer(*spec, px("dialog", 100, Json::object())));
        results.emplace_back(name + "_injected", pointer(*spec, px("chrome", 120, Json::object())));
        results.emplace_back(name + "_foreground", pointer(*spec, px("dialog", 100, Json{{"delivery_mode", "foreground"}})));
        results.emplace_back(name + "_winui", pointer(*spec, px("winui", 140, Json::object())));
      }
      results.emplace_back("right_click_modifiers_background",
                           pointer(pc::right_click_spec(), Json{{"pid", 100}, {"modifier", {"ctrl"}}}));
    }
    // The element routes: the shop's button as row 1 of a snapshot, its
    // Invoke failing so that Toggle acts after it.
    {
      env.element_routes = std::make_shared<click::ElementRoutes>();
      zor::platform::ElementRef button;
      const bool joined = !sim.accessibility().initialize_com(zor::platform::Apartment::multithreaded).failed();
      if (auto automation = sim.accessibility().create_automation(); automation && *automation) {
        auto root = (*automation)->element_from_handle(sim.window("shop"));
        auto condition = (*automation)->create_true_condition();
        if (root && *root && condition) {
          if (auto all = (*root)->find_all(zor::platform::tree_scope::descendants, *condition); all && *all) {
            if (auto first = (*all)->element(0)) button = std::move(*first);
          }
        }
      }
      if (joined) sim.accessibility().uninitialize_com();
      std::vector<core::snapshot::SnapshotRow> rows;
      rows.emplace_back();
      rows.emplace_back(core::snapshot::SnapshotRowPayload{std::move(button),
                                                           core::snapshot::ElementBounds{200, 600, 300, 650, 250, 625}});
      const auto recorded = state->snapshot_store->record_window_snapshot(150, sim.window("shop").value,
                                                                          std::move(rows), std::nullopt, {});
      if (!recorded) {
        std::fprintf(stderr, "click snapshot was not recorded\n");
        return 1;
      }
      const std::string token = core::snapshot::format_element_token(recorded->snapshot_number, 1);
      sim.faults().add({zor::platform::sim::Call::invoke, std::nullopt, 1,
                        zor::platform::sim::FaultAction::fail_hresult(static_cast<std::int32_t>(0x80004005))});
      results.emplace_back("click_element_toggled_after_invoke",
                           call(Json{{"pid", 150}, {"element_token", token}}));
    }
    results.emplace_back("click_background_refusal_unverifiable",
                         platform_windows::input::classify_background_delivery(
                             sim, sim.window("chrome"), false, "the point is OCCLUDED", "unverifiable"));
    (void)platform_windows::uia::await_uia_workers_idle(std::chrono::seconds(60));
  }
  // The drag's answers: every route's success and the refusals of each
  // form, from real calls on simulated canvases (one dropping posted mouse
  // moves), with a palette of another application over a corner.
  {
    namespace drag = platform_windows::tools::drag;
    zor::ManualClock clock;
    const auto load = [&clock]() {
      return zor::platform::sim::SimDesktop::from_json(Json::parse(R"json({
        "desktop": {"foreground": "other", "cursor": [5, 5]},
        "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}],
        "processes": [{"pid": 100, "image": "C:\\Apps\\Paint.exe", "threads": [200]},
                      {"pid": 110, "image": "C:\\Apps\\Other.exe", "threads": [210]},
                      {"pid": 130, "image": "C:\\Apps\\Browser.exe", "threads": [230]},
                      {"pid": 140, "image": "C:\\Apps\\Wpf.exe", "threads": [240]},
                      {"pid": 150, "image": "C:\\Apps\\WinUi.exe", "threads": [250]}],
        "windows": [
          {"id": "palette", "hwnd": "0xC10", "class": "Palette", "pid": 110, "thread": 210, "ex_style": ["topmost"],
           "rect": [800, 600, 900, 700]},
          {"id": "shade", "hwnd": "0xC20", "class": "Shade", "pid": 110, "thread": 210, "ex_style": ["topmost"],
           "rect": [800, 1000, 900, 1050]},
          {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other", "pid": 110, "thread": 210,
           "rect": [1000, 0, 1920, 1080]},
          {"id": "canvas", "hwnd": "0xA10", "class": "Canvas", "title": "Paint", "pid": 100, "thread": 200,
           "behaviour": "canvas", "rect": [100, 100, 900, 700], "style": ["caption", "thick_frame"]},
          {"id": "touchy", "hwnd": "0xD10", "class": "Chrome_WidgetWin_1", "pid": 130, "thread": 230,
           "behaviour": "canvas", "drops": ["posted_mouse"], "rect": [100, 750, 900, 1050]},
          {"id": "wpf", "hwnd": "0xE10", "class": "HwndWrapper[App;;1]", "pid": 140, "thread": 240,
           "rect": [1100, 950, 1300, 1000]},
          {"id": "winui", "hwnd": "0xE20", "class": "WinUIDesktopWin32WindowClass", "pid": 150, "thread": 250,
           "rect": [1400, 950, 1600, 1000]}]
      })json"), clock);
    };
    // One fresh desktop per call, so that no stroke or fault carries over.
    const auto call = [&](const char* label, const char* window, Json arguments,
                          std::optional<zor::platform::sim::FaultRule> fault = std::nullopt) {
      auto desktop = load();
      if (!desktop) {
        std::fprintf(stderr, "drag desktop: %s\n", desktop.error().c_str());
        std::exit(1);
      }
      auto& sim = **desktop;
      if (fault) sim.faults().add(*fault);
      if (window != nullptr) {
        arguments["window_id"] = sim.window(window).value;
        arguments["_native_window_pixels"] = true;
      }
      drag::DragEnv env;
      env.platform = &sim;
      env.state = std::make_shared<platform_windows::state::WindowsDriverState>();
      env.touch = std::make_shared<platform_windows::input::TouchDeviceSlot>();
      env.foreground_guard = [](zor::platform::WindowId, std::uint32_t) {};
      results.emplace_back(label, drag::drag_tool_run(env, core::tool::CallContext{}, arguments));
    };
    const auto path = [](std::uint32_t pid, Json extra) {
      Json arguments{{"pid", pid}, {"from_x", 100}, {"from_y", 50}, {"to_x", 400}, {"to_y", 150}, {"duration_ms", 0}};
      for (auto it = extra.begin(); it != extra.end(); ++it) arguments[it.key()] = it.value();
      return arguments;
    };
    call("drag_pid_missing", nullptr, Json{{"pid", "100"}, {"from_x", 1}, {"from_y", 2}, {"to_x", 3}, {"to_y", 4}});
    call("drag_coordinates_missing", nullptr, Json{{"pid", 100}, {"from_x", 1}, {"from_y", 2}, {"to_x", 3}});
    call("drag_modifiers_background", nullptr, Json{{"pid", 100}, {"modifier", {"ctrl"}}});
    call("drag_no_windows", nullptr, path(999, Json{{"_native_window_pixels", true}}));
    call("drag_desktop_invalid", nullptr, Json{{"scope", "desktop"}, {"from_x", 1}, {"from_y", 2}, {"to_x", 3}});
    call("drag_desktop_no_window", nullptr,
         Json{{"scope", "desktop"}, {"from_x", 950}, {"from_y", 1070}, {"to_x", 3}, {"to_y", 4}});
    call("drag_desktop_sent", nullptr,
         Json{{"scope", "desktop"}, {"from_x", 300}, {"from_y", 300}, {"to_x", 500}, {"to_y", 400}, {"steps", 4},
              {"duration_ms", 0}});
    call("drag_posted", "canvas", path(100, Json::object()));
    call("drag_posted_right", "canvas", path(100, Json{{"button", "right"}}));
    call("drag_posted_caption_refused", "canvas", path(100, Json{{"from_x", 300}, {"from_y", 20}}));
    call("drag_touch", "touchy", path(130, Json::object()));
    call("drag_pen", "touchy", path(130, Json{{"button", "right"}}));
    call("drag_injection_button_refused", "touchy", path(130, Json{{"button", "middle"}}));
    call("drag_injection_occluded", "touchy", path(130, Json{{"from_x", 750}, {"from_y", 270}}));
    call("drag_injection_interrupted", "touchy", path(130, Json::object()),
         zor::platform::sim::FaultRule{zor::platform::sim::Call::inject_synthetic_pointer_input, std::nullopt, 1,
                                       zor::platform::sim::FaultAction::fail(87)});
    call("drag_wpf_refused", "wpf", path(140, Json{{"from_x", 10}, {"from_y", 10}}));
    call("drag_winui_refused", "winui", path(150, Json{{"from_x", 1}, {"from_y", 1}}));
    call("drag_foreground_sent", "canvas",
         path(100, Json{{"delivery_mode", "foreground"}, {"modifier", {"shift"}}, {"steps", 2}}));
    call("drag_foreground_covered", "canvas",
         path(100, Json{{"delivery_mode", "foreground"}, {"from_x", 750}, {"from_y", 550}}));
  }
  // Present-but-null structured content is left out of the form, so the
  // protocol's result schema (which wants an object there) accepts it.
  {
    ToolResult null_structured = contract::tool_result_text("null");
    null_structured.structured_content = Json(nullptr);
    results.emplace_back("structured_null", std::move(null_structured));
  }
  // run_script's reports: a value, an error with a logged call and an
  // image after the text, the abandoned engine, a rejection, and the
  // not-available and engine-start texts.
  {
    namespace rs = core::script;
    rs::ScriptOutcome value;
    value.result = Json{{"a", 1}};
    value.console = {"hello"};
    results.emplace_back("run_script_ok", rs::assemble_script_result(value, {}, {}, std::chrono::milliseconds(12), 100));
    rs::ScriptOutcome failed;
    failed.result = rs::ScriptError{"click failed: no", "click", "nope", 3, 1, rs::ScriptErrorKind::exception};
    failed.driver_calls = 1;
    rs::ScriptCallRecord call{"click", "no", std::chrono::milliseconds(4), 1, 3, false};
    results.emplace_back("run_script_error_with_image",
                         rs::assemble_script_result(failed, {call}, {contract::new_png_image_content("iVBORw0KGgo=")},
                                                    std::chrono::milliseconds(20), 100));
    results.emplace_back("run_script_abandoned",
                         rs::assemble_script_result(std::nullopt, {}, {}, std::chrono::milliseconds(31500), 100));
    core::tool::RegistrySlot slot;
    results.emplace_back("run_script_not_available",
                         rs::run_script_entry(slot, {}, Json{{"script", "return 1"}}, {}));
    auto registry = std::make_shared<const core::tool::ToolRegistry>();
    slot.set(registry);
    results.emplace_back("run_script_rejected", rs::run_script_entry(slot, {}, Json{{"foo", 1}}, {}));
    rs::ExecutionSettings missing;
    missing.helper = "/nonexistent/zor-script-engine";
    results.emplace_back("run_script_engine_start",
                         rs::run_script_entry(slot, {}, Json{{"script", "return 1"}}, missing));
  }

  Json out = Json::object();
  out["results"] = Json::array();
  for (auto& [label, result] : results) {
    Json item{{"label", label}, {"wire", contract::tool_result_to_mcp_text(result)}};
    for (const auto& [texts_label, written] : texts) {
      if (texts_label == label) {
        item["texts"] = written;
      }
    }
    out["results"].push_back(std::move(item));
  }
  std::puts(zor::compact(out).c_str());
  return 0;
}
