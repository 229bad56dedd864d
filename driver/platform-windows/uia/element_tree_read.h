#pragma once

// One read of a window's element tree for the callers that look for an
// element by its name and place (the native menu walk): the accessibility
// walk with a depth of 25, at most 5,000 elements and a time budget of a
// year, each row reduced to what those callers read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

inline constexpr std::uint64_t kElementTreeReadDepth = 25;
inline constexpr std::uint64_t kElementTreeReadElements = 5000;
inline constexpr std::chrono::seconds kElementTreeReadTime{31536000};

enum class ElementSource { ui_automation, msaa };

struct NativeElementRecord {
  // The row's element number (rows with an action only) and the number of
  // its nearest numbered ancestor.
  std::optional<std::size_t> number;
  std::optional<std::size_t> parent_number;
  std::string control_type;
  std::optional<std::string> name;
  // Absent when the read could not tell.
  std::optional<bool> enabled;
  ElementSource source = ElementSource::ui_automation;
  // The live element of a UI Automation row; null for an MSAA row.
  platform::ElementRef element;
};

// The window's rows in tree order; empty when the read fails (its error is
// dropped). Runs on the calling thread, which it joins to the multithreaded
// apartment.
std::vector<NativeElementRecord> read_window_element_tree(platform::Platform& platform, platform::WindowId window);

}  // namespace zor::driver::platform_windows::uia
