// Feeds arbitrary bytes to the stdio transport of the driver's MCP surface,
// in pieces whose sizes the input's first byte picks, with a 4 KiB line
// limit so that long lines are skipped too, on a host whose tools answer at
// once. Any crash, sanitizer report or escaping exception is a failure, and
// so is an answer line that is not one JSON-RPC 2.0 response object, a
// line feed inside an answer, or an end of input that leaves a call running.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "driver/sdk/mcp/stdio_server.h"

namespace {

using zor::Json;
namespace mcp = zor::driver::sdk::mcp;

class AnsweringHost final : public mcp::McpToolHost {
 public:
  std::expected<Json, mcp::McpFailure> list_tools() override { return Json::array({Json{{"name", "echo"}}}); }
  std::expected<Json, mcp::McpFailure> call_tool(std::string_view name, const Json& arguments,
                                                 std::stop_token) override {
    if (name.empty()) return std::unexpected(mcp::McpFailure{mcp::kInvalidParams, "no name"});
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", arguments.dump()}}})}};
  }
};

void check_answer(std::string_view line) {
  if (line.find('\n') != std::string_view::npos) std::abort();
  auto answer = zor::read_json_text(line);
  if (!answer || !answer->is_object()) std::abort();
  const Json* version = zor::find_member(*answer, "jsonrpc");
  if (version == nullptr || *version != "2.0" || !answer->contains("id")) std::abort();
  if (answer->contains("result") == answer->contains("error")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  AnsweringHost host;
  std::mutex mutex;
  std::vector<std::string> lines;
  mcp::StdioServerOptions options;
  options.max_line_bytes = 4096;
  {
    mcp::McpStdioServer server(
        host,
        [&](std::string_view line) {
          std::lock_guard lock(mutex);
          lines.emplace_back(line);
        },
        options);
    for (std::size_t at = 0; at < bytes.size(); at += piece) server.feed(bytes.substr(at, piece));
    if (!server.finish()) std::abort();
  }
  std::lock_guard lock(mutex);
  for (const std::string& line : lines) check_answer(line);
  return 0;
}
