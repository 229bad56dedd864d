#include "src/app/settings.h"

#include <sys/stat.h>

#include <system_error>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/json_text.h"

namespace zor::app {

namespace {

// Deep enough for any settings file; deeper nesting (in an unknown member)
// is not ours.
constexpr std::size_t kSettingsDepthLimit = 32;

std::optional<std::vector<std::string>> texts(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A text or null; false for any other type.
bool optional_text(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool optional_texts(const Json& value, std::optional<std::vector<std::string>>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  auto list = texts(value);
  if (!list) return false;
  out = std::move(*list);
  return true;
}

bool flag(const Json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

std::string quoted(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

void write_list(std::string& out, const std::vector<std::string>& list) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += "    " + quoted(list[i]);
    out += i + 1 < list.size() ? ",\n" : "\n";
  }
  out += "  ]";
}

}  // namespace

AppSettings default_settings(std::string_view home) {
  AppSettings settings;
  settings.folders = {std::string(home) + "/Documents", std::string(home) + "/Downloads"};
  return settings;
}

std::optional<AppSettings> parse_settings(std::string_view text) {
  JsonTextOptions options;
  options.max_bytes = kSettingsFileLimit;
  options.max_depth = kSettingsDepthLimit;
  options.refuse_duplicate_members = true;
  const auto parsed = read_json_text(text, options);
  if (!parsed) return std::nullopt;
  AppSettings settings;
  settings.folders.clear();
  if (parsed->is_array()) {
    if (parsed->size() != 7) return std::nullopt;
    const Json& a = *parsed;
    auto folders = texts(a[2]);
    if (!folders) return std::nullopt;
    settings.folders = std::move(*folders);
    if (!optional_text(a[0], settings.shop) || !optional_text(a[1], settings.computer_id) ||
        !flag(a[3], settings.terminal) || !optional_texts(a[4], settings.apps) || !flag(a[5], settings.paused) ||
        !flag(a[6], settings.share_internet)) {
      return std::nullopt;
    }
    return settings;
  }
  if (!parsed->is_object()) return std::nullopt;
  bool has_folders = false;
  for (const auto& [key, value] : parsed->items()) {
    bool ok = true;
    if (key == "shop") {
      ok = optional_text(value, settings.shop);
    } else if (key == "computer_id") {
      ok = optional_text(value, settings.computer_id);
    } else if (key == "folders") {
      auto list = texts(value);
      ok = list.has_value();
      if (ok) settings.folders = std::move(*list);
      has_folders = true;
    } else if (key == "terminal") {
      ok = flag(value, settings.terminal);
    } else if (key == "apps") {
      ok = optional_texts(value, settings.apps);
    } else if (key == "paused") {
      ok = flag(value, settings.paused);
    } else if (key == "share_internet") {
      ok = flag(value, settings.share_internet);
    }
    if (!ok) return std::nullopt;
  }
  if (!has_folders) return std::nullopt;
  return settings;
}

AppSettings load_settings(const std::filesystem::path& file, std::string_view home) {
  const auto text = read_file_bounded(file, kSettingsFileLimit);
  if (!text) return default_settings(home);
  if (auto settings = parse_settings(*text)) return std::move(*settings);
  return default_settings(home);
}

std::string settings_text(const AppSettings& settings) {
  const auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? quoted(*value) : std::string("null");
  };
  std::string out = "{\n";
  out += "  \"shop\": " + text_or_null(settings.shop) + ",\n";
  out += "  \"computer_id\": " + text_or_null(settings.computer_id) + ",\n";
  out += "  \"folders\": ";
  write_list(out, settings.folders);
  out += ",\n";
  out += std::string("  \"terminal\": ") + (settings.terminal ? "true" : "false") + ",\n";
  out += "  \"apps\": ";
  if (settings.apps) {
    write_list(out, *settings.apps);
  } else {
    out += "null";
  }
  out += ",\n";
  out += std::string("  \"paused\": ") + (settings.paused ? "true" : "false") + ",\n";
  out += std::string("  \"share_internet\": ") + (settings.share_internet ? "true" : "false") + "\n";
  out += "}";
  return out;
}

std::expected<void, std::string> settings_save(const AppSettings& settings, const std::filesystem::path& file) {
  if (file.has_parent_path()) {
    std::error_code code;
    std::filesystem::create_directories(file.parent_path(), code);
    if (code) return std::unexpected(file.parent_path().string() + ": " + code.message());
  }
  // The atomic writer keeps the mode of the file it replaces: an older file
  // with looser bits is narrowed first (it holds the same kind of record).
  struct stat existing {};
  if (::lstat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && (existing.st_mode & 07777) != 0600) {
    ::chmod(file.c_str(), 0600);
  }
  return write_file_atomically(file, settings_text(settings));
}

}  // namespace zor::app
