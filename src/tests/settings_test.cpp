// The settings file: the strict reading (used whole or not at all), the
// written form byte for byte, and the atomic save.
#include "src/app/settings.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace zor::app {
namespace {

namespace fs = std::filesystem;

struct SettingsFolder : ::testing::Test {
  SettingsFolder() {
    root = fs::temp_directory_path() / ("zor-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~SettingsFolder() override { fs::remove_all(root); }
  void write(const std::string& text) { std::ofstream(root / "settings.json", std::ios::binary) << text; }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  AppSettings load() { return load_settings(root / "settings.json", "C:/Users/ana"); }
  // Loads with a log; the lines it was told.
  AppSettings load_telling(std::vector<std::string>& lines) {
    return load_settings(root / "settings.json", "C:/Users/ana", [&lines](std::string_view line) { lines.emplace_back(line); });
  }
  fs::path root;
};

AppSettings defaults() {
  AppSettings settings;
  settings.folders = {"C:/Users/ana/Documents", "C:/Users/ana/Downloads"};
  settings.share_internet = true;
  return settings;
}

TEST_F(SettingsFolder, UsableFilesAreTakenWholeAndEverythingElseIsTheWholeDefaultRecord) {
  struct Case {
    const char* label;
    std::optional<std::string> text;  // none: no file
    std::optional<AppSettings> expected;  // none: the defaults
    std::string reason = "";  // why the file was not used, as the start says it; "" when it was (or none was there)
  };
  AppSettings empty_folders;
  AppSettings one_folder;
  one_folder.folders = {"D:/Work"};
  one_folder.share_internet = false;
  AppSettings every_key;
  every_key.shop = "s-1";
  every_key.computer_id = "c-7";
  every_key.folders = {"C:/a", "C:/b"};
  every_key.terminal = true;
  every_key.apps = std::vector<std::string>{"Notepad"};
  every_key.paused = true;
  every_key.share_internet = false;
  AppSettings nulls;
  nulls.folders = {"C:/a"};
  const std::vector<Case> cases{
      {"no file", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, "it is empty"},
      {"white space only", " \n\t ", std::nullopt, "it is empty"},
      {"only an empty folders list", R"({"folders": []})", empty_folders},
      {"one folder, sharing off, an unknown key", R"({"folders": ["D:/Work"], "share_internet": false, "x": {"y": [1]}})",
       one_folder},
      {"every key, in another order",
       R"({"paused": true, "apps": ["Notepad"], "terminal": true, "folders": ["C:/a", "C:/b"], "computer_id": "c-7",)"
       R"( "shop": "s-1", "share_internet": false})",
       every_key},
      {"nulls where they are allowed", R"({"shop": null, "computer_id": null, "folders": ["C:/a"], "apps": null})", nulls},
      {"white space around", " \n {\"folders\": []} \n ", empty_folders},
      {"nested junk under an unknown key", R"({"folders": [], "junk": [[[{"a": [{"b": null}]}]]]})", empty_folders},
      {"the seven values as an array", R"(["s-1", "c-7", ["C:/a", "C:/b"], true, ["Notepad"], true, false])", every_key},
      {"an array of nulls and an empty list", R"([null, null, [], false, null, false, true])", empty_folders},
      {"no folders", R"({"computer_id": "c-7", "terminal": true})", std::nullopt, "it has no \"folders\""},
      {"only the terminal", R"({"terminal": true})", std::nullopt, "it has no \"folders\""},
      {"folders null", R"({"folders": null})", std::nullopt, "\"folders\" is not a list of texts"},
      {"a folder not a text", R"({"folders": [1]})", std::nullopt, "\"folders\" is not a list of texts"},
      {"a text for paused", R"({"folders": [], "paused": "yes"})", std::nullopt, "\"paused\" is not true or false"},
      {"null for terminal", R"({"folders": [], "terminal": null})", std::nullopt, "\"terminal\" is not true or false"},
      {"a number for share_internet", R"({"folders": [], "share_internet": 1})", std::nullopt,
       "\"share_internet\" is not true or false"},
      {"apps a text", R"({"folders": [], "apps": "Notepad"})", std::nullopt, "\"apps\" is not a list of texts or null"},
      {"computer_id a number", R"({"folders": [], "computer_id": 7})", std::nullopt,
       "\"computer_id\" is not a text or null"},
      {"a key twice", R"({"folders": [], "computer_id": "a", "computer_id": "b"})", std::nullopt,
       "the key \"computer_id\" is given twice (line 1 column 49)"},
      {"an unknown key twice", R"({"folders": [], "x": 1, "x": 2})", std::nullopt,
       "the key \"x\" is given twice (line 1 column 27)"},
      {"a key twice deep in junk", R"({"folders": [], "x": {"y": 1, "y": 2}})", std::nullopt,
       "the key \"y\" is given twice (line 1 column 33)"},
      {"a repeated key with a line break in it", "{\"folders\": [], \"a\\nb\": 1, \"a\\nb\": 2}", std::nullopt,
       "the key \"a\\nb\" is given twice (line 1 column 33)"},
      {"cut short", R"({"folders": ["C:/a")", std::nullopt, "it is not JSON: "},
      {"trailing text", R"({"folders": []} x)", std::nullopt, "there is more after the object (line 1 column 17)"},
      {"two objects", R"({"folders": []}{"folders": []})", std::nullopt, "there is more after the object (line 1 column 16)"},
      {"not JSON", "folders", std::nullopt, "it is not JSON: "},
      {"an array of six", R"([null, null, [], false, null, false])", std::nullopt,
       "it is a list of 6 values, not the 7 settings"},
      {"an array of eight", R"([null, null, [], false, null, false, true, 1])", std::nullopt,
       "it is a list of 8 values, not the 7 settings"},
      {"an array with a wrong type", R"([null, null, [], "no", null, false, true])", std::nullopt,
       "\"terminal\" is not true or false"},
      {"a text", R"("folders")", std::nullopt, "it is not an object of settings"},
      {"invalid UTF-8 in a folder", "{\"folders\": [\"C:/\xff\xfe\"]}", std::nullopt, "it is not JSON: "},
      {"invalid UTF-8 in an unknown key", "{\"folders\": [], \"\xc3\x28\": 1}", std::nullopt, "it is not JSON: "},
      {"nested past the depth bound", R"({"folders": [], "x": )" + std::string(40, '[') + std::string(40, ']') + "}",
       std::nullopt, "it is not JSON: "},
  };
  const std::string file = (root / "settings.json").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(root / "settings.json");
    if (c.text) write(*c.text);
    std::vector<std::string> lines;
    EXPECT_EQ(load_telling(lines), c.expected.value_or(defaults()));
    // One line when the file there was not used, naming it and why; none otherwise.
    if (c.reason.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string head = "vorn: the settings file " + file + " was not used (" + c.reason;
    const std::string tail = "); the default settings hold: the Documents and Downloads folders and no terminal";
    // A reason ending in ": " is the JSON reader's own words after it.
    if (c.reason.ends_with(": ")) {
      EXPECT_TRUE(lines[0].starts_with(head)) << lines[0];
      EXPECT_TRUE(lines[0].ends_with(tail)) << lines[0];
    } else {
      EXPECT_EQ(lines[0], head + tail);
    }
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
  }
  // Loading writes nothing.
  fs::remove(root / "settings.json");
  (void)load();
  EXPECT_FALSE(fs::exists(root / "settings.json"));
}

TEST_F(SettingsFolder, AFileAtTheBoundIsReadAndOneBytePastItIsNot) {
  // {"folders": ["xxx…"]} padded with spaces after the value to the size.
  const std::string body = R"({"folders": ["C:/a"]})";
  std::string at_bound = body + std::string((1u << 20) - body.size(), ' ');
  ASSERT_EQ(at_bound.size(), 1048576u);
  write(at_bound);
  AppSettings expected;
  expected.folders = {"C:/a"};
  EXPECT_EQ(load(), expected);
  std::vector<std::string> lines;
  EXPECT_EQ(load_telling(lines), expected);
  EXPECT_TRUE(lines.empty());
  write(at_bound + " ");
  EXPECT_EQ(load_telling(lines), defaults());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "vorn: the settings file " + (root / "settings.json").string() +
                          " was not used (it is larger than 1 MiB); the default settings hold: the Documents and "
                          "Downloads folders and no terminal");
}

TEST_F(SettingsFolder, AFileThatCannotBeReadIsSaid) {
  // A folder where the file would be.
  fs::create_directories(root / "settings.json");
  std::vector<std::string> lines;
  EXPECT_EQ(load_telling(lines), defaults());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "vorn: the settings file " + (root / "settings.json").string() +
                          " was not used (it can't be read); the default settings hold: the Documents and "
                          "Downloads folders and no terminal");
}

TEST_F(SettingsFolder, TheSavedBytesAreTheFilesOwnForm) {
  AppSettings all;
  all.shop = "s-1";
  all.computer_id = "c-7";
  all.folders = {"C:/Users/ana/Documents", "D:/\"quoted\" é"};
  all.terminal = true;
  all.apps = std::vector<std::string>{"Notepad", "Calculator"};
  all.paused = true;
  all.share_internet = false;
  const fs::path file = root / "settings.json";
  ASSERT_TRUE(settings_save(all, file).has_value());
  EXPECT_EQ(read(file),
            "{\n"
            "  \"shop\": \"s-1\",\n"
            "  \"computer_id\": \"c-7\",\n"
            "  \"folders\": [\n"
            "    \"C:/Users/ana/Documents\",\n"
            "    \"D:/\\\"quoted\\\" é\"\n"
            "  ],\n"
            "  \"terminal\": true,\n"
            "  \"apps\": [\n"
            "    \"Notepad\",\n"
            "    \"Calculator\"\n"
            "  ],\n"
            "  \"paused\": true,\n"
            "  \"share_internet\": false\n"
            "}");
  EXPECT_EQ(load(), all);

  AppSettings bare;  // empty lists, nulls
  bare.apps = std::vector<std::string>{};
  ASSERT_TRUE(settings_save(bare, file).has_value());
  EXPECT_EQ(read(file),
            "{\n  \"shop\": null,\n  \"computer_id\": null,\n  \"folders\": [],\n  \"terminal\": false,\n"
            "  \"apps\": [],\n  \"paused\": false,\n  \"share_internet\": true\n}");

  // No list of applications is written as null and reads back as none.
  bare.apps.reset();
  ASSERT_TRUE(settings_save(bare, file).has_value());
  EXPECT_NE(read(file).find("\"apps\": null,"), std::string::npos);
  EXPECT_FALSE(load().apps.has_value());

  // Owner read and write only, also over a looser older file.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(settings_save(bare, file).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SettingsFolder, AnUnknownKeyIsGoneAfterTheNextSave) {
  write(R"({"folders": ["D:/Work"], "share_internet": false, "colour": "blue"})");
  const AppSettings loaded = load();
  ASSERT_TRUE(settings_save(loaded, root / "settings.json").has_value());
  EXPECT_EQ(read(root / "settings.json").find("colour"), std::string::npos);
  EXPECT_EQ(load(), loaded);
}

TEST_F(SettingsFolder, ASaveMakesTheMissingFoldersAndAnUnwritableTargetGivesTheError) {
  const fs::path deep = root / "a" / "b" / "settings.json";
  ASSERT_TRUE(settings_save(defaults(), deep).has_value());
  EXPECT_TRUE(fs::is_regular_file(deep));

  // A folder where the file should be (the tests run as root, so modes
  // would not stop the write).
  const fs::path taken = root / "taken.json";
  fs::create_directories(taken / "inside");
  const auto saved = settings_save(defaults(), taken);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("Is a directory"), std::string::npos) << saved.error();
  EXPECT_TRUE(fs::is_directory(taken / "inside"));

  // A file where a folder should be.
  std::ofstream(root / "plain") << "x";
  const auto blocked = settings_save(defaults(), root / "plain" / "settings.json");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().find("Not a directory"), std::string::npos) << blocked.error();
}

// A child process saving two records in turn, killed at 200 points: the
// file always holds one of the two whole.
TEST_F(SettingsFolder, AKilledSaveLeavesTheOldRecordOrTheNew) {
  const fs::path file = root / "settings.json";
  AppSettings first;
  first.computer_id = "c-first";
  first.share_internet = false;
  AppSettings second;
  second.computer_id = "c-second";
  second.paused = true;
  for (int i = 0; i < 400; ++i) {
    first.folders.push_back("C:/Users/ana/first/" + std::to_string(i));
    second.folders.push_back("C:/Users/ana/second/folder/" + std::to_string(i));
  }
  const std::string first_text = settings_text(first);
  const std::string second_text = settings_text(second);
  ASSERT_TRUE(settings_save(first, file).has_value());
  std::mt19937 random(20261228);
  for (int round = 0; round < 200; ++round) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves the two records in turn for ever, one byte to the
      // pipe after each save.
      ::close(out[0]);
      for (unsigned n = 0;; ++n) {
        if (!settings_save(n % 2 == 0 ? second : first, file)) ::_exit(1);
        const char tick = 't';
        if (::write(out[1], &tick, 1) != 1) ::_exit(0);
      }
    }
    ::close(out[1]);
    // Let it finish a random number of saves (0 to 3), then a random spin
    // into the next one.
    const int saves = static_cast<int>(random() % 4);
    bool alive = true;
    for (int i = 0; i < saves && alive; ++i) {
      char tick = 0;
      alive = ::read(out[0], &tick, 1) == 1;
    }
    const unsigned spin = random() % 200000;
    for (unsigned i = 0; i < spin; ++i) asm volatile("" ::: "memory");
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out[0]);
    ASSERT_TRUE(alive) << "the child ended by itself in round " << round;
    const std::string now = read(file);
    ASSERT_TRUE(now == first_text || now == second_text) << "round " << round << ": " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace zor::app
