#pragma once

// This installation's pushes: the registration of a push token with the
// service, sign-out (the registration let go of, the sign-in ended at the
// service, the account removed here), and the main page's push commands
// with their three process-wide records. This platform has no push
// provider: nothing fills the opened-push slot or the push token, nothing
// reads the on-screen record or the settled asks, and no ask arrives by
// push, so the commands answer as a computer without pushes does.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json.h"
#include "src/service/road.h"
#include "src/session/session.h"

namespace zor::app::push {

inline constexpr std::chrono::seconds kSignOutLimit{8};
inline constexpr char kNotRegisteredPrefix[] = "vorn: push wasn't registered: ";
inline constexpr char kNotLetGoPrefix[] = "vorn: push wasn't let go of: ";

// "app.notifications.registerDevice" with `body` as `token`'s account; a
// failure is one line on the road's log. Nobody waits for it.
boost::asio::awaitable<void> push_register_task(std::string token, Json body, service::ServiceRoad road);

// The `sign_out` command's body, in order: with an active account, its
// token copied once, "app.notifications.revokeDevice" {"installId"} (a
// failure logged, the sign-out goes on) and POST "/api/auth/sign-out" on
// the road's client within 8 s (its outcome dropped); then the active
// account removed and "session" announced, whatever happened before.
boost::asio::awaitable<void> sign_out(Session& session, AccountsHost& host, service::ServiceRoad road);

// Who the person is looking at: a Vorn and a task, each optional.
struct OnScreen {
  std::optional<std::string> vorn;
  std::optional<std::string> task;
  bool operator==(const OnScreen&) const = default;
};

// The three records, each under a lock of its own.
class PushRecords {
 public:
  // `push_opened`: the opened push's route, taken out; null when none.
  Json take_opened();
  // Fills the opened-push slot (nothing on this platform does; tests).
  void set_opened(Json route);
  // `on_screen`: looking replaces the record, else it is cleared.
  void set_on_screen(bool looking, OnScreen seen);
  std::optional<OnScreen> on_screen() const;
  // `ask_settled`: an "ak_" and 32 lower-case hexadecimal digits is kept
  // once, in the order first reported; any other text is ignored.
  void ask_settled(std::string_view id);
  std::vector<std::string> settled() const;

 private:
  mutable std::mutex opened_mutex_;
  std::optional<Json> opened_;
  mutable std::mutex screen_mutex_;
  std::optional<OnScreen> screen_;
  mutable std::mutex asks_mutex_;
  std::vector<std::string> asks_;
};

// The process's records.
PushRecords& push_records();

bool is_ask_id(std::string_view id);

// `pushed_ask_vorns`: the Vorns that received asks by push; none here.
Json pushed_ask_vorns();

}  // namespace zor::app::push
