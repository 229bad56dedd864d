#include "driver/core/browser/tools/input_files.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "driver/contract/tool_result.h"
#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/gates.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/browser/tools/frame.h"
#include "driver/core/paths/canonical.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zor::driver::core::browser {
namespace {

constexpr std::chrono::seconds kUploadCommandLimit{20};
constexpr std::size_t kMaxUploadFiles = 32;

bool upload_ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

contract::ToolResult upload_failed(std::string_view text) { return contract::tool_error_result_from_str(text); }

// The host paths of the checked files, in order, or the first failure.
std::expected<std::vector<std::string>, contract::ToolResult> upload_host_paths(platform::Platform* desktop,
                                                                                const Json& arguments) {
  const Json* files = find_member(arguments, "files");
  if (files == nullptr || !files->is_array())
    return std::unexpected(upload_failed("files must be a non-empty array of absolute paths"));
  if (files->empty() || files->size() > kMaxUploadFiles) {
    return std::unexpected(upload_failed("files must contain between 1 and 32 paths"));
  }
  std::vector<std::string> out;
  out.reserve(files->size());
  for (const Json& entry : *files) {
    if (!entry.is_string()) return std::unexpected(upload_failed("every files entry must be a string"));
    const std::u16string path = platform::utf8_to_utf16(entry.get_ref<const std::string&>());
    if (!platform::is_absolute_path(path)) return std::unexpected(upload_failed("every upload path must be absolute"));
    if (desktop == nullptr) return std::unexpected(upload_failed("an approved upload path does not exist"));
    const auto status = paths::link_status(*desktop, path);
    if (!status) return std::unexpected(upload_failed("an approved upload path does not exist"));
    if (status->is_directory() || status->is_symlink()) {
      return std::unexpected(upload_failed("upload paths must name regular files directly, not links or directories"));
    }
    const auto canonical = paths::canonical_path(*desktop, path);
    if (!canonical) return std::unexpected(upload_failed("an upload path could not be canonicalized"));
    auto host = desktop->files().host_path_of(*canonical);
    if (!host) return std::unexpected(upload_failed(kUploadPathUnreachableText));
    out.push_back(std::move(*host));
  }
  return out;
}

}  // namespace

BrowserBodyOutcome run_browser_set_input_files(BrowserEngine& engine, const tool::CallContext& context,
                                               Json arguments) {
  auto target_id = require_string_argument(arguments, "target_id");
  auto tab_id = require_string_argument(arguments, "tab_id");
  auto ref = require_string_argument(arguments, "ref");
  if (!target_id) return std::move(target_id.error());
  if (!tab_id) return std::move(tab_id.error());
  if (!ref) return std::move(ref.error());
  BrowserToolState& state = *engine.state;
  auto files = upload_host_paths(state.desktop, arguments);
  if (!files) return std::move(files.error());
  auto session = require_explicit_browser_session(arguments);
  if (!session) return std::move(session.error());

  const std::string key = browser_session_key(context, *session);
  auto held = hold_bound_tab(
      engine, context, key, *target_id, *tab_id,
      upload_failed("browser_set_input_files was stopped while waiting for the tab"));
  if (!held) return std::move(held.error());
  RevalidatedBinding* binding = &held->binding;
  auto record = resolve_page_ref(*state.store, key, *target_id, *tab_id, *ref);
  if (!record) return std::move(record.error());
  if (record->ref_kind == kSemanticRefKind &&
      std::find(record->actions.begin(), record->actions.end(), NodeActionKind::upload) == record->actions.end()) {
    return new_browser_error(BrowserRefusalKind::action_unavailable, "the semantic ref is not a file-upload control");
  }
  const CdpCallWait wait = cdp_call_wait(context);
  auto frame_session = revalidate_ref_frame(*state.store, key, *target_id, *tab_id, binding->bound_tab(),
                                            ref_frame_locator(*record), wait);
  if (!frame_session) return std::move(frame_session.error());

  CdpConnection& connection = *binding->connection;
  const std::string& session_id = frame_session->empty() ? binding->page_session_id : *frame_session;
  Json describe = Json::object();
  describe["backendNodeId"] = record->backend_node_id;
  auto described = cdp_send_command(connection, "DOM.describeNode", describe, session_id, kUploadCommandLimit, wait);
  if (!described) {
    return new_browser_error(BrowserRefusalKind::ref_stale, "the upload ref no longer resolves in the live page");
  }
  bool file_input = false;
  if (const Json* node = find_member(*described, "node"); node != nullptr && node->is_object()) {
    const Json* name = find_member(*node, "nodeName");
    const Json* attributes = find_member(*node, "attributes");
    if (name != nullptr && name->is_string() && upload_ascii_iequals(name->get_ref<const std::string&>(), "input") &&
        attributes != nullptr && attributes->is_array()) {
      for (std::size_t i = 0; i + 1 < attributes->size(); i += 2) {
        const Json& key_name = (*attributes)[i];
        const Json& value = (*attributes)[i + 1];
        if (key_name.is_string() && value.is_string() &&
            upload_ascii_iequals(key_name.get_ref<const std::string&>(), "type") &&
            upload_ascii_iequals(value.get_ref<const std::string&>(), "file")) {
          file_input = true;
          break;
        }
      }
    }
  }
  if (!file_input) {
    return new_browser_error(BrowserRefusalKind::action_unavailable, "the live ref is not an input[type=file] element");
  }
  Json assign = Json::object();
  assign["backendNodeId"] = record->backend_node_id;
  assign["files"] = *files;
  if (auto assigned =
          cdp_send_command(connection, "DOM.setFileInputFiles", assign, session_id, kUploadCommandLimit, wait);
      !assigned) {
    return new_browser_error(BrowserRefusalKind::action_unavailable,
                             "the browser refused the exact file input assignment: " + assigned.error().text);
  }

  Json structured = Json::object();
  structured["status"] = "ok";
  structured["target_id"] = *target_id;
  structured["tab_id"] = *tab_id;
  structured["ref"] = *ref;
  structured["frame"] = std::string(frame_kind_name(record->frame_kind));
  structured["file_count"] = files->size();
  contract::ToolResult result =
      contract::tool_result_text("assigned " + std::to_string(files->size()) + " file(s) in " + *tab_id);
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace zor::driver::core::browser
