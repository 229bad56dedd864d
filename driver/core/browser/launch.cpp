#include "driver/core/browser/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include "common/json.h"

namespace zor::driver::core::browser {
namespace {

// Nesting deeper than this inside an ignored member is not a marker.
constexpr std::size_t kMarkerMaxDepth = 32;

// Reads the marker through the JSON library's event interface, so that a
// key given twice is seen (a parsed object would keep one of them).
class MarkerReader final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return scalar(Value::null); }
  bool boolean(bool) override { return scalar(Value::other); }
  bool number_integer(number_integer_t) override { return scalar(Value::other); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Value::other); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Value::other); }
  bool binary(binary_t&) override { return false; }
  bool string(string_t& value) override {
    text_ = value;
    return scalar(Value::text);
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    if (!frame.keys.insert(name).second) {
      return false;  // a repeated key
    }
    key_ = name;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::optional<ProfileMarker> result() const {
    if (!done_ || !schema_ || !mode_) {
      return std::nullopt;
    }
    ProfileMarker marker;
    marker.schema = *schema_;
    if (*mode_ == "isolated_new") {
      marker.mode = ProfileMode::isolated_new;
    } else if (*mode_ == "isolated_named") {
      marker.mode = ProfileMode::isolated_named;
    } else {
      return std::nullopt;
    }
    marker.name = name_;
    return marker;
  }

 private:
  enum class Value { null, text, other, container };
  struct Frame {
    bool object = false;
    std::set<std::string, std::less<>> keys;
    std::size_t items = 0;
  };

  // A value at the top level of the record: one of its three fields, or a
  // member the marker ignores.
  bool field(Value kind) {
    if (frames_.size() != 1) {
      return true;  // inside an ignored member
    }
    Frame& top = frames_.front();
    std::string_view which;
    if (top.object) {
      which = key_;
    } else {
      const std::size_t index = top.items++;
      if (index >= 3) {
        return false;
      }
      which = index == 0 ? "schema" : index == 1 ? "mode" : "name";
    }
    if (which == "schema" || which == "mode") {
      if (kind != Value::text) {
        return false;
      }
      (which == "schema" ? schema_ : mode_) = text_;
    } else if (which == "name") {
      if (kind == Value::text) {
        name_ = text_;
      } else if (kind != Value::null) {
        return false;
      }
    }
    return true;
  }
  bool scalar(Value kind) {
    if (frames_.empty()) {
      return false;  // the record is an object or an array
    }
    return field(kind);
  }
  bool open(bool object) {
    if (done_ || frames_.size() >= kMarkerMaxDepth) {
      return false;
    }
    if (!frames_.empty() && !field(Value::container)) {
      return false;
    }
    frames_.push_back(Frame{object, {}, 0});
    return true;
  }
  bool close() {
    const Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frames_.empty()) {
      if (!frame.object && frame.items != 3) {
        return false;
      }
      done_ = true;
    }
    return true;
  }

  std::vector<Frame> frames_;
  std::string key_;
  std::string text_;
  std::optional<std::string> schema_;
  std::optional<std::string> mode_;
  std::optional<std::string> name_;
  bool done_ = false;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The marker file's text, read without following a link at either step;
// none when anything is not as it should be.
std::optional<std::string> read_marker_text(const std::filesystem::path& folder) {
  struct stat seen {};
  if (::lstat(folder.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode)) {
    return std::nullopt;
  }
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (dir.get() < 0 || ::fstat(dir.get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
      opened.st_ino != seen.st_ino) {
    return std::nullopt;  // replaced between the two looks
  }
  const std::string name(kProfileMarkerFile);
  Descriptor file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kProfileMarkerMaxBytes) {
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kProfileMarkerMaxBytes) {
      return std::nullopt;  // grew while we read
    }
  }
  return text;
}

}  // namespace

std::optional<ProfileMarker> parse_profile_marker(std::string_view text) {
  if (text.size() > kProfileMarkerMaxBytes) {
    return std::nullopt;
  }
  // The JSON library skips a leading byte order mark; no marker this driver
  // writes has one, and the strict reader refuses it too.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::nullopt;
  }
  MarkerReader reader;
  // Strict: nothing but white space may follow the value.
  if (!Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true)) {
    return std::nullopt;
  }
  return reader.result();
}

bool read_profile_marker(const std::filesystem::path& folder, const ProfileMarker& expected) {
  const auto text = read_marker_text(folder);
  if (!text) {
    return false;
  }
  const auto marker = parse_profile_marker(*text);
  return marker && marker->schema == kProfileMarkerSchema && *marker == expected;
}

void remove_profile_if_owned(const std::filesystem::path& folder, const ProfileMarker& expected) {
  if (!read_profile_marker(folder, expected)) {
    return;
  }
  // remove_all never follows a link: should the folder have been swapped
  // for one since the check, only the link goes.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void kill_isolated_browser_tree(OwnedBrowserLaunch launch, BrowserPlatformAdapter& platform) {
  const bool launcher_recorded = launch.process && launch.browser_pid != launch.process->process_id();
  if (launcher_recorded && launch.identity && launch.identity->pid == launch.browser_pid) {
    // The recorded pid may have passed to another process since the launch:
    // its tree is ended only while it is still the browser we recorded.
    const auto now = platform.read_process_identity(launch.browser_pid, {});
    if (now && *now && **now == *launch.identity) {
      platform.end_process_tree(*launch.identity);
    }
  }
  if (launch.process) {
    (void)launch.process->kill();
    (void)launch.process->wait();
  }
  if (launch.remove_profile_on_release) {
    if (launch.process) {
      launch.process->remove_profile(launch.profile_dir, launch.marker, remove_profile_if_owned);
    } else {
      remove_profile_if_owned(launch.profile_dir, launch.marker);
    }
  }
}

void LaunchRegistry::add(OwnedBrowserLaunch launch) {
  std::lock_guard lock(mutex_);
  launches_.push_back(std::move(launch));
}

std::vector<OwnedBrowserLaunch> LaunchRegistry::take_owned_by(std::string_view label) {
  std::vector<OwnedBrowserLaunch> taken;
  std::lock_guard lock(mutex_);
  std::vector<OwnedBrowserLaunch> kept;
  for (auto& launch : launches_) {
    const bool owned = std::ranges::find(launch.owners, label) != launch.owners.end();
    (owned ? taken : kept).push_back(std::move(launch));
  }
  launches_ = std::move(kept);
  return taken;
}

std::vector<OwnedBrowserLaunch> LaunchRegistry::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(launches_, {});
}

std::optional<std::optional<ProcessIdentity>> LaunchRegistry::owned_identity(std::string_view label,
                                                                             std::int64_t pid) const {
  std::lock_guard lock(mutex_);
  for (const auto& launch : launches_) {
    if (launch.browser_pid == pid && std::ranges::find(launch.owners, label) != launch.owners.end()) {
      return launch.identity;
    }
  }
  return std::nullopt;
}

std::size_t LaunchRegistry::size() const {
  std::lock_guard lock(mutex_);
  return launches_.size();
}

bool owned_browser_launch_alive(const LaunchRegistry& registry, BrowserPlatformAdapter& platform,
                                std::string_view label, std::int64_t pid, std::stop_token stop) {
  // The registry's lock is let go before the platform is asked.
  const auto recorded = registry.owned_identity(label, pid);
  if (!recorded || !*recorded) {
    return false;
  }
  const auto now = platform.read_process_identity(pid, std::move(stop));
  return now && *now && **now == **recorded;
}

}  // namespace zor::driver::core::browser
