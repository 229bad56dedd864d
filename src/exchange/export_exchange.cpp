#include "src/exchange/export_exchange.h"

namespace zor::app::exchange {

void ExportExchange::put(OneShotReceiver<ExportValue> receiver) {
  std::optional<OneShotReceiver<ExportValue>> earlier;
  std::lock_guard lock(mutex_);
  earlier = std::exchange(slot_, std::move(receiver));
}

std::optional<OneShotReceiver<ExportValue>> ExportExchange::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(slot_, std::nullopt);
}

bool ExportExchange::waiting() const {
  std::lock_guard lock(mutex_);
  return slot_.has_value();
}

ExportExchange& export_exchange() {
  static ExportExchange exchange;
  return exchange;
}

boost::asio::awaitable<CommandAnswer> vault_exchange_take(ExportExchange& exchange) {
  auto pending = exchange.take();
  if (!pending) co_return std::unexpected(Json(kNothingExported));
  auto value = co_await pending->receive();
  if (!value) co_return std::unexpected(Json(kDidNotComeAcross));
  if (!*value) co_return std::unexpected(Json(std::move(value->error())));
  co_return Json(std::move(**value));
}

CommandAnswer vault_exchange_waiting(ExportExchange& exchange) { return Json(exchange.waiting()); }

}  // namespace zor::app::exchange
