#pragma once

// Stand-in for the settings file's writer, until the settings module
// replaces it: "settings.json" as pretty-printed JSON with the keys "shop",
// "computer_id", "folders", "terminal", "apps", "paused", "share_internet"
// in that order (absent values as null), replaced whole.

#include <expected>
#include <filesystem>
#include <string>

#include "src/app/app.h"

namespace zor::app {

// The file's text: two-space indentation, no line end after the last brace.
std::string settings_text(const AppSettings& settings);

// Callers in the device link call it while holding the settings lock.
std::expected<void, std::string> settings_save(const AppSettings& settings, const std::filesystem::path& file);

}  // namespace zor::app
