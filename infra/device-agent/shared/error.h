#pragma once

// The device agent's error: what every route handler and platform operation
// of the agent fails with, in the vocabulary of Python that the agent's peer
// speaks. Six kinds carry a message and fix the HTTP status; the seventh
// carries a Python exception name ("RuntimeError", "OSError", "TypeError",
// or an agent-specific name such as "Stopped") with its message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "infra/device-agent/server/router.h"

namespace zor::infra::device_agent::shared {

enum class AgentErrorKind : std::uint8_t {
  bad_request,  // 400
  forbidden,    // 403
  not_found,    // 404
  locked,       // 423
  needs_front,  // 409
  conflict,     // 409
  py,           // 500, with an exception name
};

// A Python exception: its class name and message.
struct PyError {
  std::string kind;
  std::string message;
};

class AgentError {
 public:
  static AgentError bad_request(std::string message) { return {AgentErrorKind::bad_request, {}, std::move(message)}; }
  static AgentError forbidden(std::string message) { return {AgentErrorKind::forbidden, {}, std::move(message)}; }
  static AgentError not_found(std::string message) { return {AgentErrorKind::not_found, {}, std::move(message)}; }
  static AgentError locked(std::string message) { return {AgentErrorKind::locked, {}, std::move(message)}; }
  static AgentError needs_front(std::string message) { return {AgentErrorKind::needs_front, {}, std::move(message)}; }
  static AgentError conflict(std::string message) { return {AgentErrorKind::conflict, {}, std::move(message)}; }
  static AgentError py(std::string exception, std::string message) {
    return {AgentErrorKind::py, std::move(exception), std::move(message)};
  }
  static AgentError py(PyError error) { return py(std::move(error.kind), std::move(error.message)); }

  AgentErrorKind kind() const { return kind_; }
  // The Python exception name; empty unless kind() is py.
  const std::string& exception() const { return exception_; }
  const std::string& message() const { return message_; }
  // The HTTP status of the answer.
  std::uint16_t status() const;

  friend bool operator==(const AgentError&, const AgentError&) = default;

 private:
  AgentError(AgentErrorKind kind, std::string exception, std::string message)
      : kind_(kind), exception_(std::move(exception)), message_(std::move(message)) {}

  AgentErrorKind kind_;
  std::string exception_;
  std::string message_;
};

// The error's text: its message, or for a Python exception "Name: message".
std::string agent_error_text(const AgentError& error);

// The HTTP answer: the kind's status and {"error": text}, written like every
// JSON answer. A needs-the-front error first writes the console line
// "vorn-agent: needs the front: " and its message.
server::HttpResponse agent_error_response(const AgentError& error);

// Operating-system errors, as they reach the agent.
//  * A Windows error code from the platform seam, with the system's text
//    (" (os error N)" at its end, when the text has it, is cut off).
//  * An error of this host's own system calls (an errno value; the text is
//    the C library's).
//  * An error with no operating-system code, only a text.
struct WindowsIoError {
  std::uint32_t code = 0;
  std::string text;
};
struct HostIoError {
  int code = 0;
};
struct PlainIoError {
  std::string text;
};
using IoError = std::variant<WindowsIoError, HostIoError, PlainIoError>;

// The error the way Python reports it: "[WinError N] text" for a desktop
// code, "[Errno N] text" for a code of this host, then ": " and the path in
// Python's repr form when a path is given. Not-found errors are 404; the
// others are Python exceptions named after their kind (PermissionError,
// FileExistsError, NotADirectoryError, IsADirectoryError, InterruptedError,
// else OSError). An error without a code is "OSError" with its own text and
// no path.
AgentError py_error_from_io(const IoError& error, std::optional<std::string_view> path = std::nullopt);

// The same for a std::error_code of this host (std::filesystem, sockets):
// codes of the system or generic category are errno values; any other is an
// error without a code.
AgentError py_error_from_io(const std::error_code& error, std::optional<std::string_view> path = std::nullopt);

// The Python exception `kind` with `message`.
AgentError py_error_with_message(std::string_view kind, std::string_view message);

// An operating-system error without a path.
AgentError py_error_from_io_bare(const IoError& error);

}  // namespace zor::infra::device_agent::shared
