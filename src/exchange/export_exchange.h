#pragma once

// The hand-over point for a password export that another application gives
// this one with no file on the disk: a process-wide slot holding at most one
// pending export, as the receiving end of a one-shot channel whose sending
// end the producer keeps. The producer sends the export's text or a failure
// message for the person, or drops its end. Nothing in the program produces
// one yet; a producer puts a fresh channel's receiving end here.

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "src/exchange/one_shot.h"
#include "src/vault/command_answer.h"

namespace zor::app::exchange {

inline constexpr char kNothingExported[] = "Nothing was exported to Vorn.";
inline constexpr char kDidNotComeAcross[] = "They didn't come across.";

// The export's text, or the producer's failure message.
using ExportValue = std::expected<std::string, std::string>;

class ExportExchange {
 public:
  // A new pending export; one still waiting is dropped.
  void put(OneShotReceiver<ExportValue> receiver);
  // Takes the pending export, leaving the slot empty.
  std::optional<OneShotReceiver<ExportValue>> take();
  bool waiting() const;

 private:
  mutable std::mutex mutex_;  // never held across a wait
  std::optional<OneShotReceiver<ExportValue>> slot_;
};

ExportExchange& export_exchange();

// Takes the pending export at once (whatever then comes of it) and awaits
// it: the text as a JSON string; the producer's message, "They didn't come
// across." when it dropped its end, or "Nothing was exported to Vorn." with
// nothing pending, as the failure.
boost::asio::awaitable<CommandAnswer> vault_exchange_take(ExportExchange& exchange = export_exchange());

// true while an export is pending; takes nothing.
CommandAnswer vault_exchange_waiting(ExportExchange& exchange = export_exchange());

}  // namespace zor::app::exchange
