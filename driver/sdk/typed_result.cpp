#include "driver/sdk/typed_result.h"

#include <utility>

#include "common/json_text.h"
#include "driver/contract/catalog.h"

namespace zor::driver::sdk {

namespace {

std::unexpected<SdkError> invalid_typed_response(std::string text) {
  return std::unexpected(SdkError{SdkError::InvalidDaemonResponse{std::move(text)}});
}

// The member `key` of an object we own, or null.
Json* owned_member(Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* member = find_member(object, key);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::expected<Json, SdkError> parse_tool_arguments(std::string_view tool, std::string_view text) {
  auto parsed = read_json_text(text);
  if (!parsed) {
    return std::unexpected(SdkError{SdkError::InvalidArguments{std::string(tool), parsed.error().text()}});
  }
  if (!parsed->is_object()) {
    return std::unexpected(SdkError{SdkError::InvalidArguments{std::string(tool), std::string(kArgumentsNotObject)}});
  }
  return std::move(*parsed);
}

std::expected<TypedToolResult, SdkError> decode_tool_result(std::string_view tool, Json result) {
  if (!result.is_object()) {
    return invalid_typed_response(std::string(kResultNotObject));
  }

  // The items are only located here; their strings are moved out once the
  // raw text has been written.
  struct ImageItem {
    Json* mime_type;
    Json* data;
  };
  std::vector<Json*> texts;
  std::vector<ImageItem> images;
  if (Json* content = owned_member(result, "content"); content != nullptr && content->is_array()) {
    for (Json& item : *content) {
      if (!item.is_object()) {
        continue;
      }
      const std::string* type = string_member(item, "type");
      if (type == nullptr) {
        continue;
      }
      if (*type == "image") {
        Json* mime_type = owned_member(item, "mimeType");
        Json* data = owned_member(item, "data");
        if (mime_type != nullptr && mime_type->is_string() && data != nullptr && data->is_string()) {
          images.push_back({mime_type, data});
        }
      } else if (*type == "text") {
        if (Json* text = owned_member(item, "text"); text != nullptr && text->is_string()) {
          texts.push_back(text);
        }
      }
    }
  }

  const Json* structured = find_member(result, "structuredContent");
  if (structured != nullptr && !structured->is_object()) {
    structured = nullptr;
  }

  TypedToolResult out;
  if (structured != nullptr) {
    if (const std::string* code = string_member(*structured, "code")) {
      out.refusal_code = *code;
    } else if (const Json* refusal = find_member(*structured, "refusal"); refusal != nullptr && refusal->is_object()) {
      if (const std::string* refusal_code = string_member(*refusal, "code")) {
        out.refusal_code = *refusal_code;
      }
    }
  }

  const Json* flag = find_member(result, "isError");
  out.is_error = flag != nullptr && flag->is_boolean() && flag->get<bool>();

  if (!out.is_error && contract::is_action_result_tool(tool)) {
    if (structured == nullptr) {
      return invalid_typed_response(std::string(tool) + " response omitted ActionResult");
    }
    auto read = contract::outputs::read_action_result(*structured);
    if (!read) {
      return invalid_typed_response(std::string(tool) + " returned an invalid ActionResult: " + read.error());
    }
    if (auto verdict = contract::outputs::validate_action_result(*read); !verdict) {
      return invalid_typed_response(std::string(tool) + " returned an invalid ActionResult: " + verdict.error());
    }
    out.action_result = std::move(*read);
  }

  if (!out.is_error && tool == "verify_state") {
    if (structured == nullptr) {
      return invalid_typed_response("verify_state response omitted VerifyStateOutput");
    }
    auto read = contract::verification::read_verify_state_output(*structured);
    if (!read) {
      return invalid_typed_response("verify_state returned an invalid VerifyStateOutput: " + read.error());
    }
    out.verify_state_output = std::move(*read);
  }

  if (structured != nullptr) {
    const Json* degraded = find_member(*structured, "degraded");
    out.degraded = degraded != nullptr && degraded->is_boolean() && degraded->get<bool>();
    out.structured_json = compact(*structured);
  }
  out.raw_json = compact(result);

  // The texts are written; what the caller gets is moved out of the value.
  std::size_t text_bytes = texts.empty() ? 0 : texts.size() - 1;
  for (const Json* text : texts) {
    text_bytes += text->get_ref<const std::string&>().size();
  }
  out.text.reserve(text_bytes);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      out.text.push_back('\n');
    }
    out.text += texts[i]->get_ref<const std::string&>();
  }
  out.images.reserve(images.size());
  for (const ImageItem& image : images) {
    out.images.push_back(ToolImage{std::move(image.mime_type->get_ref<std::string&>()),
                                   std::move(image.data->get_ref<std::string&>())});
  }
  return out;
}

}  // namespace zor::driver::sdk
