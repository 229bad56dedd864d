#pragma once

// The one typed description of a browser route the browser tools cannot
// use: which protocol the browser would need and why it is not available.

#include <array>
#include <cstdint>
#include <string_view>

#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

enum class BrowserEngineFamily : std::uint8_t { chromium, gecko, webkit, unknown };

enum class BrowserProductKind : std::uint8_t {
  google_chrome,
  chromium,
  microsoft_edge,
  brave,
  vivaldi,
  opera,
  arc,
  electron,
  firefox,
  safari,
  other,
};
inline constexpr std::array<std::string_view, 11> kBrowserProductNames = {
    "google_chrome", "chromium", "microsoft_edge", "brave",  "vivaldi", "opera",
    "arc",           "electron", "firefox",        "safari", "other",
};

std::string_view browser_product_name(BrowserProductKind product);
std::string_view browser_engine_family_name(BrowserEngineFamily family);

// The refusal browser_route_unavailable with the family's message and the
// detail {"operation", "engine_family", "product", "required_protocol",
// "limitation"}, in that order.
BrowserRefusal describe_browser_route(BrowserEngineFamily family, BrowserProductKind product,
                                      std::string_view operation);

}  // namespace zor::driver::core::browser
