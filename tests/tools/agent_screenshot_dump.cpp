// A test tool for the screenshot route's scaler and encoders: reads one
// picture from standard input, a line "WIDTH HEIGHT SCALE FORMAT" (FORMAT
// "png" or "jpeg") and then WIDTH x HEIGHT x 3 bytes of RGB, and writes
// what `scale_screen_picture` answers, {"mediaType", "data"} or {"error"},
// as one line of JSON. Used by tests/peers/check_agent_screenshots.py.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/shared/resample.h"

int main() {
  namespace shared = zor::infra::device_agent::shared;
  std::string head;
  if (!std::getline(std::cin, head)) {
    std::fputs("usage: agent_screenshot_dump < HEAD-LINE RGB-BYTES\n", stderr);
    return 2;
  }
  std::istringstream fields(head);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string scale_text;
  std::string format;
  if (!(fields >> width >> height >> scale_text >> format)) {
    std::fputs("agent_screenshot_dump: the first line is WIDTH HEIGHT SCALE FORMAT\n", stderr);
    return 2;
  }
  zor::infra::device_agent::platform::ScreenPicture picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  const auto answer = shared::scale_screen_picture(picture, std::strtod(scale_text.c_str(), nullptr), format == "jpeg");
  const zor::Json out = answer ? *answer : zor::Json{{"error", shared::agent_error_text(answer.error())}};
  std::printf("%s\n", shared::py_json_dumps(out).c_str());
  return 0;
}
