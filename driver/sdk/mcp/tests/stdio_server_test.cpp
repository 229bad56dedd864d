// The stdio carrier of the driver's MCP surface, on a host whose tools are
// an echo and a call that runs until it is stopped: what each hostile line
// is answered, the line limit at the limit and one past it, the bound on
// calls in flight, cancellation and the end of input.
#include "driver/sdk/mcp/stdio_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json_text.h"
#include "driver/sdk/mcp/tool_list_bytes.h"

namespace zor::driver::sdk::mcp {
namespace {

using namespace std::chrono_literals;

constexpr auto kWaitLimit = 10s;

// "echo" answers its arguments; "hold" runs until its stop is requested,
// or, when "stubborn", until the test lets it go.
class FakeHost final : public McpToolHost {
 public:
  std::expected<Json, McpFailure> list_tools() override { return Json::parse(R"([{"name":"echo"},{"name":"hold"}])"); }

  std::expected<Json, McpFailure> call_tool(std::string_view name, const Json& arguments,
                                            std::stop_token stop) override {
    if (name == "echo") {
      return Json{{"content", Json::array({Json{{"type", "text"}, {"text", arguments.dump()}}})}};
    }
    std::unique_lock lock(mutex);
    ++holding;
    changed.notify_all();
    std::stop_callback wake(stop, [this] { changed.notify_all(); });
    const bool stubborn = arguments.value("stubborn", false);
    changed.wait_for(lock, kWaitLimit, [&] { return stubborn ? released : stop.stop_requested(); });
    if (stop.stop_requested()) ++stopped;
    --holding;
    changed.notify_all();
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "held"}}})}};
  }

  bool wait_holding(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWaitLimit, [&] { return holding == count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable_any changed;
  int holding = 0;
  int stopped = 0;
  bool released = false;
};

class Output {
 public:
  StdioLineWriter writer() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    };
  }
  // The lines once there are `count` of them (all there are after the
  // bounded wait otherwise).
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitLimit, [&] { return lines_.size() >= count; });
    return lines_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

std::string call(int id, std::string_view tool, std::string_view arguments = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + std::string(arguments) + "}}\n";
}

// A host that keeps its tools/list line text answers tools/list with it:
// each line is byte for byte the line of the answer built afresh, whatever
// the id, and a failure is answered as the list's.
TEST(McpStdio, ToolsListFromTheKeptTextIsTheFreshAnswer) {
  class KeepingHost final : public McpToolHost {
   public:
    std::expected<Json, McpFailure> list_tools() override {
      if (fails) return std::unexpected(McpFailure{kInternalError, "the list failed"});
      return Json::parse(R"([{"name":"echo","description":"\u00e9 \u2028"}])");
    }
    std::expected<Json, McpFailure> call_tool(std::string_view, const Json&, std::stop_token) override {
      return Json::object();
    }
    std::expected<std::shared_ptr<const std::string>, McpFailure> tools_list_result_line() override {
      auto listed = list_tools();
      if (!listed) return std::unexpected(std::move(listed.error()));
      return bytes.bytes_for(compact(*listed), [](std::string_view listing) -> std::expected<std::string, McpFailure> {
        return mcp_line_text(mcp_tools_list_result(Json::parse(listing)));
      });
    }
    bool fails = false;
    ToolListBytes bytes;
  };
  const std::vector<std::string> ids = {"1", "-7", "18446744073709551615", R"("a")", R"("\u00e9\"")", R"("")"};
  for (const bool fails : {false, true}) {
    KeepingHost keeping;
    keeping.fails = fails;
    Output kept_output;
    McpStdioServer kept(keeping, kept_output.writer());
    for (const std::string& id : ids) {
      const std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/list"})" + "\n";
      kept.feed(line);
      kept.feed(line);
    }
    const auto lines = kept_output.wait_for(2 * ids.size());
    ASSERT_EQ(lines.size(), 2 * ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Json id = Json::parse(ids[i]);
      const Json expected =
          fails ? jsonrpc_error_response(id, kInternalError, "the list failed")
                : jsonrpc_result_response(id, mcp_tools_list_result(keeping.list_tools().value()));
      EXPECT_EQ(lines[2 * i], mcp_line_text(expected)) << ids[i];
      EXPECT_EQ(lines[2 * i + 1], lines[2 * i]) << ids[i];
    }
    if (!fails) {
      EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"echo","description":"é )"
                          "\u2028"
                          R"("}]}})");
    }
    EXPECT_TRUE(kept.finish());
  }
}

// The kept bytes answer the listing they were finished from, known by its
// address or, another text, by its bytes; a listing that differs in a byte
// is finished again and kept in their place, and a failed finish keeps
// nothing.
TEST(McpStdio, ToolListBytesFollowTheListingByteForByte) {
  int finishes = 0;
  const ToolListBytes::Finish finish = [&finishes](std::string_view listing) -> std::expected<std::string, McpFailure> {
    ++finishes;
    if (listing == "broken") return std::unexpected(McpFailure{kInternalError, "the list failed"});
    return "<" + std::string(listing) + ">";
  };
  ToolListBytes bytes;
  const auto a = std::make_shared<const std::string>("a");
  auto first = bytes.bytes_for(a, finish);
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, "<a>");
  auto by_address = bytes.bytes_for(a, finish);
  auto by_bytes = bytes.bytes_for(std::string("a"), finish);
  ASSERT_TRUE(by_address && by_bytes);
  EXPECT_EQ(by_address->get(), first->get());
  EXPECT_EQ(by_bytes->get(), first->get());
  EXPECT_EQ(finishes, 1);
  auto other = bytes.bytes_for(std::string("b"), finish);
  ASSERT_TRUE(other);
  EXPECT_EQ(**other, "<b>");
  EXPECT_EQ(finishes, 2);
  EXPECT_FALSE(bytes.bytes_for(std::string("broken"), finish));
  EXPECT_FALSE(bytes.bytes_for(std::string("broken"), finish));
  EXPECT_EQ(finishes, 4);
  auto kept = bytes.bytes_for(std::string("b"), finish);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->get(), other->get());
  EXPECT_EQ(finishes, 4);
}

TEST(McpStdio, EachLineIsAnsweredAsItsKindSays) {
  struct Row {
    const char* what;
    std::string line;
    std::vector<std::string> answers;
  };
  const std::vector<Row> rows = {
      {"ping", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
      {"a string id and a carriage return", "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"method\":\"ping\"}\r\n",
       {R"({"jsonrpc":"2.0","id":"a","result":{}})"}},
      {"not JSON", "{\"jsonrpc\":\"2.0\",\"id\":1,\n",
       {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: syntax error while parsing object key - unexpected end of input; expected string literal at line 1 column 24"}})"}},
      {"a batch", "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]\n",
       {R"J({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a batch is not accepted: one JSON-RPC message per line (MCP 2025-06-18 has no batches)"}})J"}},
      {"an empty batch", "[]\n",
       {R"J({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a batch is not accepted: one JSON-RPC message per line (MCP 2025-06-18 has no batches)"}})J"}},
      {"a number", "5\n",
       {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a line holds one JSON-RPC message object"}})"}},
      {"an id that is neither text nor an integer", "{\"jsonrpc\":\"2.0\",\"id\":1.5,\"method\":\"ping\"}\n",
       {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"id is a string or an integer"}})"}},
      {"another version", "{\"jsonrpc\":\"1.0\",\"id\":2,\"method\":\"ping\"}\n",
       {R"J({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"a message has \"jsonrpc\": \"2.0\" and a string \"method\" (or is a response)"}})J"}},
      {"no method", "{\"jsonrpc\":\"2.0\",\"id\":3}\n",
       {R"J({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"a message has \"jsonrpc\": \"2.0\" and a string \"method\" (or is a response)"}})J"}},
      {"an unknown method", "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/run\"}\n",
       {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"no method tools/run"}})"}},
      {"a response to nothing", "{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{}}\n", {}},
      {"a notification", "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n", {}},
      {"an unknown notification", "{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}\n", {}},
      {"a blank line", "  \t\n", {}},
  };
  for (const Row& row : rows) {
    FakeHost host;
    Output output;
    McpStdioServer server(host, output.writer());
    server.feed(row.line);
    // A ping after it shows the server read on, and orders the answers.
    server.feed("{\"jsonrpc\":\"2.0\",\"id\":99,\"method\":\"ping\"}\n");
    std::vector<std::string> expected = row.answers;
    expected.push_back(R"({"jsonrpc":"2.0","id":99,"result":{}})");
    EXPECT_EQ(output.wait_for(expected.size()), expected) << row.what;
    EXPECT_TRUE(server.finish()) << row.what;
  }
}

std::string ping_of_size(std::size_t size) {
  std::string line = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"pad":")";
  const std::string tail = "\"}}";
  line.append(size - line.size() - tail.size(), 'x');
  line += tail;
  return line;
}

// Fed in read-sized pieces, as the program reads its input.
void feed_in_pieces(McpStdioServer& server, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t take = std::min<std::size_t>(bytes.size(), 65536);
    server.feed(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
}

TEST(McpStdio, ALineOfSixteenMebibytesIsReadAndOneMoreByteIsSkipped) {
  FakeHost host;
  Output output;
  McpStdioServer server(host, output.writer());
  feed_in_pieces(server, ping_of_size(16777216) + "\n");
  feed_in_pieces(server, ping_of_size(16777217) + "\n");
  server.feed("{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\"}\n");
  EXPECT_EQ(output.wait_for(3), (std::vector<std::string>{
                                    R"({"jsonrpc":"2.0","id":7,"result":{}})",
                                    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a line is at most 16777216 bytes; this one was skipped"}})",
                                    R"({"jsonrpc":"2.0","id":8,"result":{}})",
                                }));
  EXPECT_TRUE(server.finish());
}

// The line's object, its three envelope members with their names, the
// params name and its array are nine values and names: 999,991 zeros make
// the million.
std::string ping_of_values(std::size_t zeros) {
  std::string line = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":[)";
  for (std::size_t i = 0; i < zeros; ++i) line += i == 0 ? "0" : ",0";
  return line + "]}\n";
}

TEST(McpStdio, ALineOfAMillionValuesIsReadAndOneMoreIsRefused) {
  FakeHost host;
  Output output;
  McpStdioServer server(host, output.writer());
  server.feed(ping_of_values(999991));
  server.feed(ping_of_values(999992));
  const auto lines = output.wait_for(2);
  EXPECT_TRUE(server.finish());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":9,"result":{}})");
  EXPECT_TRUE(lines[1].starts_with(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: more than 1000000 values and names)")) << lines[1];
}

TEST(McpStdio, TheLastLineWithoutItsLineFeedIsReadAtTheEnd) {
  struct Row {
    std::string tail;
    std::vector<std::string> answers;
  };
  for (const Row& row : std::vector<Row>{
           {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}", {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
           {"{\"jsonrpc\":\"2.0\",\"id\":1,\"meth",
            {R"J({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: syntax error while parsing object key - invalid string: missing closing quote; last read: '\"meth'; expected string literal at line 1 column 29"}})J"}},
           {ping_of_size(16777217).substr(0, 16777217),
            {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a line is at most 16777216 bytes; this one was skipped"}})"}},
       }) {
    FakeHost host;
    Output output;
    McpStdioServer server(host, output.writer());
    feed_in_pieces(server, row.tail);
    EXPECT_TRUE(server.finish());
    EXPECT_EQ(output.lines(), row.answers);
  }
}

TEST(McpStdio, CallsRunAtOnceUpToTheBoundAndAnswerOutOfOrder) {
  FakeHost host;
  Output output;
  McpStdioServer server(host, output.writer());
  for (int id = 1; id <= 8; ++id) server.feed(call(id, "hold"));
  ASSERT_TRUE(host.wait_holding(8));
  server.feed(call(9, "echo", R"({"a":1})"));
  server.feed(call(3, "echo"));
  server.feed("{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"ping\"}\n");
  EXPECT_EQ(output.wait_for(3), (std::vector<std::string>{
                                    R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"at most 8 tool calls are in flight at once; wait for an answer and send again"}})",
                                    R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"id 3 is already used by a call in flight"}})",
                                    R"({"jsonrpc":"2.0","id":10,"result":{}})",
                                }));
  // Cancelling one lets a new call in; the cancelled call is not answered.
  server.feed(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2,"reason":"no"}})" "\n");
  ASSERT_TRUE(host.wait_holding(7));
  // The server frees the cancelled call's place once the host has let it
  // go: a loaded machine may run the feed below in between (10 s at most).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.calls_in_flight() > 7 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  ASSERT_EQ(server.calls_in_flight(), 7u);
  server.feed(call(11, "echo", R"({"b":2})"));
  EXPECT_EQ(output.wait_for(4).back(),
            R"({"jsonrpc":"2.0","id":11,"result":{"content":[{"type":"text","text":"{\"b\":2}"}]}})");
  // The end of input stops the seven others: none is answered.
  EXPECT_TRUE(server.finish());
  EXPECT_EQ(server.calls_in_flight(), 0u);
  EXPECT_EQ(host.stopped, 8);
  EXPECT_EQ(output.lines().size(), 4u);
}

TEST(McpStdio, TwoHundredPipelinedRequestsAreEachAnsweredOnce) {
  FakeHost host;
  Output output;
  McpStdioServer server(host, output.writer());
  std::string burst;
  for (int id = 1; id <= 200; ++id) {
    burst += id % 2 == 0 ? call(id, "echo") : "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"ping\"}\n";
  }
  server.feed(burst);
  const auto lines = output.wait_for(200);
  EXPECT_TRUE(server.finish());
  ASSERT_EQ(lines.size(), 200u);
  std::vector<int> seen(201, 0);
  for (const std::string& line : lines) {
    auto answer = read_json_text(line);
    ASSERT_TRUE(answer.has_value()) << line;
    const int id = (*answer)["id"].get<int>();
    ++seen[id];
    // An echo either ran or was refused by the bound, never anything else.
    if (id % 2 == 0 && answer->contains("error")) {
      EXPECT_EQ((*answer)["error"]["code"], -32000) << line;
    } else {
      EXPECT_TRUE(answer->contains("result")) << line;
    }
  }
  for (int id = 1; id <= 200; ++id) EXPECT_EQ(seen[id], 1) << id;
}

TEST(McpStdio, TheEndOfInputWaitsForAStubbornCallOnlyItsGrace) {
  FakeHost host;
  Output output;
  ManualClock clock;
  McpStdioServer server(host, output.writer(), StdioServerOptions{.clock = &clock});
  server.feed(call(1, "hold", R"({"stubborn":true})"));
  ASSERT_TRUE(host.wait_holding(1));
  bool ended = true;
  {
    std::jthread finishing([&] { ended = server.finish(); });
    clock.await_waiters(1);
    clock.advance(4001ms);
  }
  EXPECT_FALSE(ended);
  EXPECT_EQ(server.calls_in_flight(), 1u);
  host.release();
  EXPECT_TRUE(host.wait_holding(0));
}

}  // namespace
}  // namespace zor::driver::sdk::mcp
