#include "driver/sdk/mcp/surface.h"

#include <utility>

#include "driver/core/guide/skill.h"
#include "driver/core/protocol/initialize.h"

namespace zor::driver::sdk::mcp {
namespace {

namespace guide = core::guide;

std::unexpected<McpFailure> invalid_params(std::string message) {
  return std::unexpected(McpFailure{kInvalidParams, std::move(message)});
}

// The four catalog methods.
std::expected<Json, McpFailure> catalog_answer(std::string_view method, const Json& params) {
  if (!params.is_null() && !params.is_object()) {
    return invalid_params("params must be an object");
  }
  if (params.is_object() && params.contains("cursor")) {
    return invalid_params("this resource catalog has no continuation cursor");
  }
  const guide::CanonicalSkill& catalog = guide::canonical_skill();
  if (method == "resources/list") {
    return Json{{"resources", catalog.resources}};
  }
  if (method == "skills/list") {
    return Json{{"skills", Json::array({catalog.skill})}};
  }
  const Json* uri = find_member(params, "uri");
  if (uri == nullptr || !uri->is_string()) {
    return invalid_params("uri must be a string");
  }
  const std::string& text = uri->get_ref<const std::string&>();
  if (method == "skills/get") {
    if (text != guide::kSkillUri) {
      return invalid_params("unknown skill URI");
    }
    return Json{{"skill", catalog.skill}};
  }
  const guide::GuideFile* document = guide::resolve_skill_resource(text);
  if (document == nullptr) {
    return invalid_params("unknown resource URI");
  }
  Json content = Json::object();
  content["uri"] = text;
  content["mimeType"] = "text/markdown";
  content["text"] = std::string(document->text);
  return Json{{"contents", Json::array({std::move(content)})}};
}

std::expected<Json, McpFailure> tool_call_answer(McpToolHost& host, const Json& params, std::stop_token stop) {
  const Json* name = find_member(params, "name");
  const std::string_view named =
      name != nullptr && name->is_string() ? std::string_view(name->get_ref<const std::string&>()) : std::string_view();
  const Json* arguments = find_member(params, "arguments");
  static const Json kNoArguments = Json::object();
  return host.call_tool(named, arguments != nullptr ? *arguments : kNoArguments, std::move(stop));
}

}  // namespace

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

Json mcp_tools_list_result(Json tools) { return Json{{"tools", std::move(tools)}}; }

std::string mcp_line_text(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string mcp_result_line(const Json& id, std::string_view result_text) {
  const std::string id_text = mcp_line_text(id);
  std::string line;
  line.reserve(result_text.size() + id_text.size() + 32);
  line += R"({"jsonrpc":"2.0","id":)";
  line += id_text;
  line += R"(,"result":)";
  line += result_text;
  line += '}';
  return line;
}

bool mcp_answers_without_tools(std::string_view method) {
  return method == "ping" || method == "initialize" || method == "resources/list" || method == "resources/read" ||
         method == "skills/list" || method == "skills/get";
}

std::expected<Json, McpFailure> mcp_answer(McpToolHost& host, const McpRequest& request, std::stop_token stop) {
  const std::string_view method = request.method;
  if (method == "ping") {
    return Json::object();
  }
  if (method == "initialize") {
    return core::protocol::mcp_initialize_result();
  }
  if (method == "resources/list" || method == "resources/read" || method == "skills/list" || method == "skills/get") {
    return catalog_answer(method, request.params);
  }
  if (method == "tools/list") {
    auto listed = host.list_tools();
    if (!listed) {
      return std::unexpected(std::move(listed.error()));
    }
    return mcp_tools_list_result(std::move(*listed));
  }
  if (method == "tools/call") {
    return tool_call_answer(host, request.params, std::move(stop));
  }
  return std::unexpected(McpFailure{kMethodNotFound, "no method " + std::string(method)});
}

Json mcp_response(McpToolHost& host, const McpRequest& request, Json id, std::stop_token stop) {
  auto answer = mcp_answer(host, request, std::move(stop));
  if (!answer) {
    return jsonrpc_error_response(std::move(id), answer.error().code, std::move(answer.error().message));
  }
  return jsonrpc_result_response(std::move(id), std::move(*answer));
}

}  // namespace zor::driver::sdk::mcp
