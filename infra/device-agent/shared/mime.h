#pragma once

// Media types told from names alone: a URL splitter in front of an
// extension table. The table holds the built-in entries and what the
// media-type files of the computer add, read through the agent's file access
// once; the process keeps one table, and tests build their own from their
// own files.

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "infra/device-agent/shared/pathx.h"

namespace zor::infra::device_agent::shared {

// The media-type files, in the order they are read. The sixth stands again
// in eighth place, so its entries win over the seventh's.
const std::vector<std::string>& media_type_files();

class MediaTypeTable {
 public:
  // The built-in entries, then each readable UTF-8 file of `files` in order
  // (read through `host`, each at most kMaxMediaTypeFileBytes; a missing,
  // unreadable, longer or non-UTF-8 file adds nothing).
  MediaTypeTable(const PathHost& host, const std::vector<std::string>& files);

  // The type of a lower-cased extension (".pdf"); none when unknown.
  const std::string* find(std::string_view extension) const;

  // Adds the entries of one file's text, each key "." + suffix exactly as
  // written, replacing earlier entries.
  void add_file_text(std::string_view text);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> entries_;
};

// A media-type file longer than this is not read.
inline constexpr std::size_t kMaxMediaTypeFileBytes = 4 * 1024 * 1024;

// The media type of a path or address; "application/octet-stream" when
// nothing applies. Never fails.
std::string guess_mime_type(const MediaTypeTable& table, std::string_view name);

// The same on the process's table, built on first use from this host's
// media-type files.
std::string guess_mime_type(std::string_view name);

// The extension (from the last "." after the last "/", when something other
// than dots stands before it in that name) and the stem before it; only "/"
// separates folders.
std::pair<std::string, std::string> split_extension(std::string_view path);

}  // namespace zor::infra::device_agent::shared
