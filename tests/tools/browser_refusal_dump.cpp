// Writes browser refusal results for the MCP SDK's result schema:
//
//   browser_refusal_dump   {"results": [{"label", "wire", "texts"}, ...]}
//                           one refusal of every kind without detail, the
//                           stale-ref refusal with a detail object, and the
//                           store's own refusal texts (with quotes, control
//                           characters and the em dash), as tools/call text.
#include <cstdio>
#include <string>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/store.h"

namespace {

using namespace zor::driver;
using core::browser::BrowserRefusal;
using core::browser::BrowserRefusalKind;
using zor::Json;

Json entry(const std::string& label, const BrowserRefusal& refusal) {
  const auto result = core::browser::build_browser_refusal(refusal);
  Json texts = Json::array();
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<contract::TextContent>(&item)) texts.push_back(text->text);
  }
  return Json{{"label", label}, {"wire", contract::tool_result_to_mcp_text(result)}, {"texts", std::move(texts)}};
}

}  // namespace

int main() {
  Json results = Json::array();
  for (std::size_t kind = 0; kind < core::browser::kBrowserRefusalCodes.size(); ++kind) {
    const auto code = std::string(core::browser::kBrowserRefusalCodes[kind]);
    results.push_back(entry("flag_absent", core::browser::new_browser_error(static_cast<BrowserRefusalKind>(kind),
                                                                            code + " refused here")));
  }
  BrowserRefusal detailed =
      core::browser::new_browser_error(BrowserRefusalKind::ref_stale, "the ref's node no longer resolves in the live page");
  detailed.detail = Json{{"ref", "p7:1"}, {"next_call", Json{{"tool", "get_browser_state"}, {"arguments", Json::object()}}}};
  results.push_back(entry("flag_absent", detailed));

  core::browser::BrowserStore store;
  const auto refused = core::browser::resolve_page_ref(store, "s", "bt-x", "tab-x", std::string("p\"1\\\n\x01", 6));
  if (refused) return 1;
  results.push_back(entry("flag_absent", refused.error()));
  const auto unbound = core::browser::browser_store_target_lookup(store, "s", "bt-x");
  if (unbound) return 1;
  results.push_back(entry("flag_absent", unbound.error()));

  std::puts(zor::compact(Json{{"results", std::move(results)}}).c_str());
  return 0;
}
