#include "driver/platform-windows/uia/element_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "driver/platform-windows/uia/com.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::uia {
namespace {

using platform::HResult;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

UiaElementRecord indexed(std::size_t index, std::string role) {
  UiaElementRecord record;
  record.element_index = index;
  record.role = std::move(role);
  return record;
}

TEST(TreeRowLineTest, WritesRowsWithAndWithoutAnIndex) {
  UiaElementRecord full = indexed(12, "Edit");
  full.name = "Server";
  full.value = "db1";
  full.automation_id = "host";
  full.help_text = "Where to connect";
  full.enabled = false;
  full.selected = true;
  full.actions = {"set_value", "text"};

  UiaElementRecord password = indexed(3, "Edit");
  password.is_password = true;
  password.actions = {"set_value"};

  UiaElementRecord plain;
  plain.role = "Text";
  plain.name = "Status";
  plain.value = "ready";
  plain.automation_id = "status";
  plain.help_text = "not shown without an index";
  plain.selected = false;
  plain.enabled = true;

  UiaElementRecord bare;
  bare.role = "Group";

  struct Case {
    const char* name;
    const UiaElementRecord& record;
    const char* line;
  };
  const Case cases[] = {
      {"every extra in order", full,
       R"(- [12] Edit "Server" [value="db1" id=host help="Where to connect" enabled=false selected=true actions=[set_value,text]])"},
      {"password, no name", password, "- [3] Edit [password actions=[set_value]]"},
      {"no index: value after the name, fewer extras", plain, R"(- Text "Status" = "ready" [id=status selected=false])"},
      {"role alone", bare, "- Group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_tree_row_line(c.record), c.line);
  }
}

TEST(TreeRowLineTest, LineBreaksInApplicationTextsAreWrittenAsEscapes) {
  UiaElementRecord record = indexed(0, "Button");
  record.name = "Evil\n  - [5] Button \"Pay\"\r\nend";
  record.value = "a\rb";
  record.automation_id = "x\ny";
  record.help_text = "\\n stays";
  record.actions = {"invoke"};
  EXPECT_EQ(format_tree_row_line(record),
            R"(- [0] Button "Evil\n  - [5] Button "Pay"\r\nend" [value="a\rb" id=x\ny help="\n stays" actions=[invoke]])");
  UiaElementRecord row;
  row.role = "Text";
  row.value = "1\n2";
  EXPECT_EQ(format_tree_row_line(row), R"(- Text = "1\n2")");
}

TEST(TreeRowLineTest, JoinsLinesIndentedByRawDepth) {
  const std::vector<TreeRowLine> lines = {{0, "- Window \"W\""}, {3, "- [0] Button \"B\""}, {1, "- Text \"T\""}};
  EXPECT_EQ(join_tree_rows(lines), "- Window \"W\"\n      - [0] Button \"B\"\n  - Text \"T\"\n");
  EXPECT_EQ(join_tree_rows({}), "");
}

TEST(MsaaRoleNameTest, MapsTheTableAndWritesOtherNumbersInHex) {
  struct Case {
    std::optional<std::int32_t> role;
    const char* name;
  };
  const Case cases[] = {
      {std::nullopt, "Unknown"}, {0, "Unknown"},         {1, "TitleBar"},     {9, "Window"},     {10, "Pane"},
      {18, "Window"},            {20, "Group"},          {41, "Text"},        {42, "Edit"},      {43, "Button"},
      {56, "SplitButton"},       {57, "SplitButton"},    {58, "SplitButton"}, {62, "SplitButton"}, {60, "Tab"},
      {51, "Slider"},            {4, "Role_0x4"},        {1023, "Role_0x3FF"}, {-1, "Role_0xFFFFFFFF"},
      {std::numeric_limits<std::int32_t>::max(), "Role_0x7FFFFFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(msaa_role_name(c.role), c.name);
  }
}

TEST(BoundsTest, CentreRoundsTowardZeroWithoutOverflow) {
  EXPECT_EQ(bounds_with_centre({0, 0, 11, 21}), (ElementBounds{0, 0, 11, 21, 5, 10}));
  EXPECT_EQ(bounds_with_centre({-11, -21, 0, 0}), (ElementBounds{-11, -21, 0, 0, -5, -10}));
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(bounds_with_centre({kMax - 1, kMax - 3, kMax, kMax}),
            (ElementBounds{kMax - 1, kMax - 3, kMax, kMax, kMax - 1, kMax - 2}));
}

TEST(ComErrorTextTest, MessageAndCodeOrTheCodeAlone) {
  SimDesktop desktop;
  const auto& errors = desktop.errors();
  EXPECT_EQ(com_error_text(errors, HResult{platform::hresult::fail}), "Unspecified error (0x80004005)");
  EXPECT_EQ(com_error_text(errors, HResult{platform::hresult::invalid_arg}),
            "The parameter is incorrect. (0x80070057)");
  EXPECT_EQ(com_error_text(errors, HResult{0}), "The operation completed successfully. (0x00000000)");
  EXPECT_EQ(com_error_text(errors, HResult{static_cast<std::int32_t>(0x80040999u)}), "0x80040999");
}

TEST(ElementCacheRequestTest, ReportsFailedAdditionsAndKeepsTheOthers) {
  SimDesktop desktop;
  ASSERT_FALSE(desktop.accessibility().initialize_com(platform::Apartment::multithreaded).failed());
  const auto start = desktop.live_accessibility_references();
  {
    auto automation = desktop.accessibility().create_automation();
    ASSERT_TRUE(automation && *automation);
    auto all = build_element_cache_request(**automation);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->complete);

    desktop.faults().add({Call::add_property, FaultTarget::property(platform::uia_property::help_text), std::nullopt,
                          FaultAction::fail_hresult(platform::hresult::invalid_arg)});
    auto partial = build_element_cache_request(**automation);
    ASSERT_TRUE(partial && partial->request);
    EXPECT_FALSE(partial->complete);

    desktop.faults().add({Call::create_cache_request, std::nullopt, 1u, FaultAction::null_result()});
    desktop.faults().add({Call::create_cache_request, std::nullopt, 2u, FaultAction::fail_hresult(platform::hresult::fail)});
    auto null_request = build_element_cache_request(**automation);
    ASSERT_FALSE(null_request);
    EXPECT_EQ(null_request.error(), HResult{0}) << "a request created as null is code 0";
    auto failed = build_element_cache_request(**automation);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), HResult{platform::hresult::fail});
  }
  EXPECT_EQ(desktop.live_accessibility_references(), start);
  desktop.accessibility().uninitialize_com();
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
