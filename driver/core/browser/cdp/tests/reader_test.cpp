// The reader against a hand-driven peer: the nesting scan, replies and their
// errors, what is an event and what is dropped, the id salvage of
// undecodable texts, dialog and detach bookkeeping, the broadcast, and the
// end of the connection.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "driver/core/browser/cdp/reader.h"
#include "driver/core/browser/cdp/tests/fixture.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using testing::await_reply;
using testing::PeerFixture;

std::string nested(std::size_t depth) {
  // An object holding arrays: `depth` levels in all.
  return R"({"id":7,"result":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(JsonNestingDepth, CountsBracketsOutsideStringsOnly) {
  struct Row {
    std::string text;
    std::size_t depth;
  };
  const std::vector<Row> rows = {
      {"", 0},
      {"[]", 1},
      {R"({"a":[{"b":[]}]})", 4},
      {R"({"a":"[[[{{{"})", 1},
      {R"({"a":"\"[[[\""})", 1},      // escaped quotes keep the string open
      {R"({"a":"\\"}[[)", 2},         // an escaped backslash does not
      {R"({"a":"\\\\"}[[)", 2},     // nor do two
      {R"({"a":"\\\"[["})", 1},      // a backslash, then an escaped quote
      {R"(["abc[[[)", 1},               // a string to the end
      {"]]]{", 1},                    // a stray closing bracket at depth 0
      {"[]][", 1},
      {R"(["]"])", 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(json_nesting_depth(row.text), row.depth) << row.text;
  }
}

TEST(JsonNestingDepth, ScansSixtyFourMebibytesOfOpeningBracketsInOnePass) {
  const std::string hostile(64u * 1024u * 1024u, '[');
  EXPECT_EQ(json_nesting_depth(hostile), 67'108'864u);
}

TEST(SalvageReplyId, ReadsOnlyALeadingIdMember) {
  struct Row {
    std::string text;
    std::optional<std::uint64_t> id;
  };
  const std::vector<Row> rows = {
      {R"({"id": 12, "result": [)", 12},
      {"{ \"id\" : 12 x", 12},
      {" \t\r\n{\"id\":0", 0},
      {R"({"id":18446744073709551615,)", 18'446'744'073'709'551'615u},
      {R"({"id":18446744073709551616,)", std::nullopt},
      {R"({"result":1,"id":12)", std::nullopt},
      {R"({"id":-1)", std::nullopt},
      {R"({"id":)", std::nullopt},
      {R"({"ID":3)", std::nullopt},
      {R"([{"id":3)", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(salvage_reply_id(row.text), row.id) << row.text;
  }
}

class CdpReader : public PeerFixture {
 protected:
  // The outcome of command 7 when the peer sends `text`.
  CdpReply reply_to(const std::string& text) {
    auto slot = expect_reply(7);
    server_.send_text(text);
    auto reply = await_reply(*slot);
    return reply ? std::move(*reply) : CdpReply{CdpReply::Undecodable{"no reply"}};
  }

  std::vector<CdpEvent> drain(CdpEventStream& stream) {
    std::vector<CdpEvent> out;
    CdpEvent event;
    while (stream.next(event, {}, clock_.now()) == CdpEventQueue::Next::event) {
      out.push_back(event);
    }
    return out;
  }
};

TEST_F(CdpReader, NestingAtTheLimitIsParsedAndOnePastItIsRefused) {
  CdpReply at = reply_to(nested(512));
  ASSERT_TRUE(std::holds_alternative<CdpReply::Result>(at.outcome));
  CdpReply past = reply_to(nested(513));
  ASSERT_TRUE(std::holds_alternative<CdpReply::Undecodable>(past.outcome));
  EXPECT_EQ(std::get<CdpReply::Undecodable>(past.outcome).text, "it nests 513 levels deep, above the 512-level limit");
}

TEST_F(CdpReader, RepliesCarryTheirResultOrError) {
  struct Row {
    std::string text;
    std::optional<Json> result;
    std::optional<std::int64_t> code;
    std::string message;
  };
  const std::vector<Row> rows = {
      {R"({"id":7,"result":{"a":[1,2]}})", Json::parse(R"({"a":[1,2]})"), {}, ""},
      {R"({"id":7})", Json(nullptr), {}, ""},
      {R"({"id":7,"error":{"code":-32601,"message":"m"},"result":{}})", {}, -32601, "m"},
      {R"({"id":7,"error":"x"})", {}, {}, "unknown CDP error"},
      {R"({"id":7,"error":{"code":1.5,"message":3}})", {}, {}, "unknown CDP error"},
      {R"({"id":7,"error":{"code":9223372036854775807,"message":""}})", {}, 9'223'372'036'854'775'807, ""},
      {R"({"id":7,"error":{"code":9223372036854775808,"message":"big"}})", {}, {}, "big"},
      {R"({"id":7,"error":{"code":-5,"message":"neg"}})", {}, -5, "neg"},
      {R"({"id":7,"error":null})", {}, {}, "unknown CDP error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    CdpReply reply = reply_to(row.text);
    if (row.result) {
      ASSERT_TRUE(std::holds_alternative<CdpReply::Result>(reply.outcome));
      EXPECT_EQ(std::get<CdpReply::Result>(reply.outcome).value, *row.result);
    } else {
      ASSERT_TRUE(std::holds_alternative<CdpReply::ProtocolError>(reply.outcome));
      const auto& error = std::get<CdpReply::ProtocolError>(reply.outcome);
      EXPECT_EQ(error.code, row.code);
      EXPECT_EQ(error.message, row.message);
    }
  }
}

TEST_F(CdpReader, AMessageWithAnIdIsAReplyOrNothingNeverAnEvent) {
  cdp_sessions_insert(*connection_, "S", "T");
  CdpEventStream events = cdp_subscribe_events(*connection_);
  const std::string opening =
      R"({"id":7,"method":"Page.javascriptDialogOpening","sessionId":"S","params":{"type":"alert"}})";
  CdpReply reply = reply_to(opening);
  EXPECT_TRUE(std::holds_alternative<CdpReply::Result>(reply.outcome));
  server_.send_text(opening);  // 7 is no longer pending
  sync();
  EXPECT_FALSE(cdp_dialogs_get(*connection_, "T").has_value());
  EXPECT_TRUE(drain(events).empty());
  EXPECT_EQ(shared().dialog_seq.load(), 1u);
}

TEST_F(CdpReader, IdsThatAreNoUnsignedIntegersMakeEventsOrNothing) {
  CdpEventStream events = cdp_subscribe_events(*connection_);
  auto slot = expect_reply(7);
  server_.send_text(R"({"id":-1,"method":"X"})");
  server_.send_text(R"({"id":7.5,"method":"Y"})");
  server_.send_text(R"({"id":7.0,"method":"Z"})");
  server_.send_text(R"({"id":"7"})");
  server_.send_text(R"({"id":"7","method":7})");
  sync();
  std::vector<std::string> methods;
  for (const CdpEvent& event : drain(events)) {
    methods.push_back(event.method);
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"X", "Y", "Z"}));
  EXPECT_TRUE(pending_has(7));
}

TEST_F(CdpReader, UndecodableTextsFailTheCommandWhoseIdCanBeRead) {
  CdpReply broken = reply_to(R"({"id": 7, "result": [)");
  ASSERT_TRUE(std::holds_alternative<CdpReply::Undecodable>(broken.outcome));
  EXPECT_NE(std::get<CdpReply::Undecodable>(broken.outcome).text.find("line 1 column"), std::string::npos);
  CdpReply spaced = reply_to("{ \"id\" : 7 x");
  EXPECT_TRUE(std::holds_alternative<CdpReply::Undecodable>(spaced.outcome));
  CdpReply trailing = reply_to(R"({"id":7} x)");
  EXPECT_TRUE(std::holds_alternative<CdpReply::Undecodable>(trailing.outcome));

  auto slot = expect_reply(12);
  server_.send_text(R"({"result":1,"id":12)");
  server_.send_text(R"({"id":18446744073709551628,)");  // 2^64 + 12
  sync();
  EXPECT_TRUE(pending_has(12));
}

TEST_F(CdpReader, MessagesThatAreNoObjectsAndOtherFramesLeaveTheReaderRunning) {
  CdpEventStream events = cdp_subscribe_events(*connection_);
  server_.send_text(R"([{"id":1,"method":"X"}])");
  server_.send_text(R"("text")");
  server_.send_text("12");
  server_.send_text("");
  server_.send_binary(R"({"method":"Binary"})");
  server_.send_ping();
  server_.send_pong();
  server_.send_text(R"({"method":"After"})");
  sync();
  auto got = drain(events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "After");
  EXPECT_FALSE(shared().closed.load());
}

TEST_F(CdpReader, DialogOpeningsAreRecordedPerTargetAndNumbered) {
  cdp_sessions_insert(*connection_, "S1", "T1");
  cdp_sessions_insert(*connection_, "S2", "T2");
  server_.send_text(R"({"method":"Page.javascriptDialogOpening","sessionId":"S1","params":{"type":"Prompt"}})");
  server_.send_text(R"({"method":"Page.javascriptDialogOpening","sessionId":"S2"})");
  server_.send_text(R"({"method":"Page.javascriptDialogOpening","sessionId":"unknown","params":{"type":"alert"}})");
  server_.send_text(R"({"method":"Page.javascriptDialogOpening","sessionId":"S1","params":{"type":"confirm"}})");
  server_.send_text(R"({"method":"Page.javascriptDialogOpening","params":{"type":"alert"}})");  // no session
  sync();
  auto first = cdp_dialogs_get(*connection_, "T1");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->kind, "confirm");
  EXPECT_EQ(first->session_id, "S1");
  EXPECT_EQ(first->seq, 4u);  // 1 was replaced, 3 went to the unknown session
  EXPECT_FALSE(first->detached);
  auto second = cdp_dialogs_get(*connection_, "T2");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->kind, "other");
  EXPECT_EQ(second->seq, 2u);
  EXPECT_EQ(shared().dialog_seq.load(), 5u);
}

TEST_F(CdpReader, ADialogClosingOnAnySessionOfTheTargetRemovesItsRecord) {
  cdp_map_insert(shared().sessions, "S1", "T");
  cdp_map_insert(shared().sessions, "S2", "T");
  server_.send_text(R"({"method":"Page.javascriptDialogOpening","sessionId":"S1","params":{"type":"alert"}})");
  sync();
  ASSERT_TRUE(cdp_dialogs_get(*connection_, "T").has_value());
  server_.send_text(R"({"method":"Page.javascriptDialogClosed","params":{}})");  // browser level: nothing
  sync();
  ASSERT_TRUE(cdp_dialogs_get(*connection_, "T").has_value());
  server_.send_text(R"({"method":"Page.javascriptDialogClosed","sessionId":"S2","params":{"result":true}})");
  sync();
  EXPECT_FALSE(cdp_dialogs_get(*connection_, "T").has_value());
}

TEST_F(CdpReader, ABrowserLevelDetachForgetsTheSessionAndMarksItsDialogs) {
  cdp_sessions_insert(*connection_, "S", "T");
  cdp_sessions_insert(*connection_, "S2", "T2");
  cdp_map_insert(shared().motion_sessions, "T", "S");
  cdp_map_insert(shared().motion_sessions, "T3", "S");
  cdp_map_insert(shared().motion_sessions, "T2", "S2");
  server_.send_text(R"({"method":"Page.javascriptDialogOpening","sessionId":"S","params":{"type":"alert"}})");
  sync();
  CdpEventStream events = cdp_subscribe_events(*connection_);

  // Inside a page session it is only broadcast.
  server_.send_text(R"({"method":"Target.detachedFromTarget","sessionId":"S2","params":{"sessionId":"S"}})");
  sync();
  EXPECT_TRUE(cdp_sessions_contains(*connection_, "T"));
  EXPECT_EQ(drain(events).size(), 1u);
  EXPECT_FALSE(cdp_dialogs_get(*connection_, "T")->detached);

  server_.send_text(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S"}})");
  sync();
  EXPECT_FALSE(cdp_sessions_contains(*connection_, "T"));
  EXPECT_TRUE(cdp_sessions_contains(*connection_, "T2"));
  {
    std::lock_guard lock(shared().motion_sessions.mutex);
    EXPECT_EQ(shared().motion_sessions.map, (std::unordered_map<std::string, std::string>{{"T2", "S2"}}));
  }
  auto dialog = cdp_dialogs_get(*connection_, "T");
  ASSERT_TRUE(dialog.has_value());
  EXPECT_TRUE(dialog->detached);
  auto got = drain(events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "Target.detachedFromTarget");
  EXPECT_FALSE(got[0].session_id.has_value());
  EXPECT_EQ(got[0].params, Json::parse(R"({"sessionId":"S"})"));
}

TEST_F(CdpReader, EventsReachEverySubscriberInOrderAndADroppedOneIsForgotten) {
  std::optional<CdpEventStream> dropped(cdp_subscribe_events(*connection_));
  CdpEventStream first = cdp_subscribe_events(*connection_);
  CdpEventStream second = cdp_subscribe_events(*connection_);
  dropped.reset();
  server_.send_text(R"({"method":"A","sessionId":"S","params":[1]})");
  server_.send_text(R"({"method":"B","sessionId":7})");
  sync();
  {
    std::lock_guard lock(shared().subscribers.mutex);
    EXPECT_EQ(shared().subscribers.map.size(), 2u);
  }
  for (CdpEventStream* stream : {&first, &second}) {
    auto got = drain(*stream);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "A");
    EXPECT_EQ(got[0].session_id, "S");
    EXPECT_EQ(got[0].params, Json::parse("[1]"));
    EXPECT_EQ(got[1].method, "B");
    EXPECT_FALSE(got[1].session_id.has_value());
    EXPECT_TRUE(got[1].params.is_null());
  }
}

TEST_F(CdpReader, TheEndOfTheSocketFailsWaitersEndsQueuesAndEmptiesTables) {
  cdp_sessions_insert(*connection_, "S", "T");
  cdp_map_insert(shared().motion_sessions, "T", "S");
  server_.send_text(R"({"method":"Page.javascriptDialogOpening","sessionId":"S","params":{"type":"alert"}})");
  sync();
  CdpEventStream events = cdp_subscribe_events(*connection_);
  std::vector<std::expected<Json, CdpCommandError>> outcomes(2);
  std::thread first([&] { outcomes[0] = cdp_send_command(*connection_, "First.one", Json::object(), {}, 20s); });
  std::thread second([&] { outcomes[1] = cdp_send_command(*connection_, "Second.one", Json::object(), "S", 20s); });
  server_.await_messages(2);
  server_.send_text(R"({"method":"Last"})");
  server_.send_close();
  first.join();
  second.join();
  ASSERT_FALSE(outcomes[0].has_value());
  EXPECT_EQ(outcomes[0].error().text, "CDP socket closed during First.one");
  ASSERT_FALSE(outcomes[1].has_value());
  EXPECT_EQ(outcomes[1].error().text, "CDP socket closed during Second.one");
  CdpEvent event;
  EXPECT_EQ(events.next(event, {}, clock_.now()), CdpEventQueue::Next::event);
  EXPECT_EQ(event.method, "Last");
  // The reader fails the waiters before it ends the queues: the end may
  // come just after the commands return.
  EXPECT_EQ(events.next(event, {}, clock_.now() + 20s), CdpEventQueue::Next::ended);
  EXPECT_TRUE(shared().closed.load());
  EXPECT_FALSE(cdp_sessions_contains(*connection_, "T"));
  EXPECT_FALSE(cdp_dialogs_get(*connection_, "T").has_value());
  {
    std::lock_guard lock(shared().motion_sessions.mutex);
    EXPECT_TRUE(shared().motion_sessions.map.empty());
  }
  auto later = cdp_send_command(*connection_, "Later.one", Json::object(), {}, 20s);
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().text, "CDP socket closed before Later.one");
  // A subscription now receives nothing and ends with the shared state.
  CdpEventStream late = cdp_subscribe_events(*connection_);
  EXPECT_EQ(late.next(event, {}, clock_.now()), CdpEventQueue::Next::timed_out);
}

TEST_F(CdpReader, AMessageAtTheBoundIsScannedAndOnePastItEndsTheConnection) {
  auto slot = expect_reply(7);
  server_.send_text(std::string(64u * 1024u * 1024u, '['));
  sync(120s);
  EXPECT_TRUE(pending_has(7));
  EXPECT_FALSE(shared().closed.load());
  std::thread waiting;
  std::expected<Json, CdpCommandError> outcome;
  waiting = std::thread([&] { outcome = cdp_send_command(*connection_, "Big.reply", Json::object(), {}, 120s); });
  server_.await_messages(1);
  server_.send_text(std::string(64u * 1024u * 1024u + 1u, ' '));
  waiting.join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().text, "CDP socket closed during Big.reply");
  std::optional<CdpReply> none;
  EXPECT_EQ(slot->wait(system_clock(), system_clock().now() + 10s, {}, none), CdpReplySlot::Wait::closed);
}

}  // namespace
}  // namespace zor::driver::core::browser
