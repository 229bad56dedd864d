#include "driver/sdk/mcp/stdio_server.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "common/json_text.h"

namespace zor::driver::sdk::mcp {
namespace {

// The key of an id among the calls in flight: its compact text, so 1 and
// "1" stay two ids.
std::string id_key(const Json& id) { return id.dump(); }

bool usable_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

std::string long_line_refusal(std::size_t limit) {
  return "a line is at most " + std::to_string(limit) + " bytes; this one was skipped";
}

std::string too_many_calls(std::size_t limit) {
  return "at most " + std::to_string(limit) + " tool calls are in flight at once; wait for an answer and send again";
}

}  // namespace

struct McpStdioServer::Shared : std::enable_shared_from_this<McpStdioServer::Shared> {
  StdioLineWriter writer;
  std::function<void(std::string_view)> log;
  std::mutex output_mutex;

  std::mutex mutex;
  std::condition_variable_any changed;
  std::map<std::string, std::stop_source> in_flight;  // guarded by mutex
  std::size_t running = 0;                           // guarded by mutex; calls not yet ended

  // The call threads: made as calls need them (never more than the bound),
  // each taking the next call; they end once the server is closed.
  std::deque<std::function<void()>> queue;  // guarded by mutex
  std::size_t threads = 0;                  // guarded by mutex
  std::size_t idle = 0;                     // guarded by mutex
  bool closed = false;                      // guarded by mutex
  std::condition_variable_any work_ready;

  static void serve_calls(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
      ++shared->idle;
      shared->work_ready.wait(lock, [&] { return shared->closed || !shared->queue.empty(); });
      --shared->idle;
      if (shared->queue.empty()) {
        --shared->threads;
        return;
      }
      auto job = std::move(shared->queue.front());
      shared->queue.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  // Queues a call, with a thread for it when none is idle; false when no
  // thread could be made.
  bool start(std::function<void()> job) {
    bool spawn = false;
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(job));
      if (idle < queue.size()) {
        ++threads;
        spawn = true;
      }
    }
    if (spawn) {
      try {
        std::thread([self = shared_from_this()] { serve_calls(self); }).detach();
      } catch (const std::exception&) {
        std::lock_guard lock(mutex);
        --threads;
        if (threads == 0) {
          queue.pop_back();
          return false;
        }
      }
    }
    work_ready.notify_one();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    work_ready.notify_all();
  }

  void write(const Json& answer) { write_line(mcp_line_text(answer)); }

  void write_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    writer(line);
  }
};

McpStdioServer::McpStdioServer(McpToolHost& host, StdioLineWriter write, StdioServerOptions options)
    : host_(host), options_(options), shared_(std::make_shared<Shared>()) {
  shared_->writer = std::move(write);
  shared_->log = options_.log;
  if (options_.clock == nullptr) {
    options_.clock = &system_clock();
  }
}

McpStdioServer::~McpStdioServer() { shared_->close(); }

void McpStdioServer::write(const Json& answer) { shared_->write(answer); }

std::size_t McpStdioServer::calls_in_flight() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

void McpStdioServer::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!skipping_) {
      if (line_.size() + piece.size() > options_.max_line_bytes) {
        // Dropped as it is read: nothing of a long line is kept.
        skipping_ = true;
        std::string().swap(line_);
      } else {
        // Grown at most to the limit: a line that may still pass never
        // costs more than twice the limit while it grows.
        const std::size_t needed = line_.size() + piece.size();
        if (needed > line_.capacity()) {
          line_.reserve(std::min(std::max(needed, line_.capacity() * 2), options_.max_line_bytes));
        }
        line_.append(piece);
      }
    }
    if (end == std::string_view::npos) {
      return;
    }
    bytes.remove_prefix(end + 1);
    if (skipping_) {
      skipping_ = false;
      refuse_long_line();
    } else {
      std::string line;
      line.swap(line_);
      handle_line(line);
    }
  }
}

void McpStdioServer::refuse_long_line() {
  write(jsonrpc_error_response(nullptr, kInvalidRequest, long_line_refusal(options_.max_line_bytes)));
}

void McpStdioServer::handle_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
    return;
  }
  JsonTextOptions reading;
  reading.max_bytes = options_.max_line_bytes;
  reading.max_values = options_.max_values;
  auto parsed = read_json_text(line, reading);
  if (!parsed) {
    write(jsonrpc_error_response(nullptr, kParseError, "Parse error: " + parsed.error().text()));
    return;
  }
  if (parsed->is_array()) {
    write(jsonrpc_error_response(nullptr, kInvalidRequest, std::string(kBatchRefusal)));
    return;
  }
  if (!parsed->is_object()) {
    write(jsonrpc_error_response(nullptr, kInvalidRequest, std::string(kNotOneMessageRefusal)));
    return;
  }
  handle_message(std::move(*parsed));
}

void McpStdioServer::handle_message(Json message) {
  const Json* id = find_member(message, "id");
  const Json* jsonrpc = find_member(message, "jsonrpc");
  const Json* method = find_member(message, "method");
  if (id != nullptr && !usable_id(*id)) {
    write(jsonrpc_error_response(nullptr, kInvalidRequest, std::string(kBadIdRefusal)));
    return;
  }
  const Json answer_id = id != nullptr ? *id : Json(nullptr);
  if (jsonrpc == nullptr || !jsonrpc->is_string() || jsonrpc->get_ref<const std::string&>() != "2.0") {
    write(jsonrpc_error_response(answer_id, kInvalidRequest, std::string(kEnvelopeRefusal)));
    return;
  }
  if (method == nullptr) {
    // A response to a request of ours: the server sends none, so there is
    // nothing to match it with.
    if (id != nullptr && (message.contains("result") || message.contains("error"))) {
      return;
    }
    write(jsonrpc_error_response(answer_id, kInvalidRequest, std::string(kEnvelopeRefusal)));
    return;
  }
  if (!method->is_string()) {
    write(jsonrpc_error_response(answer_id, kInvalidRequest, std::string(kEnvelopeRefusal)));
    return;
  }
  const std::string name = method->get<std::string>();
  static const Json kNoParams;
  const Json* params_found = find_member(message, "params");
  const Json& params = params_found != nullptr ? *params_found : kNoParams;

  if (id == nullptr) {
    // A notification: never answered.
    if (name == "notifications/cancelled" && params.is_object()) {
      if (const Json* request = find_member(params, "requestId"); request != nullptr && usable_id(*request)) {
        std::lock_guard lock(shared_->mutex);
        if (auto found = shared_->in_flight.find(id_key(*request)); found != shared_->in_flight.end()) {
          found->second.request_stop();
        }
      }
    }
    return;
  }

  if (name == "tools/list") {
    // From the host's finished bytes when it keeps them.
    auto kept = host_.tools_list_result_line();
    if (!kept) {
      write(jsonrpc_error_response(answer_id, kept.error().code, std::move(kept.error().message)));
      return;
    }
    if (*kept) {
      shared_->write_line(mcp_result_line(answer_id, **kept));
      return;
    }
  }
  if (name != "tools/call") {
    write(mcp_response(host_, McpRequest{name, params}, answer_id));
    return;
  }

  // A tool call, on a thread of its own within the bound.
  const std::string key = id_key(answer_id);
  std::stop_source stop;
  std::optional<Json> refused;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->in_flight.contains(key)) {
      refused = jsonrpc_error_response(answer_id, kInvalidRequest, "id " + key + " is already used by a call in flight");
    } else if (shared_->running >= options_.max_in_flight) {
      refused = jsonrpc_error_response(answer_id, kTooManyCallsCode, too_many_calls(options_.max_in_flight));
    } else {
      shared_->in_flight.emplace(key, stop);
      ++shared_->running;
    }
  }
  if (refused) {
    write(*refused);
    return;
  }
  auto work = [shared = shared_, &host = host_, message = std::move(message), key, stop]() mutable {
    const Json& call_id = message["id"];
    const Json* found = find_member(message, "params");
    static const Json kNone;
    Json answer;
    try {
      answer = mcp_response(host, McpRequest{"tools/call", found != nullptr ? *found : kNone}, call_id, stop.get_token());
    } catch (const std::exception& error) {
      answer = jsonrpc_error_response(call_id, kInternalError, error.what());
    }
    bool stopped = false;
    {
      std::lock_guard lock(shared->mutex);
      shared->in_flight.erase(key);
      stopped = stop.stop_requested();
    }
    // A call the client cancelled (or the end of input stopped) is not
    // answered.
    if (!stopped) {
      shared->write(answer);
    } else if (shared->log) {
      shared->log("the call " + key + " ended after its stop; it is not answered");
    }
    {
      std::lock_guard lock(shared->mutex);
      --shared->running;
    }
    shared->changed.notify_all();
  };
  if (!shared_->start(std::move(work))) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->in_flight.erase(key);
      --shared_->running;
    }
    write(jsonrpc_error_response(answer_id, kInternalError, "the call could not start: no thread for it"));
  }
}

bool McpStdioServer::finish() {
  if (skipping_) {
    skipping_ = false;
    refuse_long_line();
  } else if (!line_.empty()) {
    std::string line;
    line.swap(line_);
    handle_line(line);
  }
  std::unique_lock lock(shared_->mutex);
  for (auto& [key, stop] : shared_->in_flight) {
    stop.request_stop();
  }
  const Clock::Steady until = options_.clock->now() + options_.end_grace;
  const bool ended = options_.clock->wait_until(lock, shared_->changed, until, {},
                                                [&] { return shared_->running == 0; });
  lock.unlock();
  shared_->close();
  return ended;
}

bool serve_mcp_stdio(McpToolHost& host, const std::function<std::ptrdiff_t(std::span<char>)>& read,
                     StdioLineWriter write, StdioServerOptions options) {
  McpStdioServer server(host, std::move(write), options);
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const std::ptrdiff_t got = read(std::span<char>(buffer.data(), buffer.size()));
    if (got <= 0) {
      break;
    }
    server.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  return server.finish();
}

}  // namespace zor::driver::sdk::mcp
