#include "src/session/accounts.h"

#include <algorithm>

#include "infra/device-core/http_client.h"
#include "src/service/client.h"

namespace zor::app {

namespace core = infra::device_core;

namespace {

std::string text_member(const Json& user, std::string_view name) {
  const Json* value = find_member(user, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::ranges::find(list, item) != list.end();
}

// One token's check: the status and the whole body, or none.
boost::asio::awaitable<CheckOutcome> check_token(const service::ServiceRoad& road, const std::string& token) {
  core::HttpRequest request;
  request.method = "GET";
  const std::string base = service::app_base_url();
  request.url = base + "/api/auth/get-session";
  request.headers.push_back({"origin", base, false});
  request.headers.push_back({"authorization", "Bearer " + token, true});
  request.limit = kSessionCheckLimit;
  auto opened = co_await road.http().open(std::move(request));
  if (!opened) co_return classify_session_answer(std::nullopt, {});
  auto body = co_await opened->read_all(kSessionCheckBodyLimit);
  if (!body) co_return classify_session_answer(std::nullopt, {});
  co_return classify_session_answer(opened->head().status, *body);
}

}  // namespace

Json account_entry_json(const AccountEntry& entry) {
  Json out = Json::object();
  out["key"] = entry.key;
  out["userId"] = entry.user_id;
  out["name"] = entry.name;
  out["email"] = entry.email;
  out["image"] = entry.image ? Json(*entry.image) : Json(nullptr);
  out["active"] = entry.active;
  return out;
}

CheckOutcome classify_session_answer(std::optional<unsigned> status, std::string_view body) {
  if (!status) return {SessionCheck::undecided, {}};
  if (*status >= 500 && *status <= 599) return {SessionCheck::undecided, {}};
  if (*status < 200 || *status > 299) return {SessionCheck::signed_out, {}};
  auto parsed = parse_json(body, JsonLimits{.max_bytes = kSessionCheckBodyLimit, .max_depth = 64});
  if (!parsed) return {SessionCheck::undecided, {}};
  const Json* user = find_member(*parsed, "user");
  if (user != nullptr && user->is_object()) return {SessionCheck::signed_in, *user};
  return {SessionCheck::signed_out, {}};
}

std::vector<std::size_t> check_order(std::size_t count, std::size_t active) {
  std::vector<std::size_t> order;
  order.reserve(count);
  if (active < count) order.push_back(active);
  for (std::size_t i = count; i-- > 0;) {
    if (i != active) order.push_back(i);
  }
  return order;
}

namespace {

// The coroutine of `account_list_task` (below, which hands it out): g++ gives a
// coroutine's frame the linkage of its function and, in a unity batch,
// warns of a frame of external linkage that holds a lambda or a type of
// this file's own (-Wsubobject-linkage).
boost::asio::awaitable<Json> account_list_body(Session& session, AccountsHost& host,
                                               const service::ServiceRoad& road) {
  // 1, 2. The copy and the order of the checks.
  const Ring copy = session_state_clone(session);
  std::vector<std::string> keep;
  std::vector<std::string> dropped;
  std::vector<AccountEntry> entries;

  // 3. One check after another.
  for (const std::size_t index : check_order(copy.tokens.size(), copy.active)) {
    const std::string& token = copy.tokens[index];
    const CheckOutcome outcome = co_await check_token(road, token);
    AccountEntry entry;
    entry.key = session_account_key(token);
    entry.active = index == copy.active;
    entry.token = token;
    if (outcome.kind == SessionCheck::signed_out) {
      dropped.push_back(token);
      continue;
    }
    if (outcome.kind == SessionCheck::signed_in) {
      const std::string id = text_member(outcome.user, "id");
      const bool second = !id.empty() && std::ranges::any_of(entries, [&](const AccountEntry& e) {
        return e.user_id == id;
      });
      if (second) {
        dropped.push_back(token);
        continue;
      }
      entry.user_id = id;
      entry.name = text_member(outcome.user, "name");
      entry.email = text_member(outcome.user, "email");
      const Json* image = find_member(outcome.user, "image");
      if (image != nullptr && image->is_string()) entry.image = image->get<std::string>();
    }
    keep.push_back(token);
    entries.push_back(std::move(entry));
  }

  // 5. The cleaning, on the live list.
  if (!dropped.empty()) {
    const auto before = session_active_token(session);
    std::optional<std::string> now_active;
    {
      std::lock_guard lock(session.mutex);
      Ring& ring = session.ring;
      std::optional<std::string> noted;
      if (ring.active < ring.tokens.size()) noted = ring.tokens[ring.active];
      std::erase_if(ring.tokens, [&](const std::string& t) { return contains(dropped, t) && !contains(keep, t); });
      ring.active = 0;
      if (noted) {
        const auto found = std::ranges::find(ring.tokens, *noted);
        if (found != ring.tokens.end()) ring.active = static_cast<std::size_t>(found - ring.tokens.begin());
      }
      if (ring.active < ring.tokens.size()) now_active = ring.tokens[ring.active];
      session_save(session);
    }
    const auto key_of = [](const std::optional<std::string>& t) {
      return t ? std::optional<std::string>(session_account_key(*t)) : std::nullopt;
    };
    if (key_of(before) != key_of(now_active)) session_changed_broadcast(session, host);
    for (AccountEntry& entry : entries) entry.active = now_active && entry.token == *now_active;
  }

  // 6. The active entries first, each group in the order of the checks.
  Json answer = Json::array();
  for (const bool active : {true, false}) {
    for (const AccountEntry& entry : entries) {
      if (entry.active == active) answer.push_back(account_entry_json(entry));
    }
  }
  co_return answer;
}

}  // namespace

boost::asio::awaitable<Json> account_list_task(Session& session, AccountsHost& host,
                                               const service::ServiceRoad& road) {
  return account_list_body(session, host, road);
}

}  // namespace zor::app
