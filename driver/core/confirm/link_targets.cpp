#include "driver/core/confirm/link_targets.h"

#include <algorithm>
#include <set>
#include <utility>

#include "driver/core/authz/call_authorization.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/scopes.h"
#include "driver/core/manifest/attestation.h"
#include "driver/core/paths/canonical.h"
#include "platform/host/files.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace zor::driver::core::confirm {
namespace {

std::unexpected<contract::ToolResult> refuse_walk(std::string_view message) {
  return std::unexpected(contract::tool_refusal_result(consent::kScopeInvalidCode, message));
}

// The path's components, each with its kind, one after another: two paths
// with equal keys have the same components in the same case.
std::u16string visit_key(std::u16string_view path) {
  std::u16string key;
  key.reserve(path.size() + 8);
  for (const platform::PathComponent& component : platform::path_components(path)) {
    key.push_back(static_cast<char16_t>(u'0' + static_cast<int>(component.kind)));
    key.append(component.text);
    key.push_back(u'\0');  // no name holds a NUL
  }
  return key;
}

// `name` inside `folder`. Volume paths are verbatim and separated by "\"; a
// path of a host backend starts with "/" and is separated by "/".
std::u16string entry_path(std::u16string_view folder, std::u16string_view name) {
  const char16_t separator = !folder.empty() && folder.front() == u'/' ? u'/' : u'\\';
  std::u16string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  if (path.empty() || path.back() != separator) {
    path.push_back(separator);
  }
  path.append(name);
  return path;
}

bool is_link_entry(const platform::FindData& entry) {
  return (entry.attributes & platform::file_attribute::reparse_point) != 0 &&
         platform::is_name_surrogate(entry.reparse_tag);
}

bool is_plain_folder_entry(const platform::FindData& entry) {
  return (entry.attributes & platform::file_attribute::directory) != 0;
}

std::unexpected<contract::ToolResult> walk_canceled() {
  return std::unexpected(authz::authorization_failure_refusal(consent::ConfirmationError::canceled()));
}

// The desktop's seam with this host's file facility in place of the
// volume's.
class HostFilesOver final : public platform::Platform {
 public:
  explicit HostFilesOver(platform::Platform& desktop) : desktop_(desktop) {}

  platform::Windows& windows() override { return desktop_.windows(); }
  platform::Processes& processes() override { return desktop_.processes(); }
  platform::Files& files() override { return files_; }
  platform::Accessibility& accessibility() override { return desktop_.accessibility(); }
  platform::Clipboard& clipboard() override { return desktop_.clipboard(); }
  platform::Threads& threads() override { return desktop_.threads(); }
  platform::Messages& messages() override { return desktop_.messages(); }
  platform::Input& input() override { return desktop_.input(); }
  platform::SyntheticPointer& synthetic_pointer() override { return desktop_.synthetic_pointer(); }
  platform::Station& station() override { return desktop_.station(); }
  platform::Packages& packages() override { return desktop_.packages(); }
  platform::System& system() override { return desktop_.system(); }
  platform::Dpi& dpi() override { return desktop_.dpi(); }
  platform::Graphics& graphics() override { return desktop_.graphics(); }
  platform::GraphicsCapture& graphics_capture() override { return desktop_.graphics_capture(); }
  platform::Compositor& compositor() override { return desktop_.compositor(); }
  platform::Dxgi& dxgi() override { return desktop_.dxgi(); }
  platform::Displays& displays() override { return desktop_.displays(); }
  platform::Gdi& gdi() override { return desktop_.gdi(); }
  platform::VirtualDesktops& virtual_desktops() override { return desktop_.virtual_desktops(); }
  platform::Shell& shell() override { return desktop_.shell(); }
  platform::Random& random() override { return desktop_.random(); }
  platform::Errors& errors() override { return desktop_.errors(); }
  Clock& clock() override { return desktop_.clock(); }
  platform::Audio& audio() override { return desktop_.audio(); }
  platform::FileDialog& file_dialog() override { return desktop_.file_dialog(); }

 private:
  platform::Platform& desktop_;
  platform::host::HostFiles files_;
};

}  // namespace

std::expected<std::vector<std::string>, contract::ToolResult> collect_host_canonical_link_targets(
    platform::Platform& desktop, std::string_view root, std::span<const std::string> denied,
    const std::stop_token& stop) {
  HostFilesOver host(desktop);
  return collect_canonical_link_targets(host, root, denied, stop);
}

std::expected<std::vector<std::string>, contract::ToolResult> collect_canonical_link_targets(
    platform::Platform& platform, std::string_view root, std::span<const std::string> denied,
    const std::stop_token& stop) {
  const std::u16string root_path = platform::utf8_to_utf16(root);
  if (!paths::target_status(platform, root_path)) {
    return std::vector<std::string>{};
  }
  platform::Files& files = platform.files();
  std::vector<std::u16string> stack{root_path};
  std::set<std::u16string> visited;
  std::vector<std::string> targets;
  constexpr std::string_view kUnreadable = "a directory in the exact scope could not be read";

  while (!stack.empty()) {
    if (stop.stop_requested()) {
      return walk_canceled();
    }
    const std::u16string folder = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(visit_key(folder)).second) {
      continue;
    }
    auto first = files.find_first(folder);
    if (!first && first.error().code == platform::os_error::file_not_found) {
      continue;  // an empty drive root: nothing matches "*"
    }
    if (!first || !first->search) {
      return refuse_walk(kUnreadable);
    }
    platform::UniqueFindHandle search(files, first->search);
    platform::FindData entry = std::move(first->first);
    for (;;) {
      if (entry.name != u"." && entry.name != u"..") {
        if (is_link_entry(entry)) {
          if (stop.stop_requested()) {
            return walk_canceled();
          }
          auto canonical = paths::canonical_path(platform, entry_path(folder, entry.name));
          if (!canonical) {
            return refuse_walk("the exact directory contains a broken symbolic link");
          }
          std::string text = platform::utf16_to_utf8(*canonical);
          if (manifest::paths_overlap_any(denied, text)) {
            return std::vector<std::string>{std::move(text)};
          }
          if (auto status = paths::target_status(platform, *canonical); status && status->is_directory()) {
            stack.push_back(std::move(*canonical));
          }
          targets.push_back(std::move(text));
        } else if (is_plain_folder_entry(entry)) {
          stack.push_back(entry_path(folder, entry.name));
        }
      }
      auto next = files.find_next(search.get());
      if (!next) {
        if (next.error().code == platform::os_error::no_more_files) {
          break;
        }
        return refuse_walk(kUnreadable);
      }
      entry = std::move(*next);
    }
  }
  if (targets.size() >= 2) {
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  }
  return targets;
}

}  // namespace zor::driver::core::confirm
