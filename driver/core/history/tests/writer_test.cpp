#include "driver/core/history/writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "common/atomic_file.h"

namespace zor::driver::core::history {
namespace {

namespace fs = std::filesystem;

class HistoryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zor-history-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(std::random_device{}()));
    folder_ = root_ / "home" / "computer-history";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    if (fs::exists(folder_ / kHistoryKeyFile, ignored)) {
      fs::permissions(folder_ / kHistoryKeyFile, fs::perms::owner_read | fs::perms::owner_write, ignored);
    }
    fs::remove_all(root_, ignored);
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  static std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path root_;
  fs::path folder_;
};

TEST_F(HistoryFolder, WritesJsonLinesWithPrivateModes) {
  {
    auto store = open_computer_history(folder_);
    ASSERT_TRUE(store) << store.error();
    ComputerHistory& history = *(*store)->history;
    history.session_lifecycle_event("my secret run", true);
    auto context = history.action_started("click", Json{{"session", "my secret run"}, {"pid", 7}});
    ASSERT_TRUE(context);
    history.record_tool_call(std::move(*context), nullptr, true);
    history.session_lifecycle_event("my secret run", false);
  }  // the store's end writes what is queued
  EXPECT_EQ(mode_of(folder_), 0700u);
  for (const auto name : {kHistoryEventsFile, kHistoryKeyFile, kHistorySourceFile}) {
    EXPECT_EQ(mode_of(folder_ / name), 0600u) << name;
  }
  EXPECT_EQ(fs::file_size(folder_ / kHistoryKeyFile), 32u);
  const auto lines = lines_of(folder_ / kHistoryEventsFile);
  ASSERT_EQ(lines.size(), 4u);
  std::string source;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("my secret run"), std::string::npos);
    auto record = parse_json(lines[i]);
    ASSERT_TRUE(record) << lines[i];
    EXPECT_EQ((*record)["data"]["sequence"], i + 1);
    source = (*record)["source"];
  }
  // A second opening keeps the source and the key: one label, one pseudonym.
  auto again = open_computer_history(folder_);
  ASSERT_TRUE(again);
  EXPECT_EQ("urn:zor-driver:history:" + (*again)->history->source_id(), source);
  const auto first = parse_json(lines[0]);
  EXPECT_EQ((*again)->history->pseudonymize_session_id("my secret run").value(),
            (*first)["data"]["session_id"].get<std::string>());
}

TEST_F(HistoryFolder, BadKeyFilesGiveNoSessionIdsAndStayAsTheyAre) {
  ASSERT_TRUE(prepare_history_folder(folder_));
  struct Case {
    std::string what;
    std::string content;
    bool unreadable;
  };
  const Case cases[] = {
      {"31 bytes", std::string(31, 'k'), false},
      {"33 bytes", std::string(33, 'k'), false},
      {"empty", "", false},
      {"unreadable", std::string(32, 'k'), true},
  };
  for (const auto& c : cases) {
    const fs::path key = folder_ / kHistoryKeyFile;
    std::error_code ignored;
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write, ignored);
    ASSERT_TRUE(write_file_atomically(key, c.content)) << c.what;
    if (c.unreadable) {
      fs::permissions(key, fs::perms::none);
      if (::access(key.c_str(), R_OK) == 0) continue;  // running as root: every file is readable
    }
    FileHistoryKeyProvider provider(folder_);
    EXPECT_FALSE(provider.history_secret()) << c.what;
    ComputerHistoryOptions options;
    options.source_id = std::string(32, 'f');
    options.key_provider = std::make_shared<FileHistoryKeyProvider>(folder_);
    ComputerHistory history(std::move(options));
    EXPECT_FALSE(history.pseudonymize_session_id("run")) << c.what;
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(key), c.content.size()) << c.what;
  }
  // A link in the key's place is not followed.
  fs::remove(folder_ / kHistoryKeyFile);
  ASSERT_TRUE(write_file_atomically(root_ / "elsewhere", std::string(32, 'k')));
  fs::create_symlink(root_ / "elsewhere", folder_ / kHistoryKeyFile);
  EXPECT_FALSE(FileHistoryKeyProvider(folder_).history_secret());
  // Neither is a pipe (whose opening would wait for a writer) nor a folder;
  // both stay as they are.
  fs::remove(folder_ / kHistoryKeyFile);
  ASSERT_EQ(::mkfifo((folder_ / kHistoryKeyFile).c_str(), 0600), 0);
  EXPECT_FALSE(FileHistoryKeyProvider(folder_).history_secret());
  EXPECT_TRUE(fs::is_fifo(folder_ / kHistoryKeyFile));
  fs::remove(folder_ / kHistoryKeyFile);
  fs::create_directory(folder_ / kHistoryKeyFile);
  EXPECT_FALSE(FileHistoryKeyProvider(folder_).history_secret());
  EXPECT_TRUE(fs::is_directory(folder_ / kHistoryKeyFile));
}

TEST_F(HistoryFolder, SourceIdentifierIsKeptOrRemade) {
  ASSERT_TRUE(prepare_history_folder(folder_));
  const auto made = load_history_source_id(folder_);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 32u);
  EXPECT_EQ(load_history_source_id(folder_).value(), *made);
  ASSERT_TRUE(write_file_atomically(folder_ / kHistorySourceFile, "not an id\n"));
  const auto remade = load_history_source_id(folder_);
  ASSERT_TRUE(remade);
  EXPECT_NE(*remade, *made);
  EXPECT_EQ(remade->size(), 32u);
  // A pipe in its place is not opened (that would wait for a writer) but
  // replaced like any malformed source.
  fs::remove(folder_ / kHistorySourceFile);
  ASSERT_EQ(::mkfifo((folder_ / kHistorySourceFile).c_str(), 0600), 0);
  const auto past_pipe = load_history_source_id(folder_);
  ASSERT_TRUE(past_pipe);
  EXPECT_EQ(past_pipe->size(), 32u);
  EXPECT_TRUE(fs::is_regular_file(folder_ / kHistorySourceFile));
  EXPECT_EQ(load_history_source_id(folder_).value(), *past_pipe);
}

TEST_F(HistoryFolder, RotationKeepsEightFiles) {
  auto queue = std::make_shared<HistoryQueue>(4096);
  ComputerHistoryOptions options;
  options.source_id = std::string(32, 'e');
  ComputerHistory history(std::move(options));
  history.attach_queue(queue);
  {
    auto writer = HistoryWriter::start(folder_, queue, HistoryWriterOptions{2048, 8});
    ASSERT_TRUE(writer) << writer.error();
    for (int i = 0; i < 400; ++i) history.session_lifecycle_event("", i % 2 == 0);
    history.attach_queue(nullptr);
    (*writer)->stop();
    EXPECT_EQ((*writer)->last_error(), "");
  }
  std::vector<std::uint64_t> sequences;
  for (unsigned index = 8; index-- > 0;) {
    const fs::path path = folder_ / history_events_file_name(index);
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_LE(fs::file_size(path), 2048u);
    EXPECT_EQ(mode_of(path), 0600u);
    for (const auto& line : lines_of(path)) sequences.push_back(parse_json(line).value()["data"]["sequence"]);
  }
  EXPECT_FALSE(fs::exists(folder_ / history_events_file_name(8)));
  // Oldest file first, the records in order and the newest ones kept.
  ASSERT_FALSE(sequences.empty());
  for (std::size_t i = 1; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], sequences[i - 1] + 1);
  EXPECT_EQ(sequences.back(), 400u);
  EXPECT_GT(sequences.front(), 1u);
}

TEST_F(HistoryFolder, StoppedWriterRefusesAndTheHistoryCounts) {
  auto store = open_computer_history(folder_);
  ASSERT_TRUE(store);
  (*store)->writer->stop();
  (*store)->history->session_lifecycle_event("", true);
  EXPECT_EQ((*store)->history->dropped_total(), 1u);
  EXPECT_EQ((*store)->history->next_sequence(), 2u);  // numbered, then refused: a gap
}

// A pipe where the records go is refused at once, not waited on.
TEST_F(HistoryFolder, APipeInTheFilesPlaceIsRefused) {
  ASSERT_TRUE(prepare_history_folder(folder_));
  ASSERT_EQ(::mkfifo((folder_ / kHistoryEventsFile).c_str(), 0600), 0);
  EXPECT_FALSE(HistoryWriter::start(folder_, std::make_shared<HistoryQueue>()));
  EXPECT_FALSE(open_computer_history(folder_));
}

}  // namespace
}  // namespace zor::driver::core::history
