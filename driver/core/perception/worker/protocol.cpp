#include "driver/core/perception/worker/protocol.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/base64.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "driver/contract/reading.h"
#include "driver/core/perception/errors.h"
#include "driver/core/perception/records.h"

namespace zor::driver::core::perception {

namespace {

using contract::Record;
namespace fields = contract::fields;

constexpr std::size_t kInitialCapacity = 128;
// The length bytes, every fixed text of a parse request and three numbers
// of 20 digits, with room to spare.
constexpr std::size_t kFrameOverhead = 4 + 256 + 3 * 20;
// A reply's buffer starts at most this large and doubles as bytes arrive.
constexpr std::size_t kFirstReadChunk = 64 * 1024;

// Appends `text` as a JSON string; false when it is not UTF-8.
bool append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      } else if (c < 0x20) {
        switch (c) {
          case '\b': out += "\\b"; break;
          case '\f': out += "\\f"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default:
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8_step(text, i);
    if (!step.valid) return false;
    const std::size_t length = step.length;
    out.append(text.substr(i, length));
    i += length;
  }
  out.push_back('"');
  return true;
}

const Record<WorkerError>& error_record() {
  using E = WorkerError;
  static const Record<E> record("WorkerError", {fields::required("code", &E::code, contract::read_string),
                                                fields::required("message", &E::message, contract::read_string),
                                                fields::optional("details", &E::details, contract::read_any, true)});
  return record;
}

contract::Read<WorkerError> read_worker_error(const Json& value) { return error_record().read(value); }

const Record<WorkerResponse>& response_record() {
  using R = WorkerResponse;
  static const Record<R> record(
      "WorkerResponse", {fields::required("protocol", &R::protocol, contract::read_string),
                         fields::optional("request_id", &R::request_id, contract::read_string),
                         fields::required("status", &R::status, contract::read_string),
                         fields::optional("result", &R::result, contract::read_any, true),
                         fields::optional("error", &R::error, read_worker_error, true)});
  return record;
}

VisualParseError invalid_json(std::string detail) { return perception_error(Failure::invalid_json, std::move(detail)); }

}  // namespace

std::string new_request_id(std::string_view method) {
  std::string id(method);
  id.push_back('-');
  id += random_uuid_v4_text();
  return id;
}

std::expected<std::string, VisualParseError> request_frame(const WorkerRequest& request,
                                                           std::uint64_t max_frame_length) {
  std::string frame;
  try {
    // The whole frame's size up front (texts at their longest escaped form,
    // the numbers at their widest), so the buffer never moves while the
    // Base64 text goes in.
    std::size_t expected = kFrameOverhead + 6 * (request.request_id.size() + request.method.size());
    if (request.parse) {
      expected += 6 * request.parse->capture_id.size() + base64_padded_length(request.parse->png.size());
    }
    frame.reserve(std::max(expected, kInitialCapacity));
    frame.append(4, '\0');
    frame += "{\"protocol\":\"";
    frame += kWorkerProtocol;
    frame += "\",\"request_id\":";
    bool text_ok = append_json_string(frame, request.request_id);
    frame += ",\"method\":";
    text_ok = append_json_string(frame, request.method) && text_ok;
    frame += ",\"params\":";
    if (!request.parse) {
      frame += "{}";
    } else {
      const ParseImage& image = *request.parse;
      frame += "{\"capture_id\":";
      text_ok = append_json_string(frame, image.capture_id) && text_ok;
      frame += ",\"image\":{\"media_type\":\"image/png\",\"width\":";
      frame += std::to_string(image.width);
      frame += ",\"height\":";
      frame += std::to_string(image.height);
      frame += ",\"byte_length\":";
      frame += std::to_string(image.png.size());
      frame += ",\"data_base64\":\"";
      base64_append(image.png, frame);
      frame += "\"}}";
    }
    frame += "}";
    if (!text_ok) {
      return std::unexpected(perception_error(Failure::serialize_request, "a request text is not valid UTF-8"));
    }
  } catch (const std::length_error&) {
    return std::unexpected(perception_error(Failure::serialize_request, "the request is too long to assemble"));
  } catch (const std::bad_alloc&) {
    return std::unexpected(perception_error(Failure::serialize_request, "out of memory"));
  }
  const std::uint64_t n = frame.size() - 4;
  if (n == 0 || n > max_frame_length || n > 0xFFFFFFFFull) {
    return std::unexpected(perception_error(Failure::request_too_large, std::to_string(n)));
  }
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
  return frame;
}

std::string io_error_text(const platform::Errors* errors, std::uint32_t code) {
  const std::string suffix = "os error " + std::to_string(code);
  if (errors != nullptr) {
    if (auto message = platform::system_message_text(*errors, code); message && !message->empty()) {
      return *message + " (" + suffix + ")";
    }
  }
  return suffix;
}

std::expected<std::size_t, std::string> PipeSource::read_some(std::span<std::byte> into) {
  auto got = pipes_.read_file(pipe_, into);
  if (got) return *got;
  if (got.error().code == platform::os_error::broken_pipe) return std::size_t{0};
  return std::unexpected(io_error_text(errors_, got.error().code));
}

std::expected<std::size_t, std::string> PipeSink::write_some(std::span<const std::byte> bytes) {
  auto sent = pipes_.write_file(pipe_, bytes);
  if (sent) return *sent;
  return std::unexpected(io_error_text(errors_, sent.error().code));
}

std::expected<void, VisualParseError> write_frame_bytes(ByteSink& sink, std::string_view frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    auto sent = sink.write_some(std::as_bytes(std::span(frame.data() + done, frame.size() - done)));
    if (!sent) return std::unexpected(perception_error(Failure::ipc_failed, std::move(sent.error())));
    if (*sent == 0) return std::unexpected(perception_error(Failure::ipc_failed, "failed to write whole buffer"));
    done += *sent;
  }
  return {};
}

std::expected<void, VisualParseError> write_frame(ByteSink& sink, const WorkerRequest& request,
                                                  std::uint64_t max_frame_length) {
  auto frame = request_frame(request, max_frame_length);
  if (!frame) return std::unexpected(std::move(frame.error()));
  return write_frame_bytes(sink, *frame);
}

namespace {

// Fills `into` whole; "early eof" when the stream ends first.
std::expected<void, VisualParseError> read_exact(ByteSource& source, std::span<std::byte> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    auto got = source.read_some(into.subspan(done));
    if (!got) return std::unexpected(perception_error(Failure::exited_before_response, std::move(got.error())));
    if (*got == 0) return std::unexpected(perception_error(Failure::exited_before_response, "early eof"));
    done += *got;
  }
  return {};
}

}  // namespace

std::expected<WorkerResponse, VisualParseError> read_frame(ByteSource& source, std::uint64_t max_frame_length) {
  std::byte header[4];
  if (auto read = read_exact(source, header); !read) return std::unexpected(std::move(read.error()));
  const std::uint32_t n = std::to_integer<std::uint32_t>(header[0]) << 24 |
                          std::to_integer<std::uint32_t>(header[1]) << 16 |
                          std::to_integer<std::uint32_t>(header[2]) << 8 | std::to_integer<std::uint32_t>(header[3]);
  if (n == 0 || n > max_frame_length) {
    return std::unexpected(perception_error(Failure::invalid_frame_length, std::to_string(n)));
  }
  // The buffer grows with what arrives, never past the announced length: a
  // worker that announces much and sends little costs little.
  std::string payload;
  std::size_t done = 0;
  while (done < n) {
    const std::size_t target = std::min<std::size_t>(n, std::max(kFirstReadChunk, payload.size() * 2));
    payload.resize(target);
    if (auto read = read_exact(source, std::as_writable_bytes(std::span(payload.data() + done, target - done)));
        !read) {
      return std::unexpected(std::move(read.error()));
    }
    done = target;
  }
  return parse_worker_response(payload);
}

std::expected<WorkerResponse, VisualParseError> parse_worker_response(std::string_view payload) {
  RepeatedMembers repeated;
  JsonTextOptions options;
  options.max_bytes = std::max<std::size_t>(payload.size(), 1);
  options.repeated_members = &repeated;
  auto tree = read_json_text(payload, options);
  if (!tree) return std::unexpected(invalid_json(tree.error().text()));
  // A repeat in the reply record or in its error record refuses the reply;
  // one inside `result` keeps its last value.
  const std::string error_pointer = tree->is_array() ? "/4" : "/error";
  const auto refused = [&](const std::string& pointer) { return pointer.empty() || pointer == error_pointer; };
  if (repeated.incomplete || std::any_of(repeated.pointers.begin(), repeated.pointers.end(), refused)) {
    // The strict reading names the member and its place when the first
    // repeat of the text is the record's own.
    if (!repeated.pointers.empty() && refused(repeated.pointers.front())) {
      JsonTextOptions strict = options;
      strict.repeated_members = nullptr;
      strict.refuse_duplicate_members = true;
      if (auto again = read_json_text(payload, strict); !again) return std::unexpected(invalid_json(again.error().text()));
    }
    return std::unexpected(invalid_json("duplicate field in the worker response record"));
  }
  auto response = response_record().read(*tree);
  if (!response) return std::unexpected(invalid_json(std::move(response.error())));
  return std::move(*response);
}

std::expected<Json, VisualParseError> check_worker_response(WorkerResponse response, std::string_view request_id) {
  if (response.protocol != kWorkerProtocol) {
    return std::unexpected(perception_error(Failure::incompatible_protocol_version, response.protocol));
  }
  if (!response.request_id || *response.request_id != request_id) {
    return std::unexpected(perception_error(Failure::request_id_mismatch, response.request_id));
  }
  if (response.status == "error") {
    if (response.error) return std::unexpected(visual_error_from_worker_error(*response.error));
    return std::unexpected(perception_error(Failure::error_without_payload));
  }
  if (response.status == "ok") {
    if (response.result) return std::move(*response.result);
    return std::unexpected(perception_error(Failure::success_without_result));
  }
  return std::unexpected(perception_error(Failure::unknown_status, response.status));
}

VisualParseError visual_error_from_worker_error(const WorkerError& error) {
  using Code = contract::visual::VisualParseErrorCode;
  struct Row {
    std::string_view worker_code;
    Code code;
  };
  static constexpr Row kRows[] = {
      {"invalid_json", Code::invalid_frame},
      {"invalid_frame", Code::invalid_frame},
      {"invalid_request", Code::invalid_frame},
      {"invalid_image", Code::artifact_invalid},
      {"unsupported_platform", Code::unsupported_platform},
      {"incompatible_protocol", Code::incompatible_protocol},
      {"resource_limit_exceeded", Code::resource_limit_exceeded},
  };
  VisualParseError out{Code::inference_failed, error.message, true, std::nullopt};
  for (const Row& row : kRows) {
    if (row.worker_code == error.code) {
      out.code = row.code;
      out.retryable = false;
      break;
    }
  }
  if (error.details) out.detail = compact(*error.details);
  return out;
}

std::optional<VisualParseError> check_health_result(const Json& result,
                                                    const std::optional<VerifiedExtensionIdentity>& verified) {
  const Json* ready = find_member(result, "ready");
  const Json* protocol = find_member(result, "protocol");
  if (!result.is_object() || ready == nullptr || !ready->is_boolean() || !ready->get<bool>() || protocol == nullptr ||
      !protocol->is_string() || protocol->get_ref<const std::string&>() != kWorkerProtocol) {
    return perception_error(Failure::incompatible_health);
  }
  return check_worker_extension_identity(result, verified);
}

}  // namespace zor::driver::core::perception
