// Feeds arbitrary bytes to the capability manifest loader, as the content of
// a manifest file, on a small simulated desktop volume (so `files` and `apps`
// paths resolve) and a fixed clock. A refusal must carry a text; a manifest
// that loads must keep the loaded record's invariants: tools allowed, none
// of them denied; windows with positive process ids and non-zero window ids;
// canonical origins, and no origin-bypassing tool allowed beside them; only
// the known content kinds and history operations; trimmed configuration keys
// that are not retired; the digest of exactly these bytes. The duration
// parser gets the first line on its own. Any crash, sanitizer report,
// escaping exception or broken invariant is a failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/manifest/loading.h"
#include "driver/core/manifest/validation.h"
#include "lib/unicode/unicode.h"
#include "platform/sim/desktop.h"

namespace {

namespace manifest = zor::driver::core::manifest;
using zor::driver::core::authz::CapabilityManifest;

constexpr const char* kVolume = R"({
  "volume": {
    "drives": [{"letter": "C"}],
    "current_directory": "C:\\Users\\Ana",
    "entries": [
      {"path": "C:\\Program Files", "kind": "directory"},
      {"path": "C:\\Program Files\\Editor", "kind": "directory"},
      {"path": "C:\\Program Files\\Editor\\Editor.exe", "kind": "file"},
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\notes.txt", "kind": "file"},
      {"path": "C:\\Users\\Ana\\Out", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Secret", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\docs-link", "kind": "directory_symlink", "target": "Docs"}
    ]
  }})";

zor::platform::sim::SimDesktop& desktop() {
  static const std::unique_ptr<zor::platform::sim::SimDesktop> instance = [] {
    auto loaded = zor::platform::sim::SimDesktop::from_text(kVolume);
    if (!loaded) {
      __builtin_trap();
    }
    return std::move(*loaded);
  }();
  return *instance;
}

constexpr std::string_view kBypassing[] = {
    "page",       "click",      "double_click",      "right_click",     "drag",
    "scroll",     "type_text",  "press_key",         "hotkey",          "set_value",
    "run_steps",  "run_script", "mouse_button_down", "mouse_button_up", "mouse_drag",
    "parallel_mouse_drag",      "get_accessibility_tree",               "get_window_state",
    "verify_state",             "get_desktop_state",
};

bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool keeps_invariants(const CapabilityManifest& m, std::string_view bytes) {
  if (m.version < 1 || m.version > 3 || m.allowed_tools.empty()) {
    return false;
  }
  for (const auto& tool : m.allowed_tools) {
    if (m.denied_tools.contains(tool)) {
      return false;
    }
  }
  for (const auto* windows : {&m.existing_profile_windows, &m.desktop_windows}) {
    for (const auto& window : *windows) {
      if (window.pid <= 0 || window.window_id == 0) {
        return false;
      }
    }
  }
  for (const auto& origin : m.browser_origins) {
    auto again = manifest::normalize_browser_origin(origin);
    if (!again || *again != origin) {
      return false;
    }
  }
  if (!m.browser_origins.empty()) {
    for (const std::string_view tool : kBypassing) {
      if (m.allowed_tools.contains(std::string(tool))) {
        return false;
      }
    }
  }
  for (const auto& kind : m.clipboard_content_kinds) {
    if (kind != "types" && kind != "text" && kind != "image" && kind != "file_url") {
      return false;
    }
  }
  for (const auto& operation : m.computer_history_operations) {
    if ((operation != "status" && operation != "query") || m.version != 3) {
      return false;
    }
  }
  for (const auto& change : m.configuration_changes) {
    if (change.key.empty() || change.key == "capture_scope" ||
        zor::unicode::trim_unicode_space(change.key) != change.key) {
      return false;
    }
  }
  if (m.version < 3 && (!m.expires_at_unix_ms || !m.idle_timeout)) {
    return false;
  }
  if (m.idle_timeout && m.idle_timeout->seconds == 0) {
    return false;
  }
  return m.digest.size() == 64 && is_lower_hex(m.digest) &&
         m.digest == manifest::capability_manifest_digest(m.version, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  (void)manifest::parse_manifest_duration(bytes.substr(0, bytes.find('\n')));

  static const zor::ManualClock clock;
  auto loaded = manifest::load_capability_manifest_bytes("fuzz.yaml", bytes, desktop(), clock);
  if (!loaded) {
    if (loaded.error().empty()) {
      __builtin_trap();
    }
    return 0;
  }
  if (!*loaded || !keeps_invariants(**loaded, bytes)) {
    __builtin_trap();
  }
  return 0;
}
