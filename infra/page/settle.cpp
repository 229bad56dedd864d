#include "infra/page/internal/settle.h"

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

void settle_page(CdpSession& session, std::chrono::nanoseconds limit, const PageWait& wait, bool ends_action) {
  const Clock& clock = *wait.clock;
  const Clock::Steady start = clock.now();
  const auto ended = [&] {
    return wait.stop.stop_requested() || (wait.deadline && clock.now() >= *wait.deadline);
  };
  const auto network_quiet = [&](std::chrono::nanoseconds quiet) {
    return session.in_flight_requests.empty() && clock.now() - session.last_network_activity >= quiet;
  };
  (void)page_evaluate(session, kChangeTrackerScript, kTrackerLimit, wait);
  // Probes are 100 ms apart, each poll counted from the previous probe's
  // start (the first from the tracker's answer): the time a probe takes
  // does not add to the quiet periods, and the page never sees more than
  // ten probes a second.
  Clock::Steady next_probe = clock.now() + kSettlePoll;
  // The last reading and when its probe went out, for guessing whether the
  // next probe can end the settle: the reading plus the time since its probe
  // went is what the next can read at most (the page took the reading after
  // the probe went), whatever the answer's way back took.
  std::optional<double> last_quiet;
  Clock::Steady last_sent{};
  for (;;) {
    const auto elapsed = clock.now() - start;
    if (elapsed >= limit || ended()) {
      return;
    }
    (void)take_messages(session, next_probe - clock.now(), wait, [] { return false; });
    const Clock::Steady sending = clock.now();
    next_probe = sending + kSettlePoll;
    const bool trail =
        ends_action && session.trailing_read && last_quiet &&
        *last_quiet + std::chrono::duration<double, std::milli>(sending - last_sent).count() >=
            std::chrono::duration<double, std::milli>(kQuietTime - kTrailMargin).count() &&
        network_quiet(kQuietTime - kTrailMargin);
    std::expected<Json, std::string> probe;
    std::optional<std::expected<Json, std::string>> trailed;
    if (trail) {
      const CdpCommand both[] = {{"Runtime.evaluate", evaluate_params(kSettleProbe)},
                                 {"Runtime.evaluate", evaluate_params(session.trailing_read->expression)}};
      auto replies = cdp_calls_each(session, both, true, wait.within(kProbeLimit));
      probe = evaluation_value(replies[0], kProbeLimit);
      // A read left without its answer when the probe's wait ended is made
      // again by the tab layer under its own limit.
      if (replies[1] || replies[1].error().kind == CdpError::Kind::failed) {
        trailed = evaluation_value(replies[1], session.trailing_read->limit);
      }
    } else {
      probe = page_evaluate(session, kSettleProbe, kProbeLimit, wait);
    }
    last_quiet.reset();
    if (probe) {
      last_sent = sending;
      if (probe->is_number()) {
        last_quiet = probe->get<double>();
      }
      const bool quiet_document = probe->is_number() && probe->get<double>() >= 500.0;
      if (quiet_document && network_quiet(kQuietTime)) {
        if (trailed) {
          session.trailing_read->answer = std::move(*trailed);
        }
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
