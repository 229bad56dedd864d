#include "infra/page/act.h"

#include <algorithm>
#include <chrono>

#include "infra/page/internal/input.h"
#include "infra/page/internal/settle.h"
#include "infra/page/internal/text.h"

namespace zor::infra::page {

Json act_operation(const GwWebPage& arguments) {
  Json operation = Json::object();
  operation["do"] = arguments.action;
  if (arguments.locator) {
    Json steps = Json::array();
    for (const LocatorStep& step : *arguments.locator) {
      Json out = Json::object();
      out["by"] = step.by;
      if (step.value) out["value"] = *step.value;
      if (step.name) out["name"] = *step.name;
      if (step.exact) out["exact"] = *step.exact;
      if (step.regex) out["regex"] = *step.regex;
      if (step.flags) out["flags"] = *step.flags;
      if (step.n) out["n"] = *step.n;
      steps.push_back(std::move(out));
    }
    operation["locator"] = std::move(steps);
  } else {
    operation["locator"] = nullptr;
  }
  operation["value"] = arguments.value ? Json(*arguments.value) : Json(nullptr);
  operation["state"] = arguments.state ? Json(*arguments.state) : Json(nullptr);
  operation["timeout"] = arguments.timeout.value_or(kElementWaitMs);
  return operation;
}

std::string locator_display(const std::optional<std::vector<LocatorStep>>& steps) {
  std::string out = "page";
  if (!steps) {
    return out;
  }
  for (const LocatorStep& step : *steps) {
    const auto q = [](const std::optional<std::string>& text) { return quote_locator_text(text); };
    const auto t = [&step](const std::optional<std::string>& text) {
      return locator_text_arg(step.exact.value_or(false), step.regex.value_or(false), text);
    };
    const std::string& by = step.by;
    if (by == "css") {
      out += ".locator(" + q(step.value) + ")";
    } else if (by == "text") {
      out += ".get_by_text(" + t(step.value) + ")";
    } else if (by == "role") {
      out += step.name ? ".get_by_role(" + q(step.value) + ", name=" + t(step.name) + ")"
                       : ".get_by_role(" + q(step.value) + ")";
    } else if (by == "label") {
      out += ".get_by_label(" + t(step.value) + ")";
    } else if (by == "placeholder") {
      out += ".get_by_placeholder(" + t(step.value) + ")";
    } else if (by == "alt") {
      out += ".get_by_alt_text(" + t(step.value) + ")";
    } else if (by == "title") {
      out += ".get_by_title(" + t(step.value) + ")";
    } else if (by == "test_id") {
      out += ".get_by_test_id(" + q(step.value) + ")";
    } else if (by == "frame") {
      out += ".frame_locator(" + q(step.value) + ")";
    } else if (by == "has_text") {
      out += ".filter(has_text=" + t(step.value) + ")";
    } else if (by == "has_not_text") {
      out += ".filter(has_not_text=" + t(step.value) + ")";
    } else if (by == "visible") {
      out += ".filter(visible=True)";
    } else if (by == "nth") {
      if (step.n == 0) {
        out += ".first";
      } else if (step.n == -1) {
        out += ".last";
      } else {
        out += ".nth(" + std::to_string(step.n.value_or(0)) + ")";
      }
    } else {
      out += "." + by + "()";
    }
  }
  return out;
}

std::expected<Json, std::string> run_act_script(CdpSession& session, const GwWebPage& arguments,
                                                const PageWait& wait) {
  const Json operation = act_operation(arguments);
  std::string expression = "(";
  expression += act_script();
  expression += ")(";
  expression += compact(operation);
  expression += ")";
  const auto limit = std::chrono::milliseconds(std::uint64_t{arguments.timeout.value_or(kElementWaitMs)} +
                                               kScriptGraceMs);
  auto answer = page_evaluate(session, expression, limit, wait);
  if (!answer) {
    return std::unexpected(browser_failure_text(answer.error()));
  }
  const Json* ok = find_member(*answer, "ok");
  if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) {
    return std::move(*answer);
  }
  const Json* error = find_member(*answer, "error");
  const std::string why = error != nullptr && error->is_string() ? error->get<std::string>() : "it failed";
  return std::unexpected(locator_display(arguments.locator) + "." + arguments.action + ": " + why);
}

}  // namespace zor::infra::page

namespace zor::infra::page {
namespace {

using std::chrono::milliseconds;

constexpr auto kSummaryLimit = std::chrono::seconds(5);
constexpr auto kPageSizeLimit = std::chrono::seconds(5);
constexpr auto kTextLimit = std::chrono::seconds(10);
constexpr auto kLoadSettle = std::chrono::seconds(5);
constexpr auto kNetworkIdleSettle = std::chrono::seconds(10);
constexpr double kMaxShotHeight = 10000;

// The page's first 4,000 UTF-16 units of text, one unit fewer when the cut
// would split a surrogate pair (a lone half would make the reply unreadable).
constexpr std::string_view kPageSummary =
    "({ url: location.href, title: document.title, text: document.body ? ((t) => { const s = t.slice(0, 4000); "
    "return /[\\uD800-\\uDBFF]$/.test(s) ? s.slice(0, -1) : s; })(document.body.innerText) : '' })";
constexpr std::string_view kPageSize =
    "({ w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight })";

using Outcome = std::expected<ActOutcome, std::string>;

milliseconds load_limit(const GwWebPage& arguments) { return milliseconds(arguments.timeout.value_or(kLoadWaitMs)); }
std::uint64_t max_chars(const GwWebPage& arguments) { return arguments.max_chars.value_or(kDefaultMaxChars); }
std::string_view load_state(const GwWebPage& arguments) {
  return arguments.state ? std::string_view(*arguments.state) : std::string_view("load");
}

std::expected<Json, std::string> command(CdpSession& session, std::string_view method, const Json& params,
                                         const PageWait& wait) {
  auto reply = cdp_call(session, method, params, true, wait);
  if (!reply) {
    return std::unexpected(browser_failure_text(cdp_error_text(reply.error())));
  }
  return std::move(*reply);
}

std::string string_member(const Json& object, std::string_view key) {
  const Json* value = find_member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

Outcome go_to(CdpSession& session, const GwWebPage& arguments, const PageWait& wait) {
  if (!arguments.url) {
    return std::unexpected(std::string("goto needs a url"));
  }
  auto address = check_web_address(*arguments.url);
  if (!address) {
    return std::unexpected(std::move(address.error()));
  }
  session.loaded = false;
  session.content_loaded = false;
  session.document_status.reset();
  auto navigated = command(session, "Page.navigate", Json{{"url", *address}}, wait);
  if (!navigated) {
    return std::unexpected(std::move(navigated.error()));
  }
  if (const std::string error = string_member(*navigated, "errorText"); !error.empty()) {
    return std::unexpected("page.goto: " + *address + " didn't open (" + error + ")");
  }
  wait_load_state(session, load_state(arguments), load_limit(arguments), wait);
  auto summary = page_evaluate(session, kPageSummary, kSummaryLimit, wait);
  if (!summary) {
    return std::unexpected(browser_failure_text(summary.error()));
  }
  ActOutcome outcome;
  outcome.status = session.document_status;
  outcome.refused =
      fetch_policy_message(session.document_status, string_member(*summary, "title"), string_member(*summary, "text"));
  return outcome;
}

Outcome reload(CdpSession& session, const GwWebPage& arguments, const PageWait& wait) {
  session.loaded = false;
  session.content_loaded = false;
  session.document_status.reset();
  if (auto reloaded = command(session, "Page.reload", Json::object(), wait); !reloaded) {
    return std::unexpected(std::move(reloaded.error()));
  }
  wait_load_state(session, load_state(arguments), load_limit(arguments), wait);
  return ActOutcome{};
}

Outcome history_step(CdpSession& session, const GwWebPage& arguments, int step, const PageWait& wait) {
  auto history = command(session, "Page.getNavigationHistory", Json::object(), wait);
  if (!history) {
    return std::unexpected(std::move(history.error()));
  }
  const Json* current = find_member(*history, "currentIndex");
  const std::int64_t index = current != nullptr && current->is_number_integer() ? current->get<std::int64_t>() : 0;
  const std::int64_t target = index + step;
  const Json* entries = find_member(*history, "entries");
  if (entries == nullptr || !entries->is_array() || target < 0 || target >= static_cast<std::int64_t>(entries->size())) {
    return ActOutcome{};
  }
  session.loaded = false;
  session.content_loaded = false;
  session.same_document = false;
  const Json* id = find_member((*entries)[static_cast<std::size_t>(target)], "id");
  if (auto moved = command(session, "Page.navigateToHistoryEntry", Json{{"entryId", id != nullptr ? *id : Json()}}, wait);
      !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  const std::string_view state = load_state(arguments);
  if (state == "commit") {
    return ActOutcome{};
  }
  const bool content = state == "domcontentloaded";
  (void)take_messages(session, load_limit(arguments), wait,
                      [&] { return session.loaded || session.same_document || (content && session.content_loaded); });
  if (!content) {
    settle_page(session, state == "networkidle" ? kNetworkIdleSettle : kLoadSettle, wait);
  }
  return ActOutcome{};
}

Outcome readable_text(CdpSession& session, const GwWebPage& arguments, const PageWait& wait) {
  auto text = page_evaluate(session, kReadableTextScript, kTextLimit, wait);
  if (!text) {
    return std::unexpected(browser_failure_text(text.error()));
  }
  ActOutcome outcome;
  outcome.value = cut_page_value(*text, max_chars(arguments));
  return outcome;
}

Outcome evaluate(CdpSession& session, const GwWebPage& arguments, const PageWait& wait) {
  if (!arguments.value) {
    return std::unexpected(std::string("evaluate needs a value: the expression or function"));
  }
  const std::string expression = "(async () => { const f = (" + *arguments.value +
                                 "\n); return typeof f === \"function\" ? await f(" +
                                 compact(arguments.arg.value_or(Json(nullptr))) + ") : await f; })()";
  auto value = page_evaluate(session, expression, milliseconds(arguments.timeout.value_or(kElementWaitMs)), wait);
  if (!value) {
    return std::unexpected("page.evaluate: " + value.error());
  }
  ActOutcome outcome;
  outcome.value = cut_page_value(*value, max_chars(arguments));
  return outcome;
}

double number_or(const Json* value, double fallback) {
  return value != nullptr && value->is_number() ? value->get<double>() : fallback;
}

Outcome screenshot(CdpSession& session, const GwWebPage& arguments, const PageWait& wait) {
  std::optional<Json> clip;
  if (arguments.locator) {
    auto answer = run_act_script(session, arguments, wait);
    if (!answer) {
      return std::unexpected(std::move(answer.error()));
    }
    const Json* rect = find_member(*answer, "rect");
    clip = Json{{"x", number_or(find_member(rect, "x"), 0)},
                {"y", number_or(find_member(rect, "y"), 0)},
                {"width", std::max(number_or(find_member(rect, "w"), 0), 1.0)},
                {"height", std::max(number_or(find_member(rect, "h"), 0), 1.0)},
                {"scale", 1}};
  } else if (arguments.full_page.value_or(false)) {
    auto size = page_evaluate(session, kPageSize, kPageSizeLimit, wait);
    if (!size) {
      return std::unexpected(browser_failure_text(size.error()));
    }
    const double w = number_or(find_member(*size, "w"), 1280);
    const double h = number_or(find_member(*size, "h"), 800);
    clip = Json{{"x", 0},
                {"y", 0},
                {"width", std::max(w, 1.0)},
                {"height", std::min(std::max(h, 1.0), kMaxShotHeight)},
                {"scale", 1}};
  }
  Json params = Json::object();
  params["format"] = "jpeg";
  params["quality"] = 70;
  if (clip) {
    params["clip"] = std::move(*clip);
    params["captureBeyondViewport"] = true;
  }
  auto shot = command(session, "Page.captureScreenshot", params, wait);
  if (!shot) {
    return std::unexpected(std::move(shot.error()));
  }
  const Json* data = find_member(*shot, "data");
  if (data == nullptr || !data->is_string()) {
    return std::unexpected(std::string("the browser took no picture"));
  }
  ActOutcome outcome;
  outcome.picture = data->get<std::string>();
  return outcome;
}

// The script's "at": an array of exactly two elements, a non-number one
// read as 0.
std::optional<std::pair<Json, Json>> press_point(const Json& answer) {
  const Json* at = find_member(answer, "at");
  if (at == nullptr || !at->is_array() || at->size() != 2) {
    return std::nullopt;
  }
  const auto coordinate = [](const Json& value) { return value.is_number() ? value : Json(0); };
  return std::pair{coordinate((*at)[0]), coordinate((*at)[1])};
}

Outcome element_action(CdpSession& session, const GwWebPage& arguments, const PageWait& wait) {
  auto answer = run_act_script(session, arguments, wait);
  if (!answer) {
    return std::unexpected(std::move(answer.error()));
  }
  const std::string& action = arguments.action;
  const auto point = press_point(*answer);
  std::expected<void, std::string> followed;
  if (action == "click" || action == "check" || action == "uncheck") {
    if (point) {
      followed = click_at(session, point->first, point->second, 1, wait);
    }
  } else if (action == "dblclick") {
    if (!point) {
      return std::unexpected(std::string("the page gave nowhere to press"));
    }
    followed = click_at(session, point->first, point->second, 2, wait);
  } else if (action == "hover") {
    if (!point) {
      return std::unexpected(std::string("the page gave nowhere to point"));
    }
    Json move = Json::object();
    move["type"] = "mouseMoved";
    move["x"] = point->first;
    move["y"] = point->second;
    const Clock::Steady input_sent = wait.clock->now();
    if (auto moved = command(session, "Input.dispatchMouseEvent", move, wait); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
    after_input(session, wait, input_sent);
  } else if (action == "fill") {
    const Clock::Steady input_sent = wait.clock->now();
    if (!arguments.value || arguments.value->empty()) {
      followed = press_key_chord(session, "Delete", wait);
    } else if (auto typed = command(session, "Input.insertText", Json{{"text", *arguments.value}}, wait); !typed) {
      followed = std::unexpected(std::move(typed.error()));
    }
    if (followed) {
      after_input(session, wait, input_sent);
    }
  } else if (action == "press") {
    const Clock::Steady input_sent = wait.clock->now();
    followed = press_key_chord(session, arguments.value.value_or(std::string()), wait);
    if (followed) {
      after_input(session, wait, input_sent);
    }
  } else if (action == "select_option") {
    // The script chose the option and fired its events.
    after_input(session, wait, wait.clock->now());
  }
  if (!followed) {
    return std::unexpected(std::move(followed.error()));
  }
  ActOutcome outcome;
  if (const Json* value = find_member(*answer, "value"); value != nullptr) {
    outcome.value = cut_page_value(*value, max_chars(arguments));
  }
  return outcome;
}

}  // namespace

const std::string_view kReadableTextScript =
    "(() => { const root = document.querySelector('main, article, [role=main]') || document.body; "
    "if (!root) return ''; const clone = root.cloneNode(true); const holder = document.createElement('div'); "
    "holder.style.cssText = 'position:absolute;left:-100000px;top:0;width:1200px'; holder.appendChild(clone); "
    "document.body.appendChild(holder); "
    "clone.querySelectorAll('script, style, noscript, svg, iframe, nav, header, footer, aside, [role=navigation], "
    "[role=banner], [role=contentinfo], [role=dialog], [aria-modal=true]').forEach((e) => e.remove()); "
    "clone.querySelectorAll('[id*=cookie i], [class*=cookie i], [id*=consent i], [class*=consent i]')"
    ".forEach((e) => e.remove()); "
    "clone.querySelectorAll('h1, h2, h3, h4').forEach((h) => h.prepend('#'.repeat(Number(h.tagName[1])) + ' ')); "
    "clone.querySelectorAll('li').forEach((li) => li.prepend('- ')); "
    "const text = clone.innerText.replace(/\\n{3,}/g, '\\n\\n').trim(); holder.remove(); return text; })()";

void wait_load_state(CdpSession& session, std::string_view state, milliseconds limit, const PageWait& wait) {
  if (state == "commit") {
    return;
  }
  if (state == "domcontentloaded") {
    (void)take_messages(session, limit, wait, [&] { return session.content_loaded || session.loaded; });
    return;
  }
  wait_page_loaded(session, limit, wait);
  settle_page(session, state == "networkidle" ? kNetworkIdleSettle : kLoadSettle, wait);
}

PageAction page_act(GwWebPage arguments) {
  return [arguments = std::move(arguments)](CdpSession& session, const PageWait& wait) -> Outcome {
    const std::string& action = arguments.action;
    if (action == "goto") return go_to(session, arguments, wait);
    if (action == "reload") return reload(session, arguments, wait);
    if (action == "go_back") return history_step(session, arguments, -1, wait);
    if (action == "go_forward") return history_step(session, arguments, +1, wait);
    if (action == "wait_for_load_state") {
      wait_load_state(session, load_state(arguments), load_limit(arguments), wait);
      return ActOutcome{};
    }
    if (action == "text") return readable_text(session, arguments, wait);
    if (action == "evaluate") return evaluate(session, arguments, wait);
    if (action == "screenshot") return screenshot(session, arguments, wait);
    if (action == "close") return std::unexpected(std::string("close is the tab's owner's to do"));
    return element_action(session, arguments, wait);
  };
}

}  // namespace zor::infra::page
