#pragma once

// Folder making by path, the way Python's os.makedirs with exist_ok makes
// folders, over the agent's file access (the theme's record uses it; the
// file routes make theirs inside folders they opened and decided on,
// `files_open_write_folder` of files.h).

#include <expected>
#include <string_view>

#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/pathx.h"

namespace zor::infra::device_agent::shared {

// Makes `path` and every missing folder above it. A folder above that turns
// out to exist when it is made ("already exists" from a concurrent creator)
// is not an error; the folder itself may already exist as a folder (a link,
// even to a folder, does not count). A name ending in "/." makes the folder
// before it. Any other failure is the system's error with the path that
// failed, in Python's form. Works without recursion, however deep the path.
std::expected<void, AgentError> files_makedirs(const PathHost& host, std::string_view path);

}  // namespace zor::infra::device_agent::shared
