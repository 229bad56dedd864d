#include "infra/page/tabs.h"

#include <chrono>
#include <utility>

namespace zor::infra::page {

std::string tab_label(std::string_view browser, std::string_view target_id) {
  std::string label(browser);
  label += '~';
  label += target_id;
  return label;
}

std::string missing_tab_message(std::string_view label) {
  return "there's no tab " + std::string(label) +
         " of Vorn's: it was closed, or its browser quit, or it isn't one Vorn opened. goto with no tab opens one";
}

std::optional<std::string> target_opener(const Json& target_infos, std::string_view target_id) {
  if (!target_infos.is_array()) {
    return std::nullopt;
  }
  for (const Json& info : target_infos) {
    const Json* id = find_member(info, "targetId");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != target_id) {
      continue;
    }
    const Json* opener = find_member(info, "openerId");
    if (opener != nullptr && opener->is_string()) {
      return opener->get<std::string>();
    }
    return std::nullopt;
  }
  return std::nullopt;
}

Json page_tool_result(Json answer, const std::optional<std::string>& picture) {
  Json kept = Json::object();
  for (auto& [key, value] : answer.items()) {
    if (!value.is_null()) {
      kept[key] = std::move(value);
    }
  }
  Json content = Json::array();
  content.push_back(Json{{"type", "text"}, {"text", compact(kept)}});
  if (picture) {
    content.push_back(Json{{"type", "image"}, {"mimeType", "image/jpeg"}, {"data", *picture}});
  }
  Json result = Json::object();
  result["content"] = std::move(content);
  result["isError"] = false;
  result["structuredContent"] = std::move(kept);
  return result;
}

namespace {

constexpr int kMaxOpeners = 8;
constexpr std::chrono::seconds kTitleLimit{5};
constexpr std::string_view kPlaceRead = "({ url: location.href, title: document.title })";

// A failure of a command: a lost browser is of kind "WebPage", anything
// else keeps its text (or, in the attach, becomes the missing-tab error).
PageFailure command_failure(const CdpError& error, std::optional<std::string_view> missing_label = std::nullopt) {
  std::string text = cdp_error_text(error);
  if (marks_browser_closed(text)) {
    return {PageFailure::Form::web_page, std::move(text)};
  }
  if (missing_label) {
    return {PageFailure::Form::missing_tab, missing_tab_message(*missing_label)};
  }
  return {PageFailure::Form::text, std::move(text)};
}

}  // namespace

std::expected<Json, PageFailure> run_in_tab(CdpSession& session, std::set<std::string>& owned_tabs,
                                            std::string_view browser, const std::optional<std::string>& target_id,
                                            std::string_view action, const PageAction& act, const PageWait& wait) {
  std::string target;
  if (target_id && owned_tabs.contains(*target_id)) {
    target = *target_id;
  } else if (target_id) {
    auto targets = cdp_call(session, "Target.getTargets", Json::object(), false, wait);
    if (!targets) {
      return std::unexpected(command_failure(targets.error()));
    }
    const Json* infos = find_member(*targets, "targetInfos");
    const Json list = infos != nullptr && infos->is_array() ? *infos : Json::array();
    std::optional<std::string> opener = target_opener(list, *target_id);
    bool adopted = false;
    for (int step = 0; step < kMaxOpeners && opener; ++step) {
      if (owned_tabs.contains(*opener)) {
        adopted = true;
        break;
      }
      opener = target_opener(list, *opener);
    }
    if (!adopted) {
      return std::unexpected(PageFailure{PageFailure::Form::missing_tab,
                                         missing_tab_message(tab_label(browser, *target_id))});
    }
    owned_tabs.insert(*target_id);
    target = *target_id;
  } else {
    auto created = cdp_call(session, "Target.createTarget",
                            Json{{"url", "about:blank"}, {"newWindow", true}, {"background", true}}, false, wait);
    if (!created) {
      return std::unexpected(command_failure(created.error()));
    }
    const Json* id = find_member(*created, "targetId");
    if (id == nullptr || !id->is_string()) {
      return std::unexpected(PageFailure{PageFailure::Form::text, "the browser made no tab"});
    }
    target = id->get<std::string>();
    owned_tabs.insert(target);
  }
  const std::string label = tab_label(browser, target);

  if (action == "close") {
    auto closed = cdp_call(session, "Target.closeTarget", Json{{"targetId", target}}, false, wait);
    if (!closed) {
      return std::unexpected(command_failure(closed.error()));
    }
    owned_tabs.erase(target);
    return page_tool_result(Json{{"tab", label}, {"url", ""}, {"title", ""}}, std::nullopt);
  }

  auto attached = cdp_call(session, "Target.attachToTarget", Json{{"targetId", target}, {"flatten", true}}, false, wait);
  if (!attached) {
    return std::unexpected(command_failure(attached.error(), label));
  }
  const Json* sid = find_member(*attached, "sessionId");
  session.session_id = sid != nullptr && sid->is_string() ? std::optional(sid->get<std::string>()) : std::nullopt;
  // The three set-up commands, in order, each once the one before it is
  // answered: the first failure ends the call before the next is sent.
  const auto set_up = [&](std::string_view method) -> std::expected<Json, PageFailure> {
    auto ready = cdp_call(session, method, Json::object(), true, wait);
    if (!ready) return std::unexpected(command_failure(ready.error(), label));
    return std::move(*ready);
  };
  if (auto enabled = set_up("Page.enable"); !enabled) return std::unexpected(std::move(enabled.error()));
  auto tree = set_up("Page.getFrameTree");
  if (!tree) return std::unexpected(std::move(tree.error()));
  const Json* frame_id = find_member(find_member(find_member(*tree, "frameTree"), "frame"), "id");
  session.main_frame_id =
      frame_id != nullptr && frame_id->is_string() ? std::optional(frame_id->get<std::string>()) : std::nullopt;
  if (auto enabled = set_up("Network.enable"); !enabled) return std::unexpected(std::move(enabled.error()));

  // The address-and-title read may ride behind the settle's last probe
  // after input (the action's last step).
  session.trailing_read = CdpSession::TrailingRead{std::string(kPlaceRead), kTitleLimit, std::nullopt};
  auto outcome = act(session, wait);
  auto trailed = std::exchange(session.trailing_read, std::nullopt);
  std::string url;
  std::string title;
  if (outcome) {
    auto place = trailed && trailed->answer ? std::move(*trailed->answer)
                                            : page_evaluate(session, kPlaceRead, kTitleLimit, wait);
    if (place) {
      const Json* u = find_member(*place, "url");
      const Json* t = find_member(*place, "title");
      url = u != nullptr && u->is_string() ? u->get<std::string>() : "";
      title = t != nullptr && t->is_string() ? t->get<std::string>() : "";
    }
  }
  // The detach's outcome is of no use: its reply is left for the next
  // command's wait to drop (the browser carries out commands in order, so
  // the next call's attach comes after it).
  if (auto detaching = std::exchange(session.session_id, std::nullopt)) {
    (void)cdp_send(session, "Target.detachFromTarget", Json{{"sessionId", *detaching}}, false, wait);
  }
  if (!outcome) {
    if (marks_browser_closed(outcome.error())) {
      return std::unexpected(PageFailure{PageFailure::Form::web_page, std::move(outcome.error())});
    }
    return std::unexpected(PageFailure{PageFailure::Form::text, std::move(outcome.error())});
  }
  Json answer = Json::object();
  answer["tab"] = label;
  answer["url"] = url;
  answer["title"] = title;
  answer["value"] = outcome->value ? *outcome->value : Json(nullptr);
  answer["status"] = outcome->status ? Json(*outcome->status) : Json(nullptr);
  answer["refused"] = outcome->refused ? Json(*outcome->refused) : Json(nullptr);
  return page_tool_result(std::move(answer), outcome->picture);
}

}  // namespace zor::infra::page
