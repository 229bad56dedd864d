// Feeds arbitrary text to the reader of a driver daemon's reply line. Any
// crash, sanitizer report or escaping exception is a failure, and so is a
// decoded reply whose line is not one JSON object or four-element array, or
// a failure whose message does not place the fault by line and column.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "driver/core/daemon/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto read = zor::driver::core::daemon::read_daemon_response(line);
  if (!read) {
    if (read.error().find("line ") == std::string::npos) {
      __builtin_trap();
    }
    return 0;
  }
  zor::JsonTextOptions options;
  options.max_bytes = std::max(options.max_bytes, line.size());
  auto parsed = zor::read_json_text(line, options);
  if (!parsed || !(parsed->is_object() || (parsed->is_array() && parsed->size() == 4))) {
    __builtin_trap();
  }
  return 0;
}
