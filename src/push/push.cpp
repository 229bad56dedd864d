#include "src/push/push.h"

#include <algorithm>

#include "infra/device-core/http_client.h"
#include "src/service/client.h"

namespace zor::app::push {

namespace core = infra::device_core;

boost::asio::awaitable<void> push_register_task(std::string token, Json body, service::ServiceRoad road) {
  auto sent = co_await service::trpc_post(std::move(token), "app.notifications.registerDevice", std::move(body),
                                          *road.clock);
  if (!sent) road.note(kNotRegisteredPrefix + sent.error());
}

boost::asio::awaitable<void> sign_out(Session& session, AccountsHost& host, service::ServiceRoad road) {
  // 1. The token, once.
  if (const auto token = session_active_token(session)) {
    // 2. The push registration let go of.
    Json input = Json::object();
    input["installId"] = host.install_id();
    auto revoked = co_await service::trpc_post(*token, "app.notifications.revokeDevice", std::move(input), *road.clock);
    if (!revoked) road.note(kNotLetGoPrefix + revoked.error());
    // 3. The sign-in ended at the service; whatever comes of it is dropped.
    core::HttpRequest request;
    request.method = "POST";
    request.url = service::app_base_url() + "/api/auth/sign-out";
    request.headers.push_back({"origin", service::app_base_url(), false});
    request.headers.push_back({"authorization", "Bearer " + *token, true});
    request.headers.push_back({"content-type", "application/json", false});
    request.body = "{}";
    request.limit = kSignOutLimit;
    auto opened = co_await road.http().open(std::move(request));
    // Read to its end (within the same 8 s) so the connection can be kept.
    if (opened) (void)co_await opened->read_all(core::kHttpSendBodyLimit);
  }
  // 4, 5.
  session_remove_active(session);
  session_changed_broadcast(session, host);
}

Json PushRecords::take_opened() {
  std::lock_guard lock(opened_mutex_);
  std::optional<Json> taken = std::exchange(opened_, std::nullopt);
  return taken ? std::move(*taken) : Json(nullptr);
}

void PushRecords::set_opened(Json route) {
  std::lock_guard lock(opened_mutex_);
  opened_ = std::move(route);
}

void PushRecords::set_on_screen(bool looking, OnScreen seen) {
  std::lock_guard lock(screen_mutex_);
  if (looking) {
    screen_ = std::move(seen);
  } else {
    screen_.reset();
  }
}

std::optional<OnScreen> PushRecords::on_screen() const {
  std::lock_guard lock(screen_mutex_);
  return screen_;
}

bool is_ask_id(std::string_view id) {
  if (id.size() != 35 || !id.starts_with("ak_")) return false;
  return std::ranges::all_of(id.substr(3), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void PushRecords::ask_settled(std::string_view id) {
  if (!is_ask_id(id)) return;
  std::lock_guard lock(asks_mutex_);
  if (std::ranges::find(asks_, id) == asks_.end()) asks_.emplace_back(id);
}

std::vector<std::string> PushRecords::settled() const {
  std::lock_guard lock(asks_mutex_);
  return asks_;
}

PushRecords& push_records() {
  static PushRecords records;
  return records;
}

Json pushed_ask_vorns() { return Json::array(); }

}  // namespace zor::app::push
