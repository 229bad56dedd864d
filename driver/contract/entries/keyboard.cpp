#include "driver/contract/entries/entries.h"
#include "driver/contract/inputs/actions.h"
#include "driver/contract/inputs/clipboard.h"
#include "driver/contract/outputs/clipboard.h"

namespace zor::driver::contract::entries {
namespace {

// A keyboard tool: its result is an ActionResult.
ToolContractEntry keyboard_entry(std::string_view name, std::string_view description,
                                 std::vector<std::string> capability_ids, Json generated_input,
                                 std::string_view input_title) {
  return with_action_result(entry_of(name, description, std::move(capability_ids), {false, true, false, true}, true,
                                     std::move(generated_input), input_title));
}

}  // namespace

std::vector<ToolContractEntry> keyboard_entries() {
  std::vector<ToolContractEntry> out;

  out.push_back(with_output(
      entry_of("clipboard_read",
               "List available system clipboard types and optionally return privacy-sensitive plain text. Clipboard "
               "content is never retained in telemetry.",
               {"clipboard.read", "clipboard.types"}, {true, false, false, false}, false,
               inputs::clipboard_read_input_json_schema(), "ClipboardReadInput"),
      outputs::clipboard_read_output_json_schema(), "ClipboardReadOutput", outputs::validate_clipboard_read_output));

  // "Exactly one value" is in the description only; the clipboard_write tool
  // enforces it (see inputs/clipboard.h).
  out.push_back(with_output(
      entry_of("clipboard_write",
               "Replace the system clipboard with exactly one value: plain text, an image from an absolute local "
               "path, or a file URL from an absolute local path. Returns the available types for read-back before "
               "paste.",
               {"clipboard.write", "clipboard.write.text", "clipboard.write.image", "clipboard.write.file_url",
                "clipboard.types"},
               {false, true, true, false}, false, inputs::clipboard_write_input_json_schema(), "ClipboardWriteInput"),
      outputs::clipboard_write_output_json_schema(), "ClipboardWriteOutput",
      outputs::validate_clipboard_write_output));

  out.push_back(keyboard_entry("type_text", "Type text into the current foreground desktop application.",
                               {"input.keyboard.type", "input.keyboard.type.terminal_safe",
                                "accessibility.element_tokens"},
                               inputs::type_text_input_json_schema(), "TypeTextInput"));
  out.push_back(keyboard_entry("press_key",
                               "Press one key, with optional modifiers, in the foreground desktop application.",
                               {"input.keyboard.press", "accessibility.element_tokens"},
                               inputs::press_key_input_json_schema(), "PressKeyInput"));
  out.push_back(keyboard_entry("hotkey", "Press a key chord in the foreground desktop application.",
                               {"input.keyboard.hotkey"}, inputs::hotkey_input_json_schema(), "HotkeyInput"));
  return out;
}

}  // namespace zor::driver::contract::entries
