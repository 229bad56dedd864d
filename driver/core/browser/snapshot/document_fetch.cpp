#include "driver/core/browser/snapshot/document_fetch.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include "common/clock.h"
#include "driver/core/browser/snapshot/capture_values.h"

namespace zor::driver::core::browser {

namespace cv = capture_values;

bool is_cdp_reply_limit_error(std::string_view text) {
  const std::string lowered = cv::ascii_lower(text);
  for (std::string_view mark : {"maximum depth", "object reference chain is too long", "message is too large",
                                "serialization", "stack limit exceeded", "reply could not be decoded"}) {
    if (lowered.find(mark) != std::string::npos) return true;
  }
  return false;
}

bool is_dom_get_document_timeout(std::string_view text) {
  return cv::ascii_lower(text).find("cdp dom.getdocument timed out after") != std::string::npos;
}

void collect_unhydrated_node_ids(const Json& value, std::vector<std::int64_t>& ids, std::size_t& count,
                                 bool& overflow) {
  std::vector<const Json*> stack{&value};
  while (!stack.empty()) {
    const Json& item = *stack.back();
    stack.pop_back();
    if (item.is_array()) {
      for (auto it = item.rbegin(); it != item.rend(); ++it) stack.push_back(&*it);
      continue;
    }
    if (!item.is_object()) continue;
    if (item.contains("nodeType")) {
      if (++count > kDomHydrationNodeLimit) {
        overflow = true;
        return;
      }
      const auto declared = cv::int64_of(find_member(item, "childNodeCount"));
      const std::uint64_t expected = declared && *declared >= 0 ? static_cast<std::uint64_t>(*declared) : 0;
      const Json* children = find_member(item, "children");
      const bool missing = children != nullptr && children->is_array() ? children->size() < expected : expected > 0;
      if (missing) {
        if (const auto id = cv::int64_of(find_member(item, "backendNodeId"))) ids.push_back(*id);
      }
    }
    for (auto it = item.rbegin(); it != item.rend(); ++it) stack.push_back(&*it);
  }
}

bool replace_described_node(Json& value, std::int64_t backend_node_id, const Json& described) {
  std::vector<Json*> stack{&value};
  while (!stack.empty()) {
    Json& item = *stack.back();
    stack.pop_back();
    if (item.is_array()) {
      for (auto it = item.rbegin(); it != item.rend(); ++it) stack.push_back(&*it);
      continue;
    }
    if (!item.is_object()) continue;
    if (cv::int64_of(find_member(item, "backendNodeId")) == backend_node_id) {
      item = described;
      return true;
    }
    for (auto it = item.rbegin(); it != item.rend(); ++it) stack.push_back(&*it);
  }
  return false;
}

namespace {

Json get_document_params(std::int64_t depth) {
  Json params = Json::object();
  params["depth"] = depth;
  params["pierce"] = true;
  return params;
}

// `now` + `by`, or the latest instant when that cannot be represented.
Clock::Steady fetch_saturating_after(Clock::Steady now, std::chrono::nanoseconds by) {
  if (now > Clock::Steady::max() - by) return Clock::Steady::max();
  return now + by;
}

BrowserRefusal fetch_route_failure(std::string_view context, std::string_view text) {
  return new_browser_error(BrowserRefusalKind::route_unavailable, std::string(context) + ": " + std::string(text));
}

// Fills in what the bounded document is missing until a bound is reached.
std::expected<void, BrowserRefusal> hydrate_document(CdpConnection& connection, std::string_view session_id,
                                                     Json& reply, const CdpCallWait& wait) {
  const Clock& clock = connection.clock();
  const Clock::Steady deadline = fetch_saturating_after(clock.now(), kDomHydrationBudget);
  std::unordered_set<std::int64_t> requested;
  for (std::size_t pass = 0; pass < kDomHydrationPasses; ++pass) {
    std::vector<std::int64_t> missing;
    std::size_t counted = 0;
    bool overflow = false;
    collect_unhydrated_node_ids(reply, missing, counted, overflow);
    if (overflow) return {};
    const auto next =
        std::find_if(missing.begin(), missing.end(), [&](std::int64_t id) { return !requested.contains(id); });
    if (next == missing.end()) return {};
    const std::int64_t id = *next;
    requested.insert(id);
    if (clock.now() >= deadline) return {};

    Json params = Json::object();
    params["backendNodeId"] = id;
    params["depth"] = kDomDescribeDepth;
    params["pierce"] = true;
    CdpCallWait bounded = wait;
    bounded.deadline = wait.deadline ? std::min(*wait.deadline, deadline) : deadline;
    auto described = cdp_send_command(connection, "DOM.describeNode", params, session_id, kDomCommandLimit, bounded);
    if (!described) {
      const CdpCommandError& error = described.error();
      if (error.kind == CdpCommandError::Kind::deadline && clock.now() >= deadline) return {};
      if (error.kind == CdpCommandError::Kind::failed && is_cdp_reply_limit_error(error.text)) continue;
      return std::unexpected(fetch_route_failure("DOM.describeNode hydration failed", error.text));
    }
    if (const Json* node = find_member(*described, "node")) {
      replace_described_node(reply, id, *node);
    }
  }
  return {};
}

}  // namespace

std::expected<DomDocumentFetch, BrowserRefusal> fetch_dom_document_bounded(CdpConnection& connection,
                                                                           std::string_view session_id,
                                                                           const CdpCallWait& wait) {
  auto whole =
      cdp_send_command(connection, "DOM.getDocument", get_document_params(-1), session_id, kDomCommandLimit, wait);
  if (whole) return DomDocumentFetch{std::move(*whole), true};

  std::string last_limit = std::move(whole.error().text);
  const bool limited = whole.error().kind == CdpCommandError::Kind::failed;
  std::span<const std::int64_t> depths;
  if (limited && is_dom_get_document_timeout(last_limit)) {
    depths = kDomTimeoutDepths;
  } else if (limited && is_cdp_reply_limit_error(last_limit)) {
    depths = kDomReplyLimitDepths;
  } else {
    return std::unexpected(fetch_route_failure("DOM.getDocument failed", last_limit));
  }

  for (const std::int64_t depth : depths) {
    auto bounded =
        cdp_send_command(connection, "DOM.getDocument", get_document_params(depth), session_id, kDomCommandLimit, wait);
    if (bounded) {
      DomDocumentFetch fetched{std::move(*bounded), false};
      if (auto hydrated = hydrate_document(connection, session_id, fetched.reply, wait); !hydrated) {
        return std::unexpected(std::move(hydrated.error()));
      }
      return fetched;
    }
    std::string text = std::move(bounded.error().text);
    if (bounded.error().kind != CdpCommandError::Kind::failed ||
        (!is_cdp_reply_limit_error(text) && !is_dom_get_document_timeout(text))) {
      return std::unexpected(fetch_route_failure("bounded DOM.getDocument fallback failed", text));
    }
    last_limit = std::move(text);
  }
  return std::unexpected(
      fetch_route_failure("bounded DOM.getDocument fallback exhausted every accepted depth", last_limit));
}

}  // namespace zor::driver::core::browser
