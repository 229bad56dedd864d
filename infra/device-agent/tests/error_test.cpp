#include "infra/device-agent/shared/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "infra/device-agent/shared/console.h"
#include "infra/device-agent/shared/py_repr.h"

namespace zor::infra::device_agent::shared {
namespace {

std::string body_of(const server::HttpResponse& response) { return std::get<std::string>(response.body); }

TEST(AgentError, AnswersWithTheStatusOfItsKindAndItsText) {
  struct Case {
    AgentError error;
    std::uint16_t status;
    std::string body;
  };
  const Case cases[] = {
      {AgentError::bad_request("a fill names its item"), 400, R"({"error": "a fill names its item"})"},
      {AgentError::forbidden("C:/x is outside the home folder"), 403, R"({"error": "C:/x is outside the home folder"})"},
      {AgentError::not_found("gone"), 404, R"({"error": "gone"})"},
      {AgentError::locked("the person has paused Vorn on this computer"), 423,
       R"({"error": "the person has paused Vorn on this computer"})"},
      {AgentError::conflict("the shell is off"), 409, R"({"error": "the shell is off"})"},
      {AgentError::py("RuntimeError", "/files/raw is answered before the dispatch"), 500,
       R"({"error": "RuntimeError: /files/raw is answered before the dispatch"})"},
      {AgentError::py("Stopped", "caf\xC3\xA9"), 500, R"({"error": "Stopped: caf\u00e9"})"},
  };
  for (const auto& c : cases) {
    const auto response = agent_error_response(c.error);
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_EQ(body_of(response), c.body);
    EXPECT_EQ(*server::find_header(response.headers, "content-length"), std::to_string(c.body.size()));
  }
  EXPECT_EQ(agent_error_text(AgentError::py("TypeError", "x")), "TypeError: x");
  EXPECT_EQ(agent_error_text(AgentError::forbidden("y")), "y");
}

TEST(AgentError, NeedsTheFrontAnswers409AndWritesOneConsoleLine) {
  testing::internal::CaptureStderr();
  const auto response = agent_error_response(AgentError::needs_front("bring Notepad forward"));
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(body_of(response), R"({"error": "bring Notepad forward"})");
  EXPECT_EQ(console, "vorn-agent: needs the front: bring Notepad forward\n");

  testing::internal::CaptureStderr();
  agent_error_response(AgentError::conflict("no line for this one"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Console lines quote requests: what is not UTF-8 goes out escaped, and a
// line stops at its limit.
TEST(AgentConsole, BytesThatAreNotUtf8AreEscapedAndLinesStopAtTheirLimit) {
  const std::pair<std::string, std::string> rows[] = {
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"pi\xFFng", "pi\\xFFng"},
      {"\xC0\xAF", "\\xC0\\xAF"},                  // overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},         // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xE2\x82", "\\xE2\\x82"},                  // cut short
      {"a\x80" "b\xC3", "a\\x80b\\xC3"},
  };
  for (const auto& [text, line] : rows) {
    EXPECT_EQ(console_line_text(text), line);
  }
  EXPECT_EQ(console_line_text(std::string(4096, 'a')), std::string(4096, 'a'));
  EXPECT_EQ(console_line_text(std::string(4097, 'a')), std::string(4096, 'a') + " [1 more bytes]");
  // Not inside a character: the cut goes back to its start.
  EXPECT_EQ(console_line_text(std::string(4095, 'a') + "\xC3\xA9"), std::string(4095, 'a') + " [2 more bytes]");

  testing::internal::CaptureStderr();
  agent_console_line("vorn-agent: POST /mcp: JSONDecodeError: last read: '\"pi\xFF'");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vorn-agent: POST /mcp: JSONDecodeError: last read: '\"pi\\xFF'\n");
}

TEST(PyErrorFromIo, DesktopCodesReadAsWinErrorWithTheKindsException) {
  struct Case {
    std::uint32_t code;
    std::string text;
    std::optional<std::string> path;
    AgentError expected;
  };
  const Case cases[] = {
      {2, "The system cannot find the file specified. (os error 2)", "C:\\Users\\me\\a.txt",
       AgentError::not_found("[WinError 2] The system cannot find the file specified.: 'C:\\\\Users\\\\me\\\\a.txt'")},
      {3, "The system cannot find the path specified. (os error 3)", std::nullopt,
       AgentError::not_found("[WinError 3] The system cannot find the path specified.")},
      {5, "Access is denied. (os error 5)", "C:\\it's",
       AgentError::py("PermissionError", "[WinError 5] Access is denied.: \"C:\\\\it's\"")},
      {183, "Cannot create a file when that file already exists.", "C:\\x",
       AgentError::py("FileExistsError", "[WinError 183] Cannot create a file when that file already exists.: 'C:\\\\x'")},
      {267, "The directory name is invalid. (os error 267)", std::nullopt,
       AgentError::py("NotADirectoryError", "[WinError 267] The directory name is invalid.")},
      {336, "An attempt was made to access a directory. (os error 336)", "C:\\d",
       AgentError::py("IsADirectoryError", "[WinError 336] An attempt was made to access a directory.: 'C:\\\\d'")},
      {10004, "A blocking operation was interrupted. (os error 10004)", std::nullopt,
       AgentError::py("InterruptedError", "[WinError 10004] A blocking operation was interrupted.")},
      // Only the last marker is cut; a text without one stays whole.
      {87, "Bad (os error 1) parameter. (os error 87)", std::nullopt,
       AgentError::py("OSError", "[WinError 87] Bad (os error 1) parameter.")},
      {1460, "This operation returned because the timeout period expired.\r\n", std::nullopt,
       AgentError::py("OSError", "[WinError 1460] This operation returned because the timeout period expired.")},
  };
  for (const auto& c : cases) {
    const AgentError error = py_error_from_io(IoError{WindowsIoError{c.code, c.text}}, c.path);
    EXPECT_EQ(error, c.expected) << agent_error_text(error);
  }
  EXPECT_TRUE(agent_error_text(py_error_from_io(IoError{WindowsIoError{336, "x"}}, "C:\\d"))
                  .starts_with("IsADirectoryError: "));
}

TEST(PyErrorFromIo, HostErrorsReadAsErrnoAndErrorsWithoutACodeKeepTheirText) {
  EXPECT_EQ(py_error_from_io(IoError{HostIoError{ENOENT}}, "/tmp/it's"),
            AgentError::not_found("[Errno 2] No such file or directory: \"/tmp/it's\""));
  EXPECT_EQ(py_error_from_io(IoError{HostIoError{EACCES}}, "/root/x"),
            AgentError::py("PermissionError", "[Errno 13] Permission denied: '/root/x'"));
  EXPECT_EQ(py_error_from_io(IoError{HostIoError{EPERM}}).exception(), "PermissionError");
  EXPECT_EQ(py_error_from_io(IoError{HostIoError{EEXIST}}).exception(), "FileExistsError");
  EXPECT_EQ(py_error_from_io(IoError{HostIoError{ENOTDIR}}).exception(), "NotADirectoryError");
  EXPECT_EQ(py_error_from_io(IoError{HostIoError{EISDIR}}, "/tmp"),
            AgentError::py("IsADirectoryError", "[Errno 21] Is a directory: '/tmp'"));
  EXPECT_EQ(py_error_from_io(IoError{HostIoError{EINTR}}).exception(), "InterruptedError");
  EXPECT_EQ(py_error_from_io(IoError{HostIoError{ENOSPC}}).exception(), "OSError");
  EXPECT_EQ(py_error_from_io(IoError{PlainIoError{"stream did not contain valid UTF-8"}}, "/x"),
            AgentError::py("OSError", "stream did not contain valid UTF-8"));

  // A real failure of this host's file system.
  std::error_code failure;
  EXPECT_EQ(std::filesystem::file_size("/nonexistent-zor-path/file", failure), static_cast<std::uintmax_t>(-1));
  const AgentError missing = py_error_from_io(failure, "/nonexistent-zor-path/file");
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.message(), "[Errno 2] No such file or directory: '/nonexistent-zor-path/file'");
  EXPECT_EQ(py_error_from_io(std::make_error_code(std::io_errc::stream), "/p").exception(), "OSError");
}

TEST(PyStrRepr, QuotesAndEscapesLikePython) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", "'abc'"},
      {"", "''"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"C:\\dir", "'C:\\\\dir'"},
      {"\t\n\r", "'\\t\\n\\r'"},
      {std::string("\0\x1b\x7f", 3), "'\\x00\\x1b\\x7f'"},
      {"\xC2\x85\xC2\xA0\xC2\xAD", "'\\x85\\xa0\\xad'"},   // NEL, no-break space, soft hyphen
      {"\xE2\x80\xA8\xE2\x80\x8B\xE3\x80\x80", "'\\u2028\\u200b\\u3000'"},
      {"\xEE\x80\x80\xCD\xB8", "'\\ue000\\u0378'"},        // private use, unassigned
      {"\xF3\xB0\x80\x80\xF3\xA0\x80\x81", "'\\U000f0000\\U000e0001'"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE4\xB8\xAD", "'caf\xC3\xA9 \xF0\x9F\x98\x80 \xE4\xB8\xAD'"},
      {"a\xFFz", "'a\xEF\xBF\xBDz'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_str_repr(c.text), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
