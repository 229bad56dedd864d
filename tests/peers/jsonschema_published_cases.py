"""Differential cases against the schemas the contract actually publishes.

Each case names a published schema by its label in contract_dump's output
("<tool>.input", "<tool>.output", "<tool>.published") and, optionally, a JSON
pointer to one of its subschemas. The runner resolves them and adds the
cases to the hand-written table, so the edge cases of the input fields and
the rework steps are checked on the real published objects.
"""

LABEL = "x" * 200


def target_window(**extra):
    out = {"kind": "window", "pid": 1, "window_id": 2}
    out.update(extra)
    return out


PUBLISHED_CASES = [
    {"name": "published menu path", "published": "invoke_menu.input", "pointer": "/properties/path",
     "valid": [["File"], [LABEL] * 16],
     "invalid": [[], ["a"] * 17, [""], ["x" * 201], [1]]},
    {"name": "published click count", "published": "click.input", "pointer": "/properties/count",
     "valid": [1, 2, 3, 2.0], "invalid": [0, 4, 1.5, "1"]},
    {"name": "published scroll amount", "published": "scroll.input", "pointer": "/properties/amount",
     "valid": [1, 50], "invalid": [0, 51]},
    {"name": "published drag duration", "published": "drag.input", "pointer": "/properties/duration_ms",
     "valid": [0, 10000], "invalid": [10001, -1]},
    {"name": "published drag steps", "published": "drag.input", "pointer": "/properties/steps",
     "valid": [1, 200], "invalid": [0, 201]},
    {"name": "published window width", "published": "set_window_frame.input", "pointer": "/properties/width",
     "valid": [1, 1.5, 4000], "invalid": [0.5, 0]},
    {"name": "published element token", "published": "click.input", "pointer": "/properties/element_token",
     "valid": ["s0000002a:11", "sdeadbeef:0"],
     "invalid": ["s0000002A:11", "s0000002a", "s000002a:11", "s0000002a:", "x0000002a:1"],
     "deviations": [{"instance": "s0000002a:1\n", "valid": False, "peer": "python",
                     "reason": "Python's re lets $ match before a final line feed"}]},
    {"name": "published desktop scope", "published": "move_cursor.input", "pointer": "/properties/scope",
     "valid": ["desktop"], "invalid": ["Desktop", "window", None, 1]},
    {"name": "published action target", "published": "click.input", "pointer": "/properties/target",
     "valid": [{"kind": "desktop", "display_id": "primary"}, target_window(), {"kind": "window"},
               target_window(extra=True)],
     "invalid": [{"kind": "screen"}, {"display_id": "primary"}, {"kind": "window", "pid": -1},
                 {"kind": "window", "window_id": "2"}, None]},
    {"name": "published click input", "published": "click.input",
     "valid": [{"target": target_window(), "delivery_mode": "background"},
               {"target": {"kind": "desktop", "display_id": "primary"}, "delivery_mode": "foreground",
                "x": 1.5, "y": 2, "button": "right", "count": 2, "session": "s", "capture_id": "c"}],
     "invalid": [{"target": target_window()}, {"delivery_mode": "background"},
                 {"target": target_window(), "delivery_mode": "background", "pid": 1},
                 {"target": target_window(), "delivery_mode": "background", "scope": "desktop"},
                 {"target": target_window(), "delivery_mode": "background", "x": None},
                 {"target": target_window(), "delivery_mode": "background", "capture_id": ""}]},
    # Session inputs: open roots, a string session, limits only in the description.
    {"name": "published start_session input", "published": "start_session.input",
     "valid": [{}, {"session": "research-run-1", "extra": 1}],
     "invalid": [{"session": None}, {"capture_scope": "primary"}, {"cursor_theme": None}]},
    {"name": "published list_sessions input", "published": "list_sessions.input",
     "valid": [{}, {"session": None}, {"limit": 0}, {"limit": 500}],
     "invalid": [{"limit": -1}, {"limit": 2.5}]},
    # Output rework: stored schemas and the schema clients are shown.
    {"name": "stored end_session output", "published": "end_session.output",
     "valid": [{"session": "a", "active": False}],
     "invalid": [{"session": "a", "active": True}, {"session": "a"}]},
    {"name": "shown end_session output", "published": "end_session.published",
     "valid": [{"session": "a", "active": False}, {"status": "refused"}, {"refusal": {}}, {"code": "x"}],
     "invalid": [{"session": "a"}, [], "refused"]},
    {"name": "stored list_sessions output", "published": "list_sessions.output",
     "valid": [{"sessions": [], "next_cursor": None}], "invalid": [{"sessions": []}]},
    {"name": "shown action result", "published": "click.published",
     "valid": [{"effect": "confirmed", "route": "dom", "evidence": [{"kind": "window_change"}]},
               {"effect": "refused", "route": "dom", "suggestion": 1, "code": "x"}],
     "invalid": [{"effect": "confirmed", "route": "dom", "suggestion": 1},
                 {"effect": "done", "route": "dom"}]},
    {"name": "shown window list widens window ids", "published": "list_windows.published",
     "pointer": "/anyOf/0/properties/windows/items/properties/window_id",
     "valid": [5, "5", "0012"], "invalid": ["5a", "", -1, 1.5]},
]
