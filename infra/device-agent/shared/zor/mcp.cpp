#include "infra/device-agent/shared/zor/mcp.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "driver/core/guide/skill.h"
#include "driver/core/protocol/initialize.h"
#include "infra/device-agent/shared/py.h"
#include "infra/device-agent/shared/py_args.h"
#include "infra/device-agent/shared/py_json.h"

namespace zor::infra::device_agent::shared {
namespace {

namespace guide = driver::core::guide;

constexpr std::int64_t kInvalidParams = -32602;
constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kInternalError = -32603;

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

// The four catalog methods; none for any other.
std::optional<Json> catalog_answer(const McpRequest& request, const Json& id) {
  const std::string& method = request.method;
  if (method != "resources/list" && method != "resources/read" && method != "skills/list" &&
      method != "skills/get") {
    return std::nullopt;
  }
  const Json& params = *request.params;
  if (!params.is_null() && !params.is_object()) {
    return jsonrpc_error_response(id, kInvalidParams, "params must be an object");
  }
  if (params.is_object() && params.contains("cursor")) {
    return jsonrpc_error_response(id, kInvalidParams, "this resource catalog has no continuation cursor");
  }
  const guide::CanonicalSkill& catalog = guide::canonical_skill();
  if (method == "resources/list") {
    return jsonrpc_result_response(id, Json{{"resources", catalog.resources}});
  }
  if (method == "skills/list") {
    return jsonrpc_result_response(id, Json{{"skills", Json::array({catalog.skill})}});
  }
  const Json* uri = find_member(params, "uri");
  if (uri == nullptr || !uri->is_string()) {
    return jsonrpc_error_response(id, kInvalidParams, "uri must be a string");
  }
  const std::string& text = uri->get_ref<const std::string&>();
  if (method == "skills/get") {
    if (text != guide::kSkillUri) {
      return jsonrpc_error_response(id, kInvalidParams, "unknown skill URI");
    }
    return jsonrpc_result_response(id, Json{{"skill", catalog.skill}});
  }
  const guide::GuideFile* document = guide::resolve_skill_resource(text);
  if (document == nullptr) {
    return jsonrpc_error_response(id, kInvalidParams, "unknown resource URI");
  }
  Json content = Json::object();
  content["uri"] = text;
  content["mimeType"] = "text/markdown";
  content["text"] = std::string(document->text);
  return jsonrpc_result_response(id, Json{{"contents", Json::array({std::move(content)})}});
}

Json tool_call_answer(const McpCallHost& host, const McpRequest& request, Json id) {
  const Json* name = find_member(*request.params, "name");
  const std::string_view trimmed =
      name != nullptr && name->is_string() ? unicode_strip(name->get_ref<const std::string&>()) : std::string_view();
  const Json* arguments = find_member(*request.params, "arguments");
  static const Json kNoArguments = Json::object();
  auto result = mcp_tools_call(host, trimmed, arguments != nullptr ? *arguments : kNoArguments);
  return jsonrpc_result_response(std::move(id), result ? std::move(*result) : mcp_error_tool_result(result.error()));
}

}  // namespace

bool mcp_message_repeated_a_member(const RepeatedMembers* repeated) {
  if (repeated == nullptr) {
    return false;
  }
  // A record cut short cannot clear the message: it is refused.
  return repeated->incomplete ||
         std::find(repeated->pointers.begin(), repeated->pointers.end(), "/message") != repeated->pointers.end();
}

Json jsonrpc_result_response(Json id, Json result) {
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = std::move(id);
  answer["result"] = std::move(result);
  return answer;
}

Json jsonrpc_error_response(Json id, std::int64_t code, std::string message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = std::move(id);
  answer["error"] = std::move(error);
  return answer;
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
  if (request->method == "ping") {
    return jsonrpc_result_response(std::move(id), Json::object());
  }
  if (request->method == "initialize") {
    return jsonrpc_result_response(std::move(id), driver::core::protocol::mcp_initialize_result());
  }
  if (auto catalog = catalog_answer(*request, id)) {
    return std::move(*catalog);
  }
  auto bridge = host.bridge();
  if (!bridge) {
    return jsonrpc_error_response(id, kInternalError, agent_error_text(bridge.error()));
  }
  if (request->method == "tools/list") {
    auto listed = mcp_tools_list(**bridge);
    if (!listed) {
      return jsonrpc_error_response(id, kInternalError, agent_error_text(listed.error()));
    }
    return jsonrpc_result_response(id, Json{{"tools", std::move(*listed)}});
  }
  if (request->method == "tools/call") {
    return tool_call_answer(host, *request, std::move(id));
  }
  return jsonrpc_error_response(id, kMethodNotFound, "no method " + request->method);
}

}  // namespace zor::infra::device_agent::shared
