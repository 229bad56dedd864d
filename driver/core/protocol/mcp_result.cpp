#include "driver/core/protocol/mcp_result.h"

#include <utility>
#include <vector>

#include "driver/contract/catalog.h"
#include "driver/contract/window_id_members.h"
#include "driver/core/args/members.h"

namespace zor::driver::core::protocol {
namespace {

using contract::jsonschema::CompiledSchema;

constexpr std::string_view kCacheUnavailable = "output schema cache unavailable";

std::string result_text(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

// A refusal or another coded result: the tool said what happened itself.
bool result_is_coded(const Json& object) {
  return object.contains("refusal") || object.contains("status") || object.contains("code");
}

// Only the boolean true marks an error.
bool result_is_error(const Json& result) {
  const Json* flag = find_member(result, "isError");
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

bool tool_advertises_output_schema(std::string_view tool) {
  return contract::is_action_result_tool(tool) || tool == "list_windows" ||
         contract::contract_entry_has_output_schema(tool);
}

// An error result's structured content as an object with a code, appended
// last in place of the one it had.
void normalise_error_result(Json& result) {
  std::optional<Json> taken = args::take_member(result, "structuredContent");
  Json object;
  if (!taken || taken->is_null()) {
    object = Json::object();
  } else if (taken->is_object()) {
    object = std::move(*taken);
  } else {
    object = Json::object();
    object["detail"] = std::move(*taken);
  }
  if (!result_is_coded(object)) {
    object["code"] = "tool_invocation_failed";
  }
  result["structuredContent"] = std::move(object);
}

// Why `structured` is not an acceptable result of `tool`, if it is not.
// The schema check notes the integer members it passes, so that an
// acceptable result's large window ids need no walk of their own.
std::optional<std::string> output_mismatch_reason(std::string_view tool, Json& structured, OutputSchemaCache& cache,
                                                  std::vector<contract::jsonschema::IntegerMember>& large) {
  auto schema = cache.schema_for(tool);
  if (!schema) {
    return std::move(schema.error());
  }
  if (!schema->is_valid(structured, contract::kFirstInexactWindowId, large)) {
    return std::string("structured content does not match the advertised output schema");
  }
  auto typed = contract::validate_tool_structured_output(tool, structured);
  if (typed.outcome == contract::StructuredOutputCheck::Outcome::invalid) {
    return std::move(typed.text);
  }
  return std::nullopt;
}

// Steps up to the window identifiers. Sets `ids_written` when the result
// passed the checks and its window ids are already text.
Json shape_result(std::string_view tool, Json result, OutputSchemaCache& cache, bool& ids_written) {
  if (!result.is_object()) {
    return output_failure_result(result_text("internal result mismatch for ", tool, ": tool result is not an object"));
  }
  if (result_is_error(result)) {
    normalise_error_result(result);
    return result;
  }
  if (!tool_advertises_output_schema(tool)) {
    return result;
  }
  const auto structured = result.find("structuredContent");
  if (structured == result.end() || structured->is_null()) {
    return output_mismatch_result(
        std::move(result),
        result_text("internal output mismatch for ", tool,
               ": tool advertises an output schema but returned no structured content"));
  }
  if (structured->is_object() && result_is_coded(*structured)) {
    return result;
  }
  std::vector<contract::jsonschema::IntegerMember> large;
  if (auto reason = output_mismatch_reason(tool, *structured, cache, large)) {
    return output_mismatch_result(std::move(result), result_text("internal output mismatch for ", tool, ": ") + *reason);
  }
  // Validated first: the typed check wants the numbers.
  contract::stringify_window_id_members(large);
  ids_written = true;
  return result;
}

}  // namespace

OutputSchemaCache::OutputSchemaCache(OutputSchemaSource source) : source_(std::move(source)) {}

OutputSchemaCache::Entry OutputSchemaCache::make_entry(std::string_view tool) const {
  std::optional<Json> schema = source_(tool);
  if (!schema) {
    return std::string("advertised output schema unavailable");
  }
  auto compiled = CompiledSchema::compile(*schema);
  if (!compiled) {
    return result_text("invalid advertised output schema: ", compiled.error());
  }
  return std::move(*compiled);
}

std::expected<CompiledSchema, std::string> OutputSchemaCache::schema_for(std::string_view tool) {
  std::lock_guard lock(mutex_);
  if (unusable_) {
    return std::unexpected(std::string(kCacheUnavailable));
  }
  try {
    auto found = entries_.find(tool);
    if (found == entries_.end()) {
      found = entries_.emplace(std::string(tool), make_entry(tool)).first;
    }
    if (const auto* compiled = std::get_if<CompiledSchema>(&found->second)) {
      return *compiled;
    }
    return std::unexpected(std::get<std::string>(found->second));
  } catch (...) {
    // Whatever this holder was doing is half done: nobody trusts the
    // entries again, as a poisoned lock would have it.
    unusable_ = true;
    return std::unexpected(std::string(kCacheUnavailable));
  }
}

OutputSchemaCache& output_schema_cache() {
  static OutputSchemaCache cache([](std::string_view tool) { return contract::tool_output_schema(tool); });
  return cache;
}

Json output_failure_result(std::string_view message) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = result_text(message, kOutputFailureSuffix);
  Json structured = Json::object();
  structured["code"] = "tool_output_invalid";
  structured["execution_state"] = "unknown";
  Json out = Json::object();
  out["content"] = Json::array({std::move(item)});
  out["isError"] = true;
  out["structuredContent"] = std::move(structured);
  return out;
}

Json output_mismatch_result(Json result, std::string_view message) {
  Json out = output_failure_result(message);
  if (!result.is_object()) {
    return out;
  }
  if (const auto content = result.find("content"); content != result.end() && content->is_array()) {
    Json& items = out["content"];
    for (Json& item : *content) {
      items.push_back(std::move(item));
    }
  }
  if (const auto structured = result.find("structuredContent"); structured != result.end()) {
    out["structuredContent"]["invalid_output"] = std::move(*structured);
  }
  return out;
}

Json mcp_tool_call_result(std::string_view tool_name, Json result) {
  return mcp_tool_call_result(tool_name, std::move(result), output_schema_cache());
}

Json mcp_tool_call_result(std::string_view tool_name, Json result, OutputSchemaCache& cache) {
  bool ids_written = false;
  Json shaped = shape_result(tool_name, std::move(result), cache, ids_written);
  if (!ids_written && shaped.is_object()) {
    if (const auto structured = shaped.find("structuredContent"); structured != shaped.end()) {
      contract::stringify_large_window_ids(*structured);
    }
  }
  return shaped;
}

}  // namespace zor::driver::core::protocol
