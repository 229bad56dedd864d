// Arbitrary bytes as a vornfile address and as the service's pass answer:
// no crash; a decoded address is valid UTF-8 and never longer than the
// text; a pass that reads has every folder whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/utf8.h"
#include "src/files/held_files.h"

using namespace zor::app::files;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = decode_file_address(text)) {
    if (!zor::is_valid_utf8(*decoded) || decoded->size() > text.size()) std::abort();
  }
  zor::RepeatedMembers repeated;
  zor::JsonTextOptions options;
  options.max_bytes = 1u << 20;
  options.repeated_members = &repeated;
  if (auto value = zor::read_json_text(text, options)) {
    if (auto pass = read_pass(*value, repeated.pointers)) {
      const auto* folders = zor::find_member(*value, "folders");
      if (folders == nullptr || !folders->is_array() || folders->size() != pass->folders.size()) std::abort();
      (void)pass_is_fresh(*pass, pass->expires);
    }
  }
  return 0;
}
