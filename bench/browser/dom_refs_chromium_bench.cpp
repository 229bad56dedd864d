// get_browser_state reading a bound tab on Debian's headless Chromium (its
// own program: it needs the browser), with a platform that answers from
// memory and the shared connection reused:
//   - a dom_refs_v1 snapshot of a page of N buttons (1,000 and 10,000; the
//     refs stop at 300, the walk covers every node). Target: at most 200 ms
//     at 10,000.
//   - a screenshot alone of a 1920x1080 viewport made a JPEG of at most
//     1024 px, beside Chromium's own JPEG capture of the same viewport at the
//     same size ("Page.captureScreenshot" with format "jpeg" and a clip
//     scale), the same after a new page session and the layout metrics (as
//     one call of ours asks), and Chromium's own PNG at scale 1, which ours
//     starts from, with and without "optimizeForSpeed". Target: at most 1.5
//     times Chromium's own JPEG.
// And the walk alone over a synthetic tree of 10,000 elements.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bench/common/timed_calls.h"
#include "bench/browser/bound_browser.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/snapshot/dom_refs.h"
#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/tool/tool.h"
#include "tests/support/chromium.h"

namespace {

using namespace std::chrono_literals;
namespace browser = zor::driver::core::browser;
using zor::Json;

using zor::bench::browser_tab::BoundBrowser;
using zor::bench::browser_tab::ok;


void BM_DomRefsSnapshot(benchmark::State& state) {
  BoundBrowser& bound = BoundBrowser::get();
  if (!bound.error.empty()) {
    state.SkipWithError(bound.error.c_str());
    return;
  }
  const std::string count = std::to_string(state.range(0));
  if (!bound.evaluate("document.body.innerHTML = ''; for (let i = 0; i < " + count +
                      "; ++i) { const b = document.createElement('button'); b.id = 'b' + i; b.textContent = i; "
                      "document.body.appendChild(b); }")) {
    state.SkipWithError("the page could not be built");
    return;
  }
  const Json arguments{{"session", "s"}, {"target_id", bound.target_id}, {"tab_id", bound.tab_id}};
  if (!ok(browser::run_get_browser_state(*bound.engine, {}, arguments))) {
    state.SkipWithError("the snapshot was refused");
    return;
  }
  zor::bench::timed_calls(state, [&] {
    benchmark::DoNotOptimize(browser::run_get_browser_state(*bound.engine, {}, arguments));
  });
}
BENCHMARK(BM_DomRefsSnapshot)->Arg(1000)->Arg(10000)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: the same page's pierced full-depth document, read and parsed
// by the same connection code, nothing else.
void BM_ChromiumGetDocument(benchmark::State& state) {
  BoundBrowser& bound = BoundBrowser::get();
  if (!bound.error.empty()) {
    state.SkipWithError(bound.error.c_str());
    return;
  }
  const std::string count = std::to_string(state.range(0));
  if (!bound.evaluate("document.body.innerHTML = ''; for (let i = 0; i < " + count +
                      "; ++i) { const b = document.createElement('button'); b.id = 'b' + i; b.textContent = i; "
                      "document.body.appendChild(b); }")) {
    state.SkipWithError("the page could not be built");
    return;
  }
  zor::bench::timed_calls(state, [&] {
    benchmark::DoNotOptimize(browser::cdp_send_command(*bound.probe, "DOM.getDocument",
                                                       Json{{"depth", -1}, {"pierce", true}}, bound.page_session, 20s));
  });
}
BENCHMARK(BM_ChromiumGetDocument)->Arg(10000)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 1920x1080 viewport of some text and controls.
bool full_hd(BoundBrowser& bound) {
  auto sized = browser::cdp_send_command(
      *bound.probe, "Emulation.setDeviceMetricsOverride",
      Json{{"width", 1920}, {"height", 1080}, {"deviceScaleFactor", 1}, {"mobile", false}}, bound.page_session, 20s);
  return sized.has_value() &&
         bound.evaluate("document.body.innerHTML = ''; for (let i = 0; i < 400; ++i) { const p = "
                        "document.createElement('p'); p.textContent = 'Paragraph ' + i + ' of a page read at "
                        "full size'; p.style.color = 'hsl(' + i + ',60%,40%)'; document.body.appendChild(p); }");
}

void BM_ScreenshotJpeg1024(benchmark::State& state) {
  BoundBrowser& bound = BoundBrowser::get();
  if (!bound.error.empty() || !full_hd(bound)) {
    state.SkipWithError(bound.error.empty() ? "the viewport could not be set" : bound.error.c_str());
    return;
  }
  const Json arguments{{"session", "s"},          {"target_id", bound.target_id}, {"tab_id", bound.tab_id},
                       {"include_snapshot", false}, {"include_screenshot", true},   {"screenshot_format", "jpeg"},
                       {"max_image_dimension", 1024}};
  auto first = browser::run_get_browser_state(*bound.engine, {}, arguments);
  if (!ok(first)) {
    static std::string why;
    why = std::holds_alternative<browser::BrowserRefusal>(first)
              ? std::get<browser::BrowserRefusal>(first).message
              : std::get<zor::driver::contract::ToolResult>(first).structured_content.value_or(Json()).dump();
    state.SkipWithError(why.c_str());
    return;
  }
  const Json& shot = *std::get<zor::driver::contract::ToolResult>(first).structured_content;
  state.counters["width"] = shot["screenshot_width"].get<double>();
  zor::bench::timed_calls(state, [&] {
    benchmark::DoNotOptimize(browser::run_get_browser_state(*bound.engine, {}, arguments));
  });
}
BENCHMARK(BM_ScreenshotJpeg1024)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChromiumOwnJpeg1024(benchmark::State& state) {
  BoundBrowser& bound = BoundBrowser::get();
  if (!bound.error.empty() || !full_hd(bound)) {
    state.SkipWithError(bound.error.empty() ? "the viewport could not be set" : bound.error.c_str());
    return;
  }
  const Json params{{"format", "jpeg"},
                    {"quality", 85},
                    {"fromSurface", true},
                    {"captureBeyondViewport", false},
                    {"clip", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"scale", 1024.0 / 1920.0}}}};
  zor::bench::timed_calls(state, [&] {
    benchmark::DoNotOptimize(
        browser::cdp_send_command(*bound.probe, "Page.captureScreenshot", params, bound.page_session, 20s));
  });
}
BENCHMARK(BM_ChromiumOwnJpeg1024)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// Chromium's own JPEG as one call of ours would ask it: a new page session
// (attach and "Page.enable"), the layout metrics, then the capture. The
// back-to-back captures above follow the browser's last frame; a capture
// after other commands waits for the next ones.
void BM_ChromiumOwnJpeg1024AfterAttach(benchmark::State& state) {
  BoundBrowser& bound = BoundBrowser::get();
  if (!bound.error.empty() || !full_hd(bound)) {
    state.SkipWithError(bound.error.empty() ? "the viewport could not be set" : bound.error.c_str());
    return;
  }
  auto listed = browser::prove_native_window_target(*bound.probe);
  if (!listed || listed->empty()) {
    state.SkipWithError("no page target");
    return;
  }
  const std::string target = listed->front().target_id;
  const Json params{{"format", "jpeg"},
                    {"quality", 85},
                    {"fromSurface", true},
                    {"captureBeyondViewport", false},
                    {"clip", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"scale", 1024.0 / 1920.0}}}};
  zor::bench::timed_calls(state, [&] {
    auto session = browser::cdp_attach_to_target(*bound.probe, target);
    if (!session) return;
    benchmark::DoNotOptimize(
        browser::cdp_send_command(*bound.probe, "Page.getLayoutMetrics", Json::object(), *session, 20s));
    benchmark::DoNotOptimize(
        browser::cdp_send_command(*bound.probe, "Page.captureScreenshot", params, *session, 20s));
  });
}
BENCHMARK(BM_ChromiumOwnJpeg1024AfterAttach)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of ours: Chromium's own PNG of the viewport at scale 1, which
// ours starts from.
void BM_ChromiumOwnPng(benchmark::State& state) {
  BoundBrowser& bound = BoundBrowser::get();
  if (!bound.error.empty() || !full_hd(bound)) {
    state.SkipWithError(bound.error.empty() ? "the viewport could not be set" : bound.error.c_str());
    return;
  }
  const Json params{{"format", "png"},
                    {"fromSurface", true},
                    {"captureBeyondViewport", false},
                    {"clip", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"scale", 1.0}}}};
  zor::bench::timed_calls(state, [&] {
    benchmark::DoNotOptimize(
        browser::cdp_send_command(*bound.probe, "Page.captureScreenshot", params, bound.page_session, 20s));
  });
}
BENCHMARK(BM_ChromiumOwnPng)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same PNG asked with "optimizeForSpeed", as ours asks it when the
// picture is made JPEG or smaller here.
void BM_ChromiumOwnPngForSpeed(benchmark::State& state) {
  BoundBrowser& bound = BoundBrowser::get();
  if (!bound.error.empty() || !full_hd(bound)) {
    state.SkipWithError(bound.error.empty() ? "the viewport could not be set" : bound.error.c_str());
    return;
  }
  const Json params{{"format", "png"},
                    {"fromSurface", true},
                    {"captureBeyondViewport", false},
                    {"clip", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"scale", 1.0}}},
                    {"optimizeForSpeed", true}};
  zor::bench::timed_calls(state, [&] {
    benchmark::DoNotOptimize(
        browser::cdp_send_command(*bound.probe, "Page.captureScreenshot", params, bound.page_session, 20s));
  });
}
BENCHMARK(BM_ChromiumOwnPngForSpeed)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// The walk alone: 10,000 interactive elements under one body.
void BM_DomRefsWalk(benchmark::State& state) {
  Json children = Json::array();
  for (int i = 0; i < state.range(0); ++i) {
    children.push_back(Json{{"nodeType", 1},
                            {"nodeName", "BUTTON"},
                            {"backendNodeId", i + 10},
                            {"attributes", Json::array({"id", "b" + std::to_string(i), "type", "button"})},
                            {"children", Json::array({Json{{"nodeType", 3}, {"nodeName", "#text"}}})}});
  }
  const Json root{{"nodeType", 9}, {"children", Json::array({Json{{"nodeType", 1}, {"nodeName", "BODY"},
                                                                   {"children", std::move(children)}}})}};
  zor::bench::timed_calls(state, [&] {
    std::vector<browser::DomRefCandidate> out;
    browser::collect_interactive_dom_nodes(root, std::nullopt, true, out);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK(BM_DomRefsWalk)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
