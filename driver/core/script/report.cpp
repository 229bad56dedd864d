#include "driver/core/script/report.h"

namespace zor::driver::core::script {

namespace {

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::uint64_t whole_ms(std::chrono::nanoseconds duration) {
  if (duration.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

Json optional_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json optional_json(const std::optional<std::uint32_t>& number) {
  return number ? Json(*number) : Json(nullptr);
}

}  // namespace

std::string_view first_line_of(std::string_view text) {
  auto nl = text.find('\n');
  if (nl != std::string_view::npos) text = text.substr(0, nl);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) {
      std::string out(text.substr(0, i));
      out += "\u2026";
      return out;
    }
    ++count;
  }
  return std::string(text);
}

std::string summarize_call_result(const HostReply& result) {
  if (const auto* error = std::get_if<HostOperationError>(&result)) return error->message;
  const Json& value = std::get<Json>(result);
  if (value.is_null()) return {};
  if (value.is_array()) return std::to_string(value.size()) + " item(s)";
  if (value.is_object()) {
    if (auto target = value.find("target"); target != value.end() && target->is_object()) {
      if (auto element = target->find("element"); element != target->end() && element->is_string()) {
        return "on " + element->get<std::string>();
      }
    }
    if (auto text = value.find("text"); text != value.end() && text->is_string()) {
      return truncate_chars(first_line_of(text->get_ref<const std::string&>()), 120);
    }
    if (value.contains("window_id") && value.contains("pid")) {
      return "window " + compact(value["window_id"]) + " of pid " + compact(value["pid"]);
    }
  }
  return truncate_chars(compact(value), 120);
}

contract::ToolResult assemble_script_result(const std::optional<ScriptOutcome>& outcome,
                                            const std::vector<ScriptCallRecord>& calls,
                                            const std::vector<contract::ContentItem>& images,
                                            std::chrono::nanoseconds elapsed, std::uint32_t max_calls) {
  ScriptOutcome used;
  if (outcome) {
    used = *outcome;
  } else {
    ScriptError abandoned;
    abandoned.kind = ScriptErrorKind::timeout;
    abandoned.message = std::string(kAbandonedEngineText);
    used.result = abandoned;
    used.driver_calls = static_cast<std::uint32_t>(calls.size());
  }
  auto logged = [&](std::optional<std::uint32_t> call) -> const ScriptCallRecord* {
    if (!call) return nullptr;
    for (const auto& record : calls) {
      if (record.call == *call) return &record;
    }
    return nullptr;
  };

  std::uint64_t elapsed_ms = whole_ms(elapsed);
  Json report = Json::object();
  report["elapsed_ms"] = elapsed_ms;
  report["driver_calls"] = used.driver_calls;
  report["max_calls"] = max_calls;
  report["console"] = used.console;
  report["console_truncated"] = used.console_truncated;
  Json call_list = Json::array();
  for (const auto& record : calls) {
    Json entry = Json::object();
    entry["call"] = record.call;
    entry["op"] = record.op;
    entry["line"] = record.line == 0 ? Json(nullptr) : Json(record.line);
    entry["ok"] = record.ok;
    entry["ms"] = whole_ms(record.duration);
    entry["detail"] = record.detail;
    call_list.push_back(std::move(entry));
  }
  report["calls"] = std::move(call_list);

  std::vector<std::string> lines;
  const Json* value = std::get_if<Json>(&used.result);
  if (value != nullptr) {
    report["ok"] = true;
    report["value"] = *value;
    lines.push_back("run_script: ok in " + std::to_string(elapsed_ms) + " ms, " + std::to_string(used.driver_calls) +
                    " driver call(s)");
    lines.push_back("return value: " + truncate_chars(compact(*value), 8000));
  } else {
    const ScriptError& e = std::get<ScriptError>(used.result);
    const ScriptCallRecord* record = logged(e.call);
    std::optional<std::uint32_t> line = e.line;
    if (!line && record != nullptr && record->line != 0) line = record->line;
    Json error = Json::object();
    error["kind"] = script_error_kind_label(e.kind);
    error["message"] = e.message;
    error["line"] = optional_json(line);
    error["call"] = optional_json(e.call);
    error["op"] = optional_json(e.op);
    error["code"] = optional_json(e.code);
    report["ok"] = false;
    report["error"] = std::move(error);

    std::vector<std::string> places;
    if (line) places.push_back("line " + std::to_string(*line));
    if (record != nullptr) {
      places.push_back("call " + std::to_string(record->call) + " (" + record->op + ")");
    } else if (e.op) {
      places.push_back("call to " + *e.op);
    }
    std::string where;
    for (std::size_t i = 0; i < places.size(); ++i) where += (i == 0 ? " at " : ", ") + places[i];
    lines.push_back("run_script: ERROR (" + std::string(script_error_kind_label(e.kind)) + ")" + where + ": " +
                    e.message);
    lines.push_back("after " + std::to_string(elapsed_ms) + " ms and " + std::to_string(used.driver_calls) +
                    " driver call(s); calls before the error took effect");
  }
  if (!used.console.empty()) {
    lines.push_back("console (" + std::to_string(used.console.size()) + " line(s)" +
                    (used.console_truncated ? ", truncated" : "") + "):");
    for (const auto& line : used.console) lines.push_back("  " + line);
  }
  if (!calls.empty()) {
    lines.push_back("calls:");
    for (const auto& record : calls) {
      std::string text = "  " + std::to_string(record.call) + ". ";
      if (record.line != 0) text += "line " + std::to_string(record.line) + " ";
      text += record.op + (record.ok ? " ok" : " ERROR") + " (" + std::to_string(whole_ms(record.duration)) + " ms)";
      if (!record.detail.empty()) text += ": " + truncate_chars(record.detail, 160);
      lines.push_back(std::move(text));
    }
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) text.push_back('\n');
    text += lines[i];
  }

  contract::ToolResult result;
  result.content.push_back(contract::TextContent{std::move(text), std::nullopt});
  for (const auto& image : images) result.content.push_back(image);
  result.structured_content = std::move(report);
  if (value == nullptr) result.is_error = true;
  return result;
}

}  // namespace zor::driver::core::script
