#include "platform/files.h"

#include "platform/sim/world.h"

#include <algorithm>
#include <atomic>
#include <random>

#include "platform/path.h"

namespace zor::platform {
namespace {

constexpr int kSiblingNameAttempts = 16;

// A name no other writer is likely to pick: a per-process random start,
// then a counter.
std::u16string sibling_name() {
  static std::atomic<std::uint64_t> next = [] {
    std::random_device source;
    return std::uint64_t{source()} << 32 | source();
  }();
  const std::uint64_t value = next.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
  std::u16string name = u".zor-";
  for (int shift = 60; shift >= 0; shift -= 4) {
    name.push_back(u"0123456789abcdef"[(value >> shift) & 0xF]);
  }
  name += u".tmp";
  return name;
}

// Where the last name of `path` starts: after its last separator, and
// never inside its prefix ("C:" of "C:name").
std::size_t last_name_start(std::u16string_view path) {
  const PathPrefix prefix = path_prefix(path);
  std::size_t start = prefix.length;
  for (std::size_t i = path.size(); i > prefix.length; --i) {
    const char16_t c = path[i - 1];
    if (c == u'\\' || (!prefix.is_verbatim() && c == u'/')) {
      start = i;
      break;
    }
  }
  return start;
}

std::unexpected<OsError> fail(std::uint32_t code) { return std::unexpected(OsError{code}); }

}  // namespace

OsResult<void> Files::create_directory(std::u16string_view) {
  sim::set_thread_last_error(os_error::call_not_implemented);
  return fail(os_error::call_not_implemented);
}

OsResult<FileHandle> Files::create_file(std::u16string_view, const FileOpen&) {
  sim::set_thread_last_error(os_error::call_not_implemented);
  return fail(os_error::call_not_implemented);
}

OsResult<FileIdentity> Files::file_identity(FileHandle) {
  sim::set_thread_last_error(os_error::call_not_implemented);
  return fail(os_error::call_not_implemented);
}

OsResult<void> Files::lock_file_exclusive(FileHandle) {
  sim::set_thread_last_error(os_error::call_not_implemented);
  return fail(os_error::call_not_implemented);
}

OsResult<void> Files::move_without_replacing(std::u16string_view, std::u16string_view) {
  sim::set_thread_last_error(os_error::call_not_implemented);
  return fail(os_error::call_not_implemented);
}

std::optional<std::string> Files::host_path_of(std::u16string_view) { return std::nullopt; }

OsResult<FileType> Files::file_type(FileHandle) {
  sim::set_thread_last_error(os_error::call_not_implemented);
  return fail(os_error::call_not_implemented);
}

std::optional<std::u16string> Files::volume_path_of_host(std::string_view) { return std::nullopt; }

OsResult<void> Files::attach_host_folder(char16_t, std::string_view) {
  sim::set_thread_last_error(os_error::call_not_implemented);
  return fail(os_error::call_not_implemented);
}

OsResult<void> Files::remove_directory(std::u16string_view) {
  sim::set_thread_last_error(os_error::call_not_implemented);
  return fail(os_error::call_not_implemented);
}

OsResult<void> write_file_replacing(Files& files, std::u16string_view path, std::span<const std::byte> bytes) {
  const std::size_t start = last_name_start(path);
  if (start >= path.size()) {
    return fail(os_error::invalid_name);
  }
  const std::u16string_view folder = path.substr(0, start);

  std::u16string sibling;
  FileHandle temporary;
  for (int attempt = 0; attempt < kSiblingNameAttempts && !temporary; ++attempt) {
    sibling = std::u16string(folder) + sibling_name();
    auto created = files.create_new_file(sibling);
    if (created) {
      temporary = *created;
    } else if (created.error().code != os_error::file_exists) {
      return std::unexpected(created.error());
    }
  }
  if (!temporary) {
    return fail(os_error::file_exists);
  }

  // After a failure the sibling goes; the first failure is the answer.
  const auto discard = [&](OsError error, bool close) -> OsResult<void> {
    if (close) (void)files.close(temporary);
    (void)files.delete_file(sibling);
    return std::unexpected(error);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    auto n = files.write(temporary, bytes.subspan(written));
    if (!n) return discard(n.error(), true);
    if (*n == 0) return discard(OsError{os_error::gen_failure}, true);  // the volume took nothing
    written += std::min(*n, bytes.size() - written);
  }
  if (auto flushed = files.flush(temporary); !flushed) {
    return discard(flushed.error(), true);
  }
  if (auto closed = files.close(temporary); !closed) {
    return discard(closed.error(), false);
  }
  if (auto moved = files.move_replacing(sibling, path); !moved) {
    return discard(moved.error(), false);
  }
  return {};
}

}  // namespace zor::platform
