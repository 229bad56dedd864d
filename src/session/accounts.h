#pragma once

// The `accounts` command: the service is asked about every stored token,
// newest first with the active one moved to the front, one after another
// on the shared client; the page gets one entry per live account (never a
// token), and the accounts lose the tokens the service no longer accepts
// and second tokens of a person already listed. A token stored while the
// checks ran is never touched; a failure of the service never removes one.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json.h"
#include "src/service/road.h"
#include "src/session/session.h"

namespace zor::app {

inline constexpr std::chrono::seconds kSessionCheckLimit{15};
// The most of a get-session answer that is read; a longer one is no answer.
inline constexpr std::size_t kSessionCheckBodyLimit = std::size_t{1} << 20;

struct AccountEntry {
  std::string key;
  std::string user_id;
  std::string name;
  std::string email;
  std::optional<std::string> image;
  bool active = false;
  std::string token;  // never leaves the backend
};
// {"key","userId","name","email","image","active"}, in that order.
Json account_entry_json(const AccountEntry& entry);

enum class SessionCheck { signed_in, signed_out, undecided };
struct CheckOutcome {
  SessionCheck kind = SessionCheck::undecided;
  Json user;  // the "user" object when signed in
};
// One get-session answer: none (no answer, the body not read whole) is
// undecided; 500-599 undecided; 2xx with a body that is not JSON
// undecided, with {"user": {...}} signed in, any other JSON signed out;
// every other status signed out.
CheckOutcome classify_session_answer(std::optional<unsigned> status, std::string_view body);

// The indices in the order they are checked: newest first, then the active
// one (when it names a token) moved to the front.
std::vector<std::size_t> check_order(std::size_t count, std::size_t active);

// The command's body: the entries as a JSON array, the active ones first.
boost::asio::awaitable<Json> account_list_task(Session& session, AccountsHost& host,
                                               const service::ServiceRoad& road);

}  // namespace zor::app
