#include "driver/core/args/recorded_arguments.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "driver/core/args/members.h"

namespace zor::driver::core::args {

namespace {

void blank(Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto found = object.find(key); found != object.end()) {
      *found = std::string(kRedactedMarker);
    }
  }
}

}  // namespace

Json redact_recorded_arguments(std::string_view tool_name, const Json& arguments) {
  Json copy = arguments;
  if (!copy.is_object()) {
    return copy;
  }
  if (tool_name == "browser_dialog") {
    blank(copy, {"prompt_text"});
  } else if (tool_name == "browser_prepare") {
    take_member(copy, "_transport_session_id");
  } else if (tool_name == "clipboard_write") {
    blank(copy, {"text", "image_path", "file_path"});
  } else if (tool_name == "browser_download") {
    take_member(copy, "_zor_browser_download_mcp_host_approved");
    blank(copy, {"destination_root"});
  } else if (tool_name == "browser_set_input_files") {
    if (auto files = copy.find("files"); files != copy.end() && files->is_array()) {
      const std::uint64_t count = files->size();
      *files = Json{{"count", count}};
    }
  }
  return copy;
}

}  // namespace zor::driver::core::args
