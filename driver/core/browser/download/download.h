#pragma once

// The body of browser_download: one download started by activating an
// exact live ref of a bound tab, saved by the browser into a folder the
// caller approved, followed until the browser reports that very download
// finished, and proven to be a plain file directly inside that folder. The
// caller learns the browser's opaque download id and the size, never the
// URL, the page's file name or a path.
//
// Order: the session (not blank after trimming, not "default"), the other
// arguments, the host's approval (an internal member only the pipeline
// writes), the folder, the time limit; then the tab's gate, the
// process-wide download lock (in that order), the binding, the ref, its
// frame, the main frame, the element; then the browser-wide download
// behaviour is pointed at the folder, the element clicked, the events
// followed, and the behaviour put back.
//
// The approved folder must be canonical already, component by component,
// and on a drive backed by a host folder: the browser is a program of this
// host and is handed that host folder.
//
// Put back on every exit: once the behaviour was set, a guard sends the
// reset whatever ends the call (its stop included), with a limit of its
// own and no stop, so the person's later downloads never land in the
// agent's folder. A download that did not finish in time, or whose call was
// stopped, is cancelled in the browser before its partial file is removed,
// so nothing keeps writing into the folder after the call.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/outcome.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/tool/tool.h"

namespace zor::platform {
class Platform;
}  // namespace zor::platform

namespace zor::driver::core::browser {

inline constexpr std::string_view kDownloadApprovalMember = "_zor_browser_download_mcp_host_approved";
inline constexpr std::string_view kDestinationUnreachableText =
    "destination_root is not on a drive the browser can reach";
inline constexpr std::int64_t kMaxDownloadTimeoutMs = 600000;

// The approved folder as the volume names it (canonical) and as the
// browser is handed it (its host path).
struct ApprovedDownloadFolder {
  std::u16string canonical;
  std::string host;
};

// The folder checks, in order: absolute, exists (read without following
// links), not a link, a folder, canonicalises, already canonical (prefix
// kind, drive letter in any case, every other component byte for byte), on
// a drive the browser can reach. Each failure is an error result.
std::expected<ApprovedDownloadFolder, contract::ToolResult> check_destination_root(platform::Platform* desktop,
                                                                                   std::string_view destination_root);

// `timeout_ms`: absent 30 s; else a non-negative JSON integer in 1 to
// 600000 (0 and above: the range error; negative, fractional or not a
// number: the integer error).
std::expected<std::chrono::nanoseconds, contract::ToolResult> read_download_timeout(const Json& arguments);

// The host path the browser is handed for a canonical folder on a
// host-backed drive; none for any other path.
std::optional<std::string> download_path_for_browser(platform::Platform& desktop, std::u16string_view canonical);

// "1500 ms" when the limit has a fraction of a second of at least one
// millisecond, else the whole seconds and " seconds" ("1 seconds").
std::string format_download_time_limit(std::chrono::nanoseconds limit);

// The file the browser saved under `guid` in the approved folder: the
// size, or a refusal (the id must be one plain name; the entry must be read
// without following links, be no folder and no link, canonicalise, and
// have the approved folder as its canonical parent).
std::expected<std::uint64_t, BrowserRefusal> check_completed_download(platform::Platform& desktop,
                                                                      std::u16string_view approved,
                                                                      std::string_view guid);

// Removes the partial file of `guid` under the same proofs, by its id and
// by the browser's in-progress name (the id and ".crdownload"); reports
// nothing.
void remove_unfinished_download(platform::Platform& desktop, std::u16string_view approved,
                                const std::optional<std::string>& guid);

// What the browser-facing steps work with once the element is resolved.
struct DownloadExchange {
  std::string frame_session;   // the ref's frame's DevTools session
  std::string expected_frame;  // the frame that must announce the download
  std::string object_id;       // the element's remote object
  std::string browser_path;    // the approved folder as the browser is handed it
  std::chrono::nanoseconds limit{};
};

enum class DownloadEnd : std::uint8_t { completed, canceled, connection_closed, timed_out, stopped };

struct DownloadWaitOutcome {
  DownloadEnd end = DownloadEnd::timed_out;
  std::optional<std::string> guid;  // the first download the expected frame announced
};

// Subscribes, points the browser's downloads at the folder, clicks the
// element with a user gesture, follows the events (queued ones first; the
// deadline counts from the click's reply), cancels an unfinished download
// that was announced when the time ran out or the call was stopped, and
// puts the behaviour back on every exit. A failure to configure or to click
// is its refusal (after the reset).
std::expected<DownloadWaitOutcome, BrowserRefusal> exchange_download(CdpConnection& connection,
                                                                     const DownloadExchange& exchange,
                                                                     const Clock& clock, const CdpCallWait& wait);

BrowserBodyOutcome run_browser_download(BrowserEngine& engine, const tool::CallContext& context, Json arguments);

}  // namespace zor::driver::core::browser
