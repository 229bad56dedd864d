#include "driver/contract/tool_result.h"

namespace zor::driver::contract {

ToolResult tool_error_result_from_str(std::string_view message) {
  return tool_error_result_from_string(std::string(message));
}

ToolResult tool_error_result_from_string(std::string message) {
  ToolResult result;
  result.content.emplace_back(TextContent{std::move(message), std::nullopt});
  result.is_error = true;
  return result;
}

ToolResult tool_result_text(std::string text) {
  ToolResult result;
  result.content.emplace_back(TextContent{std::move(text), std::nullopt});
  return result;
}

ToolResult tool_result_set_structured(ToolResult result, Json structured) {
  result.structured_content = std::move(structured);
  return result;
}

Json tool_refusal_json(std::string_view code, std::string_view message) {
  Json refusal = Json::object();
  refusal["code"] = code;
  refusal["message"] = message;
  Json out = Json::object();
  out["status"] = "refused";
  out["refusal"] = std::move(refusal);
  return out;
}

ToolResult tool_refusal_result(std::string_view code, std::string_view message) {
  return tool_result_set_structured(tool_error_result_from_str(message), tool_refusal_json(code, message));
}

ContentItem new_png_image_content(std::string base64) {
  return ImageContent{std::move(base64), "image/png", std::nullopt};
}

ContentItem new_jpeg_image_content(std::string base64) {
  return ImageContent{std::move(base64), "image/jpeg", std::nullopt};
}

Json tool_result_to_mcp_json(const ToolResult& result) {
  Json content = Json::array();
  for (const auto& item : result.content) {
    Json out = Json::object();
    const std::optional<Json>* annotations = nullptr;
    if (const auto* text = std::get_if<TextContent>(&item)) {
      out["type"] = "text";
      out["text"] = text->text;
      annotations = &text->annotations;
    } else {
      const auto& image = std::get<ImageContent>(item);
      out["type"] = "image";
      out["data"] = image.data;
      out["mimeType"] = image.mime_type;
      annotations = &image.annotations;
    }
    if (*annotations) {
      out["annotations"] = **annotations;
    }
    content.push_back(std::move(out));
  }
  Json out = Json::object();
  out["content"] = std::move(content);
  if (result.is_error) {
    out["isError"] = *result.is_error;
  }
  if (result.structured_content) {
    out["structuredContent"] = *result.structured_content;
  }
  return out;
}

}  // namespace zor::driver::contract
