// browser_download: the argument, approval, folder and time-limit checks in
// their order (no browser), the proofs of a saved file, and the exchange
// with the browser against a scripted DevTools peer: what is sent, which
// events count, and that the behaviour is put back on every exit.

#include "driver/core/browser/download/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/download/tests/host_drive_fixture.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using testing::outcome_line;

const std::string kConsent =
    "refused browser_consent_required: browser_download requires approval through the MCP host's destructive-tool "
    "confirmation flow";

TEST(BrowserDownloadChecks, SessionArgumentsApprovalFolderAndLimitInThatOrder) {
  testing::HostDriveDesktop host;
  std::filesystem::create_directories(host.folder / "Downloads");
  std::filesystem::create_directory_symlink("Downloads", host.folder / "dl-link");
  host.write("file.bin", "x");
  ManualClock clock;
  auto state = make_browser_tool_state(std::make_shared<testing::FakeBrowserPlatform>(), clock);
  state->desktop = host.desktop.get();
  BrowserEngine engine = testing::unconnected_engine(state);
  const Json base{{"session", "s"},
                  {"target_id", "bt-1"},
                  {"tab_id", "tab-1"},
                  {"ref", "ref-1"},
                  {"destination_root", R"(\\?\D:\Downloads)"},
                  {std::string(kDownloadApprovalMember), true}};
  auto with = [&](std::initializer_list<std::pair<const char*, Json>> changes, std::vector<const char*> drop = {}) {
    Json arguments = base;
    for (const auto& [key, value] : changes) arguments[key] = value;
    for (const char* key : drop) arguments.erase(key);
    return outcome_line(run_browser_download(engine, tool::CallContext{}, std::move(arguments)));
  };
  const std::string nondefault = "error: browser_download requires an explicit non-default session";
  const std::string past = "refused browser_binding_stale: ";
  struct Case {
    std::string line;
    std::string expected;
  };
  const Case cases[] = {
      // The session's own error comes before every other argument's.
      {with({{"session", "default"}}, {"target_id", "destination_root"}), nondefault},
      {with({{"session", " \u3000\t"}}, {"ref"}), nondefault},
      {with({{"session", ""}}), nondefault},
      // The label as the caller wrote it, under this runtime's prefix.
      {with({{"session", "__zor_runtime_0123456789abcdef0123456789abcdef:  "}}), nondefault},
      {with({{"session", "__zor_runtime_0123456789abcdef0123456789abcdef:default"}}), nondefault},
      {with({}, {"session", "ref"}), "error: Missing required string field: session"},
      {with({{"session", " default "}}, {"tab_id"}), "error: Missing required string field: tab_id"},
      {with({{"session", " default "}}), past},
      {with({{"ref", 5}, {"destination_root", 5}}), "error: Missing required string field: ref"},
      {with({}, {"destination_root"}), "error: Missing required string field: destination_root"},
      // The approval before the folder is read; only the value true counts.
      {with({{"destination_root", "relative"}}, {std::string(kDownloadApprovalMember).c_str()}), kConsent},
      {with({{std::string(kDownloadApprovalMember).c_str(), "true"}}), kConsent},
      {with({{std::string(kDownloadApprovalMember).c_str(), 1}}), kConsent},
      {with({{"destination_root", "relative"}}), "error: destination_root must be absolute"},
      {with({{"destination_root", R"(\\?\D:\Missing)"}}), "error: destination_root must be an existing directory"},
      {with({{"destination_root", R"(\\?\D:\file.bin)"}}), "error: destination_root must be an existing directory"},
      {with({{"destination_root", R"(\\?\D:\dl-link)"}}),
       "error: destination_root must name the directory directly, not a symlink"},
      {with({{"destination_root", R"(D:\Downloads)"}}), "error: destination_root must already be in canonical form"},
      {with({{"destination_root", R"(\\?\D:\downloads)"}}),
       "error: destination_root must already be in canonical form"},
      {with({{"destination_root", R"(\\?\d:\Downloads\)"}}), past},
      {with({{"destination_root", R"(\\?\C:\Users)"}}),
       "error: destination_root is not on a drive the browser can reach"},
      {with({{"timeout_ms", 0}}), "error: timeout_ms must be between 1 and 600000"},
      {with({{"timeout_ms", 600001}}), "error: timeout_ms must be between 1 and 600000"},
      {with({{"timeout_ms", -1}}), "error: timeout_ms must be a positive integer number of milliseconds"},
      {with({{"timeout_ms", 2.5}}), "error: timeout_ms must be a positive integer number of milliseconds"},
      {with({{"timeout_ms", 1000.0}}), "error: timeout_ms must be a positive integer number of milliseconds"},
      {with({{"timeout_ms", "1000"}}), "error: timeout_ms must be a positive integer number of milliseconds"},
      {with({{"timeout_ms", 1}}), past},
      {with({{"timeout_ms", 600000}}), past},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.line.substr(0, c.expected == past ? past.size() : std::string::npos), c.expected) << "case " << i;
  }
}

TEST(BrowserDownloadChecks, TimeLimitsAndTheirTexts) {
  EXPECT_EQ(*read_download_timeout(Json::object()), 30s);
  EXPECT_EQ(*read_download_timeout(Json{{"timeout_ms", 1500}}), 1500ms);
  struct Case {
    std::chrono::nanoseconds limit;
    const char* text;
  };
  const Case cases[] = {{30s, "30 seconds"}, {1000ms, "1 seconds"},     {1500ms, "1500 ms"},      {1ms, "1 ms"},
                        {1001ms, "1001 ms"}, {600000ms, "600 seconds"}, {1s + 999us, "1 seconds"}};
  for (const auto& c : cases) EXPECT_EQ(format_download_time_limit(c.limit), c.text) << c.limit.count();
}

TEST(BrowserDownloadChecks, ASavedFileIsProvenBeforeItIsReportedOrRemoved) {
  testing::HostDriveDesktop host;
  const auto dl = host.folder / "dl";
  host.write("dl/guid-1", "12345");
  host.write("dl/partial", "12");
  host.write("dl/running.crdownload", "1");
  host.write("outside.bin", "keep");
  std::filesystem::create_directories(dl / "folder-guid");
  std::filesystem::create_symlink("../outside.bin", dl / "link-guid");
  platform::Platform& desktop = *host.desktop;
  const std::u16string approved = u"\\\\?\\D:\\dl";

  auto line = [&](std::string_view guid) {
    auto checked = check_completed_download(desktop, approved, guid);
    return checked ? "ok " + std::to_string(*checked) : checked.error().message;
  };
  EXPECT_EQ(line("guid-1"), "ok 5");
  EXPECT_EQ(line(std::string(255, 'g')), "the completed download could not be proven inside the approved directory");
  EXPECT_EQ(line(std::string(256, 'g')), "the browser returned an invalid opaque download id");
  for (const char* guid : {"..\\outside.bin", "../outside.bin", "a/b", "C:x", ".", "..", "", "guid-\xff", "a\tb"}) {
    EXPECT_EQ(line(guid), "the browser returned an invalid opaque download id") << guid;
  }
  EXPECT_EQ(line("missing"), "the completed download could not be proven inside the approved directory");
  EXPECT_EQ(line("folder-guid"), "the completed download is not a direct regular file");
  EXPECT_EQ(line("link-guid"), "the completed download is not a direct regular file");

  // Removal under the same proofs, failures ignored.
  for (const char* guid : {"..\\outside.bin", "link-guid", "folder-guid", "missing"}) {
    remove_unfinished_download(desktop, approved, std::string(guid));
  }
  remove_unfinished_download(desktop, approved, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(host.folder / "outside.bin"));
  EXPECT_TRUE(std::filesystem::is_symlink(dl / "link-guid"));
  EXPECT_TRUE(std::filesystem::is_directory(dl / "folder-guid"));
  remove_unfinished_download(desktop, approved, std::string("partial"));
  EXPECT_FALSE(std::filesystem::exists(dl / "partial"));
  remove_unfinished_download(desktop, approved, std::string("running"));
  EXPECT_FALSE(std::filesystem::exists(dl / "running.crdownload"));
  EXPECT_TRUE(std::filesystem::exists(dl / "guid-1"));
}

// A scripted browser: answers every command with an empty result, except
// what a case changes; after the click's reply (or before it) it sends the
// case's events.
struct Script {
  std::vector<std::string> before_click_reply;
  std::vector<std::string> after_click_reply;
  std::string behaviour_reply = R"({"result":{}})";
  std::string click_reply = R"({"result":{"type":"undefined"}})";
};

std::string will_begin(const char* guid, const char* frame) {
  return std::string(R"({"method":"Browser.downloadWillBegin","params":{"frameId":")") + frame + R"(","guid":")" +
         guid + R"(","url":"http://x.test/f","suggestedFilename":"f.bin"}})";
}
std::string progress(const char* guid, const char* state) {
  return std::string(R"({"method":"Browser.downloadProgress","params":{"guid":")") + guid + R"(","state":")" + state +
         R"(","receivedBytes":5,"totalBytes":5}})";
}

class DownloadExchangeTest : public testing::PeerFixture {
 protected:
  DownloadExchangeTest()
      : testing::PeerFixture([this](const std::string& text) {
          auto command = parse_json(text);
          std::vector<std::string> out;
          if (!command || !command->contains("id")) return out;
          const std::string id = std::to_string((*command)["id"].get<std::uint64_t>());
          const std::string method = (*command)["method"];
          std::lock_guard lock(script_mutex_);
          if (method == "Browser.setDownloadBehavior" && (*command)["params"]["behavior"] == "allowAndName") {
            out.push_back(R"({"id":)" + id + "," + script_.behaviour_reply.substr(1));
          } else if (method == "Runtime.callFunctionOn") {
            out.insert(out.end(), script_.before_click_reply.begin(), script_.before_click_reply.end());
            out.push_back(R"({"id":)" + id + "," + script_.click_reply.substr(1));
            out.insert(out.end(), script_.after_click_reply.begin(), script_.after_click_reply.end());
          } else {
            out.push_back(R"({"id":)" + id + R"(,"result":{}})");
          }
          return out;
        }) {}

  DownloadExchange exchange(std::chrono::nanoseconds limit = 1s) const {
    return DownloadExchange{"frame-session", "MAIN", "object-1", "/host/dl", limit};
  }

  // Runs the exchange on its own thread and answers its outcome. With
  // `click_at` (the number of messages the peer has once the click came),
  // the script's events are first proven queued, then the manual clock is
  // moved on, a second a step (bounded), until the exchange ends: queued
  // events are examined before a deadline counts.
  std::expected<DownloadWaitOutcome, BrowserRefusal> run(const DownloadExchange& exchange,
                                                         std::optional<std::size_t> click_at = std::nullopt) {
    auto ran = std::async(std::launch::async,
                          [&] { return exchange_download(*connection_, exchange, clock_, CdpCallWait{}); });
    if (click_at) {
      server_.await_messages(*click_at);
      sync();
      for (int step = 0; step < 2000 && ran.wait_for(5ms) != std::future_status::ready; ++step) {
        if (connection_->awaiting_replies() == 0) clock_.advance(1s);
      }
    }
    EXPECT_EQ(ran.wait_for(10s), std::future_status::ready);
    return ran.get();
  }

  // The methods the peer received, in order ("method" or "method behavior").
  std::vector<std::string> sent(std::size_t count) {
    std::vector<std::string> out;
    for (const auto& text : server_.await_messages(count)) {
      auto command = parse_json(text);
      std::string line = (*command)["method"];
      if (line == "Browser.setDownloadBehavior") line += " " + (*command)["params"]["behavior"].get<std::string>();
      if (line == "Browser.cancelDownload") line += " " + (*command)["params"]["guid"].get<std::string>();
      out.push_back(line);
    }
    return out;
  }

  void set_script(Script script) {
    std::lock_guard lock(script_mutex_);
    script_ = std::move(script);
  }

  std::mutex script_mutex_;
  Script script_;
};

TEST_F(DownloadExchangeTest, WhatIsSentAndTheFirstAnnouncedDownloadOfTheFrameIsFollowed) {
  // Another frame's download first, then two of the expected frame; the
  // first of those completes after the second. Events queued before the
  // click's reply count too; a completion before the announcement does not.
  // Malformed announcements are ignored.
  set_script({{R"({"method":"Browser.downloadWillBegin","params":"MAIN"})",
               R"({"method":"Browser.downloadWillBegin","params":{"frameId":5,"guid":"bad"}})",
               R"({"method":"Browser.downloadWillBegin","params":{"frameId":"MAIN","guid":7}})",
               R"({"method":"Browser.downloadWillBegin","params":{"frameId":"MAIN"}})",
               R"({"method":"Browser.downloadProgress","params":{"guid":"g1","state":"completed"}})",
               will_begin("other", "CHILD"), will_begin("g1", "MAIN"),
               R"({"method":"Browser.downloadProgress","params":{"guid":"g1","state":5}})"},
              {will_begin("g2", "MAIN"), progress("g2", "completed"), progress("g1", "inProgress"),
               progress("other", "completed"), progress("g1", "completed")}});
  auto outcome = run(exchange());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->end, DownloadEnd::completed);
  EXPECT_EQ(outcome->guid, "g1");
  const auto texts = server_.await_messages(3);
  EXPECT_EQ(parse_json(texts[0])->at("params").dump(),
            R"({"behavior":"allowAndName","downloadPath":"/host/dl","eventsEnabled":true})");
  EXPECT_EQ(parse_json(texts[0])->contains("sessionId"), false);
  EXPECT_EQ(parse_json(texts[1])->at("params").dump(),
            R"({"objectId":"object-1","functionDeclaration":"function() { this.click(); }","userGesture":true,)"
            R"("awaitPromise":false})");
  EXPECT_EQ(parse_json(texts[1])->at("sessionId"), "frame-session");
  EXPECT_EQ(parse_json(texts[2])->at("params").dump(), R"({"behavior":"default","eventsEnabled":false})");
  EXPECT_EQ(sent(3), (std::vector<std::string>{"Browser.setDownloadBehavior allowAndName", "Runtime.callFunctionOn",
                                               "Browser.setDownloadBehavior default"}));
}

TEST_F(DownloadExchangeTest, EveryOtherEndPutsTheBehaviourBack) {
  struct Case {
    const char* what;
    Script script;
    std::optional<DownloadEnd> end;  // none: the refusal
    std::string refusal;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"canceled in the browser",
       {{}, {will_begin("g1", "MAIN"), progress("g1", "canceled")}},
       DownloadEnd::canceled,
       "",
       {"Browser.setDownloadBehavior allowAndName", "Runtime.callFunctionOn", "Browser.setDownloadBehavior default"}},
      {"another frame's download only: the time runs out",
       {{}, {will_begin("g9", "CHILD"), progress("g9", "completed")}},
       DownloadEnd::timed_out,
       "",
       {"Browser.setDownloadBehavior allowAndName", "Runtime.callFunctionOn", "Browser.setDownloadBehavior default"}},
      {"announced but unfinished: cancelled before the reset",
       {{}, {will_begin("g1", "MAIN")}},
       DownloadEnd::timed_out,
       "",
       {"Browser.setDownloadBehavior allowAndName", "Runtime.callFunctionOn", "Browser.cancelDownload g1",
        "Browser.setDownloadBehavior default"}},
      {"the browser refuses the behaviour",
       {{}, {}, R"({"error":{"code":-32000,"message":"no"}})"},
       std::nullopt,
       "the browser could not configure the approved download",
       {"Browser.setDownloadBehavior allowAndName", "Browser.setDownloadBehavior default"}},
      {"the click throws",
       {{}, {}, R"({"result":{}})", R"({"result":{"result":{},"exceptionDetails":{"text":"Uncaught"}}})"},
       std::nullopt,
       "the exact download ref could not be activated",
       {"Browser.setDownloadBehavior allowAndName", "Runtime.callFunctionOn", "Browser.setDownloadBehavior default"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_script(c.script);
    const std::size_t before = server_.await_messages(0).size();
    const bool times_out = c.end == DownloadEnd::timed_out;
    auto outcome = run(exchange(), times_out ? std::optional(before + 2) : std::nullopt);
    if (c.end) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
      EXPECT_EQ(outcome->end, *c.end);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().message, c.refusal);
    }
    auto all = sent(before + c.sent.size());
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent);
  }
}

TEST_F(DownloadExchangeTest, AStoppedCallStillCancelsAndPutsTheBehaviourBack) {
  std::stop_source stop;
  auto ran = std::async(std::launch::async, [&] {
    return exchange_download(*connection_, exchange(60s), clock_, CdpCallWait{stop.get_token(), std::nullopt});
  });
  // The click was answered and the announcement read before the stop.
  server_.await_messages(2);
  server_.send_text(will_begin("g1", "MAIN"));
  sync();
  stop.request_stop();
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  auto outcome = ran.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->end, DownloadEnd::stopped);
  EXPECT_EQ(sent(4), (std::vector<std::string>{"Browser.setDownloadBehavior allowAndName", "Runtime.callFunctionOn",
                                               "Browser.cancelDownload g1", "Browser.setDownloadBehavior default"}));
}

TEST_F(DownloadExchangeTest, AClosedConnectionEndsTheWait) {
  auto ran = std::async(std::launch::async,
                        [&] { return exchange_download(*connection_, exchange(60s), clock_, CdpCallWait{}); });
  server_.await_messages(2);
  server_.send_text(will_begin("g1", "MAIN"));
  sync();
  server_.drop();
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  auto outcome = ran.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->end, DownloadEnd::connection_closed);
  EXPECT_EQ(outcome->guid, "g1");
}

}  // namespace
}  // namespace zor::driver::core::browser
