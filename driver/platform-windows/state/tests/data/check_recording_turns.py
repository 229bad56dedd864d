"""Checks a recording folder from outside the program.

Every action.json and evidence.json must pass the JSON Schemas below
(written from the documents' published tables), every PNG must decode with
PIL, and each click.png must be red at the point its action.json names.

Usage: check_recording_turns.py FOLDER
Exit 0 when everything holds, 1 with the failures on stderr, 77 when a
module is missing.
"""
import json
import os
import sys

try:
    import jsonschema
    from PIL import Image
except ImportError as missing:  # pragma: no cover
    print(f"missing module: {missing}", file=sys.stderr)
    sys.exit(77)

TRANSPORTS = [
    "agent_cursor_overlay", "macos_ax_action", "macos_ax_value", "macos_ax_window_frame",
    "macos_cg_event_pid", "macos_cg_event_hid", "macos_apple_event", "windows_uia_invoke",
    "windows_uia_toggle", "windows_uia_selection", "windows_uia_expand_collapse", "windows_uia_value",
    "windows_uia_range_value", "windows_uia_scroll", "windows_msaa_action", "windows_post_message",
    "windows_targeted_injection", "windows_send_input", "windows_set_cursor_pos", "windows_shell_execute",
    "windows_set_window_pos", "linux_at_spi_action", "linux_at_spi_value", "linux_pty",
    "linux_x_send_event", "linux_x_test", "linux_x11_mpx_uinput", "linux_libei",
    "linux_wayland_virtual_pointer", "linux_zor_compositor_inject", "linux_hyprland_isolated_input",
    "linux_hyprland_foreground_input", "linux_x11_configure_window", "browser_cdp_input_mouse",
    "browser_cdp_input_key", "browser_cdp_runtime_function",
]
DELIVERY = ["background", "foreground", "not_applicable", "unknown"]
NULLABLE_TEXT = {"type": ["string", "null"]}

ACTION_TRUTH = {
    "type": "object",
    "additionalProperties": False,
    "required": ["effect", "transport", "route", "requested_delivery", "actual_delivery", "delivered_count",
                 "attempts", "fallbacks", "evidence", "escalation", "detail", "refusal"],
    "properties": {
        "effect": {"enum": ["confirmed", "partial", "unverifiable", "suspected_noop", "refused"]},
        "transport": {"enum": TRANSPORTS},
        "route": {"enum": ["accessibility", "synthetic_events", "global_input", "system_api", "dom",
                           "trusted_input"]},
        "requested_delivery": {"enum": ["background", "foreground", "not_applicable"]},
        "actual_delivery": {"enum": DELIVERY + [None]},
        "delivered_count": {"type": ["integer", "null"], "minimum": 0, "maximum": 4294967295},
        "attempts": {"type": "array", "items": {
            "type": "object", "additionalProperties": False, "required": ["transport", "delivery", "detail"],
            "properties": {"transport": {"enum": TRANSPORTS}, "delivery": {"enum": DELIVERY},
                           "detail": NULLABLE_TEXT}}},
        "fallbacks": {"type": "array", "items": {
            "type": "object", "additionalProperties": False, "required": ["from", "to", "reason"],
            "properties": {"from": {"enum": TRANSPORTS}, "to": {"enum": TRANSPORTS},
                           "reason": {"type": "string"}}}},
        "evidence": {"type": "array", "items": {
            "type": "object", "additionalProperties": False, "required": ["kind", "detail"],
            "properties": {"kind": {"enum": ["accessibility_readback", "browser_readback", "value_readback",
                                             "window_change", "native_api_result", "screenshot_comparison",
                                             "event_receipt", "operator_observation"]},
                           "detail": {"type": "string"}}}},
        "escalation": {"oneOf": [{"type": "null"}, {
            "type": "object", "additionalProperties": False, "required": ["kind", "detail"],
            "properties": {"kind": {"enum": ["activate_target", "retry_with_pixel_target",
                                             "retry_with_page_action", "refresh_page_state",
                                             "request_permission", "elevate_access", "expand_capture_scope",
                                             "prepare_session", "retry_with_foreground_delivery"]},
                           "detail": NULLABLE_TEXT}}]},
        "detail": NULLABLE_TEXT,
        "refusal": {"oneOf": [{"type": "null"}, {
            "type": "object", "additionalProperties": False, "required": ["code", "hint"],
            "properties": {"code": {"type": "string"}, "hint": NULLABLE_TEXT}}]},
    },
}

POINT = {"type": "object", "additionalProperties": False, "required": ["x", "y"],
         "properties": {"x": {"type": "number"}, "y": {"type": "number"}}}

ACTION = {
    "type": "object",
    "additionalProperties": False,
    "required": ["tool", "arguments", "result_summary", "result_error", "timestamp", "t_ms_from_session_start",
                 "t_start_ms_from_session_start"],
    "properties": {
        "tool": {"type": "string"},
        "arguments": {},
        "result_summary": {"type": "string"},
        "result_error": {"type": "boolean"},
        "timestamp": {"type": "string",
                      "pattern": r"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z$"},
        "t_ms_from_session_start": {"type": "integer", "minimum": 0},
        "t_start_ms_from_session_start": {"type": "integer", "minimum": 0},
        "click_point": POINT,
        "click_point_image": {"const": "click_source.png"},
        "action_truth": ACTION_TRUTH,
        "redacted": {"const": True},
    },
}

WALK_FACTS = {"truncated": {}, "truncation_reason": {}, "nodes_visited": {}, "nodes_pending": {},
              "walk_elapsed_ms": {}, "timeout_ms": {}}
CAPTURE_STATUS = {"oneOf": [
    {"type": "object", "additionalProperties": False, "required": ["status"],
     "properties": {"status": {"const": "captured"}}},
    {"type": "object", "additionalProperties": False, "required": ["status", "classification"],
     "properties": {"status": {"enum": ["unavailable", "not_applicable"]}, "classification": {"type": "string"}}},
]}
STATE_STATUS = {
    "type": "object", "additionalProperties": False, "required": ["status"],
    "properties": dict({"status": {"enum": ["captured", "unavailable", "not_applicable"]},
                        "classification": {"type": "string"},
                        "attempts": {"type": "integer", "minimum": 2},
                        "retried_after": {"type": "array", "items": {"type": "string"}}}, **WALK_FACTS),
}
PHASE = {"type": "object", "additionalProperties": False, "required": ["state", "screenshot"],
         "properties": {"state": STATE_STATUS, "screenshot": CAPTURE_STATUS}}
EVIDENCE = {
    "type": "object",
    "additionalProperties": False,
    "required": ["schema", "before", "after", "click"],
    "properties": {
        "schema": {"const": "zor-turn-evidence/v1"},
        "before": PHASE,
        "after": PHASE,
        "click": {"type": "object", "additionalProperties": False, "required": ["status", "source_image"],
                  "properties": {
                      "status": {"enum": ["captured", "unavailable", "not_applicable"]},
                      "classification": {"enum": ["capture_failed", "action_refused_before_target_resolution",
                                                  "action_refused_before_dispatch",
                                                  "semantic_action_without_point", "not_a_click_action"]},
                      "source_image": {"enum": ["click_source.png", "before.png"]}}},
        "click_source": {"type": "object", "additionalProperties": False, "required": ["status"],
                         "properties": {"status": {"enum": ["captured", "unavailable"]},
                                        "classification": {"type": "string"},
                                        "source_image": {"const": "click_source.png"}}},
    },
}


def main(folder):
    failures = []
    turns = sorted(name for name in os.listdir(folder) if name.startswith("turn-"))
    if not turns:
        failures.append("no turn folders")
    for turn in turns:
        path = os.path.join(folder, turn)
        for name, schema in (("action.json", ACTION), ("evidence.json", EVIDENCE)):
            file = os.path.join(path, name)
            if not os.path.exists(file):
                continue
            try:
                with open(file, encoding="utf-8") as handle:
                    jsonschema.validate(json.load(handle), schema)
            except Exception as error:  # noqa: BLE001 - reported, not raised
                failures.append(f"{turn}/{name}: {error}")
        for name in sorted(os.listdir(path)):
            if name.endswith(".png"):
                try:
                    with Image.open(os.path.join(path, name)) as image:
                        image.load()
                except Exception as error:  # noqa: BLE001
                    failures.append(f"{turn}/{name}: {error}")
        click = os.path.join(path, "click.png")
        if os.path.exists(click):
            with open(os.path.join(path, "action.json"), encoding="utf-8") as handle:
                point = json.load(handle)["click_point"]
            with Image.open(click) as image:
                red, green, blue, _ = image.convert("RGBA").getpixel((int(point["x"]), int(point["y"])))
            if not (red >= 200 and green <= 60 and blue <= 60):
                failures.append(f"{turn}/click.png: ({red}, {green}, {blue}) at the click point is not red")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
