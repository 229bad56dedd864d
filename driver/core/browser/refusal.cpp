#include "driver/core/browser/refusal.h"

#include <utility>

namespace zor::driver::core::browser {

std::string_view browser_refusal_code(BrowserRefusalKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // A kind outside the table can only come from a cast; it reads as the
  // first code rather than past the end.
  return index < kBrowserRefusalCodes.size() ? kBrowserRefusalCodes[index] : kBrowserRefusalCodes[0];
}

BrowserRefusal new_browser_error(BrowserRefusalKind kind, std::string_view message) {
  return BrowserRefusal{std::string(message), std::nullopt, kind};
}

Json refusal_to_json(const BrowserRefusal& refusal) {
  Json object = Json::object();
  object["code"] = browser_refusal_code(refusal.kind);
  object["message"] = refusal.message;
  if (refusal.detail) {
    object["detail"] = *refusal.detail;
  }
  return object;
}

contract::ToolResult build_browser_refusal(const BrowserRefusal& refusal) {
  std::string text = "refused (";
  text += browser_refusal_code(refusal.kind);
  text += "): ";
  text += refusal.message;
  Json structured = Json::object();
  structured["status"] = "refused";
  structured["refusal"] = refusal_to_json(refusal);
  contract::ToolResult result;
  result.content.emplace_back(contract::TextContent{std::move(text), std::nullopt});
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace zor::driver::core::browser
