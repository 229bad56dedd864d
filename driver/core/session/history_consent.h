#pragma once

// The consent subject of the computer-history tools: what the operator is
// asked to allow when a call reads the computer's history.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::core::session {

struct HistoryConsentSubject {
  // {"kind":"computer_history","operation":"query"|"status"}
  Json subject;
  std::string title;
};

// For `history_query` and `history_status`, whatever their arguments; none
// for every other tool.
std::optional<HistoryConsentSubject> history_consent_subject(std::string_view tool);

}  // namespace zor::driver::core::session
