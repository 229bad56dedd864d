#include "infra/device-agent/audio/process_names.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::audio {
namespace {

namespace sim = zor::platform::sim;

std::unique_ptr<sim::SimDesktop> load_names_desktop(const std::string& processes) {
  auto loaded = sim::SimDesktop::from_text(R"({"processes": [)" + processes + "]}");
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

TEST(ProcessDisplayName, ReadsTheDescriptionByTranslationThenTheFixedKeys) {
  struct Row {
    const char* name;
    const char* version;  // the process's `version` field, or empty for none
    const char* image;
    std::string expected;
  };
  const Row rows[] = {
      {"the resource's own translation first",
       R"({"translations": ["041104b0"], "file_description": {"040904b0": "English", "041104b0": "Japanese"}})",
       "C:\\Apps\\app.exe", "Japanese"},
      {"translations in their order",
       R"({"translations": ["041104b0", "040704e4"], "file_description": {"040704e4": "German"}})",
       "C:\\Apps\\app.exe", "German"},
      {"a blank translation falls through to 040904b0",
       R"({"translations": ["041104b0"], "file_description": {"041104b0": "   ", "040904b0": "\u3000Notepad \u0000\u0000"}})",
       "C:\\Apps\\app.exe", "Notepad"},
      {"then 040904e4", R"({"file_description": {"040904e4": "Legacy Tool"}})", "C:\\Apps\\app.exe", "Legacy Tool"},
      {"table keys compare without case", R"({"file_description": {"040904B0": "Upper"}})", "C:\\Apps\\app.exe",
       "Upper"},
      {"inner white space and NULs stay", R"({"file_description": {"040904b0": "A\u0000B  C\u0000"}})",
       "C:\\Apps\\app.exe", std::string("A\0B  C", 6)},
      {"only blank descriptions: the file's stem",
       R"({"translations": ["040904b0"], "file_description": {"040904b0": "\u0000", "040904e4": "   "}})",
       "C:\\Apps\\Setup.EXE", "Setup"},
      {"an unknown key alone: the stem", R"({"file_description": {"041104b0": "Japanese"}})", "C:\\Apps\\a.b.exe",
       "a.b"},
      {"no version resource", "", "C:\\WINDOWS\\NOTEPAD.EXE", "NOTEPAD"},
      {"not an executable's extension", "", "C:\\Tools\\tool.com", "tool.com"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string process = std::string(R"({"pid": 10, "image": )") + Json(row.image).dump();
    if (*row.version != '\0') process += std::string(R"(, "version": )") + row.version;
    auto desktop = load_names_desktop(process + "}");
    ASSERT_NE(desktop, nullptr);
    DisplayNameCache cache;
    EXPECT_EQ(process_display_name(*desktop, cache, 10), row.expected);
  }
}

TEST(ProcessDisplayName, ReadsEachImageOnceAndNamesNoProcessItCannotOpen) {
  auto desktop = load_names_desktop(R"(
    {"pid": 10, "image": "C:\\Apps\\notepad.exe", "version": {"file_description": {"040904b0": "Notepad"}}},
    {"pid": 11, "image": "c:\\apps\\NOTEPAD.exe"},
    {"pid": 12, "image": "C:\\Apps\\notepad.exe"},
    {"pid": 13, "image": "C:\\Apps\\locked.exe", "deny_access": ["query_limited_information"]})");
  ASSERT_NE(desktop, nullptr);
  const auto reads = desktop->faults().add(
      {sim::Call::file_version_info_size, std::nullopt, std::nullopt, sim::FaultAction::delay({})});
  DisplayNameCache cache;
  EXPECT_EQ(process_display_name(*desktop, cache, 10), "Notepad");
  EXPECT_EQ(process_display_name(*desktop, cache, 12), "Notepad");
  EXPECT_EQ(desktop->faults().hits(reads), 1u);
  // The cache is keyed by the path as the process reports it.
  EXPECT_EQ(process_display_name(*desktop, cache, 11), "Notepad");
  EXPECT_EQ(desktop->faults().hits(reads), 2u);
  EXPECT_EQ(process_display_name(*desktop, cache, 13), "");
  EXPECT_EQ(process_display_name(*desktop, cache, 99), "");
  EXPECT_EQ(desktop->faults().hits(reads), 2u);
  EXPECT_EQ(desktop->open_handles(), 0u);
}

TEST(ProcessImagePath, GivesTheWin32PathWhenItFits) {
  // The buffer holds 1024 units, the terminator included.
  const std::string fits = "C:\\" + std::string(1015, 'a') + ".exe";  // 1022 units
  const std::string longest = "C:\\" + std::string(1016, 'a') + ".exe";  // 1023 units
  const std::string too_long = "C:\\" + std::string(1017, 'a') + ".exe";  // 1024 units
  auto desktop = load_names_desktop(R"({"pid": 10, "image": "C:\\Apps\\notepad.exe"}, {"pid": 11, "image": )" +
                                    Json(longest).dump() + R"(}, {"pid": 12, "image": )" + Json(too_long).dump() +
                                    R"(}, {"pid": 13, "image": )" + Json(fits).dump() + "}");
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(process_image_path(*desktop, 10), "C:\\Apps\\notepad.exe");
  EXPECT_EQ(process_image_path(*desktop, 13), fits);
  EXPECT_EQ(process_image_path(*desktop, 11), longest);
  EXPECT_EQ(process_image_path(*desktop, 12), std::nullopt);
  EXPECT_EQ(process_image_path(*desktop, 0), std::nullopt);
  EXPECT_EQ(desktop->open_handles(), 0u);
}

TEST(ProcessNames, FileStemsAndWideTexts) {
  const std::pair<const char*, const char*> stems[] = {
      {"C:\\Apps\\Setup.EXE", "Setup"}, {"tool.com", "tool.com"}, {"C:\\x\\.exe", ".exe"},
      {"a.b.exe", "a.b"},              {"C:/dir/App.Exe", "App"}, {"C:\\dir\\", ""},
      {"x.exee", "x.exee"},            {"x.ex", "x.ex"},           {"dir/x.exe\\y", "y"},
  };
  for (const auto& [path, stem] : stems) EXPECT_EQ(exe_file_stem(path), stem) << path;
  EXPECT_EQ(to_wide_nul(""), std::u16string(1, u'\0'));
  EXPECT_EQ(to_wide_nul("é"), (std::u16string{u'é', u'\0'}));
}

// A version block cut anywhere, or a block of junk, reads as missing
// values and never past its end.
TEST(ProcessNames, CutAndForgedVersionBlocksReadAsMissing) {
  auto desktop = load_names_desktop(R"({"pid": 10, "image": "C:\\Apps\\notepad.exe",
    "version": {"translations": ["040904b0"], "file_description": {"040904b0": "Notepad"}}})");
  ASSERT_NE(desktop, nullptr);
  auto& processes = desktop->processes();
  const auto size = processes.file_version_info_size(u"C:\\Apps\\notepad.exe");
  ASSERT_TRUE(size);
  std::vector<std::byte> whole(*size);
  ASSERT_TRUE(processes.file_version_info(u"C:\\Apps\\notepad.exe", whole));
  const auto description = processes.query_version_value(whole, u"\\StringFileInfo\\040904b0\\FileDescription");
  ASSERT_TRUE(description);
  EXPECT_EQ(description->length, 8u);
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const std::vector<std::byte> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    for (const char16_t* sub : {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904b0\\FileDescription"}) {
      if (const auto value = processes.query_version_value(part, sub)) {
        EXPECT_LE(value->bytes.data() + value->bytes.size(), part.data() + part.size());
      }
    }
  }
  std::vector<std::byte> forged(64, std::byte{0xFF});
  EXPECT_FALSE(processes.query_version_value(forged, u"\\StringFileInfo\\040904b0\\FileDescription"));
  EXPECT_EQ(processes.file_version_info_size(u"C:\\Apps\\other.exe").error().code, 2u);
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
