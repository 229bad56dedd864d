#pragma once

// The native menu walk of `invoke_menu`: a menu path resolved one live level
// at a time. Each hop reads the window's element tree afresh (so the submenu
// the previous hop opened is in it), takes the one enabled menu element
// whose own name and whose chain of named menu ancestors equal the labels so
// far, and acts on it through its UI Automation patterns: an inner hop opens
// it (ExpandCollapse, else Invoke), the last invokes it (Invoke, else
// SelectionItem). Nothing falls back to pixels or to synthetic input.

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "driver/platform-windows/uia/element_tree_read.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

inline constexpr std::chrono::milliseconds kMenuActivationSettle{100};
inline constexpr std::chrono::milliseconds kMenuHopPause{80};

// The positions, in tree order, of the elements that match segment
// `labels - 1` of `path`: a "MenuItem", "MenuBar" or "Menu" that is not
// disabled, whose trimmed name is that label byte for byte, and whose menu
// chain is `path[0 .. labels)`. The chain climbs from the element through
// the parent numbers found in `positions` (number to position); every menu
// element on the way with a name that is not blank contributes it trimmed,
// root first, each run of equal adjacent names counted once.
std::vector<std::size_t> menu_path_candidates(std::span<const NativeElementRecord> elements,
                                              const std::unordered_map<std::size_t, std::size_t>& positions,
                                              std::span<const std::string> path, std::size_t labels);

// A pattern call that failed, as the walk reports it: the description of
// the error information the call left, else the system's message for the
// code, then the code in parentheses; the code alone when neither exists.
std::string menu_pattern_error_text(platform::Platform& platform, platform::HResult code);

struct MenuWalkSuccess {
  // The activation needed the reserved-key retry.
  bool activation_retried = false;
  // The walk activated the window first (a foreground walk).
  bool activated = false;
};

// How the walk reaches the menu: `foreground` activates the window unless
// it is in front (failing with "invoke_menu: target window could not be
// activated"), settles 100 ms, walks, and gives the previous foreground
// window the foreground back after the walk, whether it succeeded or not;
// `background` walks through UI Automation's patterns alone and never
// touches the foreground (the patterns need no focus).
enum class MenuWalkDelivery { background, foreground };

// The blocking job: the delivery's activation, then the trimmed `path`
// (80 ms after each inner hop; pauses on the platform's threads). The
// failure is the first hop's message ("menu path segment {j} ...").
std::expected<MenuWalkSuccess, std::string> walk_native_menu_path(platform::Platform& platform,
                                                                  std::span<const std::string> path,
                                                                  platform::WindowId window,
                                                                  MenuWalkDelivery delivery);

}  // namespace zor::driver::platform_windows::uia
