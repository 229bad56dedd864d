"""The table of the JSON Schema differential test.

Each case holds one schema of the kinds the tool contract publishes, the
instances it must accept ("valid") and those it must refuse ("invalid").
"deviations" are instances on which one peer is known to depart from JSON
Schema 2020-12 with ECMA-262 patterns; each names the peer, the answer the
standard gives and why the peer differs. Our validator and the other peer
must give the standard's answer, the named peer the opposite one.

Written as Python data so that long strings can be computed; the runner
writes it out as JSON for the other two validators.
"""

PYTHON_DOLLAR = "Python's re lets $ match before a final line feed"
PYTHON_UNICODE_CLASSES = "Python's re gives \\d, \\w and \\s their Unicode meaning and . matches \\r, U+2028"
PYTHON_ENUM_BOOLS = "jsonschema 4.10 compares enum members with Python's ==, where [1] == [True]"
AJV_DOUBLES = "JavaScript parses every number as a double, so integers above 2^53 round"

CLICK_INPUT = {
    "type": "object",
    "additionalProperties": False,
    "properties": {
        "target": {
            "type": "object",
            "description": "Exact window (kind \"window\", with pid and window_id) or desktop (kind \"desktop\", "
                           "with display_id). \"primary\" is the portable desktop target.",
            "required": ["kind"],
            "properties": {
                "kind": {"type": "string", "enum": ["window", "desktop"]},
                "pid": {"type": "integer", "minimum": 0},
                "window_id": {"type": "integer", "minimum": 0},
                "display_id": {"type": "string"},
            },
            "additionalProperties": True,
        },
        "delivery_mode": {"type": "string", "enum": ["background", "foreground"]},
        "x": {"type": "number"},
        "y": {"type": "number"},
        "element_token": {"type": "string", "pattern": "^s[0-9a-f]{8}:[0-9]+$"},
        "capture_id": {"type": "string", "minLength": 1},
        "session": {"type": "string",
                    "description": "For multi-call work, prefer a short public session label and repeat it on "
                                   "every call that\naccepts it."},
        "button": {"type": "string", "enum": ["left", "right", "middle"]},
        "count": {"type": "integer", "minimum": 1, "maximum": 3},
    },
    "required": ["target", "delivery_mode"],
}


def click(**extra):
    args = {"target": {"kind": "window"}, "delivery_mode": "background"}
    args.update(extra)
    return args


WINDOW_INFO = {
    "type": "object",
    "properties": {
        "window_id": {"type": "integer", "minimum": 0},
        "pid": {"type": ["integer", "null"], "minimum": 0, "maximum": 4294967295},
        "app_name": {"type": "string"},
        "title": {"type": ["string", "null"]},
        "layer": {"type": ["integer", "null"], "format": "int32"},
        "bounds": {
            "type": "object",
            "properties": {"x": {"type": "number"}, "y": {"type": "number"},
                           "width": {"type": "number"}, "height": {"type": "number"}},
            "required": ["x", "y", "width", "height"],
        },
    },
    "required": ["window_id", "pid", "app_name", "title", "bounds"],
    "additionalProperties": True,
}
BOUNDS = {"x": 0, "y": -8.5, "width": 1920, "height": 1080.0}


def window(**changes):
    row = {"window_id": 42, "pid": 7, "app_name": "Notes", "title": "Untitled", "bounds": BOUNDS}
    row.update(changes)
    return {k: v for k, v in row.items() if v is not ...}


WIDENED_IDS = {
    "type": "object",
    "properties": {
        "window_id": {"type": ["integer", "string"], "minimum": 0, "pattern": "^[0-9]+$"},
        "parent_window_id": {"type": ["integer", "string", "null"], "minimum": 0, "pattern": "^[0-9]+$"},
        "window_ids": {"type": "array", "items": {"type": "integer", "minimum": 0}},
    },
    "additionalProperties": True,
}

CAPTURE_SOURCE = {
    "oneOf": [
        {"type": "object",
         "properties": {"kind": {"type": "string", "enum": ["window"]},
                        "pid": {"type": "integer", "minimum": 0},
                        "window_id": {"type": "integer", "minimum": 0}},
         "required": ["kind", "pid", "window_id"]},
        {"type": "object",
         "properties": {"kind": {"type": "string", "enum": ["primary_desktop"]},
                        "display_id": {"type": "string", "enum": ["primary"]}},
         "required": ["kind", "display_id"]},
    ]
}

TREE = {
    "type": "object",
    "properties": {
        "role": {"type": "string"},
        "name": {"type": ["string", "null"]},
        "children": {"type": "array", "items": {"$ref": "#"}},
    },
    "required": ["role"],
    "additionalProperties": False,
}

LINKED = {
    "type": "object",
    "properties": {"root": {"anyOf": [{"$ref": "#/$defs/Node"}, {"type": "null"}]}},
    "$defs": {
        "Node": {
            "type": "object",
            "properties": {"id": {"type": "integer", "minimum": 0},
                           "next": {"anyOf": [{"$ref": "#/$defs/Node"}, {"type": "null"}]}},
            "required": ["id", "next"],
        }
    },
}

SMILE = "\U0001F600"

CASES = [
    {
        "name": "click arguments (closed object, nested target, enums, bounds, pattern)",
        "schema": CLICK_INPUT,
        "valid": [
            {"target": {"kind": "window", "pid": 4, "window_id": 7}, "delivery_mode": "background"},
            {"target": {"kind": "desktop", "display_id": "primary"}, "delivery_mode": "foreground",
             "x": 1.5, "y": -3, "element_token": "s0000002a:11", "capture_id": "capture_0123",
             "session": "s1", "button": "middle", "count": 3},
            click(),
            click(target={"kind": "window", "pid": 4.0, "window_id": 7}),
            click(target={"kind": "window", "extra": True}),
            click(count=1, x=0, y=1e3),
        ],
        "invalid": [
            click(pid=3),
            click(scope="desktop"),
            {"target": {"kind": "window"}},
            {"delivery_mode": "background"},
            click(target={}),
            click(target={"kind": "screen"}),
            click(target={"kind": "window", "pid": -1}),
            click(target={"kind": "window", "pid": 1.5}),
            click(target="window"),
            click(count=0),
            click(count=4),
            click(count=2.5),
            click(element_token="s0000002A:11"),
            click(element_token="s000002a:11"),
            click(element_token="s0000002a"),
            click(element_token="xs0000002a:11"),
            click(capture_id=""),
            click(button="Left"),
            click(delivery_mode=None),
            click(x="1"),
            click(session=5),
            None, [], "click", 5,
        ],
        "deviations": [
            {"instance": click(element_token="s0000002a:11\n"), "valid": False, "peer": "python",
             "reason": PYTHON_DOLLAR},
        ],
    },
    {
        "name": "action target (open object, only kind required)",
        "schema": CLICK_INPUT["properties"]["target"],
        "valid": [{"kind": "desktop", "display_id": "primary"}, {"kind": "window", "pid": 1, "window_id": 2},
                  {"kind": "window"}, {"kind": "desktop", "other": [1]}],
        "invalid": [{}, {"kind": "tab"}, {"kind": None}, {"kind": "window", "window_id": -5},
                    {"kind": "desktop", "display_id": 1}, "desktop", None],
    },
    {
        "name": "nullable enum input: one type, null still listed",
        "schema": {"type": "string", "enum": ["background", "foreground", None]},
        "valid": ["background", "foreground"],
        "invalid": [None, "x", 1, ["background"]],
    },
    {
        "name": "desktop scope",
        "schema": {"type": "string", "enum": ["desktop"]},
        "valid": ["desktop"],
        "invalid": ["window", "Desktop", None, ["desktop"], {"desktop": None}],
    },
    {
        "name": "window row (nullable type lists, nested record, open root)",
        "schema": WINDOW_INFO,
        "valid": [window(), window(pid=None), window(title=None), window(pid=4294967295), window(layer=None),
                  window(layer=-5), window(extra={"a": 1}), window(window_id=0, pid=0.0)],
        "invalid": [window(pid=4294967296), window(pid=-1), window(window_id=None), window(title=...),
                    window(title=5), window(bounds={"x": 0, "y": 0, "width": 1}), window(bounds=None),
                    window(layer="5"), window(layer=1.5), window(window_id="12"), window(app_name=None)],
    },
    {
        "name": "window identifiers widened to digit strings",
        "schema": WIDENED_IDS,
        "valid": [{"window_id": 0}, {"window_id": "0"}, {"window_id": "18446744073709551615"},
                  {"window_id": 12}, {"window_id": 2.0}, {"window_id": "007"}, {"parent_window_id": None},
                  {"parent_window_id": "5"}, {"window_ids": [0, 1]}, {}],
        "invalid": [{"window_id": -1}, {"window_id": "-1"}, {"window_id": ""}, {"window_id": "12a"},
                    {"window_id": " 12"}, {"window_id": "1.5"}, {"window_id": 1.5}, {"window_id": None},
                    {"window_id": "\u0661\u0662"}, {"window_ids": ["1"]}, {"window_id": True},
                    {"parent_window_id": -3}],
        "deviations": [
            {"instance": {"window_id": "12\n"}, "valid": False, "peer": "python", "reason": PYTHON_DOLLAR},
        ],
    },
    {
        "name": "nullable record through anyOf with a null alternative",
        "schema": {
            "type": "object",
            "properties": {"frame": {"anyOf": [
                {"type": "object",
                 "properties": {"x": {"type": "number"}, "y": {"type": "number"},
                                "width": {"type": "number", "minimum": 0},
                                "height": {"type": "number", "minimum": 0}},
                 "required": ["x", "y", "width", "height"]},
                {"type": "null"}]}},
            "required": ["frame"],
        },
        "valid": [{"frame": None}, {"frame": {"x": 0, "y": 0, "width": 10, "height": 5.5}}],
        "invalid": [{}, {"frame": {}}, {"frame": 5}, {"frame": {"x": 0, "y": 0, "width": -1, "height": 1}},
                    {"frame": "null"}],
    },
    {
        "name": "variants tagged by kind under oneOf",
        "schema": CAPTURE_SOURCE,
        "valid": [{"kind": "window", "pid": 1, "window_id": 2}, {"kind": "primary_desktop", "display_id": "primary"},
                  {"kind": "window", "pid": 1, "window_id": 2, "display_id": "primary"}],
        "invalid": [{"kind": "window", "pid": 1}, {"kind": "primary_desktop", "display_id": "secondary"},
                    {"kind": "tab"}, {}, None, {"kind": "window", "pid": -1, "window_id": 2}],
    },
    {
        "name": "oneOf with overlapping alternatives",
        "schema": {"oneOf": [{"type": "integer"}, {"type": "number", "minimum": 0}]},
        "valid": [-3, 2.5, -3.0],
        "invalid": [3, 3.0, -2.5, "3", None],
    },
    {
        "name": "oneOf of string constants",
        "schema": {"oneOf": [{"type": "string", "const": "excluded", "description": "kept out"},
                             {"type": "string", "const": "not_present"},
                             {"type": "string", "const": "not_excluded"}]},
        "valid": ["excluded", "not_present", "not_excluded"],
        "invalid": ["Excluded", None, "", 0],
    },
    {
        "name": "anyOf of differently typed alternatives",
        "schema": {"anyOf": [{"type": "string", "minLength": 3}, {"type": "integer", "minimum": 10}]},
        "valid": ["abc", 10, 11.0],
        "invalid": ["ab", 9, 10.5, None],
    },
    {
        "name": "recursive tree through $ref to the root",
        "schema": TREE,
        "valid": [{"role": "window"},
                  {"role": "window", "children": [{"role": "button", "name": None, "children": []},
                                                  {"role": "pane", "children": [{"role": "text", "name": "x"}]}]}],
        "invalid": [{"role": "window", "children": [{"role": "pane", "children": [{"name": "x"}]}]},
                    {"role": "w", "children": [{"role": "b", "extra": 1}]},
                    {"role": "w", "children": {}}, {"role": "w", "children": [None]}, {"role": 5}],
    },
    {
        "name": "nullable references into $defs",
        "schema": LINKED,
        "valid": [{"root": None}, {"root": {"id": 1, "next": {"id": 2, "next": None}}}, {}],
        "invalid": [{"root": {"id": 1}}, {"root": {"id": 1, "next": {"id": -2, "next": None}}},
                    {"root": {"id": "1", "next": None}}, {"root": []}],
    },
    {
        "name": "menu path (minItems, maxItems, item lengths in code points)",
        "schema": {"type": "array", "minItems": 1, "maxItems": 16,
                   "items": {"type": "string", "minLength": 1, "maxLength": 200}},
        "valid": [["File"], ["x" * 200] * 16, [SMILE * 200], ["\u00e9"], ["e\u0301" * 100]],
        "invalid": [[], ["x"] * 17, [""], ["x" * 201], [SMILE * 201], [1], "File", [None], ["e\u0301" * 101]],
    },
    {
        "name": "string lengths in code points",
        "schema": {"type": "string", "minLength": 2, "maxLength": 3},
        "valid": ["ab", SMILE * 2, SMILE * 3, "e\u0301", "\u65e5\u672c\u8a9e", "\U00010348a"],
        "invalid": ["a", SMILE, "abcd", SMILE * 4, "", "\u65e5\u672c\u8a9e\u3067\u3059", 12],
    },
    {
        "name": "click count: integer bounds, 2.0 is an integer",
        "schema": {"type": "integer", "minimum": 1, "maximum": 3},
        "valid": [1, 2, 3, 2.0, 3.0],
        "invalid": [0, 4, 2.5, "2", True, None, -1, 1e100],
    },
    {
        "name": "drag duration: inclusive bounds from zero",
        "schema": {"type": "integer", "minimum": 0, "maximum": 10000},
        "valid": [0, 10000, -0.0, 5000.0],
        "invalid": [10001, -1, 10000.5],
    },
    {
        "name": "positive number",
        "schema": {"type": "number", "minimum": 1},
        "valid": [1, 1.0, 200.5, 1e3],
        "invalid": [0.5, 0, -1, "1"],
    },
    {
        "name": "exclusive bounds",
        "schema": {"type": "number", "exclusiveMinimum": 0, "exclusiveMaximum": 1},
        "valid": [0.5, 1e-9, 0.999999],
        "invalid": [0, 1, 1.0, -0.0, 2],
    },
    {
        "name": "enum compares by value, objects without member order",
        "schema": {"enum": [1, "a", None, {"k": [1, 2], "m": "n"}, [True]]},
        "valid": [1, 1.0, "a", None, {"k": [1, 2], "m": "n"}, {"m": "n", "k": [1.0, 2.0]}, [True]],
        "invalid": [True, "1", 2, {"k": [2, 1], "m": "n"}, {"k": [1, 2], "m": "n", "j": 0}, [], False, 0],
        "deviations": [
            {"instance": [1], "valid": False, "peer": "python", "reason": PYTHON_ENUM_BOOLS},
        ],
    },
    {
        "name": "const object and const zero",
        "schema": {"anyOf": [{"const": {"a": 1, "b": [True, None]}}, {"const": 0}]},
        "valid": [{"b": [True, None], "a": 1.0}, {"a": 1, "b": [True, None]}, 0, 0.0, -0.0],
        "invalid": [{"a": 1, "b": [1, None]}, {"a": 1}, {"a": 1, "b": [True, None], "c": 0}, [], False, None, "0"],
    },
    {
        "name": "allOf and not",
        "schema": {"allOf": [{"type": "string"}, {"maxLength": 4}], "not": {"enum": ["none", "null"]}},
        "valid": ["ok", "abcd", ""],
        "invalid": ["none", "null", "abcde", 5, None],
    },
    {
        "name": "true schema",
        "schema": True,
        "valid": [1, None, {}, [], "x"],
        "invalid": [],
    },
    {
        "name": "false schema",
        "schema": False,
        "valid": [],
        "invalid": [1, None, {}, [], "x"],
    },
    {
        "name": "boolean subschemas and additionalProperties as a schema",
        "schema": {"type": "object", "properties": {"forbidden": False, "anything": True},
                   "additionalProperties": {"type": "integer"}},
        "valid": [{}, {"anything": []}, {"extra": 1}, {"anything": None, "extra": 2.0}],
        "invalid": [{"forbidden": None}, {"extra": "x"}, {"extra": 1.5}, {"a": 1, "b": None}],
    },
    {
        "name": "required members without a property schema",
        "schema": {"type": "object", "required": ["a", "b"], "properties": {"a": {"type": "integer"}},
                   "additionalProperties": {"type": "string"}},
        "valid": [{"a": 1, "b": "x"}, {"b": "", "a": -4}],
        "invalid": [{"a": 1}, {"a": 1, "b": 2}, {"b": "x"}, {}],
    },
    {
        "name": "annotations and unknown keywords change nothing",
        "schema": {"type": "integer", "format": "uint32", "title": "Count", "description": "d", "default": "x",
                   "examples": ["x"], "x-unit": "ms", "deprecated": False, "$comment": "c"},
        "valid": [5, 4294967296, -1],
        "invalid": ["5", 1.5],
    },
    {
        "name": "pattern is not anchored and ignores other types",
        "schema": {"pattern": "[0-9]"},
        "valid": ["abc5", 5, None, ["x"]],
        "invalid": ["abc", ""],
    },
    {
        "name": "pattern \\d is ASCII",
        "schema": {"type": "string", "pattern": "^\\d+$"},
        "valid": ["0123"],
        "invalid": ["", "12a", "1 2"],
        "deviations": [
            {"instance": "\u0661\u0662\u0663", "valid": False, "peer": "python", "reason": PYTHON_UNICODE_CLASSES},
        ],
    },
    {
        "name": "pattern . is one code point, not a line terminator",
        "schema": {"type": "string", "pattern": "^.$"},
        "valid": ["a", SMILE, "\u00e9"],
        "invalid": ["\n", "ab", "", SMILE * 2],
        "deviations": [
            {"instance": "\r", "valid": False, "peer": "python", "reason": PYTHON_UNICODE_CLASSES},
            {"instance": "\u2028", "valid": False, "peer": "python", "reason": PYTHON_UNICODE_CLASSES},
        ],
    },
    {
        "name": "pattern \\w is ASCII",
        "schema": {"type": "string", "pattern": "^\\w+$"},
        "valid": ["a_Z9"],
        "invalid": ["a-b", ""],
        "deviations": [
            {"instance": "\u00e9", "valid": False, "peer": "python", "reason": PYTHON_UNICODE_CLASSES},
        ],
    },
    {
        "name": "pattern \\s is the ECMA-262 white space set",
        "schema": {"type": "string", "pattern": "^\\s$"},
        "valid": [" ", "\u00a0", "\u3000", "\t", "\u000b", "\u2028"],
        "invalid": ["x", "\u180e", ""],
        "deviations": [
            {"instance": "\ufeff", "valid": True, "peer": "python", "reason": PYTHON_UNICODE_CLASSES},
            {"instance": "\u0085", "valid": False, "peer": "python", "reason": PYTHON_UNICODE_CLASSES},
            {"instance": "\u001c", "valid": False, "peer": "python", "reason": PYTHON_UNICODE_CLASSES},
        ],
    },
    {
        "name": "pattern with classes, alternation and counted repetition",
        "schema": {"type": "string", "pattern": "^(?:[A-Z][a-z]{1,3}|\\.{2})(?:-[0-9a-f]+)*$"},
        "valid": ["Ab", "Abcd", "..", "Ab-0f-9", "..-a"],
        "invalid": ["A", "Abcde", "...", "ab", "Ab-", "Ab-G"],
    },
    {
        "name": "integers beyond 2^53",
        "schema": {"type": "integer", "minimum": 0, "maximum": 9007199254740992},
        "valid": [9007199254740992, 0],
        "invalid": [-1, 9007199254740994],
        "deviations": [
            {"instance": 9007199254740993, "valid": False, "peer": "ajv", "reason": AJV_DOUBLES},
        ],
    },
    {
        "name": "the full unsigned 64-bit range",
        "schema": {"type": "integer", "minimum": 0, "maximum": 18446744073709551615},
        "valid": [18446744073709551615, 4294967296],
        "invalid": [-1, 1.5],
        "deviations": [
            {"instance": 18446744073709551616, "valid": False, "peer": "ajv", "reason": AJV_DOUBLES},
        ],
    },
]
