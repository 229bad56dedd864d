#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "driver/core/home/paths.h"

namespace zor::driver::core::home {
namespace {

// Path texts in the desktop's form, written with '|' for the backslash so
// the table stays readable.
std::string w(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '|') {
      c = '\\';
    }
  }
  return out;
}
std::optional<std::string> ow(std::string_view text) { return w(text); }

// The SHA-256 of `bytes` as the system's sha256sum program computes it.
std::string sha256sum(const std::string& bytes) {
  char name[] = "/tmp/zor-paths-test-XXXXXX";
  int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  std::string command = std::string("sha256sum ") + name;
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  char digest[65] = {};
  EXPECT_EQ(std::fread(digest, 1, 64, pipe), 64u);
  ::pclose(pipe);
  std::filesystem::remove(name);
  return digest;
}


TEST(DriverPathsTest, ResolvesTheDesktopRules) {
  const std::string lock = pipe_lock_name(w("||.|pipe|zor-driver"));
  struct Case {
    const char* name;
    MapEnvironment environment;
    DriverPaths expected;
  };
  const Case cases[] = {
      {"HOME and USERPROFILE both set",
       {{"HOME", w("C:|Users|h")}, {"USERPROFILE", w("C:|Users|p")}, {"LOCALAPPDATA", w("C:|Users|p|AppData|Local")}},
       {.config_file = ow("C:|Users|h|.zor-driver|config.json"),
        .config_folder = ow("C:|Users|h|.zor-driver"),
        .home_folder = ow("C:|Users|h"),
        .driver_home = ow("C:|Users|p|.zor-driver"),
        .telemetry_home = ow("C:|Users|h|.zor-driver"),
        .skills_folder = ow("C:|Users|p|.zor-driver|skills"),
        .local_data_folder = w("C:|Users|p|AppData|Local|zor-driver"),
        .computer_history_folder = w("C:|Users|p|AppData|Local|zor-driver|computer-history"),
        .local_data_text = w("C:|Users|p|AppData|Local/zor-driver"),
        .pid_file = w("C:|Users|p|AppData|Local/zor-driver/zor-driver.pid"),
        .daemon_pipe_name = w("||.|pipe|zor-driver"),
        .pipe_lock_file = w("C:|Users|p|AppData|Local|zor-driver-pipe-locks|") + lock}},
      {"nothing set",
       {},
       {.local_data_folder = w("C:/Temp|zor-driver"),
        .computer_history_folder = w("C:/Temp|zor-driver|computer-history"),
        .local_data_text = "C:/Temp/zor-driver",
        .pid_file = "C:/Temp/zor-driver/zor-driver.pid",
        .daemon_pipe_name = w("||.|pipe|zor-driver"),
        .pipe_lock_file = w("C:|Users|p|AppData|Local|Temp|zor-driver-pipe-locks|") + lock}},
      {"empty driver home and telemetry home",
       {{"USERPROFILE", w("C:|U")}, {"ZOR_DRIVER_RS_HOME", ""}, {"ZOR_DRIVER_TELEMETRY_HOME", ""},
        {"LOCALAPPDATA", w("C:|L|")}},
       {.config_file = ow("C:|U|.zor-driver|config.json"),
        .config_folder = ow("C:|U|.zor-driver"),
        .home_folder = ow("C:|U"),
        .driver_home = ow("C:|U|.zor-driver"),
        .telemetry_home = "",
        .skills_folder = "skills",
        .local_data_folder = w("C:|L|zor-driver"),
        .computer_history_folder = w("C:|L|zor-driver|computer-history"),
        .local_data_text = w("C:|L|/zor-driver"),
        .pid_file = w("C:|L|/zor-driver/zor-driver.pid"),
        .daemon_pipe_name = w("||.|pipe|zor-driver"),
        .pipe_lock_file = w("C:|L|zor-driver-pipe-locks|") + lock}},
      {"driver home and telemetry home set",
       {{"HOME", "C:/h"}, {"ZOR_DRIVER_RS_HOME", w("D:|zor")}, {"ZOR_DRIVER_TELEMETRY_HOME", w("E:|t")}},
       {.config_file = w("C:/h|.zor-driver|config.json"),
        .config_folder = w("C:/h|.zor-driver"),
        .home_folder = "C:/h",
        .driver_home = ow("D:|zor"),
        .telemetry_home = ow("E:|t"),
        .skills_folder = ow("D:|zor|skills"),
        .local_data_folder = w("C:/Temp|zor-driver"),
        .computer_history_folder = w("D:|zor|computer-history"),
        .local_data_text = "C:/Temp/zor-driver",
        .pid_file = "C:/Temp/zor-driver/zor-driver.pid",
        .daemon_pipe_name = w("||.|pipe|zor-driver"),
        .pipe_lock_file = w("C:|Users|p|AppData|Local|Temp|zor-driver-pipe-locks|") + lock}},
      {"values that are not Unicode",
       {{"USERPROFILE", w("C:|U")}, {"ZOR_DRIVER_RS_HOME", w("D:|\xff")}, {"LOCALAPPDATA", w("C:|\xfe")}},
       {.config_file = ow("C:|U|.zor-driver|config.json"),
        .config_folder = ow("C:|U|.zor-driver"),
        .home_folder = ow("C:|U"),
        .driver_home = ow("D:|\xff"),
        .telemetry_home = ow("C:|U|.zor-driver"),
        .skills_folder = ow("C:|U|.zor-driver|skills"),
        .local_data_folder = w("C:|\xfe|zor-driver"),
        .computer_history_folder = w("D:|\xff|computer-history"),
        .local_data_text = "C:/Temp/zor-driver",
        .pid_file = "C:/Temp/zor-driver/zor-driver.pid",
        .daemon_pipe_name = w("||.|pipe|zor-driver"),
        .pipe_lock_file = w("C:|\xfe|zor-driver-pipe-locks|") + lock}},
      {"an empty HOME is taken as stored",
       {{"HOME", ""}, {"USERPROFILE", w("C:|U")}, {"LOCALAPPDATA", w("C:|L")}},
       {.config_file = w(".zor-driver|config.json"),
        .config_folder = ".zor-driver",
        .home_folder = "",
        .driver_home = ow("C:|U|.zor-driver"),
        .telemetry_home = ".zor-driver",
        .skills_folder = ow("C:|U|.zor-driver|skills"),
        .local_data_folder = w("C:|L|zor-driver"),
        .computer_history_folder = w("C:|L|zor-driver|computer-history"),
        .local_data_text = w("C:|L/zor-driver"),
        .pid_file = w("C:|L/zor-driver/zor-driver.pid"),
        .daemon_pipe_name = w("||.|pipe|zor-driver"),
        .pipe_lock_file = w("C:|L|zor-driver-pipe-locks|") + lock}},
  };
  const PathRules rules = windows_path_rules(w("C:|Users|p|AppData|Local|Temp|"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DriverPaths paths = resolve_driver_home_paths("zor-driver", c.environment, rules);
    EXPECT_EQ(paths.config_file, c.expected.config_file);
    EXPECT_EQ(paths.config_folder, c.expected.config_folder);
    EXPECT_EQ(paths.home_folder, c.expected.home_folder);
    EXPECT_EQ(paths.driver_home, c.expected.driver_home);
    EXPECT_EQ(paths.telemetry_home, c.expected.telemetry_home);
    EXPECT_EQ(paths.skills_folder, c.expected.skills_folder);
    EXPECT_EQ(paths.local_data_folder, c.expected.local_data_folder);
    EXPECT_EQ(paths.computer_history_folder, c.expected.computer_history_folder);
    EXPECT_EQ(paths.local_data_text, c.expected.local_data_text);
    EXPECT_EQ(paths.pid_file, c.expected.pid_file);
    EXPECT_EQ(paths.daemon_pipe_name, c.expected.daemon_pipe_name);
    EXPECT_EQ(paths.pipe_lock_file, c.expected.pipe_lock_file);
    EXPECT_EQ(driver_config_location(c.environment, rules), c.expected.config_file);
  }
}

TEST(DriverPathsTest, LockNameIsTheDigestOfTheUpperCasedPipeName) {
  struct Case {
    std::string pipe_name;
    std::string upper;  // written out by hand
  };
  const Case cases[] = {
      {w("||.|pipe|zor-driver"), w("||.|PIPE|ZOR-DRIVER")},
      {w("||.|pipe|Stra\xc3\x9f" "e-\xc3\xa9t\xc3\xa9"), w("||.|PIPE|STRASSE-\xc3\x89T\xc3\x89")},
      {"", ""},
      {std::string(5000, 'x'), std::string(5000, 'X')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upper.substr(0, 40));
    const std::string name = pipe_lock_name(c.pipe_name);
    EXPECT_EQ(name, sha256sum(c.upper) + ".lock");
    EXPECT_EQ(name.size(), 64u + 5u);
  }
  EXPECT_EQ(pipe_lock_name(w("||.|PIPE|ZOR-driver")), pipe_lock_name(w("||.|pipe|zor-driver")));
}

TEST(DriverPathsTest, JoinsComponents) {
  EXPECT_EQ(join_path("", "a", PathStyle::windows), "a");
  EXPECT_EQ(join_path("C:/Temp", "a", PathStyle::windows), "C:/Temp\\a");
  EXPECT_EQ(join_path("C:\\x\\", "a", PathStyle::windows), "C:\\x\\a");
  EXPECT_EQ(join_path("C:/x/", "a", PathStyle::windows), "C:/x/a");
  EXPECT_EQ(join_path("/home/u", "a", PathStyle::posix), "/home/u/a");
  EXPECT_EQ(join_path("/home/u\\", "a", PathStyle::posix), "/home/u\\/a");
}

TEST(DriverPathsTest, ThisHostKeepsFallbacksInPerUserFolders) {
  struct Case {
    const char* name;
    MapEnvironment environment;
    std::uint32_t uid;
    const char* account_home;  // null: the user database has none
    std::string data;
    std::string runtime;
  };
  const Case cases[] = {
      {"XDG folders", {{"XDG_DATA_HOME", "/x/data"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/u"}},
       1000, "/home/acct", "/x/data", "/run/user/1000"},
      {"relative XDG values do not count", {{"XDG_DATA_HOME", "data"}, {"XDG_RUNTIME_DIR", ""}, {"HOME", "/home/u"}},
       1000, "/home/acct", "/home/u/.local/share", "/home/u/.local/share"},
      {"the account's home", {{"HOME", ""}}, 1000, "/home/acct", "/home/acct/.local/share",
       "/home/acct/.local/share"},
      {"no home at all", {}, 1234, nullptr, "/run/user/1234", "/run/user/1234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostAccount account{c.uid, std::nullopt};
    if (c.account_home != nullptr) {
      account.home = c.account_home;
    }
    const PathRules rules = host_path_rules(c.environment, account);
    EXPECT_EQ(rules.local_data_fallback, c.data);
    EXPECT_EQ(rules.temp_folder, c.runtime);
  }

  // The desktop's LOCALAPPDATA moves nothing here.
  MapEnvironment environment{
      {"HOME", "/home/u"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"LOCALAPPDATA", "/tmp/elsewhere"}};
  const DriverPaths paths = resolve_driver_home_paths("zor-driver", environment, host_path_rules(environment, {}));
  EXPECT_EQ(paths.config_file, "/home/u/.zor-driver/config.json");
  EXPECT_EQ(paths.local_data_folder, "/home/u/.local/share/zor-driver");
  EXPECT_EQ(paths.pid_file, "/home/u/.local/share/zor-driver/zor-driver.pid");
  EXPECT_EQ(paths.pipe_lock_file, "/run/user/1000/zor-driver-pipe-locks/" + pipe_lock_name(paths.daemon_pipe_name));
  EXPECT_FALSE(paths.driver_home.has_value()) << "USERPROFILE is unset";
}

}  // namespace
}  // namespace zor::driver::core::home
