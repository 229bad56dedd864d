#include <gtest/gtest.h>

#include <string>

#include "src/shell/web/capabilities.h"

namespace {

using zor::app::shell::web::Capabilities;

const char* const kLabels[] = {"main", "card", "ring", "aura", "tray"};

std::string check(const std::string& command, const std::string& label) {
  auto result = Capabilities::builtin().check(command, label);
  return result ? "allowed" : result.error();
}

TEST(Capabilities, TheAllowedTableHas95NamesThreeOfThemWithTwoGrants) {
  const auto& allowed = Capabilities::builtin().allowed();
  EXPECT_EQ(allowed.size(), 95u);
  std::vector<std::string> doubled;
  for (const auto& [name, grants] : allowed) {
    ASSERT_GE(grants.size(), 1u);
    if (grants.size() == 2) doubled.push_back(name);
  }
  EXPECT_EQ(doubled, (std::vector<std::string>{"plugin:event|emit", "plugin:event|listen", "plugin:event|unlisten"}));
}

TEST(Capabilities, EachWindowGetsExactlyItsGrants) {
  struct Case {
    const char* command;
    const char* main;  // the answer for main, card and tray
    const char* overlay;  // for ring and aura
  } cases[] = {
      {"plugin:event|listen", "allowed", "allowed"},
      {"plugin:event|unlisten", "allowed", "allowed"},
      {"plugin:event|emit", "allowed", "allowed"},
      {"plugin:event|emit_to", "allowed", "Command plugin:event|emit_to not allowed by ACL"},
      {"plugin:window|start_dragging", "allowed", "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:window|set_badge_count", "allowed", "Command plugin:window|set_badge_count not allowed by ACL"},
      {"plugin:dialog|open", "allowed", "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:app|version", "allowed", "Command plugin:app|version not allowed by ACL"},
      {"plugin:window|inner_size", "allowed", "Command plugin:window|inner_size not allowed by ACL"},
      {"plugin:window|set_size", "Command plugin:window|set_size not allowed by ACL",
       "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|set_position", "Command plugin:window|set_position not allowed by ACL",
       "Command plugin:window|set_position not allowed by ACL"},
      {"plugin:window|show", "Command plugin:window|show not allowed by ACL",
       "Command plugin:window|show not allowed by ACL"},
      {"plugin:window|close", "Command plugin:window|close not allowed by ACL",
       "Command plugin:window|close not allowed by ACL"},
      {"plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL",
       "Command plugin:dialog|message not allowed by ACL"},
      {"plugin:dialog|save", "Command plugin:dialog|save not allowed by ACL",
       "Command plugin:dialog|save not allowed by ACL"},
      {"plugin:updater|check", "Command plugin:updater|check not allowed by ACL",
       "Command plugin:updater|check not allowed by ACL"},
      {"plugin:updater|download_and_install", "Command plugin:updater|download_and_install not allowed by ACL",
       "Command plugin:updater|download_and_install not allowed by ACL"},
      {"plugin:deep-link|get_current", "Command plugin:deep-link|get_current not allowed by ACL",
       "Command plugin:deep-link|get_current not allowed by ACL"},
      {"plugin:deep-link|register", "Command plugin:deep-link|register not allowed by ACL",
       "Command plugin:deep-link|register not allowed by ACL"},
      {"plugin:global-shortcut|register", "Command plugin:global-shortcut|register not allowed by ACL",
       "Command plugin:global-shortcut|register not allowed by ACL"},
      {"plugin:global-shortcut|unregister_all", "Command plugin:global-shortcut|unregister_all not allowed by ACL",
       "Command plugin:global-shortcut|unregister_all not allowed by ACL"},
      // Not known to the shell at all.
      {"plugin:window|fly", "Command plugin:window|fly not found", "Command plugin:window|fly not found"},
      {"plugin:nothing|listen", "Command plugin:nothing|listen not found", "Command plugin:nothing|listen not found"},
      {"plugin:event|Listen", "Command plugin:event|Listen not found", "Command plugin:event|Listen not found"},
      {"plugin:", "Command plugin: not found", "Command plugin: not found"},
      // Application commands are never checked here.
      {"overlay_drawn", "allowed", "allowed"},
      {"status", "allowed", "allowed"},
      {"Plugin:window|set_size", "allowed", "allowed"},
  };
  for (const auto& c : cases) {
    for (const char* label : {"main", "card", "tray"}) EXPECT_EQ(check(c.command, label), c.main) << c.command << " " << label;
    for (const char* label : {"ring", "aura"}) EXPECT_EQ(check(c.command, label), c.overlay) << c.command << " " << label;
  }
}

TEST(Capabilities, AWindowOfNoneOfTheFiveLabelsGetsNoPluginCommand) {
  for (const auto& [name, grants] : Capabilities::builtin().allowed()) {
    EXPECT_EQ(check(name, "other"), "Command " + name + " not allowed by ACL");
    EXPECT_EQ(check(name, ""), "Command " + name + " not allowed by ACL");
    EXPECT_EQ(check(name, "Main"), "Command " + name + " not allowed by ACL");
  }
  for (const char* label : kLabels) EXPECT_EQ(check("overlay_drawn", label), "allowed");
}

TEST(Capabilities, AMalformedFileIsRefused) {
  const char* files[] = {
      "",
      "[]",
      R"({"plugins": {"event": ["listen"]}})",
      R"({"plugins": {"event": ["listen"]}, "capabilities": [{"windows": ["main"], "grants": {"event": ["emit"]}}]})",
      R"({"plugins": {"event": [1]}, "capabilities": []})",
      R"({"plugins": {"event": ["listen"]}, "capabilities": [{"windows": [1], "grants": {}}]})",
  };
  for (const char* file : files) EXPECT_FALSE(Capabilities::parse(file).has_value()) << file;
}

}  // namespace
