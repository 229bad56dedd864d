#pragma once

// The `clipboard_read` and `clipboard_write` tools. Both hold the driver's one
// clipboard backend and nothing else. Consent, authorization and the
// confirmation of a local file happen in the call pipeline before either
// runs, so neither returns a refusal of its own.
//
// Clipboard content is private: no text item of a result ever holds clipboard
// text or a path, and every structured result (success or unavailable)
// carries `privacy_sensitive` and `content_redacted_from_telemetry` as true.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/core/clipboard/backend.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::clipboard {

inline constexpr std::string_view kClipboardReadName = "clipboard_read";
inline constexpr std::string_view kClipboardWriteName = "clipboard_write";

// What a read found: the format names sorted by byte value without
// duplicates, and the text when it was asked for and present.
struct ClipboardContents {
  std::vector<std::string> types;
  std::optional<std::string> text;
};

// What a write placed ("text", "image" or "file_url") and the format names
// read back afterwards (sorted, without duplicates).
struct ClipboardWritten {
  std::string written_type;
  std::vector<std::string> types;
};

// The backend work of one read: the listing, then the text when
// `include_text` is set. A failure is the backend's message.
std::expected<ClipboardContents, std::string> read_clipboard_contents(ClipboardBackend& backend, bool include_text);

// The backend work of one write: the first present value of text, image
// path, file path, then the listing. A failed listing fails the write
// although the clipboard already holds the new value.
// A file is written only if it still resolves to `confirmed_final_path`
// when one is given (the path the call's confirmation showed).
std::expected<ClipboardWritten, std::string> write_clipboard_contents(
    ClipboardBackend& backend, const std::optional<std::string>& text, const std::optional<std::string>& image_path,
    const std::optional<std::string>& file_path, const std::optional<std::string>& confirmed_final_path = std::nullopt);

// "Clipboard <operation> is unavailable: <message>" with the unavailable
// structured content and the error flag.
tool::ToolResult clipboard_unavailable_result(std::string_view operation, std::string_view message);

// A definition built from `catalog`'s entry `name`; a catalog without it
// stops the process with "missing <name> clipboard contract".
tool::ToolDefinition clipboard_definition_from(const tool::ContractCatalogView& catalog, std::string_view name);

// One call of each tool. The backend runs on the calling thread; an
// exception escaping it, or a stop requested on `context` before the outcome
// is used, is the unavailable result with "worker failed: ...".
tool::ToolResult clipboard_read_run(ClipboardBackend& backend, const tool::CallContext& context, Json arguments);
tool::ToolResult clipboard_write_run(ClipboardBackend& backend, const tool::CallContext& context, Json arguments);

class ClipboardReadTool final : public tool::Tool {
 public:
  explicit ClipboardReadTool(std::shared_ptr<ClipboardBackend> backend);
  const tool::ToolDefinition& definition() const override;
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

 private:
  std::shared_ptr<ClipboardBackend> backend_;
};

class ClipboardWriteTool final : public tool::Tool {
 public:
  explicit ClipboardWriteTool(std::shared_ptr<ClipboardBackend> backend);
  const tool::ToolDefinition& definition() const override;
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

 private:
  std::shared_ptr<ClipboardBackend> backend_;
};

}  // namespace zor::driver::core::clipboard
