#pragma once

// Version resources of the simulated desktop's executable files: the
// processes' `version` fixture field, and the VS_VERSIONINFO blocks that
// GetFileVersionInfoW hands out and VerQueryValueW reads.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// Reads a process's `version` field for its image path:
// {"translations": ["040904b0", …], "file_description": {"040904b0": "text", …}}
// (a translation is the language and the code page as eight hexadecimal
// digits; the keys of `file_description` are string tables' keys as
// written). Its `path` is the field's path for messages.
std::expected<void, std::string> read_version_resource(World& world, const Json& field, const std::u16string& image,
                                                       const std::string& path);

// The VS_VERSIONINFO block of a resource: the fixed file information, a
// StringFileInfo with one table per description and a VarFileInfo with the
// translations.
std::vector<std::byte> version_block(const VersionResource& resource);

}  // namespace zor::platform::sim
