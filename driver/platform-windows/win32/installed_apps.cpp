#include "driver/platform-windows/win32/installed_apps.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>

#include "common/utf8.h"
#include "lib/unicode/unicode.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using unicode::is_unicode_space;
using unicode::trim_unicode_space;

constexpr std::string_view kResourcePrefix = "ms-resource:";
constexpr std::u16string_view kManifestName = u"AppxManifest.xml";
// 100 ns ticks from 1601-01-01 to 1970-01-01, and the last second of the
// year 9999 counted from 1970.
constexpr std::uint64_t kTicksAt1970 = 116444736000000000ull;
constexpr std::uint64_t kTicksPerSecond = 10000000ull;
constexpr std::uint64_t kLastSecondOf9999 = 253402300799ull;

// --- Scan threads counted for tests and shutdown ---

struct PackageScanCountState {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
};

PackageScanCountState& package_scan_count_state() {
  static auto* state = new PackageScanCountState();
  return *state;
}

// Counts one scan thread from its creation to its end (or to the moment its
// unstarted body is dropped).
class PackageScanCounted {
 public:
  PackageScanCounted() {
    auto& state = package_scan_count_state();
    std::lock_guard lock(state.mutex);
    ++state.running;
  }
  PackageScanCounted(const PackageScanCounted&) = delete;
  PackageScanCounted& operator=(const PackageScanCounted&) = delete;
  ~PackageScanCounted() {
    auto& state = package_scan_count_state();
    {
      std::lock_guard lock(state.mutex);
      --state.running;
    }
    state.changed.notify_all();
  }
};

// --- Text scans ---

// The code point at `at` and its length in bytes; a byte that does not
// start a well-formed sequence counts as one unit that is not white space.
std::pair<char32_t, std::size_t> manifest_code_point_at(std::string_view text, std::size_t at) {
  const Utf8Step step = decode_utf8_step(text, at);
  if (!step.valid) return {0xFFFD, 1};
  return {step.code_point, step.length};
}

bool manifest_space_at(std::string_view text, std::size_t at) {
  return is_unicode_space(manifest_code_point_at(text, at).first);
}

std::size_t manifest_skip_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const auto [cp, length] = manifest_code_point_at(text, at);
    if (!is_unicode_space(cp)) break;
    at += length;
  }
  return at;
}

// The Id among the attributes of the `Application` tag whose name ends at
// `at`.
std::optional<std::string> manifest_tag_id(std::string_view text, std::size_t at) {
  while (true) {
    at = manifest_skip_space(text, at);
    if (at >= text.size() || text[at] == '/' || text[at] == '>') return std::nullopt;
    const std::size_t name_start = at;
    while (at < text.size()) {
      const auto [cp, length] = manifest_code_point_at(text, at);
      if (cp == U'=' || is_unicode_space(cp)) break;
      at += length;
    }
    if (at >= text.size()) return std::nullopt;
    const std::string_view name = text.substr(name_start, at - name_start);
    at = manifest_skip_space(text, at);
    if (at >= text.size() || text[at] != '=') return std::nullopt;
    at = manifest_skip_space(text, at + 1);
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::nullopt;
    const char quote = text[at];
    const std::size_t value_start = at + 1;
    const std::size_t close = text.find(quote, value_start);
    if (close == std::string_view::npos) return std::nullopt;
    if (name == "Id") {
      const std::string_view value = trim_unicode_space(text.substr(value_start, close - value_start));
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    at = close + 1;
  }
}

// --- Reading the package and its install folder ---

// The install folder's path as the package gives it: nothing when the
// package has no IPackage8, the call fails or the path is empty.
std::optional<std::u16string> package_install_folder(platform::Package& package) {
  auto path = package.installed_path();
  if (!path || path->empty()) return std::nullopt;
  return std::move(*path);
}

// The whole "AppxManifest.xml" of the install folder as UTF-8 text; nothing
// when it cannot be read, is larger than the bound, or is not UTF-8.
std::optional<std::string> read_package_manifest(platform::Platform& platform, platform::Package& package) {
  const auto folder = package_install_folder(package);
  if (!folder) return std::nullopt;
  const std::u16string path = platform::join_paths(*folder, kManifestName);
  auto& files = platform.files();
  auto opened = files.open(path, platform::LinkHandling::follow);
  if (!opened || !*opened) return std::nullopt;
  platform::UniqueFileHandle handle(files, *opened);
  auto reopened = files.reopen_for_reading(handle.get());
  if (!reopened || !*reopened) return std::nullopt;
  platform::UniqueFileHandle reader(files, *reopened);
  std::string content;
  std::vector<std::byte> buffer(64 * 1024);
  while (true) {
    auto n = files.read(reader.get(), buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    if (*n > buffer.size() || content.size() + *n > max_package_manifest_bytes) return std::nullopt;
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  if (!unicode::is_valid_utf8(content)) return std::nullopt;
  return content;
}

// The install folder's last-write time in RFC 3339, or nothing.
std::optional<std::string> install_folder_last_used(platform::Platform& platform, platform::Package& package) {
  const auto folder = package_install_folder(package);
  if (!folder) return std::nullopt;
  auto& files = platform.files();
  auto opened = files.open(*folder, platform::LinkHandling::follow);
  if (!opened || !*opened) return std::nullopt;
  platform::UniqueFileHandle handle(files, *opened);
  const auto ticks = files.last_write_time(handle.get());
  if (!ticks) return std::nullopt;
  return file_time_rfc3339(*ticks);
}

// The package manager. A thread in no apartment is answered
// CO_E_NOTINITIALIZED; keeping the process's multithreaded apartment alive
// lets it in, so that is done once and activation tried again.
platform::PackageManagerRef activate_package_manager(platform::Platform& platform) {
  auto& packages = platform.packages();
  auto manager = packages.activate_package_manager();
  if (!manager && manager.error().value == platform::hresult::co_not_initialized) {
    (void)packages.increment_mta_usage();
    manager = packages.activate_package_manager();
  }
  if (!manager) return {};
  return std::move(*manager);
}

// The entry of one package, or nothing when it is skipped.
std::optional<InstalledAppEntry> package_entry(platform::Platform& platform, platform::Package& package) {
  auto id = package.id();
  if (!id || !*id) return std::nullopt;
  auto family_units = (*id)->family_name();
  if (!family_units || family_units->empty()) return std::nullopt;
  std::string family = platform::utf16_to_utf8(*family_units);

  std::string display_name = resolve_package_display_name(platform, package, family);
  if (display_name == family) {
    const std::string_view package_name = std::string_view(family).substr(0, family.find('_'));
    if (package_name.starts_with("Windows.Internal") || is_guid_name(package_name)) return std::nullopt;
  }
  const std::string application_id = manifest_application_id(platform, package).value_or("App");

  InstalledAppEntry entry;
  entry.launch_path = "shell:appsFolder\\" + family + "!" + application_id;
  entry.last_used = install_folder_last_used(platform, package);
  entry.display_name = std::move(display_name);
  entry.identity = std::move(family);
  entry.kind = "uwp";
  return entry;
}

}  // namespace

void PackageScanSender::send(std::vector<InstalledAppEntry> list) {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->receiver_gone && !channel_->sender_closed) channel_->message.emplace(std::move(list));
  }
  channel_->changed.notify_all();
}

void PackageScanSender::close() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->sender_closed = true;
  }
  channel_->changed.notify_all();
  channel_.reset();
}

std::string resolve_package_display_name(platform::Platform& platform, platform::Package& package,
                                         std::string_view family_name) {
  // Without a display name of its own the package is named by its family
  // name, which then goes through the same trim and test.
  auto units = package.display_name();
  const std::string text = units ? platform::utf16_to_utf8(*units) : std::string(family_name);
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::string(family_name);
  if (!trimmed.starts_with(kResourcePrefix)) return std::string(trimmed);

  if (const auto manifest = read_package_manifest(platform, package)) {
    constexpr std::string_view open = "<DisplayName>";
    constexpr std::string_view close = "</DisplayName>";
    const std::size_t start = manifest->find(open);
    if (start != std::string::npos) {
      const std::size_t inner = start + open.size();
      const std::size_t end = manifest->find(close, inner);
      if (end != std::string::npos) {
        const std::string_view literal = trim_unicode_space(std::string_view(*manifest).substr(inner, end - inner));
        if (!literal.empty() && !literal.starts_with(kResourcePrefix)) return std::string(literal);
      }
    }
  }
  return std::string(trimmed);
}

bool is_guid_name(std::string_view name) {
  constexpr std::array<std::size_t, 5> kGroups{8, 4, 4, 4, 12};
  std::size_t at = 0;
  for (std::size_t group = 0; group < kGroups.size(); ++group) {
    if (group > 0) {
      if (at >= name.size() || name[at] != '-') return false;
      ++at;
    }
    for (std::size_t i = 0; i < kGroups[group]; ++i, ++at) {
      if (at >= name.size()) return false;
      const char c = name[at];
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
    }
  }
  return at == name.size();
}

std::optional<std::string> application_id_in_manifest(std::string_view text) {
  constexpr std::string_view kTag = "<Application";
  std::size_t at = 0;
  while (true) {
    const std::size_t lt = text.find('<', at);
    if (lt == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(lt);
    // Parts that are not markup are skipped whole; one left open ends the
    // scan.
    struct Skipped {
      std::string_view open;
      std::string_view close;
    };
    constexpr std::array<Skipped, 4> kSkipped{Skipped{"<!--", "-->"}, Skipped{"<![CDATA[", "]]>"},
                                               Skipped{"<?", "?>"}, Skipped{"<!", ">"}};
    bool skipped = false;
    for (const auto& part : kSkipped) {
      if (rest.starts_with(part.open)) {
        const std::size_t end = text.find(part.close, lt + part.open.size());
        if (end == std::string_view::npos) return std::nullopt;
        at = end + part.close.size();
        skipped = true;
        break;
      }
    }
    if (skipped) continue;
    if (rest.starts_with(kTag) && rest.size() > kTag.size()) {
      const std::size_t after = lt + kTag.size();
      if (text[after] == '/' || text[after] == '>' || manifest_space_at(text, after)) {
        return manifest_tag_id(text, after);
      }
    }
    at = lt + 1;
  }
}

std::optional<std::string> manifest_application_id(platform::Platform& platform, platform::Package& package) {
  const auto manifest = read_package_manifest(platform, package);
  if (!manifest) return std::nullopt;
  return application_id_in_manifest(*manifest);
}

std::optional<std::string> file_time_rfc3339(std::uint64_t ticks) {
  if (ticks < kTicksAt1970) return std::nullopt;
  const std::uint64_t seconds = (ticks - kTicksAt1970) / kTicksPerSecond;
  if (seconds > kLastSecondOf9999) return std::nullopt;
  const auto days = static_cast<std::int64_t>(seconds / 86400);
  const auto in_day = static_cast<unsigned>(seconds % 86400);
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  std::array<char, 32> out{};
  std::snprintf(out.data(), out.size(), "%04d-%02u-%02uT%02u:%02u:%02uZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), in_day / 3600,
                in_day / 60 % 60, in_day % 60);
  return std::string(out.data());
}

std::vector<InstalledAppEntry> installed_package_entries(platform::Platform& platform) {
  std::vector<InstalledAppEntry> entries;
  const platform::PackageManagerRef manager = activate_package_manager(platform);
  if (!manager) return entries;
  auto found = manager->find_packages_for_user_with_package_types(u"", platform::package_types::main);
  if (!found || !*found) return entries;
  const platform::PackageIteratorRef iterator = std::move(*found);
  while (true) {
    const auto has_current = iterator->has_current();
    if (!has_current || !*has_current) break;
    auto current = iterator->current();
    if (!current || !*current) break;
    // A package taken just before an advance that failed is not treated.
    if (!iterator->move_next()) break;
    if (auto entry = package_entry(platform, **current)) entries.push_back(std::move(*entry));
  }
  return entries;
}

void scan_installed_packages(PackageScanJob job) {
  std::optional<std::vector<InstalledAppEntry>> list;
  try {
    list.emplace(installed_package_entries(*job.platform));
  } catch (...) {
    list.reset();  // nothing to send; the permit is still released below
  }
  if (list) job.reply.send(std::move(*list));
  job.permit.reset();
  job.reply.close();
}

std::optional<std::vector<InstalledAppEntry>> run_package_scan(const PackageScanEnv& env,
                                                               const std::shared_ptr<single_flight::SingleFlight>& gate) {
  auto permit = single_flight::single_flight_try_acquire(gate);
  if (!permit) return std::nullopt;
  auto channel = std::make_shared<PackageScanChannel>();
  // The caller's own references, used only to mark the gate after a timeout.
  const std::shared_ptr<single_flight::SingleFlight> caller_gate = permit->gate();
  const std::shared_ptr<std::atomic<bool>> caller_abandoned = permit->abandoned();

  auto job = std::make_shared<PackageScanJob>(PackageScanJob{&env.platform, PackageScanSender(channel), std::nullopt});
  job->permit.emplace(std::move(*permit));
  permit.reset();
  auto counted = std::make_shared<PackageScanCounted>();
  std::function<void()> run = [job = std::move(job), counted = std::move(counted)]() mutable {
    // Declared first, so it goes last: the thread counts until its job is gone.
    const auto still_counted = std::move(counted);
    scan_installed_packages(std::move(*job));
    job.reset();
  };
  const std::string name(package_scan_thread_name);
  const bool started = env.start_thread ? env.start_thread(name, std::move(run))
                                        : uia::start_detached_uia_thread(name, std::move(run));
  run = nullptr;  // an unstarted job is destroyed here at the latest, which frees the gate
  if (!started) return std::nullopt;

  const Clock::Steady deadline = env.clock.now() + package_scan_wait;
  std::unique_lock lock(channel->mutex);
  env.clock.wait_until(lock, channel->changed, deadline, {},
                       [&] { return channel->message.has_value() || channel->sender_closed; });
  channel->receiver_gone = true;
  if (channel->message) {
    std::optional<std::vector<InstalledAppEntry>> list = std::move(channel->message);
    channel->message.reset();
    return list;
  }
  if (channel->sender_closed) return std::nullopt;
  // Decided under the channel's lock: a list sent from now on is dropped.
  lock.unlock();
  single_flight::single_flight_mark_overran(*caller_gate, *caller_abandoned);
  return std::nullopt;
}

std::size_t package_scans_running() {
  auto& state = package_scan_count_state();
  std::lock_guard lock(state.mutex);
  return state.running;
}

bool await_package_scans_idle(std::chrono::milliseconds within) {
  auto& state = package_scan_count_state();
  std::unique_lock lock(state.mutex);
  return state.changed.wait_for(lock, within, [&] { return state.running == 0; });
}

}  // namespace zor::driver::platform_windows::win32
