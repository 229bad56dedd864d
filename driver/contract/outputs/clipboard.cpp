#include "driver/contract/outputs/clipboard.h"

#include "driver/contract/outputs/fields.h"
#include "driver/contract/schema.h"
#include "driver/contract/writing.h"

namespace zor::driver::contract::outputs {
namespace {

constexpr std::string_view kPrivacyRule = "clipboard privacy metadata must remain enabled";

const Record<ClipboardReadOutput>& read_record() {
  using R = ClipboardReadOutput;
  static const Record<R> record(
      "ClipboardReadOutput",
      {fields::required("supported", &R::supported, read_bool), fields::required("types", &R::types, read_string_list),
       fields::optional("text", &R::text, read_string),
       fields::required("privacy_sensitive", &R::privacy_sensitive, read_bool),
       fields::required("content_redacted_from_telemetry", &R::content_redacted_from_telemetry, read_bool)});
  return record;
}

const Record<ClipboardWriteOutput>& write_record() {
  using R = ClipboardWriteOutput;
  static const Record<R> record(
      "ClipboardWriteOutput",
      {fields::required("supported", &R::supported, read_bool),
       fields::required("written_type", &R::written_type, read_string),
       fields::required("types", &R::types, read_string_list),
       fields::required("privacy_sensitive", &R::privacy_sensitive, read_bool),
       fields::required("content_redacted_from_telemetry", &R::content_redacted_from_telemetry, read_bool)});
  return record;
}

Json string_list_schema() { return schema::array_of(string_schema()); }

}  // namespace

Read<ClipboardReadOutput> read_clipboard_read_output(const Json& value) { return read_record().read(value); }
Read<ClipboardWriteOutput> read_clipboard_write_output(const Json& value) { return write_record().read(value); }

Verdict check_clipboard_read_output(const ClipboardReadOutput& output) {
  if (!output.supported) {
    return std::unexpected(std::string("successful clipboard reads must be supported"));
  }
  if (!output.privacy_sensitive || !output.content_redacted_from_telemetry) {
    return std::unexpected(std::string(kPrivacyRule));
  }
  return {};
}

Verdict check_clipboard_write_output(const ClipboardWriteOutput& output) {
  if (!output.supported) {
    return std::unexpected(std::string("successful clipboard writes must be supported"));
  }
  const auto& type = output.written_type;
  if (type != "text" && type != "image" && type != "file_url") {
    return std::unexpected(std::string("written_type must be text, image, or file_url"));
  }
  if (!output.privacy_sensitive || !output.content_redacted_from_telemetry) {
    return std::unexpected(std::string(kPrivacyRule));
  }
  return {};
}

Verdict validate_clipboard_read_output(const Json& value) {
  return verdict_of(read_clipboard_read_output(value), check_clipboard_read_output);
}

Verdict validate_clipboard_write_output(const Json& value) {
  return verdict_of(read_clipboard_write_output(value), check_clipboard_write_output);
}

Json clipboard_read_output_json_schema() {
  return schema::ObjectSchema()
      .required("supported", boolean_schema())
      .required("types", string_list_schema())
      .required("text", nullable_string_json_schema())
      .required("privacy_sensitive", boolean_schema())
      .required("content_redacted_from_telemetry", boolean_schema())
      .build();
}

Json clipboard_write_output_json_schema() {
  return schema::ObjectSchema()
      .required("supported", boolean_schema())
      .required("written_type", string_schema())
      .required("types", string_list_schema())
      .required("privacy_sensitive", boolean_schema())
      .required("content_redacted_from_telemetry", boolean_schema())
      .build();
}

Json to_json(const ClipboardReadOutput& output) {
  Json out = Json::object();
  out["supported"] = output.supported;
  out["types"] = output.types;
  out["text"] = value_or_null(output.text);
  out["privacy_sensitive"] = output.privacy_sensitive;
  out["content_redacted_from_telemetry"] = output.content_redacted_from_telemetry;
  return out;
}

Json to_json(const ClipboardWriteOutput& output) {
  Json out = Json::object();
  out["supported"] = output.supported;
  out["written_type"] = output.written_type;
  out["types"] = output.types;
  out["privacy_sensitive"] = output.privacy_sensitive;
  out["content_redacted_from_telemetry"] = output.content_redacted_from_telemetry;
  return out;
}

}  // namespace zor::driver::contract::outputs
