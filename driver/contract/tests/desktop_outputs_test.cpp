#include <gtest/gtest.h>

#include "driver/contract/outputs/clipboard.h"
#include "driver/contract/outputs/desktop_state.h"
#include "driver/contract/outputs/screen.h"
#include "driver/contract/tests/schema_check.h"

namespace zor::driver::contract::outputs {
namespace {

using testing::verdict_text;

constexpr const char* kOverlayRule =
    "agent_overlay_capture: excluded requires only method, not_excluded requires only reason, not_present carries "
    "neither";

std::string desktop(const char* tail) {
  return std::string(R"({"platform":"windows","display":"primary","screenshot_width":1920,"screenshot_height":1080,)"
                     R"("screen_width":1920,"screen_height":1080,"scale_factor":1.25,"screenshot_mime_type":"image/png")") +
         tail + "}";
}

TEST(DesktopStateOutput, ValidatorTable) {
  const std::pair<std::string, std::string> cases[] = {
      {desktop(""), "ok"},
      {desktop(R"(,"screenshot_mime_type":"image/jpeg")"), "screenshot_mime_type must be image/png"},
      {desktop(R"(,"screenshot_mime_type":"IMAGE/PNG")"), "screenshot_mime_type must be image/png"},
      {desktop(R"(,"agent_overlay_capture":{"status":"excluded","method":"wda"})"), "ok"},
      {desktop(R"(,"agent_overlay_capture":{"status":"excluded","method":"wda","reason":"r"})"), kOverlayRule},
      {desktop(R"(,"agent_overlay_capture":{"status":"excluded"})"), kOverlayRule},
      {desktop(R"(,"agent_overlay_capture":{"status":"excluded","method":""})"), "ok"},
      {desktop(R"(,"agent_overlay_capture":{"status":"not_excluded","reason":"no api"})"), "ok"},
      {desktop(R"(,"agent_overlay_capture":{"status":"not_excluded"})"), kOverlayRule},
      {desktop(R"(,"agent_overlay_capture":{"status":"not_present"})"), "ok"},
      {desktop(R"(,"agent_overlay_capture":{"status":"not_present","method":null,"reason":null})"), "ok"},
      {desktop(R"(,"agent_overlay_capture":{"status":"not_present","reason":"r"})"), kOverlayRule},
      // The empty string counts as present; only null counts as unset.
      {desktop(R"(,"agent_overlay_capture":{"status":"not_present","method":""})"), kOverlayRule},
      {desktop(R"(,"agent_overlay_capture":null)"), "ok"},
      {desktop(R"(,"screenshot_mime_type":"image/jpeg","agent_overlay_capture":{"status":"excluded"})"),
       "screenshot_mime_type must be image/png"},
      {desktop(R"(,"windows":[1],"cursor":{"x":1},"capture_id":"capture_1")"), "ok"},
      {R"([])", "invalid type: sequence, expected struct DesktopStateOutput"},
      {R"({"screenshot_width":1})", "missing field `platform`"},
      {desktop(R"(,"platform":"Windows")"), "unknown variant `Windows`, expected one of `macos`, `windows`, `linux`"},
      {desktop(R"(,"scale_factor":1)"), "ok"},
      {desktop(R"(,"scale_factor":true)"), "invalid type: boolean `true`, expected f64"},
      {desktop(R"(,"screen_width":-1)"), "invalid value: integer `-1`, expected u64"},
      {desktop(R"(,"screen_width":1920.5)"), "invalid type: floating point `1920.5`, expected u64"},
      {desktop(R"(,"screenshot_file_path":null)"), "ok"},
      {desktop(R"(,"screenshot_file_path":5)"), "invalid type: integer `5`, expected a string"},
      {desktop(R"(,"agent_overlay_capture":{"status":"excluded","method":"m","note":1})"),
       "unknown field `note`, expected one of `status`, `method`, `reason`"},
      {desktop(R"(,"agent_overlay_capture":{"method":"m"})"), "missing field `status`"},
      {desktop(R"(,"agent_overlay_capture":["not_present"])"), "ok"},
      {desktop(R"(,"agent_overlay_capture":["excluded","m"])"), "ok"},
      {desktop(R"(,"agent_overlay_capture":[])"), "invalid length 0, expected struct AgentOverlayCapture with 3 elements"},
      {desktop(R"(,"agent_overlay_capture":["not_present",null,null,null])"),
       "invalid length 4, expected fewer elements in array"},
      {desktop(R"(,"agent_overlay_capture":"excluded")"),
       "invalid type: string \"excluded\", expected struct AgentOverlayCapture"},
      {desktop(R"(,"agent_overlay_capture":{"status":{"excluded":null},"method":"m"})"), "ok"},
      {desktop(R"(,"agent_overlay_capture":{"status":{"excluded":true}})"),
       "invalid type: boolean `true`, expected unit"},
      {desktop(R"(,"agent_overlay_capture":{"status":"Excluded"})"),
       "unknown variant `Excluded`, expected one of `excluded`, `not_present`, `not_excluded`"},
      {desktop(R"(,"agent_overlay_capture":{"status":{"excluded":null,"not_present":null}})"),
       "invalid value: map, expected map with a single key"},
      {desktop(R"(,"agent_overlay_capture":{"status":7})"), "invalid type: integer `7`, expected string or map"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(verdict_text(validate_get_desktop_state_output, json), want) << json;
  }
}

TEST(DesktopStateOutput, FurtherMembersAreKeptAndWrittenBack) {
  const auto read = read_desktop_state_output(
      Json::parse(desktop(R"(,"screenshot_original_width":3840,"agent_overlay_capture":{"status":"not_present"},)"
                          R"("capture_id":"c")")));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->extra.size(), 2u);
  EXPECT_EQ(read->extra.begin()->first, "capture_id");  // ordered by key
  EXPECT_EQ(read->scale_factor, 1.25);
  EXPECT_EQ(compact(to_json(*read)),
            desktop(R"(,"agent_overlay_capture":{"status":"not_present"},"capture_id":"c",)"
                    R"("screenshot_original_width":3840)"));
}

std::string clipboard_read(const char* json) { return verdict_text(validate_clipboard_read_output, json); }
std::string clipboard_write(const char* json) { return verdict_text(validate_clipboard_write_output, json); }

TEST(ClipboardOutputs, ReadTable) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"supported":true,"types":["text/plain"],"text":"hi","privacy_sensitive":true,)"
       R"("content_redacted_from_telemetry":true})",
       "ok"},
      {R"({"supported":false,"types":[],"privacy_sensitive":false,"content_redacted_from_telemetry":false})",
       "successful clipboard reads must be supported"},
      {R"({"supported":true,"types":[],"privacy_sensitive":true,"content_redacted_from_telemetry":false})",
       "clipboard privacy metadata must remain enabled"},
      {R"({"supported":true,"types":[],"privacy_sensitive":false,"content_redacted_from_telemetry":true})",
       "clipboard privacy metadata must remain enabled"},
      {R"({"supported":true,"types":[],"privacy_sensitive":true,"content_redacted_from_telemetry":true,"format":1})",
       "ok"},
      {R"({"supported":true,"privacy_sensitive":true,"content_redacted_from_telemetry":true})",
       "missing field `types`"},
      {R"([true,[],null,true,true])", "ok"},
      {R"([true,[],null,true])", "invalid length 4, expected struct ClipboardReadOutput with 5 elements"},
      {R"([true,[],null,true,true,1])", "invalid length 6, expected fewer elements in array"},
      {R"({"types":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"types":"text/plain"})", "invalid type: string \"text/plain\", expected a sequence"},
      {R"({"supported":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"text":5})", "invalid type: integer `5`, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct ClipboardReadOutput"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(clipboard_read(json), want) << json;
  }
}

TEST(ClipboardOutputs, WriteTable) {
  const auto write = [](const char* type, bool supported = true, bool privacy = true) {
    Json value = Json::parse(R"({"supported":true,"written_type":"text","types":["text/plain"],)"
                             R"("privacy_sensitive":true,"content_redacted_from_telemetry":true})");
    value["written_type"] = type;
    value["supported"] = supported;
    value["content_redacted_from_telemetry"] = privacy;
    auto verdict = validate_clipboard_write_output(value);
    return verdict ? std::string("ok") : verdict.error();
  };
  EXPECT_EQ(write("text"), "ok");
  EXPECT_EQ(write("image"), "ok");
  EXPECT_EQ(write("file_url"), "ok");
  EXPECT_EQ(write("TEXT"), "written_type must be text, image, or file_url");
  EXPECT_EQ(write("file"), "written_type must be text, image, or file_url");
  EXPECT_EQ(write("file", false), "successful clipboard writes must be supported");
  EXPECT_EQ(write("text", true, false), "clipboard privacy metadata must remain enabled");
  EXPECT_EQ(write("file", true, false), "written_type must be text, image, or file_url");
  EXPECT_EQ(clipboard_write(R"([true,"text",[],true])"),
            "invalid length 4, expected struct ClipboardWriteOutput with 5 elements");
  EXPECT_EQ(clipboard_write(R"({"supported":true,"types":[],"privacy_sensitive":true,)"
                            R"("content_redacted_from_telemetry":true})"),
            "missing field `written_type`");
  EXPECT_EQ(clipboard_write(R"("text")"), "invalid type: string \"text\", expected struct ClipboardWriteOutput");
}

TEST(ScreenOutputs, CursorPositionAndScreenSizeTable) {
  const std::pair<const char*, const char*> position[] = {
      {R"({})", "ok"},
      {R"({"x":12,"y":40})", "ok"},
      {R"({"x":12.5,"y":null,"note":[1]})", "ok"},
      {R"({"x":"12"})", "invalid type: string \"12\", expected f64"},
      {R"({"available":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"source":7})", "invalid type: integer `7`, expected a string"},
      {R"([12,40])", "invalid type: sequence, expected struct CursorPositionOutput"},
  };
  for (const auto& [json, want] : position) {
    EXPECT_EQ(verdict_text(validate_get_cursor_position_output, json), want) << json;
  }
  const std::pair<const char*, const char*> size[] = {
      {R"({"width":800,"height":600,"scale_factor":1.25,"dpi":120})", "ok"},
      {R"([12,40])", "invalid type: sequence, expected struct ScreenSizeOutput"},
      {R"({"width":800,"height":600})", "missing field `scale_factor`"},
      {R"({"scale_factor":1.5})", "missing field `width`"},
      {R"({"width":800,"height":null,"scale_factor":1})", "invalid type: null, expected f64"},
      {R"({"height":"a","scale_factor":1})", "invalid type: string \"a\", expected f64"},
  };
  for (const auto& [json, want] : size) {
    EXPECT_EQ(verdict_text(validate_get_screen_size_output, json), want) << json;
  }
  const auto read = read_cursor_position_output(Json::parse(R"({"x":12.5,"y":null,"note":[1]})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->x, 12.5);
  EXPECT_FALSE(read->y);
  EXPECT_EQ(compact(to_json(*read)), R"({"x":12.5,"note":[1]})");
}

TEST(DesktopSchemas, OverlayCaptureAsGenerated) {
  EXPECT_EQ(compact(agent_overlay_capture_json_schema()),
            R"({"type":"object","additionalProperties":false,"properties":{"status":{"oneOf":[{"type":"string",)"
            R"("const":"excluded","description":"Overlay windows were on screen and were kept out of the pixels."},)"
            R"({"type":"string","const":"not_present","description":"No Driver overlay pixels were on screen, so )"
            R"(there was nothing to keep out."},{"type":"string","const":"not_excluded","description":"Overlay )"
            R"(pixels may be in the capture; `reason` says why."}],"description":"How a Driver-owned desktop )"
            R"(capture treated Driver-owned overlay pixels."},"method":{"type":["string","null"],"description":)"
            R"("Native mechanism that kept the overlay out, when `status` is `excluded`."},"reason":{"type":)"
            R"(["string","null"],"description":"Why the overlay could not be kept out, when `status` is )"
            R"(`not_excluded`."}},"required":["status"],"description":"Report attached to desktop captures about )"
            R"(Driver-owned overlay pixels."})");
  EXPECT_EQ(compact(clipboard_read_output_json_schema()),
            R"({"type":"object","properties":{"supported":{"type":"boolean"},"types":{"type":"array","items":)"
            R"({"type":"string"}},"text":{"anyOf":[{"type":"string"},{"type":"null"}]},"privacy_sensitive":)"
            R"({"type":"boolean"},"content_redacted_from_telemetry":{"type":"boolean"}},"required":["supported",)"
            R"("types","text","privacy_sensitive","content_redacted_from_telemetry"]})");
  EXPECT_EQ(compact(clipboard_write_output_json_schema()),
            R"({"type":"object","properties":{"supported":{"type":"boolean"},"written_type":{"type":"string"},)"
            R"("types":{"type":"array","items":{"type":"string"}},"privacy_sensitive":{"type":"boolean"},)"
            R"("content_redacted_from_telemetry":{"type":"boolean"}},"required":["supported","written_type",)"
            R"("types","privacy_sensitive","content_redacted_from_telemetry"]})");
}

}  // namespace
}  // namespace zor::driver::contract::outputs
