#include "driver/core/paths/canonical.h"

#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/platform.h"

namespace zor::driver::core::paths {
namespace {

using platform::Files;
using platform::LinkHandling;
using platform::OsError;
using platform::OsResult;
using platform::SizedText;
using platform::UniqueFileHandle;
namespace os_error = platform::os_error;

// MAX_PATH: most paths fit the first buffer.
constexpr std::size_t kFirstCapacity = 260;

// A call that reports success without an answer (a null handle, an empty
// path) has failed in truth; the system leaves the reason as the thread's
// last error.
std::unexpected<OsError> failed_silently(platform::Platform& platform) {
  return std::unexpected(OsError{platform.errors().last_error()});
}

OsResult<UniqueFileHandle> open(platform::Platform& platform, std::u16string_view path, LinkHandling links) {
  Files& files = platform.files();
  auto opened = files.open(path, links);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  UniqueFileHandle handle(files, *opened);
  if (!handle) {
    return failed_silently(platform);
  }
  return handle;
}

OsResult<FileStatus> status(platform::Platform& platform, std::u16string_view path, LinkHandling links) {
  auto handle = open(platform, path, links);
  if (!handle) {
    return std::unexpected(handle.error());
  }
  auto tag = platform.files().attribute_tag(handle->get());
  if (!tag) {
    return std::unexpected(tag.error());
  }
  return FileStatus{tag->attributes, tag->reparse_tag};
}

// Asks `read` with the first capacity, then once with the capacity it
// asked for. A text longer than the longest path is refused rather than
// allocated.
template <class Read>
OsResult<std::u16string> read_sized(platform::Platform& platform, Read read) {
  OsResult<SizedText> answer = read(kFirstCapacity);
  if (answer && !answer->fits()) {
    if (answer->required > platform::kMaxPathUnits + 1) {
      return std::unexpected(OsError{os_error::filename_exced_range});
    }
    answer = read(answer->required);
    if (answer && !answer->fits()) {
      return std::unexpected(OsError{os_error::insufficient_buffer});
    }
  }
  if (!answer) {
    return std::unexpected(answer.error());
  }
  if (answer->text.empty()) {
    return failed_silently(platform);
  }
  return std::move(answer->text);
}

// A name taken from a path, read as a path on its own, is one ordinary name:
// no prefix ("C:"), no root, not "." or "..", no separator inside.
bool is_single_name(std::u16string_view name) {
  const auto components = platform::path_components(name);
  return components.size() == 1 && components.front().kind == platform::PathComponentKind::normal;
}

}  // namespace

bool FileStatus::is_symlink() const {
  return (attributes & platform::file_attribute::reparse_point) != 0 && platform::is_name_surrogate(reparse_tag);
}

bool FileStatus::is_directory() const {
  return (attributes & platform::file_attribute::directory) != 0 && !is_symlink();
}

bool FileStatus::is_regular_file() const {
  return (attributes & platform::file_attribute::directory) == 0 && !is_symlink();
}

OsResult<FileStatus> target_status(platform::Platform& platform, std::u16string_view path) {
  return status(platform, path, LinkHandling::follow);
}

OsResult<FileStatus> link_status(platform::Platform& platform, std::u16string_view path) {
  return status(platform, path, LinkHandling::open_reparse_point);
}

OsResult<std::u16string> canonical_path(platform::Platform& platform, std::u16string_view path) {
  auto handle = open(platform, path, LinkHandling::follow);
  if (!handle) {
    return std::unexpected(handle.error());
  }
  return read_sized(platform,
                    [&](std::size_t capacity) { return platform.files().final_path(handle->get(), capacity); });
}

OsResult<std::u16string> current_directory(platform::Platform& platform) {
  return read_sized(platform, [&](std::size_t capacity) { return platform.files().current_directory(capacity); });
}

bool is_not_found(std::uint32_t code) {
  return code == os_error::file_not_found || code == os_error::path_not_found || code == os_error::bad_netpath ||
         code == os_error::bad_net_name;
}

bool is_not_a_directory(std::uint32_t code) { return code == os_error::directory; }

std::string os_error_text(const platform::Errors& errors, std::uint32_t code) {
  const std::string number = "os error " + std::to_string(code);
  auto message = platform::system_message_text(errors, code);
  if (!message) {
    return number;
  }
  return *message + " (" + number + ")";
}

std::expected<std::u16string, WalkError> canonicalize_allowing_missing(platform::Platform& platform,
                                                                       std::u16string_view path) {
  using enum WalkFailure;
  if (target_status(platform, path)) {
    auto canonical = canonical_path(platform, path);
    if (!canonical) {
      return std::unexpected(WalkError{unresolved, canonical.error().code});
    }
    return std::move(*canonical);
  }

  // Views into `path`: each step moves to a strictly shorter prefix of it.
  std::vector<std::u16string_view> missing;  // the name farthest from the root first
  std::u16string_view current = path;
  while (!target_status(platform, current)) {
    auto link = link_status(platform, current);
    if (link) {
      return std::unexpected(WalkError{link->is_symlink() ? broken_link : unavailable_entry, 0});
    }
    const std::uint32_t code = link.error().code;
    if (is_not_a_directory(code)) {
      return std::unexpected(WalkError{ancestor_not_directory, 0});
    }
    if (!is_not_found(code)) {
      return std::unexpected(WalkError{inspection_failed, code});
    }
    const auto name = platform::path_file_name(current);
    const auto parent = platform::parent_path(current);
    if (!name || !parent) {
      return std::unexpected(WalkError{no_existing_ancestor, 0});
    }
    if (missing.size() == kMaxMissingNames) {
      return std::unexpected(WalkError{inspection_failed, os_error::filename_exced_range});
    }
    missing.push_back(*name);
    current = *parent;
  }

  auto ancestor = target_status(platform, current);
  if (!ancestor) {
    return std::unexpected(WalkError{ancestor_unavailable, ancestor.error().code});
  }
  if (!ancestor->is_directory()) {
    return std::unexpected(WalkError{deepest_not_directory, 0});
  }
  auto out = canonical_path(platform, current);
  if (!out) {
    return std::unexpected(WalkError{ancestor_unresolved, out.error().code});
  }
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    if (!is_single_name(*name)) {
      return std::unexpected(WalkError{unsafe_component, 0});
    }
    if (!platform::is_path_separator(out->back())) {
      out->push_back(u'\\');
    }
    out->append(*name);
  }
  return std::move(*out);
}

}  // namespace zor::driver::core::paths
