// browser_set_input_files and browser_download in Debian's headless
// Chromium, on a tab bound the way get_browser_state binds it (behind a
// fake platform that tells the truth about the browser), with refs written
// into the store for the page's elements, and the page server's files
// page. The files come from drive D: of a simulated desktop, a folder of
// this host.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>

#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/download/download.h"
#include "driver/core/browser/download/tests/host_drive_fixture.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/browser/tools/browser_tool.h"
#include "driver/core/browser/tools/frame.h"
#include "driver/core/browser/tools/input_files.h"
#include "driver/core/pipeline/gated.h"
#include "driver/core/pipeline/tests/entry_fixture.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using infra::page::testing::Chromium;
using infra::page::testing::kPagesResolverRules;
using infra::page::testing::PageServer;
using testing::FakeBrowserPlatform;
using testing::outcome_line;

class FilesChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Chromium::installed() || !PageServer::installed()) {
      GTEST_SKIP() << "Debian's Chromium or Python is not installed";
    }
    auto pages = PageServer::start();
    ASSERT_TRUE(pages.has_value());
    pages_.emplace(std::move(*pages));
    auto browser = Chromium::start(kPagesResolverRules);
    ASSERT_TRUE(browser.has_value());
    browser_.emplace(std::move(*browser));
    auto probe = cdp_connect_websocket(testing::test_loop(), browser_->endpoint(), 10s);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    probe_ = *probe;
    auto created =
        cdp_send_command(*probe_, "Target.createTarget", Json{{"url", pages_->address("/files.html")}}, {}, 20s);
    ASSERT_TRUE(created.has_value()) << created.error().text;
    page_target_ = (*created)["targetId"].get<std::string>();
    auto second =
        cdp_send_command(*probe_, "Target.createTarget", Json{{"url", pages_->address("/files.html")}}, {}, 20s);
    ASSERT_TRUE(second.has_value()) << second.error().text;
    second_target_ = (*second)["targetId"].get<std::string>();
    // Until both pages loaded (bounded: 20 s, a DevTools round trip a look).
    const auto loading_ends = std::chrono::steady_clock::now() + 20s;
    while (title_ != "Files" && std::chrono::steady_clock::now() < loading_ends) {
      auto listed = prove_native_window_target(*probe_);
      ASSERT_TRUE(listed.has_value()) << listed.error().message;
      const PageTargetWindow* page = find_page_target_window(*listed, page_target_);
      ASSERT_TRUE(page != nullptr && page->window_id && page->bounds);
      bounds_ = *page->bounds;
      title_ = page->title;
    }
    ASSERT_EQ(title_, "Files");
    for (const std::string* target : {&page_target_, &second_target_}) {
      auto attached =
          cdp_send_command(*probe_, "Target.attachToTarget", Json{{"targetId", *target}, {"flatten", true}}, {}, 20s);
      ASSERT_TRUE(attached.has_value()) << attached.error().text;
      sessions_[*target] = (*attached)["sessionId"].get<std::string>();
      // Loaded (bounded: a round trip a round).
      std::string loaded;
      while (loaded != "Files" && std::chrono::steady_clock::now() < loading_ends) {
        auto evaluated = cdp_send_command(*probe_, "Runtime.evaluate", Json{{"expression", "document.title"}},
                                          sessions_[*target], 20s);
        ASSERT_TRUE(evaluated.has_value()) << evaluated.error().text;
        loaded = (*evaluated)["result"].value("value", "");
      }
      ASSERT_EQ(loaded, "Files");
    }
    page_session_ = sessions_[page_target_];

    pid_ = static_cast<std::int64_t>(browser_->pid());
    platform_ = std::make_shared<FakeBrowserPlatform>();
    platform_->identities[pid_] = ProcessIdentity{pid_, 4242, "/usr/lib/chromium/chromium"};
    platform_->window = NativeWindowProof{kWindow,     title_ + " - Chromium", pid_,           pid_, bounds_.left,
                                          bounds_.top, bounds_.width,          bounds_.height, true};
    platform_->discovered = EndpointOwnershipProof{
        EndpointOwnershipMethod::spawned_by_driver, pid_, pid_, std::nullopt, browser_->endpoint(), 0};
    state_ = make_browser_tool_state(platform_, system_clock());
    state_->desktop = host_.desktop.get();
    engine_ = std::make_shared<BrowserEngine>(state_, loop_connector(testing::test_loop(), system_clock()));
    OwnedBrowserLaunch launch;
    launch.identity = platform_->identities[pid_];
    launch.owners = {key(), "s"};
    launch.browser_pid = pid_;
    state_->launches.add(std::move(launch));

    auto bound =
        run_get_browser_state(*engine_, context(), Json{{"session", "s"}, {"pid", pid_}, {"window_id", kWindow}});
    ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(bound)) << outcome_line(bound);
    const Json s = *std::get<contract::ToolResult>(bound).structured_content;
    target_id_ = s["target_id"];
    const auto target = browser_store_target_lookup(*state_->store, key(), target_id_);
    ASSERT_TRUE(target.has_value());
    for (const auto& tab : s["tabs"]) {
      const BrowserTabRecord* record = target->tabs.find(tab["tab_id"].get<std::string>());
      ASSERT_NE(record, nullptr);
      if (record->page_target_id == page_target_) tab_id_ = tab["tab_id"];
      if (record->page_target_id == second_target_) second_tab_ = tab["tab_id"];
    }
    ASSERT_FALSE(tab_id_.empty());
    ASSERT_FALSE(second_tab_.empty());
    record_refs(tab_id_, page_target_);
    record_refs(second_tab_, second_target_);
  }

  // The backend node id of the element `selector` of the page `session`.
  std::int64_t backend_node(const std::string& session, const std::string& selector) {
    auto document = cdp_send_command(*probe_, "DOM.getDocument", Json::object(), session, 20s);
    EXPECT_TRUE(document.has_value());
    if (!document) return 0;
    auto found =
        cdp_send_command(*probe_, "DOM.querySelector",
                         Json{{"nodeId", (*document)["root"]["nodeId"]}, {"selector", selector}}, session, 20s);
    EXPECT_TRUE(found.has_value());
    if (!found) return 0;
    auto described = cdp_send_command(*probe_, "DOM.describeNode", Json{{"nodeId", (*found)["nodeId"]}}, session, 20s);
    EXPECT_TRUE(described.has_value());
    return described ? (*described)["node"]["backendNodeId"].get<std::int64_t>() : 0;
  }

  // Refs 1 to 5 for the file input, the text input, the download link,
  // the slow link and the two-download button; 6 the file input as a
  // semantic ref declaring only a click, 7 the link as a semantic ref
  // declaring only typing.
  void record_refs(const std::string& tab_id, const std::string& page_target) {
    const auto target = browser_store_target_lookup(*state_->store, key(), target_id_);
    ASSERT_TRUE(target.has_value());
    PageSnapshotRecord snapshot;
    snapshot.url = pages_->address("/files.html");
    snapshot.number = next_browser_snapshot_number();
    snapshot.generation = target->generation;
    const char* selectors[] = {"#files", "#text", "#get", "#slow", "#two", "#files", "#get"};
    for (std::uint32_t index = 1; index <= 7; ++index) {
      PageRefRecord ref;
      ref.node_id = "n" + std::to_string(index);
      ref.backend_node_id = backend_node(sessions_[page_target], selectors[index - 1]);
      if (index == 6) {
        ref.ref_kind = kSemanticRefKind;
        ref.actions = {NodeActionKind::click};
      } else if (index == 7) {
        ref.ref_kind = kSemanticRefKind;
        ref.actions = {NodeActionKind::type};
      }
      snapshot.refs.emplace(index, std::move(ref));
    }
    numbers_[tab_id] = snapshot.number;
    browser_store_record_snapshot(*state_->store, key(), target_id_, tab_id, snapshot);
  }

  std::string ref(std::uint32_t index, const std::string& tab = {}) {
    return page_ref_text(numbers_[tab.empty() ? tab_id_ : tab], index);
  }

  std::string page_title() {
    auto evaluated =
        cdp_send_command(*probe_, "Runtime.evaluate", Json{{"expression", "document.title"}}, page_session_, 20s);
    return evaluated ? (*evaluated)["result"]["value"].get<std::string>() : "";
  }

  BrowserBodyOutcome upload(std::uint32_t index, Json files) {
    return run_browser_set_input_files(*engine_, context(),
                                       Json{{"session", "s"},
                                            {"target_id", target_id_},
                                            {"tab_id", tab_id_},
                                            {"ref", ref(index)},
                                            {"files", std::move(files)}});
  }

  BrowserBodyOutcome download(std::uint32_t index, std::optional<int> timeout_ms = std::nullopt, std::string tab = {}) {
    if (tab.empty()) tab = tab_id_;
    Json arguments{{"session", "s"},
                   {"target_id", target_id_},
                   {"tab_id", tab},
                   {"ref", ref(index, tab)},
                   {"destination_root", R"(\\?\D:\Downloads)"},
                   {std::string(kDownloadApprovalMember), true}};
    if (timeout_ms) arguments["timeout_ms"] = *timeout_ms;
    return run_browser_download(*engine_, context(), std::move(arguments));
  }

  std::set<std::string> saved() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_.folder / "Downloads")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The calls' context: a driver runtime's when `runtime_namespace_` is
  // set, whose records live under the runtime's form of the session.
  tool::CallContext context() const {
    tool::CallContext context;
    context.runtime_namespace = runtime_namespace_;
    return context;
  }
  std::string key() const { return browser_session_key(context(), "s"); }

  static constexpr std::uint64_t kWindow = 0x5001;
  std::optional<std::string> runtime_namespace_;
  testing::HostDriveDesktop host_;
  std::optional<PageServer> pages_;
  std::optional<Chromium> browser_;
  std::shared_ptr<CdpConnection> probe_;
  std::string page_target_;
  std::string second_target_;
  std::map<std::string, std::string> sessions_;  // page target -> the probe's session
  std::string page_session_;
  std::string title_;
  WindowBounds bounds_;
  std::int64_t pid_ = 0;
  std::shared_ptr<FakeBrowserPlatform> platform_;
  std::shared_ptr<BrowserToolState> state_;
  std::shared_ptr<BrowserEngine> engine_;
  std::string target_id_;
  std::string tab_id_;
  std::string second_tab_;
  std::map<std::string, std::uint64_t> numbers_;  // tab -> its snapshot's number
};

TEST_F(FilesChromium, TheInputGetsTheFilesBytesAndOnlyAFileInputDoes) {
  host_.write("Docs/report.txt", "report");
  // The same file twice, once through a junction of C: onto D:.
  auto assigned = upload(1, Json::array({R"(\\?\D:\Docs\report.txt)", R"(C:\Users\Work\REPORT.TXT)"}));
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(assigned)) << outcome_line(assigned);
  const auto& result = std::get<contract::ToolResult>(assigned);
  EXPECT_EQ(outcome_line(assigned), "ok: assigned 2 file(s) in " + tab_id_);
  EXPECT_EQ(result.structured_content->dump(), Json({{"status", "ok"},
                                                     {"target_id", target_id_},
                                                     {"tab_id", tab_id_},
                                                     {"ref", ref(1)},
                                                     {"frame", "main"},
                                                     {"file_count", 2}})
                                                   .dump());
  // The page's change handler reads both files (bounded: 20 s, a round
  // trip a look).
  std::string title;
  const auto ends = std::chrono::steady_clock::now() + 20s;
  while (title.rfind("picked", 0) != 0 && std::chrono::steady_clock::now() < ends) title = page_title();
  EXPECT_EQ(title, "picked 2 report.txt report|report");

  EXPECT_EQ(outcome_line(upload(2, Json::array({R"(\\?\D:\Docs\report.txt)"}))),
            "refused browser_action_unavailable: the live ref is not an input[type=file] element");
  EXPECT_EQ(outcome_line(upload(6, Json::array({R"(\\?\D:\Docs\report.txt)"}))),
            "refused browser_action_unavailable: the semantic ref is not a file-upload control");
}

TEST_F(FilesChromium, ADownloadLandsUnderItsIdAndTheResultNamesNoPathURLOrName) {
  std::filesystem::create_directories(host_.folder / "Downloads");
  auto done = download(3);
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(done)) << outcome_line(done);
  EXPECT_EQ(outcome_line(done), "ok: browser download completed");
  const Json s = *std::get<contract::ToolResult>(done).structured_content;
  ASSERT_TRUE(s["download_id"].is_string());
  const std::string guid = s["download_id"];
  EXPECT_EQ(s.dump(), Json({{"status", "completed"}, {"download_id", guid}, {"bytes", 19}}).dump());
  EXPECT_EQ(saved(), (std::set<std::string>{guid}));
  EXPECT_EQ(std::filesystem::file_size(host_.folder / "Downloads" / guid), 19u);

  // A semantic ref without the activation action; then a click that starts
  // two downloads: the first is followed.
  EXPECT_EQ(outcome_line(download(7)),
            "refused browser_action_unavailable: the semantic ref does not declare an activation action");
  auto two = download(5);
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(two)) << outcome_line(two);
  const std::string first = std::get<contract::ToolResult>(two).structured_content->at("download_id");
  EXPECT_NE(first, guid);
  EXPECT_TRUE(saved().contains(first));
}

TEST_F(FilesChromium, ADownloadThatRunsOutOfTimeIsCancelledAndRemoved) {
  std::filesystem::create_directories(host_.folder / "Downloads");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome_line(download(4, 1000)),
            "refused browser_action_unavailable: the approved browser download did not complete within 1 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(saved(), std::set<std::string>{});
  // The browser is free for the next download at once.
  auto next = download(3);
  EXPECT_EQ(outcome_line(next), "ok: browser download completed");
}

}  // namespace
}  // namespace zor::driver::core::browser

namespace zor::driver::core::browser {
namespace {

TEST_F(FilesChromium, TwoDownloadsInTwoTabsAtOnceRunOneAfterTheOther) {
  std::filesystem::create_directories(host_.folder / "Downloads");
  auto first = std::async(std::launch::async, [&] { return download(3, std::nullopt, tab_id_); });
  auto second = std::async(std::launch::async, [&] { return download(3, std::nullopt, second_tab_); });
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(a)) << outcome_line(a);
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(b)) << outcome_line(b);
  const std::string ga = std::get<contract::ToolResult>(a).structured_content->at("download_id");
  const std::string gb = std::get<contract::ToolResult>(b).structured_content->at("download_id");
  EXPECT_NE(ga, gb);
  EXPECT_EQ(saved(), (std::set<std::string>{ga, gb}));
}

}  // namespace
}  // namespace zor::driver::core::browser

namespace zor::driver::core::browser {
namespace {

class FilesChromiumSlow : public FilesChromium {
 protected:
  // Starts the slow download on its own thread and answers the id the
  // browser writes it under once its in-progress file appears (bounded:
  // 20 s, a DevTools round trip a look).
  std::string start_slow(std::future<BrowserBodyOutcome>& running) {
    std::filesystem::create_directories(host_.folder / "Downloads");
    running = std::async(std::launch::async, [this] { return download(4, 60000); });
    const auto ends = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < ends) {
      for (const std::string& name : saved()) {
        if (name.ends_with(".crdownload")) return name.substr(0, name.size() - std::string_view(".crdownload").size());
      }
      (void)page_title();
    }
    ADD_FAILURE() << "no download started";
    return {};
  }
};

TEST_F(FilesChromiumSlow, ADownloadCanceledInTheBrowserIsRefusedAndItsPartialFileRemoved) {
  std::future<BrowserBodyOutcome> running;
  const std::string guid = start_slow(running);
  ASSERT_FALSE(guid.empty());
  // A second client of the browser cancels it.
  auto cancelled = cdp_send_command(*probe_, "Browser.cancelDownload", Json{{"guid", guid}}, {}, 20s);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().text;
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome_line(running.get()),
            "refused browser_action_unavailable: the approved browser download was canceled");
  EXPECT_EQ(saved(), std::set<std::string>{});
}

TEST_F(FilesChromiumSlow, TheBrowserGoneDuringTheWaitIsTheClosedConnectionRefusal) {
  std::future<BrowserBodyOutcome> running;
  ASSERT_FALSE(start_slow(running).empty());
  browser_->kill_now();
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome_line(running.get()),
            "refused browser_action_unavailable: the browser connection closed before the approved download completed");
  EXPECT_EQ(saved(), std::set<std::string>{});
}

}  // namespace
}  // namespace zor::driver::core::browser

namespace zor::driver::core::browser {
namespace {

// The whole call sequence in process, as a host that promises its
// destructive-tool confirmations would run it: the promise is a call
// option, never an argument the caller writes.
class FilesThroughTheCallSequence : public FilesChromium {
 protected:
  FilesThroughTheCallSequence() { runtime_namespace_ = "01020000000000000000000000000000"; }
  void SetUp() override {
    FilesChromium::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    register_browser_tools(*entry_.registry, engine_);
    entry_.driver.platform = host_.desktop.get();
  }

  std::string call(std::string_view name, Json arguments, bool promised) {
    tool::InheritedCallContext inherited;
    inherited.options.browser_download_host_approved = promised;
    auto result = pipeline::call_tool_gated(runtime_, inherited, std::move(arguments), name, entry_.authority, true);
    if (!result) return "gate failure";
    last_ = *result;
    return contract::tool_result_to_mcp_text(*result);
  }

  pipeline::entry_testing::EntryFixture entry_;
  pipeline::RuntimeGate gate_{1'600'000'000};
  pipeline::GatedRuntime runtime_{gate_, entry_.driver, entry_.clock, {}, std::nullopt};
  contract::ToolResult last_;
};

TEST_F(FilesThroughTheCallSequence, ADownloadRunsOnlyOnTheHostsPromise) {
  std::filesystem::create_directories(host_.folder / "Downloads");
  const Json arguments{{"session", "s"},
                       {"target_id", target_id_},
                       {"tab_id", tab_id_},
                       {"ref", ref(3)},
                       {"destination_root", R"(D:\downloads)"},
                       {std::string(kDownloadApprovalMember), true}};
  // The caller's own member is dropped: no promise, the consent refusal.
  const std::string refused = call("browser_download", arguments, false);
  EXPECT_NE(refused.find(R"("code":"browser_consent_required")"), std::string::npos) << refused;
  EXPECT_EQ(saved(), std::set<std::string>{});

  // With the host's promise the folder is settled to its canonical form
  // before the tool runs, and the download completes.
  const std::string done = call("browser_download", arguments, true);
  ASSERT_TRUE(last_.structured_content.has_value()) << done;
  EXPECT_EQ(last_.structured_content->value("status", ""), "completed") << done;
  const std::string guid = last_.structured_content->value("download_id", "");
  EXPECT_EQ(saved(), (std::set<std::string>{guid}));
  EXPECT_EQ(done.find(host_.folder.string()), std::string::npos) << done;
  EXPECT_EQ(done.find("report.bin"), std::string::npos) << done;
}

}  // namespace
}  // namespace zor::driver::core::browser
