// The configuration tools' results, for the peer tests:
//   config_dump --wire   {"results": [{"label", "wire", "texts"}, ...]}:
//                        set_config and get_config answers, refusals
//                        included, as the tools/call text, for the MCP SDK,
//                        with the texts they must read back as.
//
// The tools run on a home folder of their own (made under the system's
// temporary folder and removed at the end) and on their own live values.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/window_state/defaults.h"
#include "driver/cursor/registry.h"
#include "driver/platform-windows/tools/config/config_tools.h"

namespace {

using namespace zor::driver::platform_windows::tools::config;
using zor::Json;
using zor::driver::contract::ToolResult;
namespace state = zor::driver::platform_windows::state;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "config_dump: %s\n", what.c_str());
  std::exit(1);
}

Json texts_of(const ToolResult& result) {
  Json texts = Json::array();
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<zor::driver::contract::TextContent>(&item)) texts.push_back(text->text);
  }
  return texts;
}

int wire() {
  const auto home =
      std::filesystem::temp_directory_path() / ("zor-config-dump-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  zor::driver::core::home::MapEnvironment environment{{"HOME", home.string()}};
  zor::driver::cursor::CursorAppearance appearance;
  zor::driver::core::hints::FastPathSwitch fast_path;
  fast_path.store(zor::driver::core::hints::FastPathMode::off);
  auto driver_state = std::make_shared<state::WindowsDriverState>();
  driver_state->cursor_registry = zor::driver::cursor::cursor_registry_new();
  driver_state->platform_config = std::make_shared<state::SharedPlatformConfig>(state::PlatformConfig{});
  driver_state->live_config = std::make_shared<state::LiveDriverConfig>(driver_state->platform_config);
  const ConfigToolsEnv env{driver_state, &environment, &appearance, &fast_path};

  Json results = Json::array();
  const auto add = [&](const char* label, const ToolResult& result) {
    results.push_back(Json{{"label", label},
                           {"wire", zor::driver::contract::tool_result_to_mcp_text(result)},
                           {"texts", texts_of(result)}});
  };
  add("get_built_in", get_config_run(env, Json::object()));
  add("set_cursor_and_limits",
      set_config_run(env, Json{{"cursor.badges", "verbose"},
                               {"cursor.motion.effects.glow", "off"},
                               {"cursor.rotate", "lean"},
                               {"max_image_dimension", 1024},
                               {"get_window_state.max_depth", 9},
                               {"fast_path", "shadow"}}));
  add("get_saved", get_config_run(env, Json{{"session", "nobody"}}));
  add("no_known_field", set_config_run(env, Json::object()));
  add("not_an_object", set_config_run(env, Json::array()));
  add("retired_key", set_config_run(env, Json{{"capture_scope", "window"}}));
  add("bad_toggle", set_config_run(env, Json{{"cursor.float", "ON"}}));
  add("limit_past_32_bits", set_config_run(env, Json{{"max_image_dimension", 4294967301ull}}));
  // A capture mode that is not UTF-8 is written with U+FFFD.
  add("capture_mode_bytes", set_config_run(env, Json{{"capture_mode", std::string("bad \xff mode")}}));
  std::printf("%s\n", zor::compact(Json{{"results", results}}).c_str());
  std::filesystem::remove_all(home);
  zor::driver::core::window_state::store_window_state_defaults({});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--wire") == 0) return wire();
  die("usage: config_dump --wire");
}
