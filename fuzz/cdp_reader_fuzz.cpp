// Feeds arbitrary bytes to the DevTools reader as one text message from a
// browser, on a connection state with two pending commands, page sessions,
// a dialog and a subscriber. Handling must end (a crash, sanitizer report or
// libFuzzer timeout is a failure), and:
//   - the nesting scan agrees with a plain walk of the same bytes;
//   - a reply answers at most the command it names, never both;
//   - a message is either a reply or an event, never both;
//   - a dialog number is spent only by a dialog opening (at most one);
//   - the state is never closed by a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/core/browser/cdp/reader.h"

namespace {

using namespace zor::driver::core::browser;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

std::size_t plain_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '[' || c == '{') {
      deepest = ++depth > deepest ? depth : deepest;
    } else if (c == ']' || c == '}') {
      depth = depth > 0 ? depth - 1 : 0;
    } else if (c == '"') {
      in_string = true;
    }
  }
  return deepest;
}

bool answered(CdpReplySlot& slot) {
  std::optional<CdpReply> reply;
  return slot.wait(zor::system_clock(), zor::system_clock().now(), {}, reply) == CdpReplySlot::Wait::answered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(json_nesting_depth(text) == plain_depth(text));

  CdpSharedState shared;
  auto one = std::make_shared<CdpReplySlot>();
  auto two = std::make_shared<CdpReplySlot>();
  shared.pending.map[1] = one;
  shared.pending.map[2] = two;
  shared.sessions.map["S"] = "T";
  shared.motion_sessions.map["T"] = "S";
  shared.dialogs.map["T"] = DialogRecord{"alert", "S", 0, false};
  auto queue = std::make_shared<CdpEventQueue>();
  shared.subscribers.map.push_back(queue);

  cdp_route_message(shared, text);

  const bool first = answered(*one);
  const bool second = answered(*two);
  check(!(first && second));
  check(shared.pending.map.size() == 2u - (first ? 1u : 0u) - (second ? 1u : 0u));
  CdpEvent event;
  const bool got_event =
      queue->next(zor::system_clock(), zor::system_clock().now(), {}, event) == CdpEventQueue::Next::event;
  check(!(got_event && (first || second)));
  const std::uint64_t spent = shared.dialog_seq.load() - 1;
  check(spent <= 1);
  check(spent == 0 || (got_event && event.method == "Page.javascriptDialogOpening"));
  check(!shared.closed.load());
  return 0;
}
