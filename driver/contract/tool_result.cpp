#include "driver/contract/tool_result.h"

#include <cstdint>

#include "common/utf8.h"

namespace zor::driver::contract {

namespace {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view text) { return is_valid_utf8(text); }

// Appends `text` as a JSON string: the quotation mark, the backslash and the
// control characters escaped, everything else as is.
void append_json_string(std::string& out, std::string_view text) {
  if (!valid_utf8(text)) {
    out += compact(Json(std::string(text)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

}  // namespace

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

ToolResult invalid_arguments_result(std::string_view tool, std::string_view detail) {
  Json structured = Json::object();
  structured["code"] = "invalid_arguments";
  structured["tool"] = tool;
  structured["detail"] = detail;
  return tool_result_set_structured(
      tool_error_result_from_string(std::string(tool) + ": invalid arguments: " + std::string(detail)),
      std::move(structured));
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

Json to_json(const ToolRefusal& refusal) { return tool_refusal_json(refusal.code, refusal.message); }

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
  // A null structured content is left out: the protocol's result schema
  // wants an object there, and its clients refuse the whole result.
  if (result.structured_content && !result.structured_content->is_null()) {
    out["structuredContent"] = *result.structured_content;
  }
  return out;
}

std::string tool_result_to_mcp_text(const ToolResult& result) {
  std::string out;
  out.reserve(128);
  out += "{\"content\":[";
  bool first = true;
  for (const auto& item : result.content) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    const std::optional<Json>* annotations = nullptr;
    if (const auto* text = std::get_if<TextContent>(&item)) {
      out += "{\"type\":\"text\",\"text\":";
      append_json_string(out, text->text);
      annotations = &text->annotations;
    } else {
      const auto& image = std::get<ImageContent>(item);
      out += "{\"type\":\"image\",\"data\":";
      append_json_string(out, image.data);
      out += ",\"mimeType\":";
      append_json_string(out, image.mime_type);
      annotations = &image.annotations;
    }
    if (*annotations) {
      out += ",\"annotations\":";
      out += compact(**annotations);
    }
    out.push_back('}');
  }
  out.push_back(']');
  if (result.is_error) {
    out += *result.is_error ? ",\"isError\":true" : ",\"isError\":false";
  }
  if (result.structured_content && !result.structured_content->is_null()) {
    out += ",\"structuredContent\":";
    out += compact(*result.structured_content);
  }
  out.push_back('}');
  return out;
}

}  // namespace zor::driver::contract
