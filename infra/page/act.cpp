#include "infra/page/act.h"

#include <chrono>

#include "infra/page/text.h"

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
