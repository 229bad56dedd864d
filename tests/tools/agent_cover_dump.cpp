// A test tool for the shaping of driver tool results under the secret
// cover: reads one line of JSON {"result", "tool", "rects", "whole",
// "target" (optional {"x", "y", "width", "height"}), "screen" (optional
// {"width", "height"})} from standard input and writes what
// `driver_tool_result_json` answers as one line of JSON. Used by
// tests/peers/check_agent_cover.py.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "common/json_text.h"
#include "infra/device-agent/shared/cover.h"

int main() {
  namespace shared = zor::infra::device_agent::shared;
  namespace platform = zor::infra::device_agent::platform;
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto input = zor::read_json_text(text);
  if (!input || !input->is_object()) {
    std::fputs("agent_cover_dump: standard input is one JSON object\n", stderr);
    return 2;
  }
  shared::ScreenCover cover;
  cover.whole = input->value("whole", false);
  for (const zor::Json& rect : input->value("rects", zor::Json::array())) {
    cover.rects.push_back({rect.at(0).get<double>(), rect.at(1).get<double>(), rect.at(2).get<double>(),
                           rect.at(3).get<double>()});
  }
  std::optional<platform::WindowRecord> target;
  if (input->contains("target")) {
    const zor::Json& t = input->at("target");
    target.emplace();
    target->x = t.at("x").get<std::int64_t>();
    target->y = t.at("y").get<std::int64_t>();
    target->width = t.at("width").get<std::int64_t>();
    target->height = t.at("height").get<std::int64_t>();
  }
  std::optional<platform::ScreenSize> screen;
  if (input->contains("screen")) {
    screen = platform::ScreenSize{input->at("screen").at("width").get<std::uint32_t>(),
                                  input->at("screen").at("height").get<std::uint32_t>()};
  }
  const zor::Json shaped =
      shared::driver_tool_result_json(input->at("result"), input->at("tool").get<std::string>(), target, screen, cover);
  std::printf("%s\n", shaped.dump().c_str());
  return 0;
}
