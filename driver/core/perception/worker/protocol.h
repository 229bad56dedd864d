#pragma once

// The perception worker protocol "zor-perception/1": frames (a 4-byte
// big-endian length n, 1 <= n <= the installation's maximum frame length,
// then n bytes of one JSON value), the two requests (`health` and `parse`),
// the reply records and the checks every reply passes before its `result`
// is used.
//
// A request is assembled completely in one buffer, the Base64 text of the
// PNG written into it in place, so that its length is checked before the
// first byte goes out. A reply's buffer grows as its bytes arrive and never
// past the announced length, which the maximum bounds.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/visual/parse.h"
#include "driver/core/perception/client.h"
#include "platform/errors.h"
#include "platform/pipes.h"

namespace zor::driver::core::perception {

using contract::visual::VisualParseError;

inline constexpr std::string_view kWorkerProtocol = "zor-perception/1";

// "health-" or "parse-" followed by a fresh hyphenated version-4 UUID (43
// and 42 characters).
std::string new_request_id(std::string_view method);

struct ParseImage {
  std::string_view capture_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> png;
};

// A request: `health` with empty parameters, or `parse` with its image.
struct WorkerRequest {
  std::string request_id;
  std::string method;
  std::optional<ParseImage> parse;
};

// The frame of a request: the 4 length bytes and the compact payload, keys
// in their order. Fails with "failed to serialize the perception request"
// (a text that is not UTF-8) or, when the payload is empty or longer than
// `max_frame_length`, "perception request exceeds the framed IPC limit" with
// its length.
std::expected<std::string, VisualParseError> request_frame(const WorkerRequest& request,
                                                           std::uint64_t max_frame_length);

struct WorkerError {
  std::string code;
  std::string message;
  std::optional<Json> details;
};

struct WorkerResponse {
  std::string protocol;
  std::optional<std::string> request_id;
  std::string status;
  std::optional<Json> result;
  std::optional<WorkerError> error;
};

// Where frames come from and go to. `read_some` answers at least one byte,
// or 0 at the end of the stream; `write_some` at least one byte. A failure is
// the I/O error's text.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::expected<std::size_t, std::string> read_some(std::span<std::byte> into) = 0;
};
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::expected<std::size_t, std::string> write_some(std::span<const std::byte> bytes) = 0;
};

// The text of a system error as I/O errors carry it: the system's message
// and " (os error N)" ("os error N" alone without a message).
std::string io_error_text(const platform::Errors* errors, std::uint32_t code);

// A pipe end as a source or a sink: ERROR_BROKEN_PIPE reads as the end of
// the stream.
class PipeSource final : public ByteSource {
 public:
  PipeSource(platform::NamedPipes& pipes, platform::PipeHandle pipe, const platform::Errors* errors)
      : pipes_(pipes), pipe_(pipe), errors_(errors) {}
  std::expected<std::size_t, std::string> read_some(std::span<std::byte> into) override;

 private:
  platform::NamedPipes& pipes_;
  platform::PipeHandle pipe_;
  const platform::Errors* errors_;
};
class PipeSink final : public ByteSink {
 public:
  PipeSink(platform::NamedPipes& pipes, platform::PipeHandle pipe, const platform::Errors* errors)
      : pipes_(pipes), pipe_(pipe), errors_(errors) {}
  std::expected<std::size_t, std::string> write_some(std::span<const std::byte> bytes) override;

 private:
  platform::NamedPipes& pipes_;
  platform::PipeHandle pipe_;
  const platform::Errors* errors_;
};

// Writes a frame whole; a failure is "perception worker IPC failed" with the
// I/O error's text.
std::expected<void, VisualParseError> write_frame_bytes(ByteSink& sink, std::string_view frame);
// `request_frame`, then `write_frame_bytes`: nothing is written when the
// request does not serialise or is too long.
std::expected<void, VisualParseError> write_frame(ByteSink& sink, const WorkerRequest& request,
                                                  std::uint64_t max_frame_length);

// Reads one frame and parses it as a `WorkerResponse`.
std::expected<WorkerResponse, VisualParseError> read_frame(ByteSource& source, std::uint64_t max_frame_length);

// A reply payload as a `WorkerResponse`: one JSON value with white space
// only around it; a member repeated in the reply record or in its `error`
// record, a missing required member or one of the wrong type make it
// "perception worker returned invalid JSON"; inside `result` a repeated
// member keeps its first place and its last value.
std::expected<WorkerResponse, VisualParseError> parse_worker_response(std::string_view payload);

// The reply checks against the identifier of the request it answers: the
// protocol, the request id, then the status. Answers the `result`.
std::expected<Json, VisualParseError> check_worker_response(WorkerResponse response, std::string_view request_id);

// The error a worker's `WorkerError` stands for.
VisualParseError visual_error_from_worker_error(const WorkerError& error);

// The health rule: `ready` the literal true and `protocol` the protocol's
// name, then the extension identity against the verified one.
std::optional<VisualParseError> check_health_result(const Json& result,
                                                    const std::optional<VerifiedExtensionIdentity>& verified);

}  // namespace zor::driver::core::perception
