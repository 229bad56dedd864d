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

}  // namespace zor::driver::core::browser
