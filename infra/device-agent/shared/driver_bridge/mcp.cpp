#include "infra/device-agent/shared/driver_bridge/mcp.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "driver/sdk/mcp/surface.h"
#include "infra/device-agent/shared/py.h"
#include "infra/device-agent/shared/py_args.h"
#include "infra/device-agent/shared/py_json.h"

namespace zor::infra::device_agent::shared {
namespace {

using driver::sdk::mcp::kInternalError;

// Points into the request's body, which outlives it: nothing of a large
// body is copied.
struct McpRequest {
  std::string method;
  const Json* id;      // null value: a notification
  const Json* params;  // null value: none
};

const Json& null_json() {
  static const Json null;
  return null;
}

// The id as the answer gives it back: as it came. A number the tree cannot
// write as it was sent (a fraction, an exponent, an integer beyond 64 bits,
// -0) goes back as the text the reading kept.
Json answer_id(const Json& id, std::string_view pointer, const NumberTexts* texts) {
  const bool inexact = id.is_number_float() || (id.is_number_integer() && !id.is_number_unsigned() &&
                                                 id.get_ref<const Json::number_integer_t&>() == 0);
  if (inexact && texts != nullptr) {
    if (const std::string* text = texts->text_at(pointer)) {
      if (auto token = py_json_number_token(*text)) {
        return std::move(*token);
      }
    }
  }
  return id;
}

std::unexpected<AgentError> envelope_refused() {
  return std::unexpected(AgentError::bad_request(std::string(kMcpEnvelopeRefusal)));
}

std::expected<McpRequest, AgentError> read_envelope(const Json* message, const RepeatedMembers* repeated) {
  if (message == nullptr) {
    return envelope_refused();
  }
  const Json* jsonrpc = nullptr;
  const Json* id = nullptr;
  const Json* method = nullptr;
  const Json* params = nullptr;
  if (message->is_object()) {
    if (mcp_message_repeated_a_member(repeated)) {
      return envelope_refused();
    }
    jsonrpc = find_member(*message, "jsonrpc");
    id = find_member(*message, "id");
    method = find_member(*message, "method");
    params = find_member(*message, "params");
  } else if (message->is_array() && message->size() == 4) {
    jsonrpc = &(*message)[0];
    id = &(*message)[1];
    method = &(*message)[2];
    params = &(*message)[3];
  } else {
    return envelope_refused();
  }
  if (jsonrpc == nullptr || !jsonrpc->is_string() || method == nullptr || !method->is_string()) {
    return envelope_refused();
  }
  return McpRequest{method->get<std::string>(), id != nullptr ? id : &null_json(),
                    params != nullptr ? params : &null_json()};
}

// The driver's surface over the agent's tools: its list less what it
// withholds, its calls through the owner's limits and the vault.
// For the methods the surface answers without tools.
class NoToolHost final : public driver::sdk::mcp::McpToolHost {
 public:
  std::expected<Json, driver::sdk::mcp::McpFailure> list_tools() override {
    return std::unexpected(driver::sdk::mcp::McpFailure{kInternalError, "no tools here"});
  }
  std::expected<Json, driver::sdk::mcp::McpFailure> call_tool(std::string_view, const Json&, std::stop_token) override {
    return std::unexpected(driver::sdk::mcp::McpFailure{kInternalError, "no tools here"});
  }
};

NoToolHost& unused_tool_host() {
  static NoToolHost host;
  return host;
}

class AgentToolHost final : public driver::sdk::mcp::McpToolHost {
 public:
  AgentToolHost(const McpCallHost& host, DriverBridge& bridge) : host_(host), bridge_(bridge) {}

  std::expected<Json, driver::sdk::mcp::McpFailure> list_tools() override {
    auto listed = mcp_tools_list(bridge_);
    if (!listed) {
      return std::unexpected(driver::sdk::mcp::McpFailure{kInternalError, agent_error_text(listed.error())});
    }
    return std::move(*listed);
  }

  std::expected<Json, driver::sdk::mcp::McpFailure> call_tool(std::string_view name, const Json& arguments,
                                                              std::stop_token) override {
    auto result = mcp_tools_call(host_, unicode_strip(name), arguments);
    return result ? std::move(*result) : mcp_error_tool_result(result.error());
  }

 private:
  const McpCallHost& host_;
  DriverBridge& bridge_;
};

}  // namespace

bool mcp_message_repeated_a_member(const RepeatedMembers* repeated) {
  if (repeated == nullptr) {
    return false;
  }
  // A record cut short cannot clear the message: it is refused.
  return repeated->incomplete ||
         std::find(repeated->pointers.begin(), repeated->pointers.end(), "/message") != repeated->pointers.end();
}

std::expected<Json, AgentError> mcp_handle_message(const McpCallHost& host, const Json& arguments,
                                                   const RepeatedMembers* repeated, const NumberTexts* number_texts) {
  auto message = py_args_get(arguments, "message");
  if (!message) {
    return std::unexpected(std::move(message.error()));
  }
  auto request = read_envelope(*message, repeated);
  if (!request) {
    return std::unexpected(std::move(request.error()));
  }
  if (request->id->is_null()) {
    return Json(nullptr);
  }
  Json id = answer_id(*request->id, (*message)->is_array() ? kMcpArrayIdPointer : kMcpIdPointer, number_texts);
  const driver::sdk::mcp::McpRequest asked{request->method, *request->params};
  if (driver::sdk::mcp::mcp_answers_without_tools(request->method)) {
    return driver::sdk::mcp::mcp_response(unused_tool_host(), asked, std::move(id));
  }
  // Everything else needs the driver: a driver that could not start answers
  // every such method with its failure.
  auto bridge = host.bridge();
  if (!bridge) {
    return jsonrpc_error_response(id, kInternalError, agent_error_text(bridge.error()));
  }
  if (request->method == "tools/list") {
    // The bridge's finished bytes, written into the answer as they are.
    auto bytes = mcp_tools_list_result_bytes(**bridge);
    if (!bytes) {
      return jsonrpc_error_response(id, kInternalError, agent_error_text(bytes.error()));
    }
    return driver::sdk::mcp::jsonrpc_result_response(std::move(id), py_json_raw_text(**bytes));
  }
  AgentToolHost tools(host, **bridge);
  return driver::sdk::mcp::mcp_response(tools, asked, std::move(id));
}

}  // namespace zor::infra::device_agent::shared
