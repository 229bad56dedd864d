#include "driver/platform-windows/input/keys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::input {
namespace {

using platform::InputRecord;
using platform::sim::SimDesktop;
namespace kf = platform::keyboard_flags;

// The driver's threads type in US English; one application's thread (210)
// in the French Canadian stand-in, where "é" has a key of its own.
constexpr const char* kKeysDesktop = R"({
  "self": {"layout": "en-US"},
  "processes": [{"pid": 100, "image": "C:\\us.exe", "threads": [200]},
                {"pid": 110, "image": "C:\\fr.exe", "threads": [210]}],
  "windows": [{"id": "us", "class": "A", "pid": 100, "thread": 200},
              {"id": "fr", "class": "A", "pid": 110, "thread": 210}],
  "threads": [{"thread": 210, "layout": "fr-CA"}]})";

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kKeysDesktop);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  std::unique_ptr<SimDesktop> desktop_;
};

std::string describe_parse(const std::expected<ParsedKey, std::string>& parsed) {
  if (!parsed) return "error " + parsed.error();
  if (const auto* key = std::get_if<KeyPress>(&*parsed)) {
    return "key " + std::to_string(key->vk) + " scan " + std::to_string(key->scan);
  }
  return "character " + std::to_string(static_cast<std::uint32_t>(std::get<TypedCharacter>(*parsed).code_point));
}

TEST_F(KeysTest, ParsesKeyNames) {
  struct Row {
    const char* name;
    std::size_t modifiers;
    const char* target;
    std::expected<ParsedKey, std::string> expected;
  };
  const Row rows[] = {
      // The character route: the target's layout decides.
      {"A", 0, "us", KeyPress{0x41, 0x1E}},
      {"%", 0, "us", TypedCharacter{U'%'}},  // needs Shift
      {"\u00e9", 0, "us", TypedCharacter{U'\u00e9'}},  // no key for it
      {"\u00f7", 0, "us", TypedCharacter{U'\u00f7'}},  // a keypad key
      {"\U0001F600", 0, "us", TypedCharacter{U'\U0001F600'}},
      {"\u00e9", 0, "fr", KeyPress{0xBF, 0x35}},
      {"5", 0, "us", KeyPress{0x35, 0x06}},
      {" ", 0, "us", KeyPress{0x20, 0x39}},
      {"#", 0, "fr", TypedCharacter{U'#'}},
      // The name route: modifiers, several characters or a control
      // character; the calling thread's layout.
      {"A", 1, "us", KeyPress{0x41, 0x1E}},
      {"5", 1, "us", KeyPress{0x35, 0x06}},
      {"#", 1, "fr", KeyPress{0x33, 0x04}},
      {"PGDN", 0, "us", KeyPress{0x22, 0x51}},
      {"PageDown", 0, "us", KeyPress{0x22, 0x51}},
      {"pagedown", 2, "us", KeyPress{0x22, 0x51}},
      {"page_down", 0, "us", std::unexpected(std::string("Unknown key: page_down"))},  // not a name
      {"Shift", 0, "us", KeyPress{0x10, 0x2A}},
      {"option", 0, "us", std::unexpected(std::string("Unknown key: option"))},  // a modifier name only
      {"\t", 0, "us", KeyPress{0x09, 0x0F}},
      {"F12", 0, "us", KeyPress{0x7B, 0x58}},
      {"", 0, "us", std::unexpected(std::string("Empty key name"))},
      {"", 2, "us", std::unexpected(std::string("Empty key name"))},
      {"\u00e9x", 0, "us", std::unexpected(std::string("Unknown key: \u00e9x"))},
      {"\u00e9", 1, "fr", std::unexpected(std::string("Unknown key: \u00e9"))},
  };
  for (const Row& row : rows) {
    const auto parsed = parse_key_name(*desktop_, desktop_->window(row.target), row.name, row.modifiers);
    EXPECT_EQ(describe_parse(parsed), describe_parse(row.expected))
        << "\"" << row.name << "\" with " << row.modifiers << " modifiers in " << row.target;
  }
}

TEST_F(KeysTest, ModifierNames) {
  struct Row {
    const char* name;
    std::optional<std::uint16_t> key;
  };
  for (const Row& row : {Row{"alt", 0x12}, Row{"ALT", 0x12}, Row{"Menu", 0x12}, Row{"option", 0x12},
                         Row{"Control", 0x11}, Row{"shift", 0x10}, Row{"CMD", 0x5B}, Row{"windows", 0x5B},
                         Row{"tab", std::nullopt}, Row{"", std::nullopt}}) {
    EXPECT_EQ(modifier_key_code(row.name), row.key) << row.name;
  }
}

TEST_F(KeysTest, KeyboardRecords) {
  platform::Input& input = desktop_->input();
  struct Row {
    std::uint16_t vk;
    bool up;
    InputRecord record;
  };
  const Row rows[] = {
      {0x41, false, InputRecord::key({0, 0x1E, kf::scan_code, 0, 0})},
      {0x41, true, InputRecord::key({0, 0x1E, kf::scan_code | kf::key_up, 0, 0})},
      {0x22, false, InputRecord::key({0, 0x51, kf::scan_code | kf::extended_key, 0, 0})},
      {0x2E, true, InputRecord::key({0, 0x53, kf::scan_code | kf::extended_key | kf::key_up, 0, 0})},
      {0xA5, false, InputRecord::key({0, 0x38, kf::scan_code | kf::extended_key, 0, 0})},
      {0x90, false, InputRecord::key({0, 0x45, kf::scan_code | kf::extended_key, 0, 0})},
      {0x0D, false, InputRecord::key({0, 0x1C, kf::scan_code, 0, 0})},  // Enter is not extended
      {0xE8, false, InputRecord::key({0xE8, 0, 0, 0, 0})},  // no scan code: by virtual key
      {0xE8, true, InputRecord::key({0xE8, 0, kf::key_up, 0, 0})},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(make_keyboard_input(input, row.vk, row.up), row.record) << row.vk << (row.up ? " up" : " down");
  }
  // A scan code given wins over the layout's; without one the extended
  // key goes by its virtual key and keeps its flag.
  EXPECT_EQ(make_keyboard_input_with_scan(0x22, 0, false),
            InputRecord::key({0x22, 0, kf::extended_key, 0, 0}));
}

TEST_F(KeysTest, TextUnits) {
  using U = TextUnit;
  const U enter{U::enter, 0};
  const U tab{U::tab, 0};
  const auto c = [](char16_t unit) { return U{U::code_unit, unit}; };
  struct Row {
    const char* text;
    std::vector<U> units;
  };
  const Row rows[] = {
      {"", {}},
      {"a\r\nb\rc\nd", {c(u'a'), enter, c(u'b'), enter, c(u'c'), enter, c(u'd')}},
      {"\n\r", {enter, enter}},
      {"\r\n\r\n", {enter, enter}},
      {"\r\r\n\n", {enter, enter, enter}},
      {"\t", {tab}},
      {"\u00e9\U0001F600", {c(u'\u00e9'), c(0xD83D), c(0xDE00)}},
      {"a\xff", {c(u'a'), c(0xFFFD)}},
  };
  for (const Row& row : rows) EXPECT_EQ(text_to_unicode_inputs(row.text), row.units) << row.text;
  EXPECT_EQ(classify_text_unit(c(0xD83D)), UnitClass::high_surrogate);
  EXPECT_EQ(classify_text_unit(c(0xDE00)), UnitClass::ordinary);
  EXPECT_EQ(classify_text_unit(enter), UnitClass::enter_or_tab);
  EXPECT_EQ(classify_text_unit(tab), UnitClass::enter_or_tab);
}

TEST_F(KeysTest, RecordsForTextUnits) {
  platform::Input& input = desktop_->input();
  const auto units = text_to_unicode_inputs("a\r\t\U0001F600");
  ASSERT_EQ(units.size(), 5u);
  const auto records = keys_to_inputs(input, units);
  const std::vector<InputRecord> expected = {
      InputRecord::key({0, u'a', kf::unicode, 0, 0}),
      InputRecord::key({0, u'a', kf::unicode | kf::key_up, 0, 0}),
      InputRecord::key({0, 0x1C, kf::scan_code, 0, 0}),  // Enter: never extended
      InputRecord::key({0, 0x1C, kf::scan_code | kf::key_up, 0, 0}),
      InputRecord::key({0, 0x0F, kf::scan_code, 0, 0}),  // Tab
      InputRecord::key({0, 0x0F, kf::scan_code | kf::key_up, 0, 0}),
      InputRecord::key({0, 0xD83D, kf::unicode, 0, 0}),
      InputRecord::key({0, 0xD83D, kf::unicode | kf::key_up, 0, 0}),
      InputRecord::key({0, 0xDE00, kf::unicode, 0, 0}),
      InputRecord::key({0, 0xDE00, kf::unicode | kf::key_up, 0, 0}),
      InputRecord::key({0xE8, 0, 0, 0, 0}),
      InputRecord::key({0xE8, 0, kf::key_up, 0, 0}),
  };
  EXPECT_EQ(records, expected);  // 2n + 2
  EXPECT_EQ(keys_to_inputs(input, units, false),
            std::vector<InputRecord>(expected.begin(), expected.end() - 2));  // 2n
  EXPECT_EQ(keys_to_inputs(input, {}), std::vector<InputRecord>(expected.end() - 2, expected.end()));
  // A layout without scan codes for Enter and Tab: their virtual keys.
  desktop_->faults().add({platform::sim::Call::map_virtual_key, std::nullopt, std::nullopt,
                          platform::sim::FaultAction::null_result()});
  const TextUnit both[] = {{TextUnit::enter, 0}, {TextUnit::tab, 0}};
  EXPECT_EQ(keys_to_inputs(input, both, false),
            (std::vector<InputRecord>{InputRecord::key({0x0D, 0, 0, 0, 0}),
                                      InputRecord::key({0x0D, 0, kf::key_up, 0, 0}),
                                      InputRecord::key({0x09, 0, 0, 0, 0}),
                                      InputRecord::key({0x09, 0, kf::key_up, 0, 0})}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::input
