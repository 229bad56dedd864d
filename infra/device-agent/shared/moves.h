#pragma once

// The routes that move files between the computer and the service:
// "/files/view" (a file in a form the agent takes in: a picture, a PDF, a
// text), "/files/push" and "/files/pull" (to and from the service's
// storage, over HTTP with libcurl) and "/files/remove"; with the path
// functions they share.
//
// Every path is kept inside the home folder, tested on the form the owner's
// folder check uses (links followed); answers carry that resolved path.
// What is opened is decided again on its real path (the home folder, then
// the owner's folders) before anything is read, sent, written or removed,
// and what a move acts on is what it decided on: the one handle it read
// the size from, or names inside the one folder it opened.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/files.h"

namespace zor::infra::device_agent::shared {

// The most a push sends and a pull takes: 100 MB in powers of ten.
inline constexpr std::uint64_t kTransferBytesLimit = 100'000'000;
// The largest picture the view decodes.
inline constexpr std::uint64_t kViewPictureBytesLimit = 40'000'000;

// How the storage transfers reach the service.
struct TransferSettings {
  // Connecting gives up after this long.
  std::chrono::milliseconds connect_timeout{15'000};
  // A transfer that moves no byte for this long is given up.
  std::chrono::milliseconds stall_timeout{30'000};
  // A file of authorities trusted besides the system's (tests only).
  std::string extra_authority_file;
};

struct MoveAccess {
  FileAccess files;
  // The storage host, copied once for the request.
  StorageHost storage;
  TransferSettings transfers;
  // Requested when the request's caller has gone: a transfer stops.
  std::stop_token stop;
};

FileAnswer files_view(const MoveAccess& access, const Json& body);
FileAnswer files_push(const MoveAccess& access, const Json& body);
FileAnswer files_pull(const MoveAccess& access, const Json& body);
FileAnswer files_remove(const MoveAccess& access, const Json& body);

// "url": required text; accepted only when it leads to the storage host
// (unset or empty: nothing; any host: https, or http to 127.0.0.1; one
// host: https whose authority, without "@", equals it in ASCII lower
// case). BadRequest "url is required" / "url: a link to the shop's
// storage", or the TypeError of a text argument.
std::expected<std::string, AgentError> storage_link_arg(const StorageHost& storage, const Json& body);

// The folder part of a path ("" for a bare name).
std::string path_dirname(std::string_view path);

// os.makedirs(path, exist_ok=True) by path: `files_makedirs` (the theme's
// folder; a pull makes its folders as a write does).
std::expected<void, AgentError> make_dirs(const PathHost& host, std::string_view path);

// The whole text written to an open file of the file access.
std::expected<void, std::error_code> write_text_to(const PathHost& host, int handle, std::string text);

// The agent's error for a system error, naming the path.
AgentError io_error_to_agent_error(const std::error_code& error, std::string_view path);
AgentError io_error_to_agent_error(std::string_view path, const std::error_code& error);

}  // namespace zor::infra::device_agent::shared
