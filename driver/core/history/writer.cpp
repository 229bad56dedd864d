#include "driver/core/history/writer.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/atomic_file.h"
#include "common/sha256.h"

namespace zor::driver::core::history {
namespace {

std::string system_reason(int error) { return std::string(std::strerror(error)); }

bool is_source_id_text(std::string_view text) {
  return text.size() == 32 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::expected<void, std::string> prepare_history_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + folder.string() + ": " + system_reason(errno));
  }
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::unexpected(folder.string() + " is not a folder");
  }
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected("cannot restrict " + folder.string() + ": " + system_reason(errno));
  }
  return {};
}

std::expected<SecretBytes, std::string> FileHistoryKeyProvider::history_secret() {
  const std::filesystem::path path = folder_ / kHistoryKeyFile;
  // Never blocks: a pipe in the key's place would hold the tool call.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) return std::unexpected("cannot read the history key: " + system_reason(errno));
    SecretBytes fresh(kHistorySecretBytes);
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
      return std::unexpected(std::string("no random bytes for the history key"));
    }
    if (auto prepared = prepare_history_folder(folder_); !prepared) return std::unexpected(prepared.error());
    auto written = write_file_atomically(
        path, std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
    if (!written) return std::unexpected(written.error());
    return fresh;
  }
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("the history key is not a file"));
  }
  // One byte more than a key: a longer file shows as too long, not cut.
  SecretBytes secret(kHistorySecretBytes + 1);
  std::size_t got = 0;
  while (got < secret.size()) {
    const ssize_t n = ::read(fd, secret.data() + got, secret.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected("cannot read the history key: " + system_reason(error));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != kHistorySecretBytes) {
    return std::unexpected(std::string("the history key file does not hold 32 bytes"));
  }
  SecretBytes exact(kHistorySecretBytes);
  std::memcpy(exact.data(), secret.data(), kHistorySecretBytes);
  return exact;
}

std::expected<std::string, std::string> load_history_source_id(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kHistorySourceFile;
  // Only a plain file is read: opening a pipe would wait for a writer.
  std::error_code status_error;
  const bool plain = std::filesystem::symlink_status(path, status_error).type() == std::filesystem::file_type::regular;
  std::expected<std::string, BoundedReadError> text = std::unexpected(BoundedReadError::cannot_open);
  if (plain) text = read_file_bounded(path, 64);
  if (text) {
    std::string_view id = *text;
    while (id.ends_with('\n')) id.remove_suffix(1);
    if (is_source_id_text(id)) {
      std::string lowered(id);
      for (char& c : lowered) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      }
      return lowered;
    }
  }
  std::uint8_t bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::unexpected(std::string("no random bytes for the source"));
  std::string id = hex_lower(bytes);
  if (auto written = write_file_atomically(path, id + "\n"); !written) return std::unexpected(written.error());
  return id;
}

std::string history_events_file_name(unsigned index) {
  return index == 0 ? std::string(kHistoryEventsFile) : "events." + std::to_string(index) + ".jsonl";
}

// ---- HistoryWriter ----

std::expected<std::unique_ptr<HistoryWriter>, std::string> HistoryWriter::start(std::filesystem::path folder,
                                                                               std::shared_ptr<HistoryQueue> queue,
                                                                               HistoryWriterOptions options) {
  if (auto prepared = prepare_history_folder(folder); !prepared) return std::unexpected(prepared.error());
  const std::filesystem::path live = folder / kHistoryEventsFile;
  // O_NONBLOCK: a pipe in the file's place fails here instead of waiting
  // for a reader (it changes nothing for a plain file).
  const int fd = ::open(live.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected("cannot open " + live.string() + ": " + system_reason(errno));
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(live.string() + " is not a file");
  }
  if ((info.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  options.kept_files = std::max(options.kept_files, 1u);
  return std::unique_ptr<HistoryWriter>(new HistoryWriter(std::move(folder), std::move(queue), options, fd,
                                                          static_cast<std::uint64_t>(info.st_size)));
}

HistoryWriter::HistoryWriter(std::filesystem::path folder, std::shared_ptr<HistoryQueue> queue,
                             HistoryWriterOptions options, int fd, std::uint64_t size)
    : folder_(std::move(folder)), queue_(std::move(queue)), options_(options), fd_(fd), size_(size) {
  thread_ = std::thread([this] { run(); });
}

HistoryWriter::~HistoryWriter() {
  stop();
  if (fd_ >= 0) ::close(fd_);
}

void HistoryWriter::stop() {
  queue_->close();
  if (thread_.joinable()) thread_.join();
}

std::string HistoryWriter::last_error() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

void HistoryWriter::run() {
  std::vector<HistoryMessage> batch;
  std::string lines;
  while (queue_->pop_batch(batch, kHistoryWriteBatch)) {
    for (const HistoryMessage& message : batch) {
      const std::size_t line_size = message.line.size() + 1;
      // A file that would pass the bound is rotated first; a record is
      // never split between two files.
      if (size_ + lines.size() + line_size > options_.rotate_bytes && size_ + lines.size() > 0) {
        write_batch(lines);
        lines.clear();
        if (!rotate()) {
          // Nowhere to write: later records are refused, and counted.
          queue_->close();
          return;
        }
      }
      lines += message.line;
      lines += '\n';
    }
    write_batch(lines);
    lines.clear();
    batch.clear();
  }
}

void HistoryWriter::write_batch(const std::string& lines) {
  std::size_t done = 0;
  while (done < lines.size() && fd_ >= 0) {
    const ssize_t n = ::write(fd_, lines.data() + done, lines.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::lock_guard lock(error_mutex_);
      last_error_ = "cannot write the history: " + system_reason(errno);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += done;
}

bool HistoryWriter::rotate() {
  const auto path = [&](unsigned index) { return folder_ / history_events_file_name(index); };
  std::error_code ignored;
  std::filesystem::remove(path(options_.kept_files - 1), ignored);
  for (unsigned index = options_.kept_files - 1; index > 0; --index) {
    if (std::filesystem::exists(path(index - 1), ignored)) {
      std::filesystem::rename(path(index - 1), path(index), ignored);
    }
  }
  ::close(fd_);
  fd_ = ::open(path(0).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  size_ = 0;
  if (fd_ < 0) {
    std::lock_guard lock(error_mutex_);
    last_error_ = "cannot open the history after rotating: " + system_reason(errno);
    return false;
  }
  return true;
}

// ---- The store ----

ComputerHistoryStore::~ComputerHistoryStore() {
  if (history) history->attach_queue(nullptr);
  writer.reset();
}

std::expected<std::unique_ptr<ComputerHistoryStore>, std::string> open_computer_history(
    const std::filesystem::path& folder, std::string platform) {
  if (auto prepared = prepare_history_folder(folder); !prepared) return std::unexpected(prepared.error());
  auto source = load_history_source_id(folder);
  if (!source) return std::unexpected(source.error());
  auto queue = std::make_shared<HistoryQueue>();
  auto writer = HistoryWriter::start(folder, queue);
  if (!writer) return std::unexpected(writer.error());
  auto store = std::make_unique<ComputerHistoryStore>();
  ComputerHistoryOptions options;
  options.source_id = std::move(*source);
  options.platform = std::move(platform);
  options.key_provider = std::make_shared<FileHistoryKeyProvider>(folder);
  store->history = std::make_shared<ComputerHistory>(std::move(options));
  store->history->attach_queue(queue);
  store->writer = std::move(*writer);
  return store;
}

}  // namespace zor::driver::core::history
