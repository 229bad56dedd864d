#include "driver/core/hints/recovery_hint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::driver::core::hints {
namespace {

constexpr const char* kAllow = "only if the user allows the window to come forward";
const std::string kRetry = std::string("Retry with delivery_mode:\"foreground\" ") + kAllow + ".";
constexpr const char* kMissingHint =
    "A required argument is missing. Check the tool's input schema (tools/list, or `zor-driver describe <tool>`) "
    "and resend with every required argument.";

// The result after the hint step: structured content as compact JSON (or
// "-"), then each content item's text (images as "[image]").
std::string hinted(std::string_view tool, const char* arguments, contract::ToolResult result) {
  attach_recovery_hint(tool, args::parse_action_target(Json::parse(arguments)), result);
  std::string out = result.structured_content ? compact(*result.structured_content) : "-";
  for (const auto& item : result.content) {
    const auto* text = std::get_if<contract::TextContent>(&item);
    out += " | " + (text != nullptr ? text->text : std::string("[image]"));
  }
  return out;
}

contract::ToolResult error_with(const char* structured, const char* text = "Refused.") {
  contract::ToolResult result = contract::tool_error_result_from_str(text);
  result.structured_content = Json::parse(structured);
  return result;
}

contract::ToolResult plain_with(const char* structured, const char* text = "Done.") {
  contract::ToolResult result = contract::tool_result_text(text);
  result.structured_content = Json::parse(structured);
  return result;
}

// Hint and next call alone, for the branch tables.
std::string advice_of(std::string_view tool, const char* arguments, contract::ToolResult result) {
  attach_recovery_hint(tool, args::parse_action_target(Json::parse(arguments)), result);
  const Json& structured = *result.structured_content;
  std::string out = structured.value("hint", std::string("-"));
  out += " => " + (structured.contains("next_call") ? compact(structured["next_call"]) : std::string("-"));
  return out;
}

TEST(MissingParameterCheck, OnlyTheFirstTextItemOfAnErrorWithoutStructuredContent) {
  const std::string hint = kMissingHint;
  const auto image = contract::new_png_image_content("AAAA");
  struct Case {
    contract::ToolResult result;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({contract::tool_error_result_from_str("Missing required parameter: x"),
                   R"({"code":"invalid_arguments","hint":")" + std::string(kMissingHint) +
                       R"("} | Missing required parameter: x)" + "\nNext: " + hint});
  // Letter case does not matter; ": missing required" may sit anywhere.
  cases.push_back({contract::tool_error_result_from_str("MISSING REQUIRED PARAMETER 'x'"),
                   R"({"code":"invalid_arguments","hint":")" + hint + R"("} | MISSING REQUIRED PARAMETER 'x')" +
                       "\nNext: " + hint});
  cases.push_back({contract::tool_error_result_from_str("bad call: Missing Required field `text`"),
                   R"({"code":"invalid_arguments","hint":")" + hint + R"("} | bad call: Missing Required field `text`)" +
                       "\nNext: " + hint});
  // Images are skipped on the way to the first text item.
  contract::ToolResult after_image = contract::tool_error_result_from_str("missing required parameter x");
  after_image.content.insert(after_image.content.begin(), image);
  cases.push_back({std::move(after_image), R"({"code":"invalid_arguments","hint":")" + hint +
                                               R"("} | [image] | missing required parameter x)" + "\nNext: " + hint});
  // Only the first text item is read.
  contract::ToolResult later = contract::tool_error_result_from_str("The call failed.");
  later.content.push_back(contract::TextContent{"missing required parameter: x", std::nullopt});
  cases.push_back({std::move(later), "- | The call failed. | missing required parameter: x"});
  // Not at the start, and no colon before it.
  cases.push_back({contract::tool_error_result_from_str("a missing required parameter"),
                   "- | a missing required parameter"});
  // Without the error flag, or without any text item, nothing happens.
  cases.push_back({contract::tool_result_text("Missing required parameter: x"), "- | Missing required parameter: x"});
  contract::ToolResult images_only = contract::tool_error_result_from_str("x");
  images_only.content = {image};
  cases.push_back({std::move(images_only), "- | [image]"});
  for (auto& c : cases) {
    EXPECT_EQ(hinted("click", "{}", std::move(c.result)), c.expected);
  }
}

TEST(AttachRecoveryHint, LaneBusyInsideAnActionResult) {
  EXPECT_EQ(hinted("click", R"({"pid":1,"window_id":2})",
                   plain_with(R"({"effect":"refused","route":"synthetic_events","error":{"code":"lane_busy"}})",
                              "Refused: busy.")),
            R"({"effect":"refused","route":"synthetic_events","error":{"code":"lane_busy"},"hint":"Another action is )"
            R"(using this window's input. Wait a moment and retry once; do not fire parallel actions at one window."})"
            " | Refused: busy.\nNext: Another action is using this window's input. Wait a moment and retry once; do "
            "not fire parallel actions at one window.");
}

TEST(AttachRecoveryHint, StaleTokenNextCallNeedsBothIdentities) {
  const char* refusal = R"({"status":"refused","refusal":{"code":"stale_element_token","message":"m"}})";
  EXPECT_EQ(advice_of("click", R"({"pid":4242,"window_id":77,"session":"s1"})", error_with(refusal)),
            "That element_token comes from an older read. Read the window again for fresh tokens, then act with the "
            "new one. => "
            R"({"tool":"get_window_state","arguments":{"pid":4242,"window_id":77,"session":"s1"}})");
  EXPECT_EQ(advice_of("click", R"({"pid":4242,"session":"s1"})", error_with(refusal)),
            "That element_token comes from an older read. Read the window again for fresh tokens, then act with the "
            "new one. => -");
}

TEST(AttachRecoveryHint, IdentitiesComeFromTargetThenResultThenItsWindow) {
  const std::string prefix = R"({"status":"refused","refusal":{"code":"stale_element_token"})";
  const auto call_of = [&](const char* arguments, const std::string& extra) {
    const std::string structured = prefix + extra + "}";
    const std::string advice = advice_of("click", arguments, error_with(structured.c_str()));
    return advice.substr(advice.find(" => ") + 4);
  };
  const std::string window = R"({"tool":"get_window_state","arguments":)";
  // Each identity decided on its own.
  EXPECT_EQ(call_of(R"({"pid":1})", R"(,"window_id":9,"pid":5)"), window + R"({"pid":1,"window_id":9}})");
  EXPECT_EQ(call_of(R"({"target":{"kind":"window","pid":3,"window_id":4}})", R"(,"pid":5,"window_id":6)"),
            window + R"({"pid":3,"window_id":4}})");
  EXPECT_EQ(call_of("{}", R"(,"window":{"pid":5,"window_id":6})"), window + R"({"pid":5,"window_id":6}})");
  EXPECT_EQ(call_of("{}", R"(,"pid":-7,"window":{"pid":5,"window_id":6})"), window + R"({"pid":-7,"window_id":6}})");
  // A float or a number past the signed range does not count; the window
  // object's value then does.
  EXPECT_EQ(call_of("{}", R"(,"pid":5.0,"window_id":6,"window":{"pid":8})"), window + R"({"pid":8,"window_id":6}})");
  EXPECT_EQ(call_of("{}", R"(,"pid":9223372036854775808,"window_id":6)"), "-");
  EXPECT_EQ(call_of("{}", R"(,"pid":"5","window_id":6)"), "-");
  EXPECT_EQ(call_of("{}", R"(,"window":[5,6])"), "-");
}

TEST(AttachRecoveryHint, TheToolsOwnAdviceWins) {
  const std::string table_hint =
      "That element_token comes from an older read. Read the window again for fresh tokens, then act with the new "
      "one.";
  // Its own hint stays and goes to the text; the table's next call is added.
  EXPECT_EQ(hinted("click", R"({"pid":1,"window_id":2})",
                   error_with(R"({"status":"refused","refusal":{"code":"stale_element_token"},"hint":"Own."})")),
            R"({"status":"refused","refusal":{"code":"stale_element_token"},"hint":"Own.",)"
            R"("next_call":{"tool":"get_window_state","arguments":{"pid":1,"window_id":2}}} | Refused.)"
            "\nNext: Own.");
  // Its own next call stays too, whatever it holds.
  EXPECT_EQ(hinted("click", R"({"pid":1,"window_id":2})",
                   error_with(R"({"code":"stale_element_token","next_call":null})")),
            R"({"code":"stale_element_token","next_call":null,"hint":")" + table_hint + R"("} | Refused.)" +
                "\nNext: " + table_hint);
  // A hint that is not a string stays and nothing is appended.
  EXPECT_EQ(hinted("click", "{}", error_with(R"({"code":"lane_busy","hint":5})")),
            R"({"code":"lane_busy","hint":5} | Refused.)");
}

TEST(AttachRecoveryHint, NoSecondCopyInTheText) {
  const std::string hint =
      "Another action is using this window's input. Wait a moment and retry once; do not fire parallel actions at "
      "one window.";
  contract::ToolResult result = error_with(R"({"code":"lane_busy"})");
  result.content.push_back(contract::TextContent{"Earlier: " + hint + " (once)", std::nullopt});
  EXPECT_EQ(hinted("click", "{}", std::move(result)),
            R"({"code":"lane_busy","hint":")" + hint + R"("} | Refused. | Earlier: )" + hint + " (once)");
  // A refusal without text items gets the keys alone.
  contract::ToolResult silent = error_with(R"({"code":"lane_busy"})");
  silent.content.clear();
  EXPECT_EQ(hinted("click", "{}", std::move(silent)), R"({"code":"lane_busy","hint":")" + hint + R"("})");
}

TEST(AttachRecoveryHint, TheCodeIsTheFirstStringInLookupOrder) {
  const std::string lane = "Another action is using this window's input.";
  const auto starts_lane = [&](const char* structured) {
    return advice_of("click", "{}", error_with(structured)).starts_with(lane);
  };
  EXPECT_TRUE(starts_lane(R"({"code":5,"refusal":{"code":"lane_busy"}})"));
  EXPECT_TRUE(starts_lane(R"({"refusal":"lane","error":{"code":"lane_busy"}})"));
  EXPECT_TRUE(starts_lane(R"({"refusal":{"code":null},"error":{"code":"lane_busy"}})"));
  // The first string decides even when no row lists it.
  const std::vector<const char*> unchanged = {
      R"({"code":"no_such_code","refusal":{"code":"lane_busy"}})",
      R"({"code":"Lane_Busy"})",
      R"({"code":"LANE_BUSY"})",
      R"({"status":"refused"})",
      R"({"error":["lane_busy"]})",
  };
  for (const char* structured : unchanged) {
    EXPECT_EQ(hinted("click", "{}", error_with(structured)), std::string(structured) + " | Refused.") << structured;
  }
}

TEST(AttachRecoveryHint, OnlyRefusedOrUnconfirmedResultsAreAmended) {
  const std::vector<std::pair<contract::ToolResult, std::string>> cases = [] {
    std::vector<std::pair<contract::ToolResult, std::string>> out;
    // A confirmed action, even with a listed code and known identities.
    const char* confirmed = R"({"effect":"confirmed","route":"accessibility","code":"lane_busy"})";
    out.emplace_back(plain_with(confirmed), std::string(confirmed) + " | Done.");
    const char* partial = R"({"effect":"partial","route":"accessibility"})";
    out.emplace_back(plain_with(partial), std::string(partial) + " | Done.");
    // Structured content that is not an object, with or without the flag.
    out.emplace_back(error_with(R"(["lane_busy"])"), R"(["lane_busy"] | Refused.)");
    out.emplace_back(plain_with(R"("refused")"), R"("refused" | Done.)");
    // "refused" is a string value only.
    out.emplace_back(plain_with(R"({"status":["refused"],"code":"lane_busy"})"),
                     R"({"status":["refused"],"code":"lane_busy"} | Done.)");
    return out;
  }();
  for (const auto& [result, expected] : cases) {
    EXPECT_EQ(hinted("click", R"({"pid":1,"window_id":2})", result), expected);
  }
  // A refusal by status, without the error flag, counts as refused.
  EXPECT_EQ(advice_of("click", "{}", plain_with(R"({"status":"refused","code":"invalid_arguments"})")),
            "An argument is missing, misspelled or the wrong type. Check the tool's input schema (tools/list, or "
            "`zor-driver describe <tool>`) and resend valid arguments. => -");
}

TEST(AttachRecoveryHint, ConditionalRows) {
  const std::string read_field = "Read the field to confirm, then type only the missing rest; do not resend it all.";
  const std::string since = R"({"tool":"get_window_state","arguments":{"pid":1,"window_id":2,"since":"latest"}})";
  const std::string page = R"({"tool":"get_browser_state","arguments":{"target_id":"T","tab_id":"B"}})";
  const std::string existing =
      R"({"tool":"browser_prepare","arguments":{"pid":1,"window_id":2,"strategy":{"kind":"existing_profile"}}})";
  struct Case {
    std::string_view tool;
    const char* arguments;
    const char* structured;
    std::string expected;
  };
  const char* window = R"({"pid":1,"window_id":2})";
  const char* tabs = R"({"pid":1,"window_id":2,"target_id":"T","tab_id":"B"})";
  const std::vector<Case> cases = {
      {"type_text", window, R"({"code":"type_text_incomplete","delivered_chars":3})",
       "Only the first 3 characters landed. " + read_field + " => " + since},
      {"type_text", window, R"({"code":"type_text_incomplete","delivered_chars":0})",
       "Only the first 0 characters landed. " + read_field + " => " + since},
      {"type_text", window, R"({"code":"type_text_incomplete"})", read_field + " => " + since},
      {"type_text", window, R"({"code":"type_text_incomplete","delivered_chars":-1})", read_field + " => " + since},
      {"type_text", window, R"({"code":"type_text_incomplete","delivered_chars":3.0})", read_field + " => " + since},
      {"type_text", window, R"({"code":"type_text_incomplete","delivered_chars":"3"})", read_field + " => " + since},
      // Inside `refusal.detail` it is not the result's own count.
      {"type_text", window, R"({"refusal":{"code":"type_text_incomplete","detail":{"delivered_chars":3}}})",
       read_field + " => " + since},
      // desktop_changed: the window when known, else the desktop for a
      // desktop call, else nothing.
      {"click", R"({"scope":"desktop"})", R"({"code":"desktop_changed"})",
       "The screen changed since your last read, so nothing was sent. Read it again and aim from the fresh state. "
       R"(=> {"tool":"get_desktop_state","arguments":{}})"},
      {"click", R"({"target":{"kind":"desktop","display_id":"primary"}})", R"({"code":"desktop_changed"})",
       "The screen changed since your last read, so nothing was sent. Read it again and aim from the fresh state. "
       R"(=> {"tool":"get_desktop_state","arguments":{}})"},
      {"click", R"({"scope":"desktop","pid":1,"window_id":2})", R"({"code":"desktop_changed"})",
       "The screen changed since your last read, so nothing was sent. Read it again and aim from the fresh state. "
       R"(=> {"tool":"get_window_state","arguments":{"pid":1,"window_id":2}})"},
      {"click", R"({"pid":1})", R"({"code":"desktop_changed"})",
       "The screen changed since your last read, so nothing was sent. Read it again and aim from the fresh state. "
       "=> -"},
      {"click", window, R"({"code":"element_disabled","escalation":{"recommended":"foreground"}})",
       std::string("The app disables this control while it is behind the user's window. Use the same control by "
                   "element_token or invoke_menu. bring_to_front first ") +
           kAllow + R"(. => {"tool":"get_window_state","arguments":{"pid":1,"window_id":2}})"},
      {"click", window, R"({"code":"element_disabled","escalation":{"recommended":"px"}})",
       "The app disables this control for now, so nothing was sent. Read the window: it usually enables after you "
       "select a row or fill a required field. Do that first, or use a menu item or shortcut for the same action. "
       R"(=> {"tool":"get_window_state","arguments":{"pid":1,"window_id":2}})"},
      {"browser_click", tabs,
       R"({"refusal":{"code":"browser_input_trust_unavailable","detail":{"alternative_route":"synthetic{}"}}})",
       std::string("Trusted input is not available in the background here. For a ref, retry with "
                   "input_route:\"synthetic{}\" (a synthetic click). Foreground delivery ") +
           kAllow + ". => -"},
      {"browser_click", tabs, R"({"refusal":{"code":"browser_input_trust_unavailable","detail":{}}})",
       std::string("Trusted browser input is not available right now. Read the page again with get_browser_state and "
                   "retry once, or act through the accessibility tree. Foreground delivery ") +
           kAllow + ". => " + page},
      {"browser_type", tabs,
       R"({"refusal":{"code":"browser_input_incomplete","detail":{"delivered_chars":4,"requested_chars":10}}})",
       "Typing stopped after 4 of 10 characters. Read the field with get_browser_state, then type only what is "
       "missing. => " + page},
      {"browser_type", window, R"({"refusal":{"code":"browser_input_incomplete","detail":{"delivered_chars":4}}})",
       "Read the field with get_browser_state, then type only what is missing. => "
       R"({"tool":"get_browser_state","arguments":{"pid":1,"window_id":2}})"},
      {"browser_type", R"({"target_id":"T"})",
       R"({"refusal":{"code":"browser_input_incomplete","detail":{"delivered_chars":4,"requested_chars":-1}}})",
       "Read the field with get_browser_state, then type only what is missing. => -"},
      // The refusal's own prepare call, and what does not count as one.
      {"get_browser_state", window,
       R"({"refusal":{"code":"browser_requires_setup","detail":{"next_call":{"tool":"browser_prepare","arguments":{"pid":1,"strategy":{"kind":"x"}}}}}})",
       "No browser endpoint is attached to this window yet. Make the browser_prepare call in next_call; it attaches, "
       "or refuses with nothing changed and says why. Do not switch to desktop pointer tools. => "
       R"({"tool":"browser_prepare","arguments":{"pid":1,"strategy":{"kind":"x"}}})"},
      {"get_browser_state", window,
       R"({"refusal":{"code":"browser_requires_setup","detail":{"next_call":{"tool":"browser_prepare ","arguments":{}}}}})",
       "No browser endpoint is attached to this window yet. Call browser_prepare with this pid and window_id; it "
       "attaches, or refuses with nothing changed and says why. Do not switch to desktop pointer tools. => " +
           existing},
      {"get_browser_state", window,
       R"({"refusal":{"code":"browser_requires_setup","detail":{"next_call":{"tool":"browser_prepare","arguments":[]}}}})",
       "No browser endpoint is attached to this window yet. Call browser_prepare with this pid and window_id; it "
       "attaches, or refuses with nothing changed and says why. Do not switch to desktop pointer tools. => " +
           existing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(advice_of(c.tool, c.arguments, error_with(c.structured)), c.expected) << c.structured;
  }
}

TEST(AttachRecoveryHint, BrowserAttachmentBranches) {
  const char* window = R"({"pid":1,"window_id":2,"session":"s1"})";
  const std::string existing =
      R"({"tool":"browser_prepare","arguments":{"pid":1,"window_id":2,"session":"s1","strategy":{"kind":"existing_profile"}}})";
  const std::string attach_first =
      "Attach to this browser window first: make the browser_prepare call in next_call. It attaches, or refuses with "
      "nothing changed and says why. Do not switch to desktop pointer tools; they move the user's pointer. => ";
  EXPECT_EQ(advice_of("browser_prepare", window,
                      error_with(R"({"refusal":{"code":"browser_consent_required","detail":{"reason":"browser_consent_unanswered"}}})")),
            "Nobody answered the browser's \"Allow remote debugging?\" prompt in time, so the driver closed it. Ask the "
            "user to click Allow, then retry browser_prepare once. Meanwhile read the page with get_window_state. => " +
                existing);
  EXPECT_EQ(advice_of("browser_prepare", window,
                      error_with(R"({"refusal":{"code":"browser_consent_required","detail":{"reason":"denied"}}})")),
            "Attaching to this browser needs authorization from the user or the host. Retrying will not change that. "
            "Read the page through get_window_state and the accessibility tree instead, or ask the user to authorize "
            R"(it. => {"tool":"get_window_state","arguments":{"pid":1,"window_id":2,"session":"s1"}})");
  EXPECT_EQ(advice_of("get_browser_state", window,
                      error_with(R"({"refusal":{"code":"browser_consent_required","detail":{"reason":"browser_consent_unanswered"}}})")),
            attach_first + existing);
  EXPECT_EQ(advice_of("browser_click", window,
                      error_with(R"({"refusal":{"code":"browser_consent_required","detail":{"next_call":{"tool":"browser_prepare","arguments":{"profile":"p"}}}}})")),
            attach_first + R"({"tool":"browser_prepare","arguments":{"profile":"p"}})");
  EXPECT_EQ(advice_of("browser_click", "{}", error_with(R"({"refusal":{"code":"browser_consent_required"}})")),
            attach_first + "-");
}

TEST(AttachRecoveryHint, BackgroundRouteBranches) {
  const std::string without_tree =
      R"({"tool":"get_window_state","arguments":{"pid":1,"window_id":2,"include_accessibility_tree":false}})";
  const std::string window_state = R"({"tool":"get_window_state","arguments":{"pid":1,"window_id":2}})";
  const std::string page = R"({"tool":"get_browser_state","arguments":{"pid":1,"window_id":2}})";
  const char* window = R"({"pid":1,"window_id":2})";
  struct Case {
    std::string_view tool;
    const char* arguments;
    const char* extra;  // members after the code
    std::string expected;
  };
  const std::string electron_keys =
      "Electron windows drop background keystrokes. Act by element_token, write fields with set_value, and run menu "
      "commands with invoke_menu. " + kRetry + " => " + window_state;
  const std::string wheel =
      "This window drops background wheel events. Find the item with a get_window_state query and act on it by "
      "element_token, with no scroll. " + kRetry + " => " + window_state;
  const std::string fallback = "No background route for this action. Try an element action, invoke_menu, a shortcut "
                               "or the browser tools first. " + kRetry + " Otherwise report the step as blocked. => " +
                               window_state;
  const std::vector<Case> cases = {
      // A `window` key wins over everything, whatever it holds.
      {"click", R"({"scope":"desktop","pid":1,"window_id":2})", R"(,"window":null,"reason":"drag_and_drop_session")",
       "That desktop point is over a background app, so the action would use the user's pointer. Target the window "
       "instead: target {kind:\"window\", pid, window_id} with pixels from its own screenshot. => " + without_tree},
      {"click", R"({"scope":"desktop","pid":1,"window_id":2})", R"(,"reason":"drag_and_drop_session")",
       "Desktop input uses the real pointer, so it has no background mode. To stay in the background, act inside the "
       "window: target {kind:\"window\", pid, window_id} with pixels from its screenshot. Foreground only if the user "
       "allows the pointer to move. => " + without_tree},
      {"drag", window, R"(,"reason":"drag_and_drop_session")",
       "No drop landed: the drag-and-drop session did not end at the drop point. Try a route that is not a drag first "
       "(Move button, menu item, shortcut). " + kRetry + " => " + window_state},
      {"click", window, R"(,"reason":"pointer_reading_toolkit")",
       "This app's toolkit reads the real pointer, so background pixel clicks miss. Act by element (get_window_state, "
       "then element_token) or invoke_menu. " + kRetry + " => " + window_state},
      {"click", window, R"(,"reason":"windowserver_connection_invalid")",
       "The daemon has no valid WindowServer connection. Run the app-bundle daemon (not a bare `zor-driver serve`) "
       "and retry. => -"},
      {"drag", window, R"(,"reason":"electron_main_process_unavailable")",
       "This Electron window cannot take a background drag. Use the app's own controls (button, menu item or keyboard "
       "route). " + kRetry + " => " + window_state},
      {"scroll", window, R"(,"reason":"an Electron app")",
       "Electron windows drop background scrolling. Query get_window_state for the item and act by element_token, or "
       "enlarge the window with set_window_frame. " + kRetry + " => " + window_state},
      {"type_text", window, R"(,"reason":"Electron")",
       "Electron windows drop background typing into web fields. Write the field with set_value(element_token, text), "
       "or type_text with the field's x,y. " + kRetry + " => " + window_state},
      {"press_key", window, R"(,"reason":"xElectronx")", electron_keys},
      // The word in lower case only, or no reason: the wheel-events text.
      {"scroll", window, R"(,"reason":"electron")", wheel},
      {"scroll", window, "", wheel},
      {"scroll", window, R"(,"reason":7)", wheel},
      {"invoke_menu", window, R"(,"reason":"other")",
       std::string("macOS keeps this menu item disabled while the app is behind the user's window. Use the same "
                   "control in the window (get_window_state, then click by element_token). bring_to_front first ") +
           kAllow + ". => " + window_state},
      {"browser_prepare", window, "",
       std::string("Not blocked: read the page through the window's accessibility tree with get_window_state and act "
                   "by element_token. Use foreground delivery ") +
           kAllow + ". => " + window_state},
      {"click", window, R"(,"escalation":{"recommended":"page"})",
       "This is a web page: use the browser tools, which leave the user's pointer alone. Read it with "
       "get_browser_state, then browser_click, browser_type or browser_pointer. => " + page},
      {"click", window, R"(,"escalation":{"recommended":"px"})",
       "Use the pixel form instead: x,y from a fresh screenshot of this window (get_window_state). => " + without_tree},
      {"click", window, R"(,"escalation":{"recommended":"foreground"})", fallback},
      {"click", window, R"(,"escalation":"page")", fallback},
  };
  for (const auto& c : cases) {
    const std::string structured = std::string(R"({"code":"background_unavailable")") + c.extra + "}";
    EXPECT_EQ(advice_of(c.tool, c.arguments, error_with(structured.c_str())), c.expected) << c.tool << c.extra;
  }
}

TEST(NextCallForms, PageStateFallsBackToTheWindowAndSessionIsAddedOnlyWhenNamed) {
  const char* refusal = R"({"refusal":{"code":"browser_ref_stale"}})";
  const auto call = [&](const char* arguments) {
    const std::string advice = advice_of("browser_click", arguments, error_with(refusal));
    return advice.substr(advice.find(" => ") + 4);
  };
  EXPECT_EQ(call(R"({"target_id":"T","tab_id":"B","pid":1,"window_id":2,"session":"s"})"),
            R"({"tool":"get_browser_state","arguments":{"target_id":"T","tab_id":"B","session":"s"}})");
  EXPECT_EQ(call(R"({"target_id":"T","pid":1,"window_id":2})"),
            R"({"tool":"get_browser_state","arguments":{"pid":1,"window_id":2}})");
  EXPECT_EQ(call(R"({"target_id":"T","tab_id":"","pid":1,"window_id":2,"session":""})"),
            R"({"tool":"get_browser_state","arguments":{"pid":1,"window_id":2}})");
  EXPECT_EQ(call(R"({"tab_id":"B","pid":1})"), "-");
}

}  // namespace
}  // namespace zor::driver::core::hints
