#pragma once

// The name of what is to be started or read, as text: a command line split
// into the file to start and its arguments, and whether a text names a
// Chromium-family browser executable. Pure functions; they allocate only
// their results and never fail.

#include <array>
#include <string>
#include <string_view>

namespace zor::driver::platform_windows::win32 {

struct LaunchCommand {
  // What is to be started; the whole (trimmed) text when it cannot be split.
  std::string file;
  // The rest of the command line without its leading white space; empty
  // when there is none.
  std::string arguments;

  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// Splits a command line as the application listing writes its launch paths.
// White space (Unicode) is trimmed from both ends first. Taken whole: a
// "shell:" location (more than the prefix itself), any text holding "!", a
// text that opens a double quote and never closes it, and a text whose
// first word (up to the first white space) does not end in ".exe" (ASCII
// case ignored), so an unquoted path with spaces stays whole. A quoted
// first part is the file without its quotes (possibly empty). Arguments
// keep their quotes.
LaunchCommand split_launch_command(std::string_view text);

// The executable names of the Chromium family, in ASCII lower case without
// ".exe".
inline constexpr std::array<std::string_view, 10> kChromiumExecutableNames{
    "chrome", "msedge", "brave", "opera", "vivaldi", "thorium", "iridium", "browser", "chromium", "arc"};

// Whether the text (a command line, a path or a bare executable name) names
// a Chromium-family executable: the split file (the whole text when the
// file is empty), ASCII lower-cased, its name after the last backslash (or,
// without one, after the last slash), less a final ".exe" when the name has
// at least four bytes, equal to one of the names above.
bool is_chromium_browser_target(std::string_view text);

}  // namespace zor::driver::platform_windows::win32
