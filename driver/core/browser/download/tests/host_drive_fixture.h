#pragma once

// A simulated desktop whose drive D: is a fresh folder of this host (the
// only drive whose files the browser can be handed) next to an in-memory
// C: with a junction C:\Users\Work to D:\Docs and a file link
// C:\Users\report.lnk to D:\Docs\report.txt, and an engine that can open
// no DevTools connection.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/outcome.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/tool_state.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::browser::testing {

class HostDriveDesktop {
 public:
  HostDriveDesktop() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zor-files-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = std::filesystem::canonical(pattern);
    Json fixture = Json::parse(R"({"volume": {"drives": [{"letter": "C"}],
      "entries": [{"path": "C:\\Users", "kind": "directory"},
                  {"path": "C:\\Users\\memo.txt", "kind": "file", "content": "in memory"},
                  {"path": "C:\\Users\\Work", "kind": "junction", "target": "D:\\Docs"},
                  {"path": "C:\\Users\\report.lnk", "kind": "file_symlink",
                   "target": "D:\\Docs\\report.txt"}]}})");
    fixture["volume"]["drives"].push_back(Json{{"letter", "D"}, {"host_folder", folder.string()}});
    auto made = platform::sim::SimDesktop::from_json(fixture);
    if (!made) std::abort();
    desktop = std::move(*made);
  }
  ~HostDriveDesktop() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void write(const std::string& relative, std::string_view bytes) const {
    const auto path = folder / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::filesystem::path folder;
  std::unique_ptr<platform::sim::SimDesktop> desktop;
};

inline BrowserEngine unconnected_engine(const std::shared_ptr<BrowserToolState>& state) {
  return BrowserEngine(state,
                       [](std::string_view, std::chrono::nanoseconds,
                          std::stop_token) -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
                         return std::unexpected(std::string("no browser here"));
                       });
}

// The outcome as one line: "error: <text>", "refused <code>: <message>" or
// "ok: <text>".
inline std::string outcome_line(const BrowserBodyOutcome& outcome) {
  if (const auto* refusal = std::get_if<BrowserRefusal>(&outcome)) {
    return "refused " + std::string(browser_refusal_code(refusal->kind)) + ": " + refusal->message;
  }
  const auto& result = std::get<contract::ToolResult>(outcome);
  const std::string text = result.content.empty() ? "" : std::get<contract::TextContent>(result.content[0]).text;
  return (result.is_error == std::optional<bool>(true) ? "error: " : "ok: ") + text;
}

}  // namespace zor::driver::core::browser::testing
