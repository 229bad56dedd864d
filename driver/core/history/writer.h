#pragma once

// Where the computer history is kept: the folder "computer-history" of the
// driver home (mode 0700) holds the records as JSON Lines in "events.jsonl"
// (one record a line, mode 0600), rotated at 16 MiB into "events.1.jsonl"
// to "events.7.jsonl" (eight files in all, the oldest dropped), the 32-byte
// secret behind session pseudonyms in "key" (0600) and the history's source
// identifier, 32 hexadecimal digits, in "source".
//
// One writer thread drains the history's queue in batches and appends each
// batch with one write; it never takes the history's queue lock. The target
// process and window that travel beside a record are not written: the
// record format has no place for them.
//
// The key file is made on first use (random bytes, written atomically). A
// key file of another length, or one that cannot be read, is a failure of
// the provider, reported on every ask and never repaired in place: records
// then carry no session id.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "driver/core/history/producer.h"
#include "driver/core/history/queue.h"

namespace zor::driver::core::history {

inline constexpr std::string_view kHistoryEventsFile = "events.jsonl";
inline constexpr std::string_view kHistoryKeyFile = "key";
inline constexpr std::string_view kHistorySourceFile = "source";
inline constexpr std::uint64_t kHistoryRotateBytes = 16u * 1024u * 1024u;
inline constexpr unsigned kHistoryKeptFiles = 8;
inline constexpr std::size_t kHistoryWriteBatch = 256;

// Makes `folder` (and missing parents) and sets its mode to 0700.
std::expected<void, std::string> prepare_history_folder(const std::filesystem::path& folder);

// The secret in `<folder>/key`, made on first use.
class FileHistoryKeyProvider final : public HistoryKeyProvider {
 public:
  explicit FileHistoryKeyProvider(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::expected<SecretBytes, std::string> history_secret() override;

 private:
  const std::filesystem::path folder_;
};

// The source identifier kept in `<folder>/source`; a missing or malformed
// one is replaced by 32 fresh random hexadecimal digits.
std::expected<std::string, std::string> load_history_source_id(const std::filesystem::path& folder);

// The file name of rotation `index` (0 is the live file).
std::string history_events_file_name(unsigned index);

struct HistoryWriterOptions {
  std::uint64_t rotate_bytes = kHistoryRotateBytes;
  unsigned kept_files = kHistoryKeptFiles;
};

class HistoryWriter {
 public:
  // Opens (or creates, 0600) the live file and starts the writer thread on
  // `queue`.
  static std::expected<std::unique_ptr<HistoryWriter>, std::string> start(std::filesystem::path folder,
                                                                         std::shared_ptr<HistoryQueue> queue,
                                                                         HistoryWriterOptions options = {});
  // Closes the queue, writes what it still holds and joins the thread.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Closes the queue and waits until everything queued is written.
  void stop();
  // The last write or rotation failure; empty when none.
  std::string last_error() const;

 private:
  HistoryWriter(std::filesystem::path folder, std::shared_ptr<HistoryQueue> queue, HistoryWriterOptions options,
                int fd, std::uint64_t size);
  void run();
  void write_batch(const std::string& lines);
  bool rotate();

  const std::filesystem::path folder_;
  const std::shared_ptr<HistoryQueue> queue_;
  const HistoryWriterOptions options_;
  int fd_;
  std::uint64_t size_;
  mutable std::mutex error_mutex_;
  std::string last_error_;
  std::thread thread_;
};

// A history with its writer: what the embedded runtime keeps.
struct ComputerHistoryStore {
  std::shared_ptr<ComputerHistory> history;
  std::unique_ptr<HistoryWriter> writer;
  ~ComputerHistoryStore();  // detaches the queue, then stops the writer
};

// Prepares `folder`, loads its source identifier, starts the writer and
// makes an active, enabled history whose key provider reads `folder`.
std::expected<std::unique_ptr<ComputerHistoryStore>, std::string> open_computer_history(
    const std::filesystem::path& folder, std::string platform = "windows");

}  // namespace zor::driver::core::history
