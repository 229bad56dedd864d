#include "infra/device-agent/audio/marks.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>

#include "common/json.h"
#include "infra/device-agent/server/blocking_pool.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::audio {

std::string played_reply(std::string_view id, bool flushed) {
  Json reply = Json::object();
  reply["t"] = "played";
  reply["id"] = std::string(id);
  if (flushed) reply["flushed"] = true;
  return compact(reply);
}

std::uint64_t count_samples(bool& odd_byte, std::size_t bytes) {
  const std::uint64_t n = static_cast<std::uint64_t>(bytes) + (odd_byte ? 1u : 0u);
  odd_byte = n % 2 != 0;
  return n / 2;
}

namespace {

struct PendingMark {
  std::string id;
  std::uint64_t position = 0;
  std::optional<Clock::Steady> reached;
};

}  // namespace

std::optional<std::string> audio_marks_task(std::unique_ptr<VoiceSink> voice, SpeakChannel::Receiver input,
                                            ReplyChannel::Sender replies, std::shared_ptr<FlushRequests> flush_requests,
                                            Clock& clock) {
  const std::chrono::nanoseconds latency = voice->latency();
  std::deque<PendingMark> pending;
  std::uint64_t written = 0;
  std::uint64_t answered_up_to = 0;
  bool odd_byte = false;
  std::optional<Clock::Steady> last_write;
  std::uint64_t flushes_handled = 0;
  bool play_now_sent = false;
  // While marks wait the empty polls keep to a 5 ms beat: each sleep ends
  // on the beat, so the time the loop itself takes (and a late wake) does
  // not push the later polls back. The beat starts at the first empty poll
  // and again at the check that first sees the front mark played, so that
  // mark is answered on a poll one latency later when the latency is a
  // whole number of beats, not up to one beat after it.
  std::optional<Clock::Steady> beat;
  // A reply nobody reads is dropped; the pump goes on.
  const auto reply = [&](const std::string& id, bool flushed) { (void)replies.send_blocking(played_reply(id, flushed)); };

  for (;;) {
    SpeakInput item;
    bool have = false;
    if (pending.empty()) {
      beat.reset();
      if (!input.receive_blocking(item)) return std::nullopt;
      have = true;
    } else {
      const SpeakChannel::Look look = input.try_receive(item);
      if (look == SpeakChannel::Look::closed) return std::nullopt;
      have = look == SpeakChannel::Look::value;
    }

    if (!have) {
      if (!play_now_sent && last_write && clock.now() - *last_write >= kPlayNowAfter) {
        voice->play_now();
        play_now_sent = true;
      }
      const Clock::Steady now = clock.now();
      if (!beat) {
        beat = now + kMarksPoll;
      } else {
        *beat += kMarksPoll;
        // Behind the beat (inputs kept the loop busy, or the thread woke
        // late): the next beat after now.
        if (*beat <= now) *beat += ((now - *beat) / kMarksPoll + 1) * kMarksPoll;
      }
      clock.sleep_for(*beat - now);
    } else if (auto* chunk = std::get_if<SpeakAudio>(&item)) {
      // Audio queued before a flush the session has seen is never played.
      if (flush_requests->load() > flushes_handled) continue;
      if (auto done = voice->write(chunk->bytes); !done) return shared::agent_error_text(done.error());
      const std::uint64_t samples = count_samples(odd_byte, chunk->bytes.size());
      if (samples > 0) {
        written += samples;
        last_write = clock.now();
      }
      play_now_sent = false;
    } else if (auto* mark = std::get_if<SpeakMark>(&item)) {
      pending.push_back(PendingMark{std::move(mark->id), written, std::nullopt});
    } else {
      if (auto done = voice->cut(); !done) return shared::agent_error_text(done.error());
      answered_up_to = written;
      last_write.reset();
      std::deque<PendingMark> dropped;
      dropped.swap(pending);
      ++flushes_handled;
      for (const PendingMark& each : dropped) reply(each.id, true);
    }

    if (pending.empty() || flush_requests->load() != flushes_handled) continue;
    const std::uint64_t unplayed = voice->unplayed();
    const Clock::Steady now = clock.now();
    const std::uint64_t played = written >= unplayed ? written - unplayed : 0;
    for (PendingMark& each : pending) {
      if (each.position > played) break;
      if (!each.reached) {
        // The beat starts again from the check that saw the first mark
        // waiting played, so its answer comes on a poll.
        if (&each == &pending.front()) beat = now;
        each.reached = now;
      }
    }
    while (!pending.empty()) {
      const PendingMark& front = pending.front();
      const bool answered =
          front.position <= answered_up_to || (front.reached && *front.reached + latency <= now);
      if (!answered) break;
      answered_up_to = std::max(answered_up_to, front.position);
      reply(front.id, false);
      pending.pop_front();
    }
  }
}

std::shared_ptr<MarksJoin> spawn_audio_marks_task(const boost::asio::any_io_executor& executor,
                                                  std::unique_ptr<VoiceSink> voice, SpeakChannel::Receiver input,
                                                  ReplyChannel::Sender replies,
                                                  std::shared_ptr<FlushRequests> flush_requests, Clock& clock,
                                                  std::function<void()> wake) {
  namespace asio = boost::asio;
  auto join = std::make_shared<MarksJoin>();
  // The pool's jobs are copyable: what the pump owns travels in a box.
  struct Owned {
    std::unique_ptr<VoiceSink> voice;
    SpeakChannel::Receiver input;
    ReplyChannel::Sender replies;
  };
  auto owned = std::make_shared<Owned>(Owned{std::move(voice), std::move(input), std::move(replies)});
  std::function<std::optional<std::string>()> job = [owned, flush_requests, &clock]() {
    Owned taken = std::move(*owned);
    return audio_marks_task(std::move(taken.voice), std::move(taken.input), std::move(taken.replies), flush_requests,
                            clock);
  };
  asio::co_spawn(
      executor,
      [job = std::move(job), join]() mutable -> asio::awaitable<void> {
        auto task = server::await_blocking(server::stream_blocking_pool(), std::move(job));
        join->outcome = co_await std::move(task);
        join->done = true;
      },
      [join, wake = std::move(wake)](const std::exception_ptr&) {
        join->done = true;
        if (wake) wake();
      });
  return join;
}

}  // namespace zor::infra::device_agent::audio
