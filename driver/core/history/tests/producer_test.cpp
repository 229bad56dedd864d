#include "driver/core/history/producer.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "driver/contract/outputs/action_record.h"

namespace zor::driver::core::history {
namespace {

using contract::outputs::ActionDeliveryMode;
using contract::outputs::ActionEffect;
using contract::outputs::ActionRecord;
using contract::outputs::ActionRecordEscalation;
using contract::outputs::ActionRecordEscalationKind;
using contract::outputs::ActionRecordEvidenceKind;
using contract::outputs::ActionTransport;

// A provider that hands out a fixed secret (or a failure) and counts asks.
class CountingKeyProvider final : public HistoryKeyProvider {
 public:
  explicit CountingKeyProvider(std::size_t length, bool fail = false) : length_(length), fail_(fail) {}
  std::expected<SecretBytes, std::string> history_secret() override {
    ++asks;
    if (fail_) return std::unexpected(std::string("locked"));
    SecretBytes secret(length_);
    for (std::size_t i = 0; i < length_; ++i) secret.data()[i] = static_cast<std::uint8_t>(i);
    return secret;
  }
  int asks = 0;

 private:
  std::size_t length_;
  bool fail_;
};

struct ProducerFixture {
  explicit ProducerFixture(std::shared_ptr<HistoryKeyProvider> provider = std::make_shared<CountingKeyProvider>(32),
                           std::size_t capacity = kHistoryQueueCapacity) {
    ComputerHistoryOptions options;
    options.source_id = "00112233445566778899aabbccddeeff";
    options.key_provider = std::move(provider);
    history = std::make_unique<ComputerHistory>(std::move(options));
    queue = std::make_shared<HistoryQueue>(capacity);
    history->attach_queue(queue);
  }
  // Everything queued so far, as JSON.
  std::vector<Json> drain() {
    std::vector<Json> out;
    std::vector<HistoryMessage> batch;
    while (queue->size() > 0 && queue->pop_batch(batch, 1024)) {
      for (const auto& message : batch) {
        // The line the writer writes is the record as numbered.
        EXPECT_EQ(message.line, compact(to_json(*message.event)));
        out.push_back(parse_json(message.line).value());
      }
      batch.clear();
    }
    return out;
  }
  std::unique_ptr<ComputerHistory> history;
  std::shared_ptr<HistoryQueue> queue;
};

ActionRecord record_of(ActionEffect effect, std::vector<ActionRecordEvidenceKind> evidence = {}) {
  ActionRecord record;
  record.effect = effect;
  record.transport = ActionTransport::windows_uia_invoke;
  record.requested_delivery = ActionDeliveryMode::background;
  if (effect != ActionEffect::refused) record.actual_delivery = ActionDeliveryMode::background;
  for (const auto kind : evidence) record.evidence.push_back({kind, "the read-back text"});
  return record;
}

TEST(HistoryProducer, OnlyActionToolsOpenActionRecords) {
  ProducerFixture f;
  EXPECT_FALSE(f.history->action_started("list_windows", Json{{"session", "s"}}));
  EXPECT_FALSE(f.history->action_started("start_session", Json::object()));
  auto context = f.history->action_started("click", Json{{"pid", 42}, {"window_id", 0}, {"session", "run-1"}});
  ASSERT_TRUE(context);
  EXPECT_EQ(context->pid, 42u);
  EXPECT_EQ(context->window_id, 0u);
  EXPECT_EQ(context->capability, "tool.click");  // no built-in row
  EXPECT_EQ(f.history->action_started("double_click", Json{{"pid", 0}, {"window_id", -1}})->capability,
            "input.pointer.click");
  const auto records = f.drain();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["type"], "zor-driver.history.action_started.v0");
  EXPECT_EQ(records[0]["subject"], "action/" + context->action_id);
  EXPECT_EQ(records[0]["data"]["action_id"], context->action_id);
  EXPECT_EQ(records[0]["data"]["capability"], "tool.click");
  EXPECT_EQ(compact(records[0]["data"]["payload"]), R"({"kind":"action_started"})");
  EXPECT_FALSE(records[1]["data"].contains("session_id"));
}

TEST(HistoryProducer, StatesGateProduction) {
  struct Case {
    bool active, enabled, paused;
    std::size_t started_records, completed_records, session_records;
  };
  const Case cases[] = {
      {true, true, false, 1, 1, 1},
      {false, true, false, 0, 1, 0},  // the completion only asks for recording
      {true, false, false, 0, 0, 0},
      {true, true, true, 0, 1, 0},
  };
  for (const auto& c : cases) {
    ProducerFixture f;
    f.history->set_active(c.active);
    f.history->set_recording_enabled(c.enabled);
    f.history->set_paused(c.paused);
    EXPECT_EQ(f.history->action_started("click", Json::object()).has_value(), c.started_records == 1);
    ActionContext context{"click", std::nullopt, std::string(32, 'a'), "tool.click", std::nullopt, std::nullopt};
    f.history->record_tool_call(context, nullptr, false);
    f.history->session_lifecycle_event("s", true);
    EXPECT_EQ(f.drain().size(), c.started_records + c.completed_records + c.session_records);
  }
}

TEST(HistoryProducer, CompletionMapsTheActionRecord) {
  struct Case {
    std::string what;
    std::optional<ActionRecord> record;
    bool is_error;
    std::string payload;
  };
  ActionRecord partial = record_of(ActionEffect::partial);
  partial.delivered_count = 3;
  partial.escalation = ActionRecordEscalation{ActionRecordEscalationKind::retry_with_foreground_delivery, "why"};
  ActionRecord mixed = record_of(ActionEffect::confirmed, {ActionRecordEvidenceKind::event_receipt,
                                                           ActionRecordEvidenceKind::window_change,
                                                           ActionRecordEvidenceKind::accessibility_readback});
  mixed.transport = ActionTransport::windows_send_input;
  const Case cases[] = {
      {"confirmed with a read-back", record_of(ActionEffect::confirmed, {ActionRecordEvidenceKind::value_readback}),
       false,
       R"({"kind":"action_completed","effect":"confirmed","route":"accessibility","delivery":"background",)"
       R"("evidence_kinds":["value_readback"]})"},
      {"only listed kinds, in order", mixed, false,
       R"({"kind":"action_completed","effect":"confirmed","route":"global_input","delivery":"background",)"
       R"("evidence_kinds":["window_change","accessibility_readback"]})"},
      {"partial with count and escalation", partial, false,
       R"({"kind":"action_completed","effect":"partial","route":"accessibility","delivery":"background",)"
       R"("delivered_count":3,"evidence_kinds":[],"escalation_kind":"retry_with_foreground_delivery"})"},
      {"refused", record_of(ActionEffect::refused), true,
       R"({"kind":"action_completed","effect":"refused","route":"accessibility","evidence_kinds":[]})"},
      {"confirmed without proof", record_of(ActionEffect::confirmed, {ActionRecordEvidenceKind::event_receipt}),
       false, R"({"kind":"action_completed","effect":"unverifiable","route":"unknown","evidence_kinds":[]})"},
      {"confirmed without proof, error", record_of(ActionEffect::confirmed), true,
       R"({"kind":"action_completed","effect":"failed","route":"unknown","evidence_kinds":[]})"},
      {"partial without count", record_of(ActionEffect::partial), false,
       R"({"kind":"action_completed","effect":"unverifiable","route":"unknown","evidence_kinds":[]})"},
      {"no record", std::nullopt, true,
       R"({"kind":"action_completed","effect":"failed","route":"unknown","evidence_kinds":[]})"},
  };
  for (const auto& c : cases) {
    ProducerFixture f;
    auto context = f.history->action_started("click", Json::object());
    ASSERT_TRUE(context);
    const std::string action_id = context->action_id;
    f.history->record_tool_call(std::move(*context), c.record ? &*c.record : nullptr, c.is_error);
    const auto records = f.drain();
    ASSERT_EQ(records.size(), 2u) << c.what;
    EXPECT_EQ(records[1]["type"], "zor-driver.history.action_completed.v0");
    EXPECT_EQ(records[1]["data"]["action_id"], action_id);
    EXPECT_EQ(compact(records[1]["data"]["payload"]), c.payload) << c.what;
  }
}

TEST(HistoryProducer, SessionRecords) {
  ProducerFixture f;
  f.history->session_lifecycle_event("nightly-run", true);
  f.history->session_lifecycle_event("", false);
  f.history->session_lifecycle_event(std::nullopt, false);
  f.history->action_started("click", Json{{"session", "nightly-run"}});
  f.history->action_started("click", Json{{"session", ""}});
  const auto records = f.drain();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0]["type"], "zor-driver.history.session_started.v0");
  EXPECT_EQ(records[0]["subject"], "session");
  EXPECT_EQ(compact(records[0]["data"]["payload"]), R"({"kind":"session","phase":"started"})");
  for (const char* key : {"action_id", "capability", "application"}) EXPECT_FALSE(records[0]["data"].contains(key));
  EXPECT_FALSE(records[1]["data"].contains("session_id"));
  EXPECT_FALSE(records[2]["data"].contains("session_id"));
  // One label, one pseudonym, and the label nowhere.
  EXPECT_EQ(records[0]["data"]["session_id"], records[3]["data"]["session_id"]);
  EXPECT_EQ(records[0]["data"]["session_id"], *f.history->pseudonymize_session_id("nightly-run"));
  EXPECT_FALSE(records[4]["data"].contains("session_id"));
  for (const auto& record : records) EXPECT_EQ(compact(record).find("nightly-run"), std::string::npos);
  // Consecutive numbers from 1.
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]["data"]["sequence"], i + 1);
}

TEST(HistoryProducer, PseudonymsDependOnSecretAndLabel) {
  ProducerFixture f;
  const auto a = f.history->pseudonymize_session_id("alpha");
  const auto b = f.history->pseudonymize_session_id("beta");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(f.history->pseudonymize_session_id("alpha").value(), *a);  // again, after another label
  EXPECT_EQ(f.history->pseudonymize_session_id("alpha").value(), *a);
  // A different secret: an unrelated pseudonym.
  class OtherSecret final : public HistoryKeyProvider {
    std::expected<SecretBytes, std::string> history_secret() override {
      SecretBytes secret(32);
      std::fill_n(secret.data(), 32, 0x5a);
      return secret;
    }
  };
  ProducerFixture other(std::make_shared<OtherSecret>());
  EXPECT_NE(*other.history->pseudonymize_session_id("alpha"), *a);
}

TEST(HistoryProducer, KeyFailuresLeaveNoSessionIdAndAskAgain) {
  for (const auto& provider : {std::make_shared<CountingKeyProvider>(32, true), std::make_shared<CountingKeyProvider>(31),
                               std::make_shared<CountingKeyProvider>(33)}) {
    ProducerFixture f(provider);
    f.history->session_lifecycle_event("run", true);
    f.history->action_started("click", Json{{"session", "run"}});
    const auto records = f.drain();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) EXPECT_FALSE(record["data"].contains("session_id"));
    EXPECT_EQ(provider->asks, 2);
  }
  auto good = std::make_shared<CountingKeyProvider>(32);
  ProducerFixture f(good);
  f.history->pseudonymize_session_id("a");
  f.history->pseudonymize_session_id("b");
  EXPECT_EQ(good->asks, 1);  // cached after the first
}

TEST(HistoryProducer, DropsAreReportedBeforeTheNextRecord) {
  ProducerFixture f;
  f.history->attach_queue(nullptr);
  for (int i = 0; i < 3; ++i) f.history->session_lifecycle_event("s", true);
  // With no writer only the two counters rise; nothing was numbered.
  EXPECT_EQ(f.history->dropped_total(), 3u);
  EXPECT_EQ(f.history->dropped_pending(), 3u);
  EXPECT_EQ(f.history->next_sequence(), 1u);
  f.history->attach_queue(f.queue);
  f.history->session_lifecycle_event("s", false);
  const auto records = f.drain();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["type"], "zor-driver.history.health.v0");
  EXPECT_EQ(records[0]["subject"], "writer");
  EXPECT_EQ(compact(records[0]["data"]["payload"]), R"({"kind":"health","category":"events_dropped","count":3})");
  for (const char* key : {"session_id", "action_id", "capability"}) EXPECT_FALSE(records[0]["data"].contains(key));
  EXPECT_EQ(records[0]["data"]["sequence"], 1);
  EXPECT_EQ(records[1]["type"], "zor-driver.history.session_ended.v0");
  EXPECT_EQ(records[1]["data"]["sequence"], 2);
  EXPECT_EQ(f.history->dropped_pending(), 0u);
  EXPECT_EQ(f.history->dropped_total(), 3u);
}

TEST(HistoryProducer, RecordsBreakingTheRulesAreDroppedUnnumbered) {
  ProducerFixture f;
  HistoryEvent bad = new_history_event(f.history->origin(), HistoryEventType::session_started, "session",
                                       std::nullopt, std::nullopt, std::nullopt, SessionPayload{"ended"});
  f.history->submit_history_event(std::move(bad), std::nullopt, std::nullopt);
  HistoryEvent leaky = new_history_event(f.history->origin(), HistoryEventType::session_started, "session",
                                         std::nullopt, std::nullopt, std::nullopt, SessionPayload{"started"});
  leaky.data.application = HistoryApplication{std::string(200, 'x'), std::nullopt};
  f.history->submit_history_event(std::move(leaky), std::nullopt, std::nullopt);
  EXPECT_EQ(f.history->dropped_total(), 2u);
  EXPECT_EQ(f.history->next_sequence(), 1u);
  EXPECT_TRUE(f.drain().empty());
}

TEST(HistoryProducer, FullQueueDropsAtOnceAndLeavesAGap) {
  ProducerFixture f(std::make_shared<CountingKeyProvider>(32), 2);
  for (int i = 0; i < 3; ++i) f.history->session_lifecycle_event("s", true);  // the third is refused
  EXPECT_EQ(f.history->dropped_total(), 1u);
  EXPECT_EQ(f.history->next_sequence(), 4u);
  auto first = f.drain();
  ASSERT_EQ(first.size(), 2u);
  // The next submission reports the drop: the health record takes 4, itself 5.
  f.history->session_lifecycle_event("s", false);
  auto second = f.drain();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0]["data"]["payload"]["category"], "events_dropped");
  EXPECT_EQ(second[0]["data"]["sequence"], 4);
  EXPECT_EQ(second[1]["data"]["sequence"], 5);
  // A health record the queue refuses gives its count back.
  ProducerFixture g(std::make_shared<CountingKeyProvider>(32), 1);
  g.history->session_lifecycle_event("s", true);
  g.history->session_lifecycle_event("s", true);  // dropped: pending 1
  g.history->session_lifecycle_event("s", true);  // health refused, record refused
  EXPECT_EQ(g.history->dropped_pending(), 2u);
  EXPECT_EQ(g.history->dropped_total(), 2u);
}

TEST(HistoryProducer, ConcurrentSubmissionsKeepNumbersUniqueAndHealthAdjacent) {
  constexpr int kThreads = 16;
  constexpr int kPerThread = 80;
  // Room for everything: the drops come from records that break the rules,
  // so every health record is followed by the record that carried it.
  ProducerFixture f(std::make_shared<CountingKeyProvider>(32), 1u << 16);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (i % 7 == 3) {
          HistoryEvent bad = new_history_event(f.history->origin(), HistoryEventType::control, "control",
                                               std::nullopt, std::nullopt, std::nullopt, ControlPayload{"explode"});
          f.history->submit_history_event(std::move(bad), std::nullopt, std::nullopt);
        }
        if (auto context = f.history->action_started("click", Json{{"session", "s" + std::to_string(t)}})) {
          f.history->record_tool_call(std::move(*context), nullptr, false);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto seen = f.drain();
  std::uint64_t reported = 0;
  std::uint64_t health = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Queue order is number order, without gaps.
    EXPECT_EQ(seen[i]["data"]["sequence"].get<std::uint64_t>(), i + 1);
    if (seen[i]["type"] == "zor-driver.history.health.v0") {
      ++health;
      reported += seen[i]["data"]["payload"]["count"].get<std::uint64_t>();
      ASSERT_LT(i + 1, seen.size());
      EXPECT_NE(seen[i + 1]["type"], "zor-driver.history.health.v0");
    }
  }
  const std::uint64_t bad = kThreads * ((kPerThread + 3) / 7);
  EXPECT_EQ(seen.size() - health, 2u * kThreads * kPerThread);
  EXPECT_EQ(f.history->dropped_total(), bad);
  EXPECT_GT(health, 0u);
  EXPECT_EQ(reported + f.history->dropped_pending(), bad);
}

}  // namespace
}  // namespace zor::driver::core::history
