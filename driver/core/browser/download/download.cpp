#include "driver/core/browser/download/download.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/fifo_mutex.h"
#include "common/utf8.h"
#include "driver/contract/tool_result.h"
#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/gates.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/tools/frame.h"
#include "driver/core/paths/canonical.h"
#include "driver/core/session/runtime_namespace.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kDownloadCommandLimit{20};
// The reset is sent without the call's stop (a stopped call resets too)
// and waits this long at most.
constexpr std::chrono::seconds kDownloadRestoreLimit{5};
constexpr std::chrono::seconds kDefaultDownloadLimit{30};
// What the browser appends to the id while a download is being written.
constexpr std::string_view kInProgressSuffix = ".crdownload";

contract::ToolResult download_failed(std::string_view text) { return contract::tool_error_result_from_str(text); }

// One download call of the whole process configures the browser's
// downloads and waits for their events at a time.
FifoMutex& download_lock() {
  static FifoMutex mutex;
  return mutex;
}

bool same_path_components(std::u16string_view given, std::u16string_view canonical) {
  const auto a = platform::path_components(given);
  const auto b = platform::path_components(canonical);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind) return false;
    if (a[i].kind == platform::PathComponentKind::prefix) {
      const auto pa = platform::path_prefix(given);
      const auto pb = platform::path_prefix(canonical);
      if (pa.kind != pb.kind) return false;
      const bool drive =
          pa.kind == platform::PathPrefixKind::drive || pa.kind == platform::PathPrefixKind::verbatim_drive;
      if (drive ? platform::upcase_unit(pa.drive) != platform::upcase_unit(pb.drive) : a[i].text != b[i].text) {
        return false;
      }
    } else if (a[i].kind != platform::PathComponentKind::root && a[i].text != b[i].text) {
      return false;
    }
  }
  return true;
}

// One plain name: no separator, no drive or other prefix, not "." or "..",
// no character the volume refuses in a name.
bool plain_download_id(std::string_view guid) {
  // Text that is not UTF-8 would name another file once converted.
  if (!is_valid_utf8(guid)) return false;
  const std::u16string name = platform::utf8_to_utf16(guid);
  return platform::is_valid_file_name(name) && platform::path_prefix(name).kind == platform::PathPrefixKind::none;
}

// The saved entry under the proofs of a completed download; the size of
// the file on success.
std::expected<std::uint64_t, BrowserRefusal> prove_saved_file(platform::Platform& desktop, std::u16string_view approved,
                                                              std::string_view guid, std::u16string* joined_out) {
  auto refuse = [](std::string_view text) {
    return std::unexpected(new_browser_error(BrowserRefusalKind::action_unavailable, text));
  };
  if (!plain_download_id(guid)) return refuse("the browser returned an invalid opaque download id");
  const std::u16string joined = platform::join_paths(approved, platform::utf8_to_utf16(guid));
  platform::Files& files = desktop.files();
  auto opened = files.open(joined, platform::LinkHandling::open_reparse_point);
  if (!opened) return refuse("the completed download could not be proven inside the approved directory");
  platform::UniqueFileHandle handle(files, *opened);
  auto tag = files.attribute_tag(handle.get());
  auto size = files.file_size(handle.get());
  if (!tag || !size) return refuse("the completed download could not be proven inside the approved directory");
  const paths::FileStatus status{tag->attributes, tag->reparse_tag};
  if (status.is_directory() || status.is_symlink() || (tag->attributes & platform::file_attribute::directory) != 0) {
    return refuse("the completed download is not a direct regular file");
  }
  auto canonical = paths::canonical_path(desktop, joined);
  if (!canonical) return refuse("the completed download could not be canonicalized");
  const auto parent = platform::parent_path(*canonical);
  if (!parent || !same_path_components(*parent, approved))
    return refuse("the completed download escaped the approved directory");
  if (joined_out != nullptr) *joined_out = *canonical;
  return *size;
}

void send_download_command_ignoring(CdpConnection& connection, std::string_view method, const Json& params) {
  (void)cdp_send_command(connection, method, params, std::nullopt, kDownloadRestoreLimit, CdpCallWait{});
}

// Puts the browser's downloads back to their default once, on the first
// `restore()` or when it goes.
class DownloadBehaviourReset {
 public:
  explicit DownloadBehaviourReset(CdpConnection& connection) : connection_(connection) {}
  DownloadBehaviourReset(const DownloadBehaviourReset&) = delete;
  DownloadBehaviourReset& operator=(const DownloadBehaviourReset&) = delete;
  ~DownloadBehaviourReset() { restore(); }
  void restore() {
    if (std::exchange(done_, true)) return;
    Json params = Json::object();
    params["behavior"] = "default";
    params["eventsEnabled"] = false;
    send_download_command_ignoring(connection_, "Browser.setDownloadBehavior", params);
  }

 private:
  CdpConnection& connection_;
  bool done_ = false;
};

const std::string* download_string_member(const Json& object, std::string_view key) {
  const Json* found = find_member(object, key);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::expected<ApprovedDownloadFolder, contract::ToolResult> check_destination_root(platform::Platform* desktop,
                                                                                   std::string_view destination_root) {
  const std::u16string path = platform::utf8_to_utf16(destination_root);
  if (!platform::is_absolute_path(path)) return std::unexpected(download_failed("destination_root must be absolute"));
  if (desktop == nullptr) return std::unexpected(download_failed("destination_root must be an existing directory"));
  const auto status = paths::link_status(*desktop, path);
  if (!status) return std::unexpected(download_failed("destination_root must be an existing directory"));
  if (status->is_symlink()) {
    return std::unexpected(download_failed("destination_root must name the directory directly, not a symlink"));
  }
  if (!status->is_directory())
    return std::unexpected(download_failed("destination_root must be an existing directory"));
  auto canonical = paths::canonical_path(*desktop, path);
  if (!canonical) return std::unexpected(download_failed("destination_root could not be canonicalized"));
  if (!same_path_components(path, *canonical)) {
    return std::unexpected(download_failed("destination_root must already be in canonical form"));
  }
  auto host = download_path_for_browser(*desktop, *canonical);
  if (!host) return std::unexpected(download_failed(kDestinationUnreachableText));
  return ApprovedDownloadFolder{std::move(*canonical), std::move(*host)};
}

std::expected<std::chrono::nanoseconds, contract::ToolResult> read_download_timeout(const Json& arguments) {
  const Json* value = find_member(arguments, "timeout_ms");
  if (value == nullptr) return kDefaultDownloadLimit;
  // A JSON integer that is not negative (a fraction, 1000.0 included, and a
  // string are not).
  const bool negative = value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() < 0;
  if (!value->is_number_integer() || negative) {
    return std::unexpected(download_failed("timeout_ms must be a positive integer number of milliseconds"));
  }
  const std::uint64_t ms = value->is_number_unsigned() ? value->get<std::uint64_t>()
                                                       : static_cast<std::uint64_t>(value->get<std::int64_t>());
  if (ms < 1 || ms > static_cast<std::uint64_t>(kMaxDownloadTimeoutMs)) {
    return std::unexpected(
        download_failed("timeout_ms must be between 1 and " + std::to_string(kMaxDownloadTimeoutMs)));
  }
  return std::chrono::milliseconds(ms);
}

std::optional<std::string> download_path_for_browser(platform::Platform& desktop, std::u16string_view canonical) {
  return desktop.files().host_path_of(canonical);
}

std::string format_download_time_limit(std::chrono::nanoseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  if (limit - seconds >= 1ms) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) + " ms";
  }
  return std::to_string(seconds.count()) + " seconds";
}

std::expected<std::uint64_t, BrowserRefusal> check_completed_download(platform::Platform& desktop,
                                                                      std::u16string_view approved,
                                                                      std::string_view guid) {
  return prove_saved_file(desktop, approved, guid, nullptr);
}

void remove_unfinished_download(platform::Platform& desktop, std::u16string_view approved,
                                const std::optional<std::string>& guid) {
  if (!guid || !plain_download_id(*guid)) return;
  // The file under its id, and under the name the browser writes while the
  // download runs (it renames it to the id once complete).
  for (const std::string& name : {*guid, *guid + std::string(kInProgressSuffix)}) {
    std::u16string file;
    if (prove_saved_file(desktop, approved, name, &file)) (void)desktop.files().delete_file(file);
  }
}

std::expected<DownloadWaitOutcome, BrowserRefusal> exchange_download(CdpConnection& connection,
                                                                     const DownloadExchange& exchange,
                                                                     const Clock& clock, const CdpCallWait& wait) {
  CdpEventStream events = cdp_subscribe_events(connection);
  DownloadBehaviourReset restore(connection);
  Json behaviour = Json::object();
  behaviour["behavior"] = "allowAndName";
  behaviour["downloadPath"] = exchange.browser_path;
  behaviour["eventsEnabled"] = true;
  if (!cdp_send_command(connection, "Browser.setDownloadBehavior", behaviour, std::nullopt, kDownloadCommandLimit,
                        wait)) {
    restore.restore();
    return std::unexpected(new_browser_error(BrowserRefusalKind::action_unavailable,
                                             "the browser could not configure the approved download"));
  }
  Json click = Json::object();
  click["objectId"] = exchange.object_id;
  click["functionDeclaration"] = "function() { this.click(); }";
  click["userGesture"] = true;
  click["awaitPromise"] = false;
  auto clicked = cdp_send_command(connection, "Runtime.callFunctionOn", click, exchange.frame_session,
                                  kDownloadCommandLimit, wait);
  if (!clicked || (clicked->is_object() && clicked->contains("exceptionDetails"))) {
    restore.restore();
    return std::unexpected(
        new_browser_error(BrowserRefusalKind::ref_stale, "the exact download ref could not be activated"));
  }

  const Clock::Steady deadline = clock.now() + exchange.limit;
  DownloadWaitOutcome outcome;
  for (bool waiting = true; waiting;) {
    CdpEvent event;
    switch (events.next(event, wait.stop, deadline)) {
      case CdpEventQueue::Next::ended:
        outcome.end = DownloadEnd::connection_closed;
        waiting = false;
        continue;
      case CdpEventQueue::Next::stopped:
        outcome.end = DownloadEnd::stopped;
        waiting = false;
        continue;
      case CdpEventQueue::Next::timed_out:
        outcome.end = DownloadEnd::timed_out;
        waiting = false;
        continue;
      case CdpEventQueue::Next::event:
        break;
    }
    if (!event.params.is_object()) continue;
    if (event.method == "Browser.downloadWillBegin" && !outcome.guid) {
      const std::string* frame = download_string_member(event.params, "frameId");
      const std::string* guid = download_string_member(event.params, "guid");
      if (frame != nullptr && guid != nullptr && *frame == exchange.expected_frame) outcome.guid = *guid;
    } else if (event.method == "Browser.downloadProgress" && outcome.guid) {
      const std::string* guid = download_string_member(event.params, "guid");
      const std::string* state = download_string_member(event.params, "state");
      if (guid == nullptr || state == nullptr || *guid != *outcome.guid) continue;
      if (*state == "completed") {
        outcome.end = DownloadEnd::completed;
        waiting = false;
      } else if (*state == "canceled") {
        outcome.end = DownloadEnd::canceled;
        waiting = false;
      }
    }
  }
  if ((outcome.end == DownloadEnd::timed_out || outcome.end == DownloadEnd::stopped) && outcome.guid) {
    Json cancel = Json::object();
    cancel["guid"] = *outcome.guid;
    send_download_command_ignoring(connection, "Browser.cancelDownload", cancel);
  }
  restore.restore();
  return outcome;
}

BrowserBodyOutcome run_browser_download(BrowserEngine& engine, const tool::CallContext& context, Json arguments) {
  auto session = require_string_argument(arguments, "session");
  if (session) {
    // Judged on the label as the caller wrote it: the call sequence puts
    // this runtime's prefix before any other label, which would make a
    // blank one look filled.
    const std::string_view label = session::public_session_label(*session);
    if (unicode_trim(label).empty() || label == "default") {
      return download_failed("browser_download requires an explicit non-default session");
    }
  }
  auto target_id = require_string_argument(arguments, "target_id");
  auto tab_id = require_string_argument(arguments, "tab_id");
  auto ref = require_string_argument(arguments, "ref");
  auto destination = require_string_argument(arguments, "destination_root");
  if (!session) return std::move(session.error());
  if (!target_id) return std::move(target_id.error());
  if (!tab_id) return std::move(tab_id.error());
  if (!ref) return std::move(ref.error());
  if (!destination) return std::move(destination.error());
  if (const Json* approved = find_member(arguments, kDownloadApprovalMember);
      approved == nullptr || !approved->is_boolean() || !approved->get<bool>()) {
    return new_browser_error(BrowserRefusalKind::consent_required,
                             "browser_download requires approval through the MCP host's destructive-tool confirmation "
                             "flow");
  }
  BrowserToolState& state = *engine.state;
  auto folder = check_destination_root(state.desktop, *destination);
  if (!folder) return std::move(folder.error());
  auto limit = read_download_timeout(arguments);
  if (!limit) return std::move(limit.error());

  const std::string key = browser_session_key(context, *session);
  auto gate = acquire_browser_keyed_gate(*state.store, engine.operation_gates, state.clock, key, *target_id, *tab_id,
                                         context.stop);
  if (!gate) {
    if (auto* refusal = std::get_if<BrowserRefusal>(&gate.error())) return std::move(*refusal);
    return download_failed("browser_download was stopped while waiting for the tab");
  }
  auto held = FifoLock::acquire(download_lock(), state.clock, context.stop, context.deadline);
  if (!held) return download_failed("browser_download was stopped while waiting for another download");

  auto binding = revalidate_browser_binding(engine, key, *target_id, *tab_id, context);
  if (!binding) return std::move(binding.error());
  auto record = resolve_page_ref(*state.store, key, *target_id, *tab_id, *ref);
  if (!record) return std::move(record.error());
  if (record->ref_kind == kSemanticRefKind &&
      std::find(record->actions.begin(), record->actions.end(), NodeActionKind::click) == record->actions.end()) {
    return new_browser_error(BrowserRefusalKind::action_unavailable,
                             "the semantic ref does not declare an activation action");
  }
  const CdpCallWait wait = cdp_call_wait(context);
  auto frame_session = revalidate_ref_frame(*state.store, key, *target_id, *tab_id, binding->bound_tab(),
                                            ref_frame_locator(*record), wait);
  if (!frame_session) return std::move(frame_session.error());
  CdpConnection& connection = *binding->connection;
  const std::string session_id = frame_session->empty() ? binding->page_session_id : *frame_session;

  auto tree = cdp_send_command(connection, "Page.getFrameTree", Json::object(), binding->page_session_id,
                               kDownloadCommandLimit, wait);
  if (!tree) {
    return new_browser_error(BrowserRefusalKind::route_unavailable, "the exact tab's main frame could not be proven");
  }
  const Json* frame = find_member(find_member(&*tree, "frameTree"), "frame");
  const std::string* main_frame =
      frame != nullptr && frame->is_object() ? download_string_member(*frame, "id") : nullptr;
  if (main_frame == nullptr) {
    return new_browser_error(BrowserRefusalKind::route_unavailable,
                             "Page.getFrameTree did not identify the exact tab's main frame");
  }
  Json resolve = Json::object();
  resolve["backendNodeId"] = record->backend_node_id;
  auto resolved = cdp_send_command(connection, "DOM.resolveNode", resolve, session_id, kDownloadCommandLimit, wait);
  if (!resolved) {
    return new_browser_error(BrowserRefusalKind::ref_stale, "the download ref no longer resolves in the live page");
  }
  const Json* object = find_member(&*resolved, "object");
  const std::string* object_id =
      object != nullptr && object->is_object() ? download_string_member(*object, "objectId") : nullptr;
  if (object_id == nullptr) {
    return new_browser_error(BrowserRefusalKind::ref_stale, "the download ref has no live page object");
  }

  DownloadExchange exchange;
  exchange.frame_session = session_id;
  exchange.expected_frame = record->frame_identity ? record->frame_identity->first : *main_frame;
  exchange.object_id = *object_id;
  exchange.browser_path = folder->host;
  exchange.limit = *limit;
  auto outcome = exchange_download(connection, exchange, state.clock, wait);
  if (!outcome) return std::move(outcome.error());

  platform::Platform& desktop = *state.desktop;
  if (outcome->end == DownloadEnd::completed) {
    auto bytes = check_completed_download(desktop, folder->canonical, *outcome->guid);
    if (!bytes) return std::move(bytes.error());
    Json structured = Json::object();
    structured["status"] = "completed";
    structured["download_id"] = *outcome->guid;
    structured["bytes"] = *bytes;
    contract::ToolResult result = contract::tool_result_text("browser download completed");
    result.structured_content = std::move(structured);
    return result;
  }
  remove_unfinished_download(desktop, folder->canonical, outcome->guid);
  switch (outcome->end) {
    case DownloadEnd::canceled:
      return new_browser_error(BrowserRefusalKind::action_unavailable, "the approved browser download was canceled");
    case DownloadEnd::connection_closed:
      return new_browser_error(BrowserRefusalKind::action_unavailable,
                               "the browser connection closed before the approved download completed");
    case DownloadEnd::stopped:
      return download_failed("browser_download was stopped before the approved download completed");
    default:
      return new_browser_error(
          BrowserRefusalKind::action_unavailable,
          "the approved browser download did not complete within " + format_download_time_limit(*limit));
  }
}

}  // namespace zor::driver::core::browser
