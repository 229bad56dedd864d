#include "driver/core/clipboard/tools.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "driver/core/tool/frame.h"
#include "driver/contract/reading.h"
#include "driver/contract/schema.h"

namespace zor::driver::core::clipboard {
namespace {

using contract::Record;
using contract::Unknown;
namespace fields = contract::fields;

struct ClipboardReadArguments {
  bool include_text = false;
  std::optional<std::string> session;
};

struct ClipboardWriteArguments {
  std::optional<std::string> text;
  std::optional<std::string> image_path;
  std::optional<std::string> file_path;
  std::optional<std::string> session;
};

// `include_text` is a plain boolean with a default: null is read (and
// refused) like any other value that is not a boolean.
const Record<ClipboardReadArguments>& clipboard_read_arguments_record() {
  static const Record<ClipboardReadArguments> record(
      "ClipboardReadInput",
      {fields::defaulted("include_text", &ClipboardReadArguments::include_text, contract::read_bool, true),
       fields::optional("session", &ClipboardReadArguments::session, contract::read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<ClipboardWriteArguments>& clipboard_write_arguments_record() {
  static const Record<ClipboardWriteArguments> record(
      "ClipboardWriteInput",
      {fields::optional("text", &ClipboardWriteArguments::text, contract::read_string, true),
       fields::optional("image_path", &ClipboardWriteArguments::image_path, contract::read_string, true),
       fields::optional("file_path", &ClipboardWriteArguments::file_path, contract::read_string, true),
       fields::optional("session", &ClipboardWriteArguments::session, contract::read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

void sort_clipboard_types(std::vector<std::string>& types) {
  std::sort(types.begin(), types.end());  // std::string compares bytes as unsigned
  types.erase(std::unique(types.begin(), types.end()), types.end());
}

Json clipboard_type_list(const std::vector<std::string>& types) {
  Json list = Json::array();
  for (const auto& type : types) list.push_back(type);
  return list;
}

// Runs the backend work on this thread (calls already run on workers) and
// turns what would end a worker abnormally into its message.
template <class Work>
auto run_clipboard_work(const tool::CallContext& context, Work&& work) -> decltype(work()) {
  using Outcome = decltype(work());
  std::optional<Outcome> outcome;
  try {
    outcome.emplace(work());
  } catch (const std::exception& failure) {
    return std::unexpected("worker failed: " + std::string(failure.what()));
  } catch (...) {
    return std::unexpected(std::string("worker failed: unknown exception"));
  }
  if (context.stop.stop_requested()) {
    // The caller gave up: the backend's outcome is discarded.
    return std::unexpected(std::string("worker failed: the call was cancelled"));
  }
  return std::move(*outcome);
}

}  // namespace

std::expected<ClipboardContents, std::string> read_clipboard_contents(ClipboardBackend& backend, bool include_text) {
  auto listed = backend.list_formats();
  if (!listed) return std::unexpected(std::move(listed.error()));
  ClipboardContents contents{std::move(*listed), std::nullopt};
  sort_clipboard_types(contents.types);
  if (include_text) {
    auto text = backend.read_text();
    if (!text) return std::unexpected(std::move(text.error()));
    contents.text = std::move(*text);
  }
  return contents;
}

std::expected<ClipboardWritten, std::string> write_clipboard_contents(
    ClipboardBackend& backend, const std::optional<std::string>& text, const std::optional<std::string>& image_path,
    const std::optional<std::string>& file_path, const std::optional<std::string>& confirmed_final_path) {
  std::expected<void, std::string> written;
  ClipboardWritten outcome;
  if (text) {
    written = backend.write_text(*text);
    outcome.written_type = "text";
  } else if (image_path) {
    written = backend.write_image(*image_path, confirmed_final_path);
    outcome.written_type = "image";
  } else {
    written = backend.write_file(file_path.value_or(std::string()), confirmed_final_path);
    outcome.written_type = "file_url";
  }
  if (!written) return std::unexpected(std::move(written.error()));
  auto listed = backend.list_formats();
  if (!listed) return std::unexpected(std::move(listed.error()));
  outcome.types = std::move(*listed);
  sort_clipboard_types(outcome.types);
  return outcome;
}

tool::ToolResult clipboard_unavailable_result(std::string_view operation, std::string_view message) {
  std::string text = "Clipboard ";
  text.append(operation).append(" is unavailable: ").append(message);
  auto result = contract::tool_error_result_from_string(std::move(text));
  result.structured_content = Json{{"supported", false},        {"capability", "clipboard." + std::string(operation)},
                                   {"status", "unavailable"},   {"error_code", "clipboard_unavailable"},
                                   {"privacy_sensitive", true}, {"content_redacted_from_telemetry", true}};
  return result;
}

tool::ToolDefinition clipboard_definition_from(const tool::ContractCatalogView& catalog, std::string_view name) {
  const auto entry = catalog.find_entry(name);
  if (!entry || entry->input_schema == nullptr) {
    contract::schema::contract_fault("missing " + std::string(name) + " clipboard contract");
  }
  return tool::ToolDefinition{std::string(entry->name), std::string(entry->description), *entry->input_schema,
                              entry->annotations};
}

tool::ToolResult clipboard_read_run(ClipboardBackend& backend, const tool::CallContext& context, Json arguments) {
  auto read = tool::read_typed_tool_input(kClipboardReadName, clipboard_read_arguments_record(), arguments);
  if (!read) return std::move(read.error());
  const bool include_text = read->include_text;

  auto contents = run_clipboard_work(context, [&] { return read_clipboard_contents(backend, include_text); });
  if (!contents) return clipboard_unavailable_result("read", contents.error());

  auto result =
      contract::tool_result_text("Clipboard read succeeded (" + std::to_string(contents->types.size()) +
                                 " available type(s); text " + (include_text ? "requested" : "omitted") + ").");
  result.structured_content = Json{{"supported", true},
                                   {"types", clipboard_type_list(contents->types)},
                                   {"text", contents->text ? Json(std::move(*contents->text)) : Json(nullptr)},
                                   {"privacy_sensitive", true},
                                   {"content_redacted_from_telemetry", true}};
  return result;
}

tool::ToolResult clipboard_write_run(ClipboardBackend& backend, const tool::CallContext& context, Json arguments) {
  auto read = tool::read_typed_tool_input(kClipboardWriteName, clipboard_write_arguments_record(), arguments);
  if (!read) return std::move(read.error());
  const ClipboardWriteArguments& request = *read;
  const int given =
      int(request.text.has_value()) + int(request.image_path.has_value()) + int(request.file_path.has_value());
  if (given != 1) {
    return contract::tool_error_result_from_str(
        "clipboard_write requires exactly one of text, image_path, or file_path");
  }

  // A write of a file the pipeline confirmed places that file only.
  auto written = run_clipboard_work(context, [&] {
    return write_clipboard_contents(backend, request.text, request.image_path, request.file_path,
                                    request.text ? std::nullopt : context.confirmed_path);
  });
  if (!written) return clipboard_unavailable_result("write", written.error());

  auto result = contract::tool_result_text("Clipboard write succeeded as " + written->written_type +
                                           "; inspect structuredContent.types before paste.");
  result.structured_content = Json{{"supported", true},
                                   {"written_type", written->written_type},
                                   {"types", clipboard_type_list(written->types)},
                                   {"privacy_sensitive", true},
                                   {"content_redacted_from_telemetry", true}};
  return result;
}

ClipboardReadTool::ClipboardReadTool(std::shared_ptr<ClipboardBackend> backend) : backend_(std::move(backend)) {}

const tool::ToolDefinition& ClipboardReadTool::definition() const {
  static const tool::ToolDefinition definition =
      clipboard_definition_from(tool::process_contract_catalog(), kClipboardReadName);
  return definition;
}

tool::ToolResult ClipboardReadTool::call(const tool::CallContext& context, Json arguments) const {
  // The work holds its own reference, as a worker would.
  const std::shared_ptr<ClipboardBackend> backend = backend_;
  return clipboard_read_run(*backend, context, std::move(arguments));
}

ClipboardWriteTool::ClipboardWriteTool(std::shared_ptr<ClipboardBackend> backend) : backend_(std::move(backend)) {}

const tool::ToolDefinition& ClipboardWriteTool::definition() const {
  static const tool::ToolDefinition definition =
      clipboard_definition_from(tool::process_contract_catalog(), kClipboardWriteName);
  return definition;
}

tool::ToolResult ClipboardWriteTool::call(const tool::CallContext& context, Json arguments) const {
  const std::shared_ptr<ClipboardBackend> backend = backend_;
  return clipboard_write_run(*backend, context, std::move(arguments));
}

}  // namespace zor::driver::core::clipboard
