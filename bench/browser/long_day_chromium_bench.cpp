// A long browsing day on one tab of Debian's headless Chromium (its own
// program: it needs the browser, the test pages' server and Node): 1,500
// browser_navigate calls, each to a new address of a 2,000-element page
// served with "Cache-Control: no-store" (/elements/2000.html?call=N),
// through the call body and the Windows browser platform as the program's
// MCP server runs it (process identity, window and the DevTools port's
// owner proven on this host on every binding check), the tab's window on
// the simulated desktop.
//
// The reference is playwright-core's loop (`navigate_peer.mjs`, `page.goto`
// over its own connection) on a second Chromium started the same way (same
// binary, same switches) in the same run, call by call in turn with ours,
// to the same addresses, so both see the same machine.
//
// Reported, for each browser: its memory (PSS summed over its process tree,
// from /proc/<pid>/smaps_rollup) after 200 navigations and at its peak,
// sampled every 50 navigations (targets: our peak within 1.5 times our
// memory after 200, and within 1.5 times the reference's peak); the median
// navigation of the second hundred and of the last hundred (target: ours
// within 1.3 times); and per hundred navigations the medians, the memory,
// and the page's own counts as the browser reports them to a session
// attached for the reading alone (Memory.getDOMCounters: documents, nodes,
// listeners; Runtime.getHeapUsage), the page targets and the processes.
//
//   build/bench/bench/browser_long_day_chromium_bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/browser/desktop_tab.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/tools/navigate.h"
#include "driver/core/tool/tool.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace browser = zor::driver::core::browser;
using zor::Json;
using zor::bench::browser_tab::median;
using zor::bench::browser_tab::ok;
using zor::bench::browser_tab::text_of;

constexpr int kNavigations = 1500;
constexpr int kSampleEvery = 50;
constexpr const char* kPage = "/elements/2000.html";

// The processes of the tree under `root` (itself included), from their
// parents in /proc.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto end = line.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(line.substr(end + 2));
    std::string state;
    pid_t parent = 0;
    if (fields >> state >> parent) children[parent].push_back(static_cast<pid_t>(std::stoi(name)));
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (pid_t child : children[out[i]]) out.push_back(child);
  }
  return out;
}

// PSS of the tree under `root`, in MB.
double tree_pss_mb(pid_t root, std::size_t* processes = nullptr) {
  std::uint64_t kb = 0;
  const auto tree = process_tree(root);
  for (pid_t pid : tree) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.starts_with("Pss:")) {
        kb += std::strtoull(line.c_str() + 4, nullptr, 10);
        break;
      }
    }
  }
  if (processes != nullptr) *processes = tree.size();
  return static_cast<double>(kb) / 1024.0;
}

// What one browser reports of its page and its targets, read on the
// benchmark's own connection through a session attached for the reading.
struct PageCounts {
  std::int64_t documents = -1;
  std::int64_t nodes = -1;
  std::int64_t listeners = -1;
  double heap_mb = -1;
  std::size_t targets = 0;
};

PageCounts read_counts(browser::CdpConnection& probe, const std::string& page_target) {
  PageCounts out;
  if (auto targets = browser::cdp_send_command(probe, "Target.getTargets", Json::object(), std::nullopt, 20s)) {
    out.targets = (*targets)["targetInfos"].size();
  }
  auto attached = browser::cdp_send_command(probe, "Target.attachToTarget",
                                            Json{{"targetId", page_target}, {"flatten", true}}, std::nullopt, 20s);
  if (!attached) return out;
  const std::string session = (*attached)["sessionId"];
  if (auto counters = browser::cdp_send_command(probe, "Memory.getDOMCounters", Json::object(), session, 20s)) {
    out.documents = counters->value("documents", -1);
    out.nodes = counters->value("nodes", -1);
    out.listeners = counters->value("jsEventListeners", -1);
  }
  if (auto heap = browser::cdp_send_command(probe, "Runtime.getHeapUsage", Json::object(), session, 20s)) {
    out.heap_mb = heap->value("usedSize", -1.0) / (1024.0 * 1024.0);
  }
  (void)browser::cdp_send_command(probe, "Target.detachFromTarget", Json{{"sessionId", session}}, std::nullopt, 20s);
  return out;
}

// The first page target of a browser.
std::string first_page(browser::CdpConnection& probe) {
  auto listed = browser::prove_native_window_target(probe);
  if (!listed || listed->empty()) return {};
  return listed->front().target_id;
}

// playwright-core's loop in a Node process of its own, fed one address a
// line; each answer is that navigation's milliseconds.
class Peer {
 public:
  bool start(const std::string& endpoint, std::string& error) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return fail(error, "no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string node = "/usr/bin/node", script = "bench/browser/navigate_peer.mjs", url = endpoint;
    char* argv[] = {node.data(), script.data(), url.data(), nullptr};
    const int spawned = posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (spawned != 0) {
      pid_ = -1;
      return fail(error, "node did not start");
    }
    const std::string ready = line(60s);
    if (ready != "ready") return fail(error, "the playwright-core peer did not connect: " + ready);
    return true;
  }
  // One navigation; its milliseconds, or nothing with the peer's text.
  std::optional<double> go(const std::string& address, std::string& error) {
    const std::string sent = address + "\n";
    if (::write(to_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
      error = "the peer is gone";
      return std::nullopt;
    }
    const std::string answer = line(60s);
    char* end = nullptr;
    const double ms = std::strtod(answer.c_str(), &end);
    if (answer.empty() || end == answer.c_str()) {
      error = answer.empty() ? "the peer did not answer" : answer;
      return std::nullopt;
    }
    return ms;
  }
  ~Peer() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      int status = 0;
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        ::usleep(10000);
      }
    }
  }

 private:
  static bool fail(std::string& error, std::string why) {
    error = std::move(why);
    return false;
  }
  std::string line(std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string out = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return out;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count();
      pollfd readable{from_, POLLIN, 0};
      if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) return {};
      char chunk[256];
      const ssize_t got = ::read(from_, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

struct LongDay {
  std::optional<zor::infra::page::testing::PageServer> pages;
  std::optional<zor::infra::page::testing::Chromium> chromium;
  std::optional<zor::infra::page::testing::Chromium> reference;
  std::shared_ptr<browser::CdpConnection> probe;
  std::shared_ptr<browser::CdpConnection> reference_probe;
  zor::bench::desktop_tab::DesktopTab tab;
  std::string page_target;
  std::string reference_target;
  std::string error;

  bool start() {
    auto server = zor::infra::page::testing::PageServer::start();
    if (!server) return fail("the test pages' server did not start");
    pages.emplace(std::move(*server));
    auto started = zor::infra::page::testing::Chromium::start(zor::infra::page::testing::kPagesResolverRules);
    if (!started) return fail("Chromium is not installed");
    chromium.emplace(std::move(*started));
    auto second = zor::infra::page::testing::Chromium::start(zor::infra::page::testing::kPagesResolverRules);
    if (!second) return fail("the reference Chromium did not start");
    reference.emplace(std::move(*second));
    auto loop = *browser::start_browser_cdp_loop();
    auto connected = browser::cdp_connect_websocket(loop, chromium->endpoint(), 10s);
    if (!connected) return fail(connected.error());
    probe = *connected;
    auto reference_connected = browser::cdp_connect_websocket(loop, reference->endpoint(), 10s);
    if (!reference_connected) return fail(reference_connected.error());
    reference_probe = *reference_connected;
    reference_target = first_page(*reference_probe);
    if (reference_target.empty()) return fail("the reference browser shows no page");

    // Our tab: the browser's first page, bound as get_browser_state binds it.
    std::optional<browser::PageTargetWindow> shown;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!shown && std::chrono::steady_clock::now() < give_up) {
      auto listed = browser::prove_native_window_target(*probe);
      if (!listed) return fail(listed.error().message);
      if (listed->size() == 1 && listed->front().bounds) shown = listed->front();
    }
    if (!shown) return fail("the browser shows no single page window");
    page_target = shown->target_id;

    if (auto why = tab.start(chromium->pid(), *shown->bounds, loop); !why.empty()) return fail(why);
    auto bound = tab.bind();
    if (!bound) return fail(bound.error());
    if ((*bound)["tabs"].size() != 1) return fail("the bound window has not one tab");
    tab.tab_id = (*bound)["tabs"][0]["tab_id"];
    return true;
  }

  std::string page(int call, const char* who) const {
    return pages->address(std::string(kPage) + "?" + who + "=" + std::to_string(call));
  }
  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }
};

struct Sample {
  int navigations = 0;
  double ours_mb = 0;
  double theirs_mb = 0;
  std::size_t ours_processes = 0;
  std::size_t theirs_processes = 0;
  PageCounts ours;
  PageCounts theirs;
};

void BM_ChromiumLongDayOnOneTab(benchmark::State& bench) {
  LongDay day;
  if (!day.start()) {
    bench.SkipWithError(day.error.c_str());
    return;
  }
  Peer peer;
  if (!peer.start(day.reference->endpoint(), day.error)) {
    bench.SkipWithError(day.error.c_str());
    return;
  }
  const zor::driver::core::tool::CallContext call;
  std::vector<double> ours, theirs;
  std::vector<Sample> samples;
  int failures = 0;
  std::string first_failure;
  auto sample = [&](int navigations) {
    Sample s;
    s.navigations = navigations;
    s.ours_mb = tree_pss_mb(day.chromium->pid(), &s.ours_processes);
    s.theirs_mb = tree_pss_mb(day.reference->pid(), &s.theirs_processes);
    if (navigations % 100 == 0) {
      s.ours = read_counts(*day.probe, day.page_target);
      s.theirs = read_counts(*day.reference_probe, day.reference_target);
    }
    samples.push_back(s);
  };
  for (auto _ : bench) {
    for (int i = 0; i < kNavigations; ++i) {
      const auto started = std::chrono::steady_clock::now();
      const auto outcome =
          browser::run_browser_navigate(*day.tab.engine, call, day.tab.on_tab(Json{{"url", day.page(i, "call")}}));
      ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      if (!ok(outcome) && failures++ == 0) first_failure = "ours " + std::to_string(i) + ": " + text_of(outcome);
      std::string why;
      const auto ms = peer.go(day.page(i, "peer"), why);
      theirs.push_back(ms.value_or(0));
      if (!ms && failures++ == 0) first_failure = "peer " + std::to_string(i) + ": " + why;
      if ((i + 1) % kSampleEvery == 0) sample(i + 1);
    }
  }
  double ours_at_200 = 0, theirs_at_200 = 0, ours_peak = 0, theirs_peak = 0;
  for (const Sample& s : samples) {
    if (s.navigations == 200) {
      ours_at_200 = s.ours_mb;
      theirs_at_200 = s.theirs_mb;
    }
    ours_peak = std::max(ours_peak, s.ours_mb);
    theirs_peak = std::max(theirs_peak, s.theirs_mb);
  }
  const double second = median({ours.begin() + 100, ours.begin() + 200});
  const double last = median({ours.end() - 100, ours.end()});
  const double their_second = median({theirs.begin() + 100, theirs.begin() + 200});
  const double their_last = median({theirs.end() - 100, theirs.end()});
  bench.counters["pss_after_200_MB"] = ours_at_200;
  bench.counters["pss_peak_MB"] = ours_peak;
  bench.counters["peak_over_200"] = ours_peak / ours_at_200;
  bench.counters["ref_pss_after_200_MB"] = theirs_at_200;
  bench.counters["ref_pss_peak_MB"] = theirs_peak;
  bench.counters["peak_over_ref_peak"] = ours_peak / theirs_peak;
  bench.counters["second_100_median_ms"] = second;
  bench.counters["last_100_median_ms"] = last;
  bench.counters["last_over_second"] = last / second;
  bench.counters["ref_second_100_median_ms"] = their_second;
  bench.counters["ref_last_100_median_ms"] = their_last;
  bench.counters["failures"] = failures;
  std::printf("navigations: ours / reference: navigate median (ms), PSS (MB), processes\n");
  std::printf("  and per hundred: documents, nodes, listeners, JS heap (MB), targets\n");
  for (const Sample& s : samples) {
    const int hundred = (s.navigations - 1) / 100;
    std::printf("  %4d", s.navigations);
    if (s.navigations % 100 == 0) {
      std::printf("  %6.1f / %6.1f", median({ours.begin() + hundred * 100, ours.begin() + (hundred + 1) * 100}),
                  median({theirs.begin() + hundred * 100, theirs.begin() + (hundred + 1) * 100}));
    } else {
      std::printf("  %15s", "");
    }
    std::printf("  %7.1f / %7.1f  %2zu / %2zu", s.ours_mb, s.theirs_mb, s.ours_processes, s.theirs_processes);
    if (s.navigations % 100 == 0) {
      std::printf("  %lld %lld %lld %.1f %zu / %lld %lld %lld %.1f %zu", static_cast<long long>(s.ours.documents),
                  static_cast<long long>(s.ours.nodes), static_cast<long long>(s.ours.listeners), s.ours.heap_mb,
                  s.ours.targets, static_cast<long long>(s.theirs.documents), static_cast<long long>(s.theirs.nodes),
                  static_cast<long long>(s.theirs.listeners), s.theirs.heap_mb, s.theirs.targets);
    }
    std::printf("\n");
  }
  if (failures > 0) std::printf("failures: %d, the first: %s\n", failures, first_failure.c_str());
}
BENCHMARK(BM_ChromiumLongDayOnOneTab)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
