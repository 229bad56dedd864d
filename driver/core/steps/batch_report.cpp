#include "driver/core/steps/batch_report.h"

#include <utility>

#include <fmt/format.h>

namespace zor::driver::core::steps {
namespace {

// The number of Unicode scalar values of UTF-8 text.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
  }
  return count;
}

// The byte length of the first `scalars` scalar values of UTF-8 text.
std::size_t scalar_prefix_bytes(std::string_view text, std::size_t scalars) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U) {
      if (seen == scalars) return at;
      ++seen;
    }
  }
  return text.size();
}

std::uint64_t diff_count(const Json& counts, std::string_view key) {
  const Json* value = find_member(counts, key);
  if (value == nullptr || !value->is_number_integer()) return 0;
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return 0;
  return value->get<std::uint64_t>();
}

std::string string_member_or_empty(const Json& object, std::string_view key) {
  const Json* value = find_member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool is_error_result(const contract::ToolResult& result) { return result.is_error.value_or(false); }

void append_items(std::vector<contract::ContentItem>& content, std::vector<contract::ContentItem> items) {
  for (contract::ContentItem& item : items) content.push_back(std::move(item));
}

}  // namespace

std::string batch_summary_line(std::size_t total, std::size_t executed, std::optional<std::size_t> failed_step) {
  if (failed_step) {
    return fmt::format("run_steps: step {} of {} failed; {} step(s) ran before it, {} not run", *failed_step + 1,
                       total, *failed_step, total - executed);
  }
  return fmt::format("run_steps: {0}/{0} steps ok", total);
}

std::string observation_summary(const Json& state) {
  if (!state.is_object()) return {};
  const Json* status = find_member(state, "since_status");
  if (status == nullptr || !status->is_string()) return {};
  const std::string& name = status->get_ref<const std::string&>();
  const std::string since = string_member_or_empty(state, "since");
  if (name == "no_change") return fmt::format("no change since {}", since);
  if (name == "diff") {
    const Json* counts = find_member(state, "diff_counts");
    const Json none = Json::object();
    const Json& of = counts != nullptr && counts->is_object() ? *counts : none;
    return fmt::format("changed since {}: {} added, {} changed, {} removed", since, diff_count(of, "added"),
                       diff_count(of, "changed"), diff_count(of, "removed"));
  }
  return "full read (no usable earlier read of this window to diff against)";
}

std::optional<Json> end_read_arguments(const ParsedBatch& batch, const std::optional<RecoveryRead>& recovery) {
  if (!recovery) return batch.observe;
  if (!batch.observe) {
    Json arguments = Json::object();
    arguments["pid"] = recovery->target.pid;
    arguments["window_id"] = recovery->target.window_id;
    arguments["include_screenshot"] = recovery->include_screenshot;
    arguments["max_elements"] = 250;
    arguments["since"] = "latest";
    if (batch.session) arguments["session"] = *batch.session;
    return arguments;
  }
  Json arguments = batch.observe->is_object() ? *batch.observe : Json::object();
  arguments["pid"] = recovery->target.pid;
  arguments["window_id"] = recovery->target.window_id;
  if (recovery->include_screenshot) arguments["include_screenshot"] = true;
  return arguments;
}

void cut_failed_batch_text(std::vector<contract::ContentItem>& content) {
  std::size_t remaining = kFailedBatchTextChars;
  bool cut = false;
  std::vector<bool> emptied(content.size(), false);
  for (std::size_t i = 0; i < content.size(); ++i) {
    auto* text = std::get_if<contract::TextContent>(&content[i]);
    if (text == nullptr) continue;
    const std::size_t length = scalar_count(text->text);
    if (length <= remaining) {
      remaining -= length;
      continue;
    }
    text->text.resize(scalar_prefix_bytes(text->text, remaining));
    remaining = 0;
    cut = true;
    emptied[i] = text->text.empty();
  }
  if (!cut) return;
  std::vector<contract::ContentItem> kept;
  kept.reserve(content.size() + 1);
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (!emptied[i]) kept.push_back(std::move(content[i]));
  }
  kept.push_back(contract::TextContent{std::string(kCutNotice), std::nullopt});
  content = std::move(kept);
}

std::expected<contract::ToolResult, pipeline::Cancelled> build_batch_report(const ParsedBatch& batch, BatchRun run,
                                                                            const EndReadCall& call) {
  const std::size_t total = batch.steps.size();
  const std::size_t executed = run.records.size();
  std::vector<std::string> lines;
  lines.reserve(run.lines.size() + 3 + batch.zooms.size());
  lines.push_back(batch_summary_line(total, executed, run.failed_step));
  for (std::string& line : run.lines) lines.push_back(std::move(line));
  if (run.recovery) lines.push_back("recovery read: " + run.recovery->label);

  std::vector<contract::ContentItem> read_items;
  std::optional<Json> observation;
  if (std::optional<Json> arguments = end_read_arguments(batch, run.recovery)) {
    contract::ToolResult read;
    if (!apply_default_window(*arguments, run.last_window)) {
      read = contract::tool_error_result_from_str(kNoWindowToObserve);
    } else {
      auto answered = call("get_window_state", std::move(*arguments));
      if (!answered) return std::unexpected(answered.error());
      read = std::move(*answered);
    }
    Json record = Json::object();
    if (is_error_result(read)) {
      const std::string message = first_result_line(read);
      lines.push_back("observation: get_window_state ERROR: " + message);
      record["ok"] = false;
      record["tool"] = "get_window_state";
      record["message"] = message;
    } else {
      record["ok"] = true;
      record["tool"] = "get_window_state";
      std::string summary;
      if (read.structured_content) {
        record["state"] = *read.structured_content;
        summary = observation_summary(*read.structured_content);
      }
      if (!summary.empty()) {
        lines.push_back("observation: " + summary + " (below)");
        record["summary"] = std::move(summary);
      } else {
        lines.push_back("observation: get_window_state ok (below)");
      }
      append_items(read_items, std::move(read.content));
    }
    observation = std::move(record);
  }

  Json reads = Json::array();
  for (const ZoomCall& zoom : batch.zooms) {
    Json arguments = zoom.arguments;
    apply_default_window(arguments, run.last_window);
    auto answered = call(zoom.tool, std::move(arguments));
    if (!answered) return std::unexpected(answered.error());
    const std::string message = first_result_line(*answered);
    const bool ok = !is_error_result(*answered);
    if (ok) {
      lines.push_back(zoom.tool + ": ok (below)");
      append_items(read_items, std::move(answered->content));
    } else {
      lines.push_back(zoom.tool + ": ERROR: " + message);
    }
    reads.push_back(Json{{"tool", zoom.tool}, {"ok", ok}, {"message", message}});
  }

  Json structured = Json::object();
  structured["ok"] = !run.failed_step.has_value();
  structured["total"] = total;
  structured["executed"] = executed;
  structured["failed_step"] = run.failed_step ? Json(*run.failed_step) : Json(nullptr);
  structured["steps"] = Json::array();
  for (Json& record : run.records) structured["steps"].push_back(std::move(record));
  if (observation) structured["observation"] = std::move(*observation);
  if (!reads.empty()) structured["reads"] = std::move(reads);

  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  contract::ToolResult result;
  result.content.push_back(contract::TextContent{std::move(text), std::nullopt});
  append_items(result.content, std::move(read_items));
  if (run.failed_step) {
    cut_failed_batch_text(result.content);
    result.is_error = true;
  }
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace zor::driver::core::steps
