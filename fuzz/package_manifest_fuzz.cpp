// Feeds arbitrary bytes to the hand-written scan of a package manifest for
// its first Application tag's Id. The scan must end on any text (no read
// past the end, no hang on "<" runs or open attribute lists), and an Id it
// finds is non-empty, holds no quotation mark of its delimiter and is a
// piece of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/platform-windows/win32/installed_apps.h"

namespace win32 = zor::driver::platform_windows::win32;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto id = win32::application_id_in_manifest(text);
  if (!id) return 0;
  if (id->empty()) std::abort();
  if (id->find('"') != std::string::npos && id->find('\'') != std::string::npos) std::abort();
  if (text.find(*id) == std::string_view::npos) std::abort();
  return 0;
}
