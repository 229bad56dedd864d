#include "driver/core/session/history_consent.h"

namespace zor::driver::core::session {

namespace {

HistoryConsentSubject history_subject_of(std::string_view operation, std::string title) {
  Json subject = Json::object();
  subject["kind"] = "computer_history";
  subject["operation"] = operation;
  return {std::move(subject), std::move(title)};
}

}  // namespace

std::optional<HistoryConsentSubject> history_consent_subject(std::string_view tool) {
  if (tool == "history_query") {
    return history_subject_of("query", "Allow Zor to read encrypted Computer History metadata");
  }
  if (tool == "history_status") {
    return history_subject_of("status", "Allow Zor to inspect Computer History status");
  }
  return std::nullopt;
}

}  // namespace zor::driver::core::session
