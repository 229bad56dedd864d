#include "infra/device-agent/shared/error.h"

#include <cerrno>

#include "infra/device-agent/shared/console.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/shared/py_repr.h"

namespace zor::infra::device_agent::shared {

namespace {

// Windows error codes whose kind names a Python exception.
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kPathNotFound = 3;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kFileExists = 80;
constexpr std::uint32_t kAlreadyExists = 183;
constexpr std::uint32_t kDirectoryName = 267;       // the name is not a folder
constexpr std::uint32_t kDirectoryNotSupported = 336;  // a folder where a file is needed
constexpr std::uint32_t kSocketInterrupted = 10004;
constexpr std::uint32_t kSocketAccess = 10013;

enum class IoKind { not_found, permission_denied, already_exists, not_a_directory, is_a_directory, interrupted, other };

IoKind windows_kind(std::uint32_t code) {
  switch (code) {
    case kFileNotFound:
    case kPathNotFound:
      return IoKind::not_found;
    case kAccessDenied:
    case kSocketAccess:
      return IoKind::permission_denied;
    case kFileExists:
    case kAlreadyExists:
      return IoKind::already_exists;
    case kDirectoryName:
      return IoKind::not_a_directory;
    case kDirectoryNotSupported:
      return IoKind::is_a_directory;
    case kSocketInterrupted:
      return IoKind::interrupted;
    default:
      return IoKind::other;
  }
}

IoKind host_kind(int code) {
  switch (code) {
    case ENOENT:
      return IoKind::not_found;
    case EACCES:
    case EPERM:
      return IoKind::permission_denied;
    case EEXIST:
      return IoKind::already_exists;
    case ENOTDIR:
      return IoKind::not_a_directory;
    case EISDIR:
      return IoKind::is_a_directory;
    case EINTR:
      return IoKind::interrupted;
    default:
      return IoKind::other;
  }
}

AgentError error_of_kind(IoKind kind, std::string message) {
  switch (kind) {
    case IoKind::not_found:
      return AgentError::not_found(std::move(message));
    case IoKind::permission_denied:
      return AgentError::py("PermissionError", std::move(message));
    case IoKind::already_exists:
      return AgentError::py("FileExistsError", std::move(message));
    case IoKind::not_a_directory:
      return AgentError::py("NotADirectoryError", std::move(message));
    case IoKind::is_a_directory:
      return AgentError::py("IsADirectoryError", std::move(message));
    case IoKind::interrupted:
      return AgentError::py("InterruptedError", std::move(message));
    case IoKind::other:
      break;
  }
  return AgentError::py("OSError", std::move(message));
}

// The system's text without the " (os error N)" our error texts end with,
// and without a line ending.
std::string_view system_text(std::string_view text) {
  if (const auto marker = text.rfind(" (os error "); marker != std::string_view::npos) {
    text = text.substr(0, marker);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

void append_path(std::string& message, std::optional<std::string_view> path) {
  if (path) {
    message += ": ";
    message += py_str_repr(*path);
  }
}

}  // namespace

std::uint16_t AgentError::status() const {
  switch (kind_) {
    case AgentErrorKind::bad_request:
      return 400;
    case AgentErrorKind::forbidden:
      return 403;
    case AgentErrorKind::not_found:
      return 404;
    case AgentErrorKind::locked:
      return 423;
    case AgentErrorKind::needs_front:
    case AgentErrorKind::conflict:
      return 409;
    case AgentErrorKind::py:
      break;
  }
  return 500;
}

std::string agent_error_text(const AgentError& error) {
  if (error.kind() == AgentErrorKind::py) {
    return error.exception() + ": " + error.message();
  }
  return error.message();
}

server::HttpResponse agent_error_response(const AgentError& error) {
  if (error.kind() == AgentErrorKind::needs_front) {
    agent_console_line("vorn-agent: needs the front: " + error.message());
  }
  Json body = Json::object();
  body["error"] = agent_error_text(error);
  return agent_json_response(error.status(), body);
}

AgentError py_error_from_io(const IoError& error, std::optional<std::string_view> path) {
  if (const auto* windows = std::get_if<WindowsIoError>(&error)) {
    std::string message = "[WinError " + std::to_string(windows->code) + "] ";
    message += system_text(windows->text);
    append_path(message, path);
    return error_of_kind(windows_kind(windows->code), std::move(message));
  }
  if (const auto* host = std::get_if<HostIoError>(&error)) {
    std::string message = "[Errno " + std::to_string(host->code) + "] ";
    message += std::generic_category().message(host->code);
    append_path(message, path);
    return error_of_kind(host_kind(host->code), std::move(message));
  }
  return AgentError::py("OSError", std::get<PlainIoError>(error).text);
}

AgentError py_error_from_io(const std::error_code& error, std::optional<std::string_view> path) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return py_error_from_io(IoError{HostIoError{error.value()}}, path);
  }
  return py_error_from_io(IoError{PlainIoError{error.message()}}, path);
}

AgentError py_error_with_message(std::string_view kind, std::string_view message) {
  return AgentError::py(std::string(kind), std::string(message));
}

AgentError py_error_from_io_bare(const IoError& error) { return py_error_from_io(error); }

}  // namespace zor::infra::device_agent::shared
