#include "src/held/hold_poll.h"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock_wait.h"
#include "infra/device-core/http_client.h"
#include "src/service/client.h"

namespace zor::app::held {

namespace core = infra::device_core;

std::string form_url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '*' ||
        byte == '-' || byte == '.' || byte == '_') {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

std::string hold_url(std::string_view base, std::string_view computer_id) {
  const Json input{{"json", {{"id", std::string(computer_id)}}}};
  return std::string(base) + kHoldPath + "?input=" + form_url_encode(compact(input));
}

bool held_from_answer(const Json& answer) {
  const Json* json = find_member(find_member(find_member(&answer, "result"), "data"), "json");
  const Json* screen = find_member(json, "screen");
  if (screen != nullptr && screen->is_boolean() && screen->get<bool>()) return true;
  const Json* windows = find_member(json, "windows");
  return windows != nullptr && windows->is_array() && !windows->empty();
}

boost::asio::awaitable<void> held_poll_once(App& app, Session& session, const HoldContext& context) {
  auto token = session_active_token(session);
  if (!token) co_return;
  std::optional<std::string> computer_id;
  {
    std::lock_guard lock(app.settings_mutex);
    computer_id = app.settings.computer_id;
  }
  if (!computer_id) co_return;
  const std::string base = context.base_url ? context.base_url() : service::app_base_url();
  core::HttpRequest request;
  request.url = hold_url(base, *computer_id);
  request.headers.push_back({"authorization", "Bearer " + *token, true});
  // A fresh client each cycle, the whole request within 10 s.
  core::HttpClient client(*context.clock);
  client.connect_limit = kHoldRequestLimit;
  client.request_limit = kHoldRequestLimit;
  auto answer = co_await client.send(std::move(request));
  if (!answer) {
    context.log(kHoldLogPrefix + answer.error());
    co_return;
  }
  auto parsed = parse_json(answer->body, JsonLimits{1u << 20, 64});
  if (!parsed) {
    context.log(std::string(kHoldLogPrefix) + "the answer isn't JSON: " + parsed.error());
    co_return;
  }
  if (answer->status >= 200 && answer->status <= 299) {
    const bool held = held_from_answer(*parsed);
    const auto now = context.clock->now();
    std::lock_guard lock(app.hold_mutex);
    app.hold = HoldAnswer{held, now};
    co_return;
  }
  const Json* message = find_member(find_member(find_member(&*parsed, "error"), "json"), "message");
  std::string text = std::to_string(answer->status);
  text += " ";
  text += core::reason_phrase(answer->status);
  text += ": ";
  if (message != nullptr && message->is_string()) text += message->get<std::string>();
  context.log(kHoldLogPrefix + text);
}

boost::asio::awaitable<void> held_poll(App& app, Session& session, HoldContext context) {
  auto executor = co_await boost::asio::this_coro::executor;
  for (;;) {
    const auto until = context.clock->now() + kHoldPollPeriod;
    if (context.before_wait) context.before_wait();
    co_await async_wait_until(*context.clock, until, executor, boost::asio::use_awaitable);
    co_await held_poll_once(app, session, context);
  }
}

}  // namespace zor::app::held
