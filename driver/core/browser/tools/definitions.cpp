#include "driver/core/browser/tools/definitions.h"

#include <string>
#include <utility>

#include "driver/core/browser/tools/schema.h"

namespace zor::driver::core::browser {

namespace {

// {"type": type, constraints..., "description": description}
Json property(std::string_view type, Json constraints, std::string description) {
  Json out = Json::object();
  out["type"] = type;
  for (auto it = constraints.begin(); it != constraints.end(); ++it) out[it.key()] = *it;
  out["description"] = std::move(description);
  return out;
}

Json described(std::string_view type, std::string description) { return property(type, Json::object(), std::move(description)); }

Json string_enum(std::initializer_list<const char*> values) {
  Json out = Json::array();
  for (const char* value : values) out.push_back(value);
  return out;
}

constexpr std::string_view kGetBrowserStateDescription =
    "Read-only browser inspection. Mode 1 (bind): pass pid + window_id of a native browser window to clas"
    "sify it, correlate it to a CDP target (exact-or-refuse), and mint a session-scoped target id plus ta"
    "b ids. Mode 2 (snapshot): pass target_id + tab_id. The dom_refs_v1 compatibility format returns comp"
    "osed DOM refs. semantic_v2 joins accessibility, DOM, layout, and viewport state; ranks visible conte"
    "nt before retained/offscreen state; and returns a semantic outline, typed action refs, content refs,"
    " scoped reads, and opaque continuation. Never performs setup: a browser that is not attached yet ref"
    "uses with browser_consent_required or browser_requires_setup, and detail.next_call names the browser"
    "_prepare call that attaches it. Use this route for any web page in Chrome, Edge or Brave; desktop po"
    "inter tools move the user's pointer.";

constexpr std::string_view kBrowserPrepareDescription =
    "Attach the browser tools to a browser. For a page in the user's running Chrome, Edge or Brave, call "
    "it once with pid, window_id, session and strategy {\"kind\":\"existing_profile\"} when get_browser_s"
    "tate refuses with browser_consent_required or browser_requires_setup; then call get_browser_state ag"
    "ain and act with browser_click, browser_type or browser_pointer. It attaches, or refuses with nothin"
    "g changed and says why. Explicitly prepare an owned DevTools endpoint for a browser. pid is required"
    " for an existing process or existing-profile attachment, and optional only for allow_launch=true wit"
    "h an isolated profile. Existing endpoints are detected without side effects. Acting setup for an iso"
    "lated profile follows the runtime permission mode and optional capability manifest. It requires allo"
    "w_launch=true, launches a separate browser, and never copies, modifies, or terminates the requested "
    "user profile. Without pid, only a platform-attested system Chrome/Edge installation (or a root-owned"
    " package payload on Linux) is eligible; redirects and user-controlled locations fail closed. Existin"
    "g-profile attachment is explicit and follows the runtime's immutable permission mode: standard requi"
    "res an explicit --grant existing-profile launch grant or an embedding authorization host, bounded re"
    "quires a launch-approved exact resource manifest, and unrestricted requires explicit trusted startup"
    " risk acceptance. Ordinary MCP transport approval never proves profile authorization. On proven plat"
    "forms, an authorized request also permits one bounded exact-window setup: open the recognized browse"
    "r product's fixed remote-debugging page, toggle its uniquely matched per-instance checkbox, prove th"
    "e PID-owned loopback endpoint, and close the temporary tab. Every visible effect is reported; ambigu"
    "ity is refused. Where attaching would bring the browser in front of the user's app (macOS Chrome sho"
    "ws its own remote-debugging prompt in front whenever the driver opens a new browser connection; sess"
    "ions for the same browser share one approved connection, kept for up to 30 minutes idle and 8 hours "
    "in total, so later sessions do not prompt again), existing-profile attachment refuses with backgroun"
    "d_unavailable unless delivery_mode is \"foreground\" (the app that was in front is brought back afte"
    "rwards) or the browser window is on another Space than the user's, where it attaches in the backgrou"
    "nd while the driver reverts the browser's own brief activations. A driver-owned isolated launch resu"
    "lt carries an advisory lifecycle object: the browser process ends with the calling session after idl"
    "e_expires_in_seconds without session activity, an isolated_named profile persists after the session "
    "and an isolated_new profile does not, and explicit end, disconnect, revocation or shutdown end it ea"
    "rlier.";

constexpr std::string_view kStrategyDescription =
    "Attach to an already-running browser instead of launching one. Pass an object, {\"kind\":\"existing_"
    "profile\"}, not a string. kind=existing_profile attaches to the user's running profile at pid/window"
    "_id under the runtime's profile authorization.";

}  // namespace

tool::ToolDefinition get_browser_state_definition() {
  Json properties = Json::object();
  properties["pid"] = described("integer", "Native browser process id (bind mode).");
  properties["window_id"] = described("integer", "Native window id owned by pid (bind mode).");
  properties["target_id"] = schema_target_id_property();
  properties["tab_id"] = schema_tab_id_property();
  properties["session"] = schema_browser_session_property();
  properties["snapshot_format"] =
      property("string", Json{{"enum", string_enum({"dom_refs_v1", "semantic_v2"})}},
               "Versioned snapshot contract. dom_refs_v1 remains the compatibility default.");
  properties["scope_ref"] = described("string", "Current semantic/content ref whose subtree should be observed.");
  properties["query"] = described("string", "Read-only semantic match over role, accessible name, and visible text.");
  properties["continuation"] = described("string", "Opaque continuation minted by an earlier semantic_v2 response.");
  properties["include_screenshot"] = property(
      "boolean", Json{{"default", false}},
      "Capture the exact tab viewport through CDP without selecting the tab or foregrounding its native window. "
      "Snapshot mode only. The request refuses if capture cannot be completed.");
  properties["include_snapshot"] = property(
      "boolean", Json{{"default", true}},
      "Snapshot mode only. false returns just the requested screenshot: no DOM walk, no refs, and the tab's current "
      "snapshot and refs stay valid. Requires include_screenshot:true; refuses with snapshot_format, scope_ref, "
      "query, or continuation.");
  properties["screenshot_format"] =
      property("string", Json{{"enum", string_enum({"png", "jpeg"})}},
               R"(Encoding of the requested screenshot: "png" (default) or "jpeg". Requires include_screenshot:true.)");
  properties["screenshot_quality"] =
      property("integer", Json{{"minimum", 1}, {"maximum", 95}},
               R"(JPEG quality, 1-95, with screenshot_format:"jpeg" only. Default 85.)");
  Json clip_properties = Json::object();
  clip_properties["x"] = property("number", Json{{"minimum", 0}}, "Left edge, CSS px from the viewport's left.");
  clip_properties["y"] = property("number", Json{{"minimum", 0}}, "Top edge, CSS px from the viewport's top.");
  clip_properties["width"] = described("number", "Width in CSS px, greater than 0.");
  clip_properties["height"] = described("number", "Height in CSS px, greater than 0.");
  Json clip = Json::object();
  clip["type"] = "object";
  clip["additionalProperties"] = false;
  clip["required"] = string_enum({"x", "y", "width", "height"});
  clip["properties"] = std::move(clip_properties);
  clip["description"] =
      "Capture only this region of the viewport, in viewport CSS pixels from its top-left corner (the space of "
      "pixel_to_css_scale_x/y and browser_pointer). A region running past the right or bottom edge is cut to the "
      "viewport and reported with clip_clamped:true. A region with no visible part refuses. Requires "
      "include_screenshot:true.";
  properties["screenshot_clip"] = std::move(clip);
  properties["max_image_dimension"] = property(
      "integer", Json{{"minimum", 0}},
      "Long-edge cap for the requested screenshot, in pixels. Omitted or 0 returns the native viewport resolution. "
      "pixel_to_css_scale_x/y describe the delivered image. Requires include_screenshot:true.");

  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = true;
  return tool::ToolDefinition{"get_browser_state", std::string(kGetBrowserStateDescription), std::move(schema),
                              tool::ToolAnnotations{true, false, true, false}};
}

tool::ToolDefinition browser_prepare_definition() {
  Json profile_properties = Json::object();
  Json mode = Json::object();
  mode["type"] = "string";
  mode["enum"] = string_enum({"isolated_new", "isolated_named"});
  profile_properties["mode"] = std::move(mode);
  profile_properties["name"] =
      described("string", "Required only for isolated_named; 1-64 path-safe ASCII characters.");
  Json profile = described(
      "object",
      "Driver-owned isolated Chromium profile to launch with allow_launch=true. mode=isolated_new creates a fresh "
      "throwaway profile; mode=isolated_named reuses the named driver-owned profile. Never an existing user "
      "profile.");
  profile["properties"] = std::move(profile_properties);
  profile["required"] = string_enum({"mode"});
  profile["additionalProperties"] = false;

  Json kind = Json::object();
  kind["type"] = "string";
  kind["enum"] = string_enum({"existing_profile"});
  Json strategy = described("object", std::string(kStrategyDescription));
  strategy["properties"] = Json{{"kind", std::move(kind)}};
  strategy["required"] = string_enum({"kind"});
  strategy["additionalProperties"] = false;

  Json properties = Json::object();
  properties["pid"] = described(
      "integer",
      "Browser process id to prepare. Required except for a driver-owned isolated_new/isolated_named launch with "
      "allow_launch=true.");
  properties["window_id"] =
      described("integer", "Exact native window approval anchor; required for strategy.kind=existing_profile.");
  properties["allow_launch"] = described(
      "boolean", "Allow a separate driver-owned isolated Chromium process to be launched (default false).");
  properties["profile"] = std::move(profile);
  properties["strategy"] = std::move(strategy);
  properties["delivery_mode"] = property(
      "string", Json{{"enum", string_enum({"background", "foreground"})}, {"default", "background"}},
      "Existing-profile attachment only. background (default) attaches in the background when the browser window "
      "is on another Space than the user's, and otherwise refuses with background_unavailable, before any visible "
      "effect, where attaching would bring the browser in front of the user's app. foreground accepts that, for a "
      "screen nobody else is using or when the user agreed; the app that was in front is brought back afterwards.");
  properties["session"] = schema_browser_session_property();

  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = Json::array();
  schema["additionalProperties"] = true;
  return tool::ToolDefinition{"browser_prepare", std::string(kBrowserPrepareDescription), std::move(schema),
                              tool::ToolAnnotations{false, true, false, true}};
}

namespace {

// {"type":"object","properties":…,"required":…,"additionalProperties":…}
Json object_schema(Json properties, std::initializer_list<const char*> required, bool open) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = string_enum(required);
  schema["additionalProperties"] = open;
  return schema;
}

// target_id, tab_id and session, the shared way.
Json bound_tab_properties() {
  Json properties = Json::object();
  properties["target_id"] = schema_target_id_property();
  properties["tab_id"] = schema_tab_id_property();
  properties["session"] = schema_browser_session_property();
  return properties;
}

Json delivery_mode_property(std::string description) {
  return property("string", Json{{"enum", string_enum({"background", "foreground"})}, {"default", "background"}},
                  std::move(description));
}

tool::ToolDefinition page_action(std::string name, std::string description, Json schema, bool idempotent = false,
                                 bool destructive = false) {
  return tool::ToolDefinition{std::move(name), std::move(description), std::move(schema),
                              tool::ToolAnnotations{false, destructive, idempotent, true}};
}

}  // namespace

tool::ToolDefinition browser_navigate_definition() {
  Json properties = Json::object();
  properties["target_id"] = schema_target_id_property();
  properties["tab_id"] = schema_tab_id_property();
  properties["url"] = described("string", "Destination URL (http:, https:, or about:).");
  properties["session"] = schema_browser_session_property();
  return page_action("browser_navigate",
                     "Navigate one tab of an exactly-bound browser target to a new URL (http/https/about only). "
                     "Refused for heuristic bindings. Navigation invalidates all p<snapshot>:<index> refs for the "
                     "tab.",
                     object_schema(std::move(properties), {"target_id", "tab_id", "url"}, true));
}

tool::ToolDefinition browser_motion_policy_definition() {
  Json properties = bound_tab_properties();
  properties["mode"] = property(
      "string", Json{{"enum", string_enum({"reduce", "default"})}},
      "reduce emulates prefers-reduced-motion: reduce; default clears the emulated media-feature override.");
  return page_action("browser_motion_policy",
                     "Apply or clear the standard prefers-reduced-motion media emulation for one exactly-bound "
                     "driver-owned browser tab. This is an explicit experimental performance/accessibility policy: "
                     "it does not inject CSS, freeze timers, video, canvas, or WebGL, and refuses existing user "
                     "profiles in v0.",
                     object_schema(std::move(properties), {"target_id", "tab_id", "mode"}, false), true);
}

tool::ToolDefinition browser_click_definition() {
  Json properties = bound_tab_properties();
  properties["ref"] = schema_page_ref_property();
  properties["x"] = described("number", "Viewport x (CSS px) \u2014 alternative to ref.");
  properties["y"] = described("number", "Viewport y (CSS px) \u2014 alternative to ref.");
  properties["delivery_mode"] = delivery_mode_property(
      "background (default) refuses trusted input where it would activate the browser window, including Linux "
      "Chromium and macOS Chromium configurations whose trusted route cannot stay in the background. foreground "
      "accepts that activation, for a browser whose window nobody else is using (for example inside a sandbox).");
  properties["input_route"] = property(
      "string", Json{{"enum", string_enum({"trusted", "dom_event"})}},
      R"("trusted" (default): Input.dispatchMouseEvent. It refuses rather than foregrounding a standalone browser. )"
      R"("dom_event": synthetic full-background DOM click, only when explicitly requested. Its effect is confirmed )"
      "when the target's own state changes or the click's handlers change the page; otherwise refresh page state "
      "and verify the expected postcondition.");
  return page_action(
      "browser_click",
      "Click a page element (by ref) or viewport coordinates in an exactly-bound tab. Default route is trusted "
      "hardware-like input (Input.dispatchMouseEvent), and refuses where that route cannot preserve "
      R"(standalone-browser background posture unless delivery_mode="foreground" accepts that the browser window )"
      "may activate (including Linux Chromium configurations whose trusted route cannot stay in the background; "
      R"(for example a browser inside a sandbox). input_route="dom_event" (synthetic pointer and mouse )"
      "down/up/click sequence at the element's center, ref required) is used only when explicitly requested; it "
      "proves dispatch, not control activation, because trust-gated controls may ignore synthetic events. If a "
      "click's handler opens a page-owned JavaScript dialog, on either route, the call returns at once with a "
      "dialog block (present, kind, dialog_id) to pass to browser_dialog. Refused while a page-owned dialog is "
      "open on the tab, and for heuristic bindings.",
      object_schema(std::move(properties), {"target_id", "tab_id"}, true));
}

tool::ToolDefinition browser_type_definition() {
  Json properties = bound_tab_properties();
  properties["text"] =
      described("string", R"(Text to type. End it with \n to press Enter after the text on a single-line input.)");
  properties["ref"] = schema_page_ref_property();
  properties["mode"] =
      property("string", Json{{"enum", string_enum({"insert_text", "keystrokes"})}},
               "insert_text (default): bulk Input.insertText. keystrokes: per-character Input.dispatchKeyEvent.");
  properties["replace"] = described(
      "boolean",
      "false (default): insert at the caret, appending to whatever the field already holds. true: select the "
      "element's whole content first so the text replaces it \u2014 with an empty text this clears the field. "
      "Replacement goes through the selection, so beforeinput/input still fire and framework state stays "
      "consistent.");
  return page_action(
      "browser_type",
      R"(Type text into an exactly-bound tab via the Input domain. mode="insert_text" (default) uses )"
      R"(Input.insertText; mode="keystrokes" dispatches per-character key events. Both insert at the caret, so )"
      "typing into a field that already holds text appends to it; pass replace=true to set the field instead, or "
      "to clear it by typing an empty string. On a single-line input, a trailing newline is pressed as a real "
      "Enter (key, code, keyCode 13) after the text and the result reports enter_pressed; a textarea or "
      "contenteditable keeps it as content. Pass a ref to an editable element from the latest snapshot. A ref is "
      "required; heuristic bindings are refused.",
      object_schema(std::move(properties), {"target_id", "tab_id", "ref", "text"}, true));
}

tool::ToolDefinition browser_select_definition() {
  Json properties = bound_tab_properties();
  properties["ref"] = schema_page_ref_property();
  properties["label"] = described("string", "Exact visible label of the option to select.");
  properties["value"] = described("string", "Exact value attribute of the option to select.");
  return page_action(
      "browser_select",
      "Select one option of a native HTML <select> ref on an exactly-bound tab without opening its popup. Pass "
      "exactly one of label or value; exactly one option must equal it. Refuses non-native, multiple-selection, "
      "and disabled selects, disabled options, and zero or ambiguous matches before changing anything. A change "
      "dispatches bubbling input and change events; they are synthetic, so verify the page accepted the "
      "selection. Selecting the option that is already selected dispatches no events.",
      object_schema(std::move(properties), {"target_id", "tab_id", "ref"}, false));
}

tool::ToolDefinition browser_dialog_definition() {
  Json properties = bound_tab_properties();
  properties["action"] = property(
      "string", Json{{"enum", string_enum({"inspect", "accept", "dismiss"})}},
      "inspect returns the current dialog and its dialog_id; accept or dismiss resolves that exact dialog.");
  properties["dialog_id"] = described("string", "Opaque current dialog generation returned by action=inspect.");
  properties["prompt_text"] = described("string", "Sensitive response text, valid only when accepting a prompt dialog.");
  properties["delivery_mode"] = delivery_mode_property(
      "Requested foreground posture for accept/dismiss. Linux Chromium requires foreground; inspect is read-only.");
  return page_action(
      "browser_dialog",
      "Inspect or resolve a page-owned JavaScript alert, confirm, prompt, or beforeunload dialog on one "
      "exactly-bound tab. This never handles browser permission UI, extension UI, native dialogs, or file "
      "pickers. Inspect returns an opaque dialog_id; accept/dismiss require that exact current id. Resolution "
      "defaults to background delivery; Linux callers must explicitly request foreground delivery because "
      "Chromium's native modal cannot be resolved there without changing foreground posture.",
      object_schema(std::move(properties), {"target_id", "tab_id", "action"}, true));
}

tool::ToolDefinition browser_set_input_files_definition() {
  Json properties = bound_tab_properties();
  properties["ref"] = schema_page_ref_property();
  Json files = property("array", Json{{"minItems", 1}, {"maxItems", 32}},
                        "Absolute paths of 1 to 32 local regular files to assign to the input.");
  files["items"] = described("string", "Absolute path to one local regular file.");
  properties["files"] = std::move(files);
  return page_action("browser_set_input_files",
                     "Assign one or more explicit absolute local files to an exact live <input type=file> ref "
                     "through CDP. This bypasses native file pickers, rejects symlinks and non-regular files, and "
                     "never returns local paths.",
                     object_schema(std::move(properties), {"target_id", "tab_id", "ref", "files"}, true));
}

tool::ToolDefinition browser_download_definition() {
  Json properties = Json::object();
  properties["session"] = schema_session_label_property();
  properties["target_id"] = described("string", "Opaque exact browser target id from get_browser_state.");
  properties["tab_id"] = described("string", "Opaque exact tab id from get_browser_state.");
  properties["ref"] = described("string", "Live page ref whose activation initiates the download.");
  properties["destination_root"] =
      described("string", "Absolute, existing, canonical directory approved to receive the download.");
  Json timeout = described("integer",
                           "How long to wait for the approved download to finish, in milliseconds. Defaults to "
                           "30000; raise it for downloads that legitimately take longer than 30 seconds.");
  timeout["minimum"] = 1;
  timeout["maximum"] = 600000;
  timeout["default"] = 30000;
  properties["timeout_ms"] = std::move(timeout);
  return page_action("browser_download",
                     "Trigger one download through an exact live browser ref and save it inside an explicitly "
                     "approved directory. Requires MCP-host destructive-tool approval, refuses ambiguous or stale "
                     "capabilities, and never returns the source URL, filename, or destination path.",
                     object_schema(std::move(properties), {"session", "target_id", "tab_id", "ref", "destination_root"},
                                   true),
                     false, true);
}

}  // namespace zor::driver::core::browser
