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

// What each key holds, in words, for a reason.
std::string_view wanted_type(std::string_view key) {
  if (key == "shop" || key == "computer_id") return "a text or null";
  if (key == "folders") return "a list of texts";
  if (key == "apps") return "a list of texts or null";
  return "true or false";
}

std::string wrong_type(std::string_view key) {
  return "\"" + std::string(key) + "\" is not " + std::string(wanted_type(key));
}

// At most `bytes` of `text`, cut at a character's start, "…" after a cut.
std::string at_most(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

// Where reading stopped, in words.
std::string place(const JsonTextError& error) {
  return "line " + std::to_string(error.line) + " column " + std::to_string(error.column);
}

// Why the reader refused the text, in words for its owner; the JSON
// reader's own words are kept only for what is not JSON.
std::string unread(std::string_view text, const JsonTextError& error) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "it is empty";
  const std::string& what = error.description;
  constexpr std::string_view kDuplicate = "duplicate field `";
  if (what.starts_with(kDuplicate) && what.ends_with("`")) {
    // Quoted as JSON writes it: no byte of the key can break the line.
    const std::string key = what.substr(kDuplicate.size(), what.size() - kDuplicate.size() - 1);
    return "the key " + quoted(at_most(key, 60)) + " is given twice (" + place(error) + ")";
  }
  // The reader's words for a value that ended before the text did.
  if (what.ends_with("; expected end of input")) return "there is more after the object (" + place(error) + ")";
  return "it is not JSON: " + at_most(error.text(), 200);
}

}  // namespace

AppSettings default_settings(std::string_view home) {
  AppSettings settings;
  settings.folders = {std::string(home) + "/Documents", std::string(home) + "/Downloads"};
  return settings;
}

std::expected<AppSettings, std::string> read_settings(std::string_view text) {
  if (text.size() > kSettingsFileLimit) return std::unexpected(std::string("it is larger than 1 MiB"));
  JsonTextOptions options;
  options.max_bytes = kSettingsFileLimit;
  options.max_depth = kSettingsDepthLimit;
  options.refuse_duplicate_members = true;
  const auto parsed = read_json_text(text, options);
  if (!parsed) return std::unexpected(unread(text, parsed.error()));
  AppSettings settings;
  settings.folders.clear();
  if (parsed->is_array()) {
    if (parsed->size() != 7) {
      return std::unexpected("it is a list of " + std::to_string(parsed->size()) + " values, not the 7 settings");
    }
    const Json& a = *parsed;
    constexpr std::string_view kKeys[] = {"shop", "computer_id", "folders", "terminal", "apps", "paused",
                                          "share_internet"};
    auto folders = texts(a[2]);
    const bool ok[] = {optional_text(a[0], settings.shop), optional_text(a[1], settings.computer_id),
                       folders.has_value(),                 flag(a[3], settings.terminal),
                       optional_texts(a[4], settings.apps), flag(a[5], settings.paused),
                       flag(a[6], settings.share_internet)};
    for (std::size_t i = 0; i < 7; ++i)
      if (!ok[i]) return std::unexpected(wrong_type(kKeys[i]));
    settings.folders = std::move(*folders);
    return settings;
  }
  if (!parsed->is_object()) return std::unexpected(std::string("it is not an object of settings"));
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
    if (!ok) return std::unexpected(wrong_type(key));
  }
  if (!has_folders) return std::unexpected(std::string("it has no \"folders\""));
  return settings;
}

std::optional<AppSettings> parse_settings(std::string_view text) {
  auto settings = read_settings(text);
  if (!settings) return std::nullopt;
  return std::move(*settings);
}

AppSettings load_settings(const std::filesystem::path& file, std::string_view home,
                          const std::function<void(std::string_view)>& log) {
  const auto said = [&](const std::string& reason) {
    if (log) {
      log("vorn: the settings file " + file.string() + " was not used (" + reason +
          "); the default settings hold: the Documents and Downloads folders and no terminal");
    }
    return default_settings(home);
  };
  const auto text = read_file_bounded(file, kSettingsFileLimit);
  if (!text) {
    // No file is the first start's way: nothing to say.
    std::error_code code;
    if (text.error() == BoundedReadError::cannot_open && !std::filesystem::exists(file, code) && !code) {
      return default_settings(home);
    }
    return said(text.error() == BoundedReadError::too_large ? "it is larger than 1 MiB" : "it can't be read");
  }
  auto settings = read_settings(*text);
  if (!settings) return said(settings.error());
  return std::move(*settings);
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
