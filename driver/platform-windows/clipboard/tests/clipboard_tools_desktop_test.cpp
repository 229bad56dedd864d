// The clipboard tools as the driver registers them, over the Windows backend
// on the simulated desktop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/contract/outputs/clipboard.h"
#include "driver/core/clipboard/tools.h"
#include "driver/platform-windows/clipboard/windows_clipboard.h"
#include "driver/platform-windows/state/registration_table.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::clipboard {
namespace {

constexpr const char* kToolsDesktop = R"({
  "volume": {
    "drives": [{"letter": "C"}],
    "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\report.txt", "kind": "file", "content": "quarterly"}
    ]
  }})";

struct ToolsOnDesktop {
  ManualClock clock;
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  std::unique_ptr<core::tool::Tool> read;
  std::unique_ptr<core::tool::Tool> write;

  ToolsOnDesktop() {
    auto loaded = platform::sim::SimDesktop::from_text(kToolsDesktop, clock);
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    desktop = std::move(loaded).value();
    // Made the way a driver build makes them: through the registered
    // factories, from one backend.
    state::ToolMaterials materials;
    materials.clipboard = WindowsClipboard::create(ClipboardSystem::of(*desktop), [](std::string_view) {});
    const auto& factories = state::windows_tool_factories();
    read = factories.at("clipboard_read")(materials);
    write = factories.at("clipboard_write")(materials);
  }

  core::tool::ToolResult call(const core::tool::Tool& tool, Json arguments) {
    return tool.call(core::tool::CallContext{}, std::move(arguments));
  }
};

std::string first_text(const core::tool::ToolResult& result) {
  const auto* text = result.content.empty() ? nullptr : std::get_if<contract::TextContent>(&result.content[0]);
  return text != nullptr ? text->text : std::string();
}

TEST(ClipboardToolsOnDesktop, WriteThenReadBack) {
  ToolsOnDesktop t;
  ASSERT_NE(t.read, nullptr);
  ASSERT_NE(t.write, nullptr);
  EXPECT_EQ(t.read->definition().name, "clipboard_read");
  EXPECT_EQ(t.write->definition().name, "clipboard_write");

  const auto written = t.call(*t.write, Json{{"text", "pasteable secret"}});
  EXPECT_FALSE(written.is_error.has_value()) << first_text(written);
  EXPECT_EQ(first_text(written), "Clipboard write succeeded as text; inspect structuredContent.types before paste.");
  EXPECT_TRUE(contract::outputs::validate_clipboard_write_output(*written.structured_content).has_value());
  EXPECT_FALSE((*written.structured_content)["types"].empty());

  const auto read = t.call(*t.read, Json{{"include_text", true}});
  EXPECT_FALSE(read.is_error.has_value()) << first_text(read);
  EXPECT_EQ((*read.structured_content)["text"], "pasteable secret");
  EXPECT_EQ((*read.structured_content)["types"], (*written.structured_content)["types"]);
  EXPECT_EQ(first_text(read).find("secret"), std::string::npos);

  const auto file = t.call(*t.write, Json{{"file_path", "C:\\Users\\Ana\\report.txt"}});
  EXPECT_EQ((*file.structured_content)["written_type"], "file_url");
  EXPECT_EQ((*file.structured_content)["types"], Json::array({"CF_HDROP"}));
}

TEST(ClipboardToolsOnDesktop, HeldClipboardAndRelativePathAreUnavailable) {
  ToolsOnDesktop t;
  const auto relative = t.call(*t.write, Json{{"file_path", "Ana\\report.txt"}});
  EXPECT_EQ(relative.is_error, true);
  EXPECT_EQ(first_text(relative), "Clipboard write is unavailable: clipboard file paths must be absolute");
  EXPECT_EQ((*relative.structured_content)["capability"], "clipboard.write");

  t.desktop->clipboard_side().put_text_units(u"held by another app");
  t.desktop->clipboard_side().hold(true);
  const auto read = t.call(*t.read, Json::object());
  EXPECT_EQ(first_text(read),
            "Clipboard read is unavailable: Open clipboard error, code = OSError(5): Access is denied.");
  EXPECT_EQ((*read.structured_content)["privacy_sensitive"], true);
  const auto write = t.call(*t.write, Json{{"text", "x"}});
  EXPECT_EQ(first_text(write), "Clipboard write is unavailable: set text error, code = OSError(5): Access is denied.");
  EXPECT_EQ((*write.structured_content)["content_redacted_from_telemetry"], true);
}

TEST(ClipboardToolsOnDesktop, NoBackendMakesNoTool) {
  const auto& factories = state::windows_tool_factories();
  EXPECT_EQ(factories.at("clipboard_read")(state::ToolMaterials{}), nullptr);
  EXPECT_EQ(factories.at("clipboard_write")(state::ToolMaterials{}), nullptr);
}

}  // namespace
}  // namespace zor::driver::platform_windows::clipboard
