// Runs `get_desktop_state` and `get_screen_size` on simulated desktops and
// writes what they answered, for the peers:
//
//   desktop_state_dump                  {"schemas": {...}, "results": [{"label", "tool", "structured", "valid"}]}
//                                       every structured result (expected valid) and broken controls
//                                       (expected invalid), for ajv and Python's jsonschema;
//   desktop_state_dump --images <dir>   one PNG per case in <dir> (the inline picture decoded from its
//                                       base64, or the file the call wrote on the simulated volume) and one
//                                       JSON line each: the case's name, the file, the size the result
//                                       reports, the colours the simulated compositor put at given points
//                                       ("#RRGGBB") and colours that must not appear (a kept-out overlay).
//
// Every structured result is also checked here with the contract's own
// validator. The PNGs stay in <dir> for a person to open.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/capture/capture_id.h"
#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/tool_result.h"
#include "driver/core/capture/registry.h"
#include "driver/platform-windows/overlay/senders.h"
#include "driver/platform-windows/tools/desktop_state/desktop_state_tools.h"
#include "platform/sim/desktop.h"

namespace {

using namespace zor::driver;
using zor::Json;
namespace desktop_state = platform_windows::tools::desktop_state;

constexpr std::uint64_t kOverlay = 0x7A0;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "desktop_state_dump: %s\n", what.c_str());
  std::exit(1);
}

// A 1920 × 1080 screen: a green window, the driver's overlay (red, its own
// process) at the top left; a folder to write pictures to.
Json dump_fixture(std::optional<std::uint32_t> dpi, bool exclusion_works) {
  Json fixture = Json::parse(R"({
    "desktop": {"background": "#204060", "screen": [1920, 1080]},
    "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}],
    "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}, {"pid": 7400, "image": "C:\\zor\\zor.exe"}],
    "windows": [
      {"id": "overlay", "hwnd": 1952, "class": "Overlay", "pid": 7400, "rect": [10, 10, 60, 60],
       "ex_style": ["topmost"], "content": {"fill": "#FF0000"}},
      {"id": "app", "hwnd": 1280, "class": "App", "pid": 100, "rect": [400, 200, 1400, 800],
       "content": {"fill": "#00FF00"}}
    ],
    "volume": {"drives": [{"letter": "C"}], "entries": [{"path": "C:\\Shots", "kind": "directory"}]}
  })");
  if (dpi) fixture["desktop"]["dpi"] = *dpi;
  if (!exclusion_works) fixture["compositor"] = Json{{"exclude_from_capture", false}};
  return fixture;
}

struct Point {
  std::int32_t x;
  std::int32_t y;
  const char* rgb;
};

struct ImageCase {
  const char* name;
  Json arguments;
  std::optional<std::string> confirmed_path;
  bool exclusion_works = true;
  std::vector<Point> points;
  std::vector<const char*> absent;
};

struct Ran {
  contract::ToolResult result;
  std::unique_ptr<zor::platform::sim::SimDesktop> desktop;
  std::shared_ptr<core::capture::CaptureRegistry> registry;
};

Ran run_desktop_state(zor::ManualClock& clock, const Json& arguments, std::optional<std::string> confirmed,
                      std::optional<std::uint32_t> dpi, bool exclusion_works) {
  auto desktop = zor::platform::sim::SimDesktop::from_json(dump_fixture(dpi, exclusion_works), clock);
  if (!desktop) fail("fixture: " + desktop.error());
  auto registry = core::capture::CaptureRegistry::create({}, clock);
  if (!registry) fail("no capture registry");
  auto state = std::make_shared<platform_windows::state::WindowsDriverState>();
  state->capture_registry = *registry;
  core::tool::CallContext context;
  context.confirmed_path = std::move(confirmed);
  platform_windows::overlay::published_overlay_window().store(kOverlay);
  contract::ToolResult result =
      desktop_state::get_desktop_state_run(desktop_state::DesktopStateEnv{desktop->get(), state}, context, arguments);
  platform_windows::overlay::published_overlay_window().store(0);
  return Ran{std::move(result), std::move(*desktop), *registry};
}

std::string first_text(const contract::ToolResult& result) {
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<contract::TextContent>(&item)) return text->text;
  }
  return "";
}

int dump_images(const std::string& folder) {
  const std::vector<ImageCase> cases = {
      {"inline_full", Json{{"_session_id", "rt:dump"}}, std::nullopt, true,
       {{0, 0, "#204060"}, {35, 35, "#204060"}, {900, 500, "#00FF00"}, {1919, 1079, "#204060"}}, {"#FF0000"}},
      {"inline_capped_1000", Json{{"_session_id", "rt:dump"}, {"max_image_dimension", 1000}}, std::nullopt, true,
       {{100, 300, "#204060"}, {470, 260, "#00FF00"}, {999, 562, "#204060"}}, {"#FF0000"}},
      {"file_capped_1568", Json{{"_session_id", "rt:dump"}, {"screenshot_out_file", "\\\\?\\C:\\Shots\\desk.png"},
                                {"max_image_dimension", 1568}},
       std::string("\\\\?\\C:\\Shots\\desk.png"), true, {{5, 500, "#204060"}, {735, 408, "#00FF00"}}, {}},
      {"inline_overlay_shown", Json{{"_session_id", "rt:dump"}}, std::nullopt, false,
       {{35, 35, "#FF0000"}, {900, 500, "#00FF00"}}, {}},
  };
  for (const ImageCase& c : cases) {
    zor::ManualClock clock;
    Ran ran = run_desktop_state(clock, c.arguments, c.confirmed_path, std::nullopt, c.exclusion_works);
    if (ran.result.is_error.value_or(false)) fail(std::string(c.name) + ": " + first_text(ran.result));
    const Json& structured = *ran.result.structured_content;
    // The picture as the registry keeps it; the inline item must be its
    // base64 (the peer decodes it), the file its bytes.
    auto id = core::capture::parse_capture_id(structured["capture_id"].get<std::string>());
    auto key = ran.registry->session_capture_generation("rt:dump");
    if (!id || !key) fail(std::string(c.name) + ": no capture id");
    auto binding = ran.registry->lookup_capture(*id, *key);
    if (!binding) fail(std::string(c.name) + ": the capture is not registered");
    const std::string png(binding->png->begin(), binding->png->end());
    Json inline_base64 = nullptr;
    if (c.confirmed_path) {
      if (ran.desktop->file_content(u"C:\\Shots\\desk.png") != png) fail(std::string(c.name) + ": the file differs");
    } else {
      const auto* image = std::get_if<contract::ImageContent>(&ran.result.content.at(0));
      if (image == nullptr) fail(std::string(c.name) + ": no image item");
      inline_base64 = image->data;
    }
    const std::string file = folder + "/" + c.name + ".png";
    std::ofstream out(file, std::ios::binary);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    out.close();
    if (!out) fail("cannot write " + file);
    Json points = Json::array();
    for (const Point& p : c.points) points.push_back(Json{{"x", p.x}, {"y", p.y}, {"rgb", p.rgb}});
    const Json line{{"name", c.name},
                    {"png", file},
                    {"size", {structured["screenshot_width"], structured["screenshot_height"]}},
                    {"base64", inline_base64},
                    {"points", points},
                    {"absent", c.absent}};
    std::printf("%s\n", line.dump().c_str());
  }
  return 0;
}

int dump_results() {
  Json results = Json::array();
  int failures = 0;
  const auto add = [&](const char* label, const char* tool, const Json& structured, bool valid) {
    if (valid) {
      const auto checked = contract::validate_tool_structured_output(tool, structured);
      if (checked.outcome != contract::StructuredOutputCheck::Outcome::valid) {
        std::fprintf(stderr, "%s: %s\n", label, checked.text.c_str());
        ++failures;
      }
    }
    results.push_back(Json{{"label", label}, {"tool", tool}, {"structured", structured}, {"valid", valid}});
  };
  const struct {
    const char* label;
    Json arguments;
    std::optional<std::string> confirmed;
    std::optional<std::uint32_t> dpi;
    bool exclusion_works;
  } cases[] = {
      {"full", Json{{"_session_id", "rt:dump"}}, std::nullopt, std::nullopt, true},
      {"capped", Json{{"_session_id", "rt:dump"}, {"max_image_dimension", 1000}}, std::nullopt, 144, true},
      {"file", Json{{"_session_id", "rt:dump"}, {"screenshot_out_file", "\\\\?\\C:\\Shots\\desk.png"}},
       std::string("\\\\?\\C:\\Shots\\desk.png"), 120, true},
      {"overlay_not_excluded", Json{{"_session_id", "rt:dump"}, {"max_image_dimension", 64}}, std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    zor::ManualClock clock;
    Ran ran = run_desktop_state(clock, c.arguments, c.confirmed, c.dpi, c.exclusion_works);
    if (ran.result.is_error.value_or(false)) fail(std::string(c.label) + ": " + first_text(ran.result));
    const Json& structured = *ran.result.structured_content;
    add(c.label, "get_desktop_state", structured, true);
    if (std::string_view(c.label) == "full") {
      Json broken = structured;
      broken.erase("screen_width");
      add("without_screen_width", "get_desktop_state", broken, false);
      broken = structured;
      broken["screenshot_mime_type"] = "image/jpeg";
      add("jpeg_mime_type", "get_desktop_state", broken, false);
      broken = structured;
      broken["agent_overlay_capture"]["status"] = "hidden";
      add("unknown_overlay_status", "get_desktop_state", broken, false);
    }
    const contract::ToolResult size = desktop_state::get_screen_size_run(*ran.desktop, Json::object());
    add(c.label, "get_screen_size", *size.structured_content, true);
    if (std::string_view(c.label) == "full") {
      Json broken = *size.structured_content;
      broken["scale_factor"] = "1";
      add("scale_factor_text", "get_screen_size", broken, false);
      broken = *size.structured_content;
      broken.erase("height");
      add("without_height", "get_screen_size", broken, false);
    }
  }
  Json schemas = Json::object();
  for (const char* tool : {"get_desktop_state", "get_screen_size"}) {
    auto schema = contract::tool_output_schema(tool);
    if (!schema) fail(std::string("no published output schema for ") + tool);
    schemas[tool] = std::move(*schema);
  }
  std::puts(zor::compact(Json{{"schemas", std::move(schemas)}, {"results", std::move(results)}}).c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--images") == 0) return dump_images(argv[2]);
  if (argc == 1) return dump_results();
  fail("usage: desktop_state_dump [--images <out folder>]");
}
