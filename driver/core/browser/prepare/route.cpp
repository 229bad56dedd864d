#include "driver/core/browser/prepare/route.h"

#include <string>

namespace zor::driver::core::browser {
namespace {

struct RouteRow {
  std::string_view family;
  std::string_view message;
  std::string_view required_protocol;
  std::string_view limitation;
};

constexpr std::array<RouteRow, 4> kRoutes = {{
    {"chromium", "this Chromium-family browser does not expose a supported CDP route", "cdp", "cdp_unavailable"},
    {"gecko",
     "Firefox browser tools require a WebDriver BiDi or Remote Agent route; attaching to an ordinary running "
     "profile is not supported",
     "webdriver_bidi", "remote_agent_requires_launch_time_enablement"},
    {"webkit",
     "Safari browser tools require a WebKit-native automation route; Safari does not expose an attachable CDP "
     "endpoint for an ordinary running profile",
     "webkit_automation", "no_attachable_runtime_endpoint"},
    {"unknown", "this browser engine has no supported typed browser route", "unknown", "engine_route_unavailable"},
}};

}  // namespace

std::string_view browser_product_name(BrowserProductKind product) {
  return kBrowserProductNames.at(static_cast<std::size_t>(product));
}

std::string_view browser_engine_family_name(BrowserEngineFamily family) {
  return kRoutes.at(static_cast<std::size_t>(family)).family;
}

BrowserRefusal describe_browser_route(BrowserEngineFamily family, BrowserProductKind product,
                                      std::string_view operation) {
  const RouteRow& row = kRoutes.at(static_cast<std::size_t>(family));
  Json detail = Json::object();
  detail["operation"] = std::string(operation);
  detail["engine_family"] = std::string(row.family);
  detail["product"] = std::string(browser_product_name(product));
  detail["required_protocol"] = std::string(row.required_protocol);
  detail["limitation"] = std::string(row.limitation);
  return BrowserRefusal{std::string(row.message), std::move(detail), BrowserRefusalKind::route_unavailable};
}

}  // namespace zor::driver::core::browser
