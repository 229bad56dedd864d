// Feeds arbitrary UTF-16 text to the desktop's path rules: prefixes,
// components, parents, names, joins, normalisation and full paths. Nothing
// may crash; a parent is a leading part of its path; normalised and full
// paths are absolute. (Normalising is not idempotent: "C:\a.\." keeps "a."
// while "C:\a." loses its period, as the desktop's rules say.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/path.h"

namespace platform = zor::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  text.reserve(size / 2);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  // The first unit that is "|" splits the text into a base and a second path.
  const std::size_t bar = text.find(u'|');
  const std::u16string_view path = std::u16string_view(text).substr(0, bar);
  const std::u16string_view more =
      bar == std::u16string::npos ? std::u16string_view() : std::u16string_view(text).substr(bar + 1);

  (void)platform::path_prefix(path);
  (void)platform::is_absolute_path(path);
  (void)platform::path_components(path);
  (void)platform::path_file_name(path);
  if (auto parent = platform::parent_path(path)) {
    if (parent->size() > path.size() || path.substr(0, parent->size()) != *parent) std::abort();
  }
  (void)platform::join_paths(path, more);
  if (auto normal = platform::normalize_path(path)) {
    if (!platform::is_absolute_path(*normal)) std::abort();
  }
  if (auto full = platform::full_path_name(path, u"C:\\Users\\Ana")) {
    if (!platform::is_absolute_path(*full)) std::abort();
  }
  (void)platform::is_valid_file_name(path);
  return 0;
}
