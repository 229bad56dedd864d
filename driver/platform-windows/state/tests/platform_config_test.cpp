#include "driver/platform-windows/state/platform_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/uuid.h"
#include "driver/core/home/config_file.h"

namespace zor::driver::platform_windows::state {
namespace {

// A configuration file in a folder of its own, removed afterwards.
class ConfigFileFolder {
 public:
  ConfigFileFolder()
      : folder_(std::filesystem::temp_directory_path() / ("zor-state-config-" + random_uuid_v4_text())) {
    std::filesystem::create_directories(folder_);
  }
  ~ConfigFileFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string write(const std::string& text) const {
    const auto path = (folder_ / "config.json").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  std::string missing() const { return (folder_ / "absent" / "config.json").string(); }

 private:
  std::filesystem::path folder_;
};

PlatformConfig config_from_file(const std::optional<std::string>& path) {
  return read_platform_config(
      [&](std::string_view key) { return core::home::read_driver_config_key(path, key); });
}

TEST(PlatformConfigReading, AbsentOrUnreadableConfigurationGivesTheDefaults) {
  ConfigFileFolder folder;
  const PlatformConfig defaults{"ax", 1568};
  EXPECT_EQ(config_from_file(std::nullopt), defaults);
  EXPECT_EQ(config_from_file(folder.missing()), defaults);
  for (const std::string text : {"", "{", "{\"capture_mode\": \"vision\",}", "[\"vision\"]", "\"vision\"",
                                 "{\"capture_mode\": \"vision\"} trailing"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(config_from_file(folder.write(text)), defaults);
  }
}

TEST(PlatformConfigReading, MaxImageDimensionTakesOnlyIntegersThatFit32Bits) {
  ConfigFileFolder folder;
  const struct {
    const char* value;
    std::uint32_t expected;
  } cases[] = {
      {"0", 0},           {"4294967295", 4294967295u}, {"2000", 2000},    {"4294967296", 1568},
      {"-1", 1568},       {"1568.5", 1568},            {"2000.0", 1568},  {"2e3", 1568},
      {"\"2000\"", 1568}, {"true", 1568},              {"null", 1568},    {"[2000]", 1568},
      {"18446744073709551616", 1568},  // past 64 bits: parsed as a float
      {"-9223372036854775808", 1568},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto config =
        config_from_file(folder.write(std::string("{\"max_image_dimension\": ") + c.value + "}"));
    EXPECT_EQ(config.max_image_dimension, c.expected);
    EXPECT_EQ(config.capture_mode, "ax");
  }
}

TEST(PlatformConfigReading, CaptureModeTakesAnyStringUnchecked) {
  ConfigFileFolder folder;
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"\"vision\"", "vision"}, {"\"som\"", "som"}, {"\"\"", ""},       {"\"no such mode\"", "no such mode"},
      {"1", "ax"},              {"true", "ax"},     {"null", "ax"},     {"{\"mode\": \"vision\"}", "ax"},
      {"[\"vision\"]", "ax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto config = config_from_file(
        folder.write(std::string("{\"max_image_dimension\": 900, \"capture_mode\": ") + c.value + "}"));
    EXPECT_EQ(config.capture_mode, c.expected);
    EXPECT_EQ(config.max_image_dimension, 900u);
  }
}

TEST(PlatformConfigReading, HostileFilesReadAsMissing) {
  ConfigFileFolder folder;
  const PlatformConfig defaults{"ax", 1568};
  // Nesting far past the reader's depth bound, before the keys.
  const std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') +
                           ", \"capture_mode\": \"vision\"}";
  EXPECT_EQ(config_from_file(folder.write(deep)), defaults);
  // A file past the size bound, whatever it holds.
  std::string huge = "{\"capture_mode\": \"vision\", \"pad\": \"";
  huge += std::string(core::home::kDriverConfigMaxBytes, 'a');
  huge += "\"}";
  EXPECT_EQ(config_from_file(folder.write(huge)), defaults);
}

TEST(SharedPlatformConfig, ChangesAreSeenByLaterReads) {
  SharedPlatformConfig shared(PlatformConfig{});
  EXPECT_EQ(shared.read(), (PlatformConfig{"ax", 1568}));
  shared.set_capture_mode("vision");
  shared.set_max_image_dimension(0);
  EXPECT_EQ(shared.read(), (PlatformConfig{"vision", 0}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
