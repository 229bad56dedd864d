#include "infra/page/settle.h"

#include <algorithm>

namespace zor::infra::page {

bool take_messages(CdpSession& session, std::chrono::nanoseconds limit, const PageWait& wait,
                   const std::function<bool()>& done) {
  const PageWait bounded = wait.within(limit);
  while (!done()) {
    auto message = cdp_next_message(session, bounded);
    if (!message) {
      return message.error().kind != CdpError::Kind::failed;
    }
  }
  return true;
}

void settle_page(CdpSession& session, std::chrono::nanoseconds limit, const PageWait& wait) {
  const Clock& clock = *wait.clock;
  const Clock::Steady start = clock.now();
  const auto ended = [&] {
    return wait.stop.stop_requested() || (wait.deadline && clock.now() >= *wait.deadline);
  };
  (void)page_evaluate(session, kChangeTrackerScript, kTrackerLimit, wait);
  // Probes are 100 ms apart, each poll counted from the previous probe's
  // start (the first from the tracker's answer): the time a probe takes
  // does not add to the quiet periods, and the page never sees more than
  // ten probes a second.
  Clock::Steady next_probe = clock.now() + kSettlePoll;
  for (;;) {
    const auto elapsed = clock.now() - start;
    if (elapsed >= limit || ended()) {
      return;
    }
    (void)take_messages(session, next_probe - clock.now(), wait, [] { return false; });
    next_probe = clock.now() + kSettlePoll;
    auto probe = page_evaluate(session, kSettleProbe, kProbeLimit, wait);
    if (probe) {
      const bool quiet_document = probe->is_number() && probe->get<double>() >= 500.0;
      if (quiet_document && session.in_flight_requests.empty() &&
          clock.now() - session.last_network_activity >= kQuietTime) {
        return;
      }
      continue;
    }
    if (marks_browser_closed(probe.error())) {
      return;
    }
    // The document went (a navigation): wait for the new one's load within
    // the time left, then track it.
    session.loaded = false;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - (clock.now() - start));
    (void)take_messages(session, std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds::zero(),
                                                                      kNewDocumentLoad),
                        wait, [&] { return session.loaded; });
    (void)page_evaluate(session, kChangeTrackerScript, kTrackerLimit, wait);
    next_probe = clock.now() + kSettlePoll;
  }
}

}  // namespace zor::infra::page
