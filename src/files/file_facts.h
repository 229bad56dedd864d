#pragma once

// What the page learns of the local files the person attaches: for each
// path that is a plain file, its name, size, media type and, for a picture
// of at most 8 MiB, an inline preview. Runs on the calling thread; what it
// cannot describe it leaves out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace zor::app::files {

// Pictures up to this size, exactly included, get a preview.
inline constexpr std::uint64_t kThumbLimit = 8 * 1024 * 1024;

struct FileFact {
  std::string path;        // as the page sent it
  std::string name;        // its last component, U+FFFD for bytes that are no UTF-8
  std::uint64_t bytes = 0;
  std::string media_type;
  std::optional<std::string> thumb;  // "data:<type>;base64,<the file>"
};

// The media type of an extension (ASCII letters lowered); none, or one not
// in the table, gives "application/octet-stream".
std::string_view media_type_for_extension(std::optional<std::string_view> extension);

// The records of the paths that name plain files (a link counts as what it
// leads to), in the paths' order.
std::vector<FileFact> collect_file_facts(const std::vector<std::string>& paths);

// {"path", "name", "bytes", "mediaType", "thumb"} each, "thumb" null when
// there is none.
Json file_facts_json(const std::vector<FileFact>& facts);

}  // namespace zor::app::files
