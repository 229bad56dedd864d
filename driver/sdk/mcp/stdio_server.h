#pragma once

// The driver's MCP surface over the stdio transport of MCP 2025-06-18: one
// JSON-RPC message per line (UTF-8, no line feed inside a message) read
// from the input, one answer per line written to the output, nothing else
// written there.
//
// Tool calls run concurrently on threads of their own, at most
// `max_in_flight` at once (a call beyond that is answered at once with
// kTooManyCallsCode naming the bound); their answers carry their ids and
// may come out of order. Every other request is answered on the reading
// thread in arrival order, so a long call never holds up a ping.
// notifications/cancelled stops the named call's stop token, and its answer
// is not sent. End of input stops every call in flight, waits for them
// (bounded by `end_grace` on the server's clock) and returns.
//
// Hostile lines: a line that is not JSON (or holds more than `max_values`
// values and names, or nests deeper than 128) is -32700 with id null; a batch
// (an array) and anything but one object are -32600 with id null; a line
// longer than `max_line_bytes` is skipped as it is read (never held) and
// answered -32600 with id null; a message that is not a request,
// notification or response is -32600. Nothing read ends the server except
// the end of input.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/sdk/mcp/surface.h"

namespace zor::driver::sdk::mcp {

inline constexpr std::size_t kStdioMaxLineBytes = 16u * 1024u * 1024u;
inline constexpr std::size_t kStdioMaxCallsInFlight = 8;
// Values and member names one line may hold (the device agent's bound for
// a request body): a 16 MiB line of tiny values would otherwise build a
// tree many times its size.
inline constexpr std::size_t kStdioMaxValues = 1'000'000;
inline constexpr std::int64_t kTooManyCallsCode = -32000;

inline constexpr std::string_view kBatchRefusal =
    "a batch is not accepted: one JSON-RPC message per line (MCP 2025-06-18 has no batches)";
inline constexpr std::string_view kNotOneMessageRefusal = "a line holds one JSON-RPC message object";
inline constexpr std::string_view kBadIdRefusal = "id is a string or an integer";
inline constexpr std::string_view kEnvelopeRefusal =
    "a message has \"jsonrpc\": \"2.0\" and a string \"method\" (or is a response)";

struct StdioServerOptions {
  std::size_t max_line_bytes = kStdioMaxLineBytes;
  std::size_t max_in_flight = kStdioMaxCallsInFlight;
  std::size_t max_values = kStdioMaxValues;
  // How long the end of input waits for stopped calls to end.
  std::chrono::milliseconds end_grace{4000};
  const Clock* clock = nullptr;  // the system clock when null
  // Where the server says what the output does not (a stopped call's end);
  // nothing when empty.
  std::function<void(std::string_view)> log;
};

// Writes one message (without its line feed); called under the server's
// output lock, so lines never interleave.
using StdioLineWriter = std::function<void(std::string_view line)>;

class McpStdioServer {
 public:
  McpStdioServer(McpToolHost& host, StdioLineWriter write, StdioServerOptions options = {});
  ~McpStdioServer();
  McpStdioServer(const McpStdioServer&) = delete;
  McpStdioServer& operator=(const McpStdioServer&) = delete;

  // The next bytes of the input; every whole line among them is handled.
  void feed(std::string_view bytes);

  // The end of the input: a last line without its line feed is handled as
  // a line, every call in flight is stopped, and the server waits for them
  // up to `end_grace`. True when none is left running.
  bool finish();

  // Calls running now.
  std::size_t calls_in_flight() const;

 private:
  struct Shared;

  void handle_line(std::string_view line);
  void handle_message(Json message);
  void refuse_long_line();
  void write(const Json& answer);

  McpToolHost& host_;
  StdioServerOptions options_;
  std::shared_ptr<Shared> shared_;
  std::string line_;
  bool skipping_ = false;
};

// Reads `read` until it answers 0 (end of input) or less (a read error,
// taken as the end), feeding a server over `host`; answers `finish()`.
bool serve_mcp_stdio(McpToolHost& host, const std::function<std::ptrdiff_t(std::span<char>)>& read,
                     StdioLineWriter write, StdioServerOptions options = {});

}  // namespace zor::driver::sdk::mcp
