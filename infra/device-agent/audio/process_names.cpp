#include "infra/device-agent/audio/process_names.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::infra::device_agent::audio {
namespace {

// The image path buffer QueryFullProcessImageNameW is given, in units.
constexpr std::size_t kImagePathUnits = 1024;
// Bound on the bytes of a version resource read whole into memory: the
// resource format's own lengths are 16-bit, so a real one is far smaller.
constexpr std::uint32_t kMaxVersionInfoBytes = 1u << 20;

// Drops trailing NULs, then Unicode white space at both ends.
std::string trimmed_description(std::u16string_view units) {
  while (!units.empty() && units.back() == u'\0') units.remove_suffix(1);
  const std::string text = zor::platform::utf16_to_utf8(units);
  return std::string(unicode_trim(text));
}

char hex_digit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

std::u16string table_key(std::uint16_t language, std::uint16_t code_page) {
  std::u16string key;
  for (int shift = 12; shift >= 0; shift -= 4) key.push_back(static_cast<char16_t>(hex_digit(language >> shift)));
  for (int shift = 12; shift >= 0; shift -= 4) key.push_back(static_cast<char16_t>(hex_digit(code_page >> shift)));
  return key;
}

std::u16string units_of(std::span<const std::byte> bytes, std::size_t count) {
  std::u16string units;
  count = std::min(count, bytes.size() / 2);
  units.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    units.push_back(static_cast<char16_t>(std::to_integer<unsigned>(bytes[2 * i]) |
                                          (std::to_integer<unsigned>(bytes[2 * i + 1]) << 8)));
  }
  return units;
}

// The FileDescription of the file's version resource; nothing when there
// is none that is not blank.
std::optional<std::string> file_description(zor::platform::Processes& processes, const std::u16string& path) {
  const auto size = processes.file_version_info_size(path);
  if (!size || *size == 0 || *size > kMaxVersionInfoBytes) return std::nullopt;
  std::vector<std::byte> block(*size, std::byte{0});
  if (!processes.file_version_info(path, block)) return std::nullopt;
  std::vector<std::u16string> keys;
  if (const auto translations = processes.query_version_value(block, u"\\VarFileInfo\\Translation")) {
    // Four bytes a pair: the language, then the code page.
    const auto& bytes = translations->bytes;
    const std::size_t pairs = std::min<std::size_t>(translations->length, bytes.size()) / 4;
    for (std::size_t i = 0; i < pairs; ++i) {
      const auto language = static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[4 * i]) |
                                                       (std::to_integer<unsigned>(bytes[4 * i + 1]) << 8));
      const auto code_page = static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[4 * i + 2]) |
                                                        (std::to_integer<unsigned>(bytes[4 * i + 3]) << 8));
      keys.push_back(table_key(language, code_page));
    }
  }
  keys.push_back(u"040904b0");
  keys.push_back(u"040904e4");
  for (const auto& key : keys) {
    const auto value = processes.query_version_value(block, u"\\StringFileInfo\\" + key + u"\\FileDescription");
    if (!value || value->length == 0) continue;
    std::string name = trimmed_description(units_of(value->bytes, value->length));
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DisplayNameCache::find(const std::string& image_path) const {
  std::lock_guard lock(mutex_);
  const auto it = names_.find(image_path);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

void DisplayNameCache::insert(const std::string& image_path, const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.insert_or_assign(image_path, name);
}

std::optional<std::string> process_image_path(zor::platform::Platform& platform, std::uint32_t pid) {
  auto& processes = platform.processes();
  const auto handle = processes.open_process(pid, zor::platform::process_access::query_limited_information);
  if (!handle || !*handle) return std::nullopt;
  const zor::platform::UniqueProcessHandle owned(processes, *handle);
  const auto path = processes.image_path(owned.get(), zor::platform::ImagePathForm::win32, kImagePathUnits);
  if (!path) return std::nullopt;
  return zor::platform::utf16_to_utf8(*path);
}

std::string process_display_name(zor::platform::Platform& platform, DisplayNameCache& cache, std::uint32_t pid) {
  const auto path = process_image_path(platform, pid);
  if (!path) return {};
  if (auto cached = cache.find(*path)) return std::move(*cached);
  std::string name =
      file_description(platform.processes(), zor::platform::utf8_to_utf16(*path)).value_or(exe_file_stem(*path));
  cache.insert(*path, name);
  return name;
}

std::string exe_file_stem(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && last.size() - dot - 1 == 3) {
    const std::string_view extension = last.substr(dot + 1);
    bool exe = true;
    for (std::size_t i = 0; i < 3; ++i) {
      const char c = extension[i];
      exe = exe && (c | 0x20) == "exe"[i];
    }
    if (exe) return std::string(last.substr(0, dot));
  }
  return std::string(last);
}

std::u16string to_wide_nul(std::string_view text) {
  std::u16string units = zor::platform::utf8_to_utf16(text);
  units.push_back(u'\0');
  return units;
}

}  // namespace zor::infra::device_agent::audio
