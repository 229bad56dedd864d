#pragma once

// The agent's own tabs: which tabs of a browser the page tool may work (the
// ones it opened and the ones those opened), the flat attach and detach
// around one action, and the tool result made of the action's answer.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"
#include "infra/page/cdp.h"

namespace zor::infra::page {

// What an action inside a tab gives back.
struct ActOutcome {
  std::optional<std::string> refused;
  std::optional<std::string> picture;  // JPEG, base64
  std::optional<Json> value;
  std::optional<std::uint16_t> status;
};

// A failure of the page layer, in the three forms the tool front shows.
struct PageFailure {
  enum class Form : std::uint8_t {
    text,         // a plain message
    web_page,     // an error of kind "WebPage" (a lost browser, the runtime)
    missing_tab,  // the not-found form
  };
  Form form = Form::text;
  std::string message;

  friend bool operator==(const PageFailure&, const PageFailure&) = default;
};

// The action run inside the attached tab.
using PageAction = std::function<std::expected<ActOutcome, std::string>(CdpSession&, const PageWait&)>;

// "<browser>~<target id>".
std::string tab_label(std::string_view browser, std::string_view target_id);

// "there's no tab <label> of Vorn's: ...".
std::string missing_tab_message(std::string_view label);

// The "openerId" of the target `target_id` in a Target.getTargets list.
std::optional<std::string> target_opener(const Json& target_infos, std::string_view target_id);

// {"content": [text, image?], "isError": false, "structuredContent"}, with
// the answer's null members removed.
Json page_tool_result(Json answer, const std::optional<std::string>& picture);

// Finds (or, without a target id, opens) the tab, attaches, runs `act`
// (unless `action` is "close"), reads the address and title, detaches and
// answers with the tool result. The caller holds the browser's lock.
std::expected<Json, PageFailure> run_in_tab(CdpSession& session, std::set<std::string>& owned_tabs,
                                            std::string_view browser, const std::optional<std::string>& target_id,
                                            std::string_view action, const PageAction& act, const PageWait& wait);

}  // namespace zor::infra::page
