// The bounded document fetch against a scripted browser on a manual clock:
// the whole request, the fallback depths, the failures, and the three
// bounds of hydration.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "driver/core/browser/engine/tests/scripted_browser.h"
#include "driver/core/browser/snapshot/document_fetch.h"

namespace zor::driver::core::browser::document_fetch_tests {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::result_of;
using testing::ScriptedBrowser;
using testing::Scripted;
using testing::silence;

constexpr const char* kSession = "S1";

// A DOM node; `declared` children of which `children` came.
Json dom_node(std::int64_t id, std::int64_t declared, std::optional<std::vector<Json>> children = std::nullopt) {
  Json node = Json::object();
  node["nodeId"] = id;
  node["backendNodeId"] = id;
  node["nodeType"] = 1;
  node["nodeName"] = "DIV";
  node["childNodeCount"] = declared;
  if (children) node["children"] = *children;
  return node;
}

Json document_reply(std::vector<Json> children) {
  Json root = dom_node(1, static_cast<std::int64_t>(children.size()), std::move(children));
  root["nodeType"] = 9;
  return Json{{"root", root}};
}

// The "depth" of every "DOM.getDocument" sent, and the ids described.
std::vector<std::int64_t> depths_sent(const ScriptedBrowser& browser) {
  std::vector<std::int64_t> out;
  for (const Json& request : browser.received()) {
    if (request.value("method", "") == "DOM.getDocument") out.push_back(request["params"]["depth"].get<std::int64_t>());
  }
  return out;
}
std::vector<std::int64_t> described(const ScriptedBrowser& browser) {
  std::vector<std::int64_t> out;
  for (const Json& request : browser.received()) {
    if (request.value("method", "") == "DOM.describeNode") {
      out.push_back(request["params"]["backendNodeId"].get<std::int64_t>());
    }
  }
  return out;
}

// Waits (real time, bounded) until the browser has received `sent`
// commands and one command waits for its reply on the clock.
void await_command(ScriptedBrowser& browser, const ManualClock& clock, std::size_t sent) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while ((browser.methods().size() < sent || browser.connection().awaiting_replies() < 1) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_EQ(browser.methods().size(), sent);
  clock.await_waiters(1);
}

// A fetch on its own thread; leaving the scope moves the clock on until the
// fetch has ended (so a failed check never leaves it waiting), 10 s of real
// time at most.
class FetchThread {
 public:
  FetchThread(ScriptedBrowser& browser, ManualClock& clock) : clock_(clock) {
    thread_ = std::jthread([this, &browser] {
      result_ = fetch_dom_document_bounded(browser.connection(), kSession);
      done_ = true;
    });
  }
  ~FetchThread() { finish(); }
  // Joins; the result, once the fetch ended.
  const std::optional<std::expected<DomDocumentFetch, BrowserRefusal>>& finish() {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done_ && std::chrono::steady_clock::now() < give_up) {
      clock_.advance(1h);
      std::this_thread::sleep_for(1ms);
    }
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  // Joins without moving the clock.
  const std::optional<std::expected<DomDocumentFetch, BrowserRefusal>>& join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  ManualClock& clock_;
  std::atomic<bool> done_{false};
  std::optional<std::expected<DomDocumentFetch, BrowserRefusal>> result_;
  std::jthread thread_;
};

// Answers "DOM.getDocument" by depth.
ScriptedBrowser::Script by_depth(std::function<Scripted(std::int64_t)> answer) {
  return [answer = std::move(answer)](const Json& request) { return answer(request["params"]["depth"].get<std::int64_t>()); };
}

TEST(FailureClasses, ReplyLimitsAndDocumentTimeOuts) {
  struct Case {
    const char* text;
    bool limit;
    bool timeout;
  };
  const Case cases[] = {
      {"CDP DOM.getDocument failed (-32000): MAXIMUM DEPTH exceeded", true, false},
      {"Object reference chain is too long", true, false},
      {"message IS TOO LARGE", true, false},
      {"Serialization failed", true, false},
      {"stack limit exceeded", true, false},
      {"CDP DOM.getDocument reply could not be decoded: it nests 600 levels deep, above the 512-level limit", true,
       false},
      {"CDP DOM.getDocument timed out after 20s", false, true},
      {"cdp dom.GETDOCUMENT timed out after 1.5s", false, true},
      {"CDP DOM.describeNode timed out after 20s", false, false},
      {"CDP socket closed during DOM.getDocument", false, false},
      {"maximum  depth", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_cdp_reply_limit_error(c.text), c.limit) << c.text;
    EXPECT_EQ(is_dom_get_document_timeout(c.text), c.timeout) << c.text;
  }
}

TEST(UnhydratedNodes, WhatCountsAsMissingChildren) {
  const Json tree = Json::parse(R"({"root": {"nodeType": 9, "backendNodeId": 1, "childNodeCount": 2, "children": [
      {"nodeType": 1, "backendNodeId": 2, "childNodeCount": 3},
      {"nodeType": 1, "backendNodeId": 3, "childNodeCount": 1, "children": "no"},
      {"nodeType": 1, "backendNodeId": 4, "childNodeCount": 1, "children": []},
      {"nodeType": 1, "backendNodeId": 5, "childNodeCount": -1},
      {"nodeType": 1, "backendNodeId": 6, "childNodeCount": 1.0},
      {"nodeType": 1, "backendNodeId": 7.0, "childNodeCount": 1},
      {"nodeType": 1, "childNodeCount": 2, "contentDocument": {"nodeType": 9, "backendNodeId": 8, "childNodeCount": 1}},
      {"backendNodeId": 9, "childNodeCount": 1},
      {"nodeType": 1, "backendNodeId": 10, "childNodeCount": 1, "children": [{"nodeType": 3, "backendNodeId": 11}]}
  ]}})");
  std::vector<std::int64_t> ids;
  std::size_t count = 0;
  bool overflow = false;
  collect_unhydrated_node_ids(tree, ids, count, overflow);
  // The root has 9 of its 2 children: not missing any.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3, 4, 8}));
  EXPECT_EQ(count, 11u);
  EXPECT_FALSE(overflow);

  // The node limit at its edge: 50,000 nodes pass, one more stops the walk
  // before the missing node at the end is listed.
  std::string text = "[";
  for (std::size_t i = 0; i < kDomHydrationNodeLimit; ++i) text += R"({"nodeType":1},)";
  text += R"({"nodeType":1,"backendNodeId":77,"childNodeCount":1}])";
  Json flat = Json::parse(text);
  for (const std::size_t nodes : {kDomHydrationNodeLimit + 1, kDomHydrationNodeLimit}) {
    if (flat.size() > nodes) flat.erase(flat.begin());
    ASSERT_EQ(flat.size(), nodes);
    ids.clear();
    count = 0;
    overflow = false;
    collect_unhydrated_node_ids(flat, ids, count, overflow);
    EXPECT_EQ(overflow, nodes > kDomHydrationNodeLimit) << nodes;
    EXPECT_EQ(ids.size(), nodes > kDomHydrationNodeLimit ? 0u : 1u) << nodes;
    EXPECT_EQ(count, nodes) << nodes;
  }
}

TEST(UnhydratedNodes, ReplacesTheFirstMatchInPlace) {  Json tree = Json::parse(R"({"root": {"backendNodeId": 1, "children": [
      {"backendNodeId": 2.0, "tag": "float"}, {"backendNodeId": 2, "tag": "first"}, {"backendNodeId": 2, "tag": "second"}]}})");
  EXPECT_TRUE(replace_described_node(tree, 2, Json{{"backendNodeId", 2}, {"tag", "described"}}));
  EXPECT_EQ(compact(tree),
            R"({"root":{"backendNodeId":1,"children":[{"backendNodeId":2.0,"tag":"float"},{"backendNodeId":2,"tag":"described"},{"backendNodeId":2,"tag":"second"}]}})");
  EXPECT_FALSE(replace_described_node(tree, 3, Json::object()));
}

TEST(DocumentFetch, AnOrdinaryPageIsOneRequest) {
  ScriptedBrowser browser;
  browser.on("DOM.getDocument", result_of(document_reply({dom_node(2, 0)})));
  auto fetched = fetch_dom_document_bounded(browser.connection(), kSession);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_TRUE(fetched->complete);
  EXPECT_EQ(fetched->reply, document_reply({dom_node(2, 0)}));
  ASSERT_EQ(browser.methods(), std::vector<std::string>{"DOM.getDocument"});
  const Json sent = browser.received().front();
  EXPECT_EQ(compact(sent["params"]), R"({"depth":-1,"pierce":true})");
  EXPECT_EQ(sent["sessionId"], kSession);
}

TEST(DocumentFetch, AMaximumDepthRefusalFallsBackDeepestFirst) {
  ScriptedBrowser browser;
  browser.on("DOM.getDocument", by_depth([](std::int64_t depth) {
               if (depth == -1) return error_of(-32000, "MAXIMUM DEPTH exceeded");
               if (depth == 256) return error_of(-32000, "Maximum depth exceeded");
               return result_of(document_reply({dom_node(2, 0)}));
             }));
  auto fetched = fetch_dom_document_bounded(browser.connection(), kSession);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_FALSE(fetched->complete);
  EXPECT_EQ(depths_sent(browser), (std::vector<std::int64_t>{-1, 256, 128}));
  EXPECT_TRUE(described(browser).empty());  // nothing is missing
  EXPECT_EQ(compact(browser.received().back()["params"]), R"({"depth":128,"pierce":true})");
}

TEST(DocumentFetch, TwentySecondsOfSilenceFallBackToDepthEight) {
  ManualClock clock;
  ScriptedBrowser browser(clock);
  browser.on("DOM.getDocument", by_depth([](std::int64_t depth) {
               if (depth == -1 || depth == 8) return silence();
               return result_of(document_reply({dom_node(2, 0)}));
             }));
  FetchThread fetching(browser, clock);
  await_command(browser, clock, 1);
  clock.advance(19s);
  EXPECT_EQ(browser.connection().awaiting_replies(), 1u);
  clock.advance(1s);
  // The bounded request has its own 20 s.
  await_command(browser, clock, 2);
  EXPECT_EQ(depths_sent(browser), (std::vector<std::int64_t>{-1, 8}));
  clock.advance(20s);
  const auto& fetched = fetching.join();
  ASSERT_TRUE(fetched.has_value());
  ASSERT_TRUE(fetched->has_value()) << (*fetched).error().message;
  EXPECT_FALSE((*fetched)->complete);
  EXPECT_EQ(depths_sent(browser), (std::vector<std::int64_t>{-1, 8, 4}));
}

TEST(DocumentFetch, FailuresAndTheirTexts) {
  struct Case {
    const char* name;
    std::function<Scripted(std::int64_t)> answer;
    std::vector<std::int64_t> depths;
    std::string message;
  };
  const Case cases[] = {
      {"another failure of the whole request", [](std::int64_t) { return error_of(-32000, "No node"); }, {-1},
       "DOM.getDocument failed: CDP DOM.getDocument failed (-32000): No node"},
      {"another failure of a bounded request",
       [](std::int64_t depth) {
         return depth == -1 ? error_of(-32000, "serialization failed") : error_of(-32601, "gone");
       },
       {-1, 256},
       "bounded DOM.getDocument fallback failed: CDP DOM.getDocument failed (-32601): gone"},
      {"nine reply limits",
       [](std::int64_t depth) { return error_of(-32000, "Message is too large at " + std::to_string(depth)); },
       {-1, 256, 128, 64, 32, 16, 8, 4, 2, 1},
       "bounded DOM.getDocument fallback exhausted every accepted depth: CDP DOM.getDocument failed (-32000): "
       "Message is too large at 1"},
  };
  for (const Case& c : cases) {
    ScriptedBrowser browser;
    browser.on("DOM.getDocument", by_depth(c.answer));
    auto fetched = fetch_dom_document_bounded(browser.connection(), kSession);
    ASSERT_FALSE(fetched.has_value()) << c.name;
    EXPECT_EQ(fetched.error().message, c.message) << c.name;
    EXPECT_EQ(fetched.error().kind, BrowserRefusalKind::route_unavailable) << c.name;
    EXPECT_EQ(fetched.error().detail, std::nullopt) << c.name;
    EXPECT_EQ(depths_sent(browser), c.depths) << c.name;
  }
}

TEST(DocumentFetch, ASocketClosedOnTheWholeRequestIsNoLimit) {
  ScriptedBrowser browser;
  browser.on("DOM.getDocument", silence());
  std::optional<std::expected<DomDocumentFetch, BrowserRefusal>> fetched;
  std::jthread fetching([&] { fetched = fetch_dom_document_bounded(browser.connection(), kSession); });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // The socket closes once the browser has the request (the connection
  // counts the reply it awaits before the request reaches the browser).
  while ((browser.connection().awaiting_replies() == 0 || depths_sent(browser).empty()) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  browser.connection().close_socket();
  fetching.join();
  ASSERT_TRUE(fetched.has_value());
  ASSERT_FALSE(fetched->has_value());
  EXPECT_EQ((*fetched).error().message, "DOM.getDocument failed: CDP socket closed during DOM.getDocument");
  EXPECT_EQ(depths_sent(browser), std::vector<std::int64_t>{-1});
}

// A bounded document of two cut-off nodes, 10 and 20.
ScriptedBrowser::Script bounded_document() {
  return by_depth([](std::int64_t depth) {
    if (depth == -1) return error_of(-32000, "Maximum depth exceeded");
    return result_of(document_reply({dom_node(10, 1), dom_node(20, 2, std::vector<Json>{dom_node(21, 0)})}));
  });
}

TEST(Hydration, DescribedNodesGoInPlaceAndEachIsAskedOnce) {
  ScriptedBrowser browser;
  browser.on("DOM.getDocument", bounded_document());
  browser.on("DOM.describeNode", [](const Json& request) {
    const std::int64_t id = request["params"]["backendNodeId"].get<std::int64_t>();
    // 10 comes back still short of its child; 20 whole.
    if (id == 10) return result_of(Json{{"node", dom_node(10, 1)}});
    return result_of(Json{{"node", dom_node(20, 2, std::vector<Json>{dom_node(21, 0), dom_node(22, 0)})}});
  });
  auto fetched = fetch_dom_document_bounded(browser.connection(), kSession);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_FALSE(fetched->complete);
  EXPECT_EQ(described(browser), (std::vector<std::int64_t>{10, 20}));
  EXPECT_EQ(fetched->reply, document_reply({dom_node(10, 1), dom_node(20, 2, std::vector<Json>{dom_node(21, 0),
                                                                                              dom_node(22, 0)})}));
  Json describe;
  for (const Json& request : browser.received()) {
    if (request["method"] == "DOM.describeNode") describe = request;
  }
  EXPECT_EQ(compact(describe["params"]), R"({"backendNodeId":20,"depth":8,"pierce":true})");
  EXPECT_EQ(describe["sessionId"], kSession);
}

TEST(Hydration, AReplyLimitIsSkippedAnotherFailureEndsTheFetch) {
  {
    ScriptedBrowser browser;
    browser.on("DOM.getDocument", bounded_document());
    browser.on("DOM.describeNode", [](const Json& request) {
      if (request["params"]["backendNodeId"] == 10) return error_of(-32000, "Object reference chain is too long");
      return result_of(Json{{"node", dom_node(20, 2, std::vector<Json>{dom_node(21, 0), dom_node(22, 0)})}});
    });
    auto fetched = fetch_dom_document_bounded(browser.connection(), kSession);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
    EXPECT_EQ(described(browser), (std::vector<std::int64_t>{10, 20}));
    EXPECT_EQ(fetched->reply["root"]["children"][1]["children"].size(), 2u);
  }
  {
    ScriptedBrowser browser;
    browser.on("DOM.getDocument", bounded_document());
    browser.on("DOM.describeNode", error_of(-32000, "Could not find node"));
    auto fetched = fetch_dom_document_bounded(browser.connection(), kSession);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().message,
              "DOM.describeNode hydration failed: CDP DOM.describeNode failed (-32000): Could not find node");
    EXPECT_EQ(described(browser), std::vector<std::int64_t>{10});
  }
}

TEST(Hydration, SixtyFourPassesAtMost) {
  // Every description brings a new node that is missing its child.
  ScriptedBrowser browser;
  browser.on("DOM.getDocument", by_depth([](std::int64_t depth) {
               if (depth == -1) return error_of(-32000, "Maximum depth exceeded");
               return result_of(document_reply({dom_node(1000, 1)}));
             }));
  browser.on("DOM.describeNode", [](const Json& request) {
    const std::int64_t id = request["params"]["backendNodeId"].get<std::int64_t>();
    return result_of(Json{{"node", dom_node(id, 1, std::vector<Json>{dom_node(id + 1, 1)})}});
  });
  auto fetched = fetch_dom_document_bounded(browser.connection(), kSession);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  const auto ids = described(browser);
  ASSERT_EQ(ids.size(), 64u);
  EXPECT_EQ(ids.front(), 1000);
  EXPECT_EQ(ids.back(), 1063);
  EXPECT_FALSE(fetched->complete);
}

TEST(Hydration, AHostileBrowserDeepeningEveryPassIsBounded) {
  // Each description is a chain 80 deep whose last node is cut off again:
  // 64 passes make a document 5,120 levels deep, which every walk here
  // takes without recursion (on a clock that stands still, so the 2 s
  // budget does not end it first on a slow machine).
  ManualClock clock;
  ScriptedBrowser browser(clock);
  browser.on("DOM.getDocument", by_depth([](std::int64_t depth) {
               if (depth == -1) return error_of(-32000, "Maximum depth exceeded");
               return result_of(document_reply({dom_node(1'000'000, 1)}));
             }));
  browser.on("DOM.describeNode", [](const Json& request) {
    const std::int64_t id = request["params"]["backendNodeId"].get<std::int64_t>();
    std::string text;
    for (std::int64_t level = 0; level < 80; ++level) {
      text += R"({"nodeType":1,"childNodeCount":1,"backendNodeId":)" + std::to_string(id + level) + R"(,"children":[)";
    }
    text += compact(dom_node(id + 80, 1));
    for (int level = 0; level < 80; ++level) text += "]}";
    return result_of(Json{{"node", Json::parse(text)}});
  });
  const auto started = std::chrono::steady_clock::now();
  auto fetched = fetch_dom_document_bounded(browser.connection(), kSession);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_EQ(described(browser).size(), 64u);
  EXPECT_FALSE(fetched->complete);
  EXPECT_GT(json_depth(fetched->reply), 64u * 160u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(Hydration, ABigBoundedDocumentIsNotHydrated) {
  ScriptedBrowser browser;
  std::string text = "[";
  for (int i = 0; i < 50000; ++i) text += R"({"nodeType":3},)";
  text += compact(dom_node(7, 1)) + "]";
  Json big = document_reply({});
  big["root"]["children"] = Json::parse(text);  // 50,002 nodes with the root
  browser.on("DOM.getDocument", by_depth([&](std::int64_t depth) {
               if (depth == -1) return error_of(-32000, "Maximum depth exceeded");
               return result_of(big);
             }));
  auto fetched = fetch_dom_document_bounded(browser.connection(), kSession);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_TRUE(described(browser).empty());
  EXPECT_FALSE(fetched->complete);
}

TEST(Hydration, ADescriptionAnsweredAfterTwoSecondsEndsIt) {
  ManualClock clock;
  ScriptedBrowser browser(clock);
  browser.on("DOM.getDocument", bounded_document());
  browser.on("DOM.describeNode", silence());
  const Clock::Steady started = clock.now();
  FetchThread fetching(browser, clock);
  await_command(browser, clock, 3);
  EXPECT_EQ(described(browser), std::vector<std::int64_t>{10});
  clock.advance(1999ms);
  EXPECT_EQ(browser.connection().awaiting_replies(), 1u);
  clock.advance(1ms);
  const auto& fetched = fetching.join();
  EXPECT_EQ(clock.now() - started, 2s);
  ASSERT_TRUE(fetched.has_value());
  ASSERT_TRUE(fetched->has_value()) << (*fetched).error().message;
  EXPECT_FALSE((*fetched)->complete);
  EXPECT_EQ(described(browser), std::vector<std::int64_t>{10});  // 20 was not asked for
  EXPECT_EQ((*fetched)->reply,
            document_reply({dom_node(10, 1), dom_node(20, 2, std::vector<Json>{dom_node(21, 0)})}));
}

}  // namespace
}  // namespace zor::driver::core::browser::document_fetch_tests
