#include "driver/platform-windows/launch/launch_support.h"

#include <algorithm>
#include <utility>

#include "lib/unicode/unicode.h"
#include "driver/platform-windows/launch/packaged_apps.h"
#include "driver/platform-windows/win32/application_frame.h"
#include "driver/platform-windows/win32/process_table.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/windows.h"

namespace zor::driver::platform_windows::launch {
namespace {

constexpr std::string_view kDisableFeatures = "--disable-features=";
constexpr std::string_view kOcclusionFeature = "CalculateNativeWinOcclusion";
constexpr std::string_view kNoOccludedBackgrounding = "--disable-backgrounding-occluded-windows";
constexpr std::string_view kNoRendererBackgrounding = "--disable-renderer-backgrounding";

bool lists_occlusion_feature(std::string_view argument) {
  std::string_view items = argument.substr(kDisableFeatures.size());
  while (true) {
    const auto comma = items.find(',');
    if (unicode::trim_unicode_space(items.substr(0, comma)) == kOcclusionFeature) return true;
    if (comma == std::string_view::npos) return false;
    items.remove_prefix(comma + 1);
  }
}

bool has_argument(const std::vector<std::string>& arguments, std::string_view flag) {
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

}  // namespace

void add_chromium_occlusion_flags(std::vector<std::string>& arguments) {
  const auto is_features = [](const std::string& a) { return a.starts_with(kDisableFeatures); };
  const bool listed = std::any_of(arguments.begin(), arguments.end(), [&](const std::string& a) {
    return a.size() > kDisableFeatures.size() - 1 && is_features(a) && lists_occlusion_feature(a);
  });
  if (!listed) {
    const auto first = std::find_if(arguments.begin(), arguments.end(), is_features);
    if (first != arguments.end()) {
      *first += ',';
      *first += kOcclusionFeature;
    } else {
      arguments.insert(arguments.begin(), std::string(kDisableFeatures) + std::string(kOcclusionFeature));
    }
  }
  if (!has_argument(arguments, kNoOccludedBackgrounding)) {
    arguments.insert(arguments.begin(), std::string(kNoOccludedBackgrounding));
  }
  if (!has_argument(arguments, kNoRendererBackgrounding)) {
    arguments.insert(arguments.begin(), std::string(kNoRendererBackgrounding));
  }
}

bool is_existing_exe_file(platform::Platform& platform, const std::optional<std::string>& path) {
  if (!path) return false;
  const std::u16string wide = platform::utf8_to_utf16(*path);
  auto& files = platform.files();
  auto opened = files.open(wide, platform::LinkHandling::follow);
  if (!opened) return false;
  const auto tag = files.attribute_tag(*opened);
  (void)files.close(*opened);
  if (!tag || (tag->attributes & platform::file_attribute::directory) != 0) return false;
  const auto name = platform::path_file_name(wide);
  if (!name || name->empty() || *name == u"..") return false;
  const auto dot = name->find_last_of(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return false;
  const auto extension = name->substr(dot + 1);
  return extension.size() == 3 && platform::ascii_lowercase(platform::utf16_to_utf8(extension)) == "exe";
}

std::optional<std::string> aumid_if_well_formed(const std::optional<std::string>& value) {
  if (value && is_packaged_aumid(*value)) return value;
  return std::nullopt;
}

std::expected<std::optional<StandardUserToken>, std::string> prepare_standard_user_token(
    platform::Platform& platform, StandardUserTokenCache& cache) {
  auto token = build_standard_user_token(platform, cache);
  if (!token) return std::unexpected(std::string(kTokenRefusalPrefix) + token.error());
  return std::move(*token);
}

// The foreground lock.

std::size_t ForegroundLockState::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool ForegroundLockState::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

ForegroundLockState& foreground_lock_state() {
  static ForegroundLockState state;
  return state;
}

ForegroundLockGuard::ForegroundLockGuard(ForegroundLockGuard&& other) noexcept
    : platform_(other.platform_), state_(other.state_), held_(std::exchange(other.held_, false)) {}

ForegroundLockGuard& ForegroundLockGuard::operator=(ForegroundLockGuard&& other) noexcept {
  if (this != &other) {
    give_back();
    platform_ = other.platform_;
    state_ = other.state_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

ForegroundLockGuard::~ForegroundLockGuard() { give_back(); }

void ForegroundLockGuard::give_back() {
  if (!std::exchange(held_, false) || state_ == nullptr) return;
  std::lock_guard lock(state_->mutex_);
  const std::size_t before = state_->count_;
  state_->count_ = before == 0 ? 0 : before - 1;
  if (before <= 1) {
    (void)platform_->windows().lock_set_foreground_window(platform::lock_set_foreground::unlock);
    state_->held_ = false;
  }
}

ForegroundLockGuard lock_foreground_during_launch(platform::Platform& platform, ForegroundLockState& state) {
  ForegroundLockGuard guard;
  guard.platform_ = &platform;
  guard.state_ = &state;
  std::lock_guard lock(state.mutex_);
  if (state.count_ == 0) {
    if (platform.windows().lock_set_foreground_window(platform::lock_set_foreground::lock)) {
      state.held_ = true;
      state.count_ = 1;
      guard.held_ = true;
    } else {
      state.held_ = false;
    }
  } else if (state.held_) {
    ++state.count_;
    guard.held_ = true;
  }
  return guard;
}

ForegroundLockGuard lock_foreground_during_launch(platform::Platform& platform) {
  return lock_foreground_during_launch(platform, foreground_lock_state());
}

void release_foreground_lock(ForegroundLockGuard& guard) { guard.give_back(); }

// The jobs.

std::optional<FrameWindowRecord> find_application_frame_window(platform::Platform& platform, std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const auto frame = win32::find_application_frame(platform, pid);
  if (!frame) return std::nullopt;
  auto& windows = platform.windows();
  FrameWindowRecord record;
  record.window = *frame;
  if (const auto owner = windows.thread_process(*frame)) record.pid = owner->process;
  if (const auto length = windows.text_length(*frame); length && *length > 0) {
    if (const auto text = windows.text(*frame, *length + 1)) {
      record.title = platform::utf16_to_utf8(platform::cut_at_nul(*text));
    }
  }
  const auto bounds = win32::window_frame_rect(platform, *frame);
  record.x = bounds.x;
  record.y = bounds.y;
  record.width = bounds.width;
  record.height = bounds.height;
  return record;
}

std::vector<win32::Win32WindowRecord> list_process_windows(platform::Platform& platform, std::uint32_t pid) {
  return win32::collect_top_level_windows(platform, pid);
}

std::vector<std::uint32_t> list_process_tree(platform::Platform& platform, std::uint32_t pid) {
  const auto table = win32::snapshot_process_table(platform);
  return win32::collect_process_tree(pid, table);
}

std::vector<std::uint32_t> list_new_tree_processes(platform::Platform& platform, std::uint32_t pid,
                                                   std::shared_ptr<const std::unordered_set<std::uint32_t>> before) {
  const auto tree = list_process_tree(platform, pid);
  std::unordered_set<std::uint32_t> members(tree.begin(), tree.end());
  members.insert(pid);
  std::vector<std::uint32_t> found;
  for (const auto& entry : win32::snapshot_process_table(platform)) {
    if (!members.contains(entry.pid)) continue;
    if (before && !before->empty() && before->contains(entry.pid)) continue;
    found.push_back(entry.pid);
  }
  return found;
}

bool minimize_window_if_shown(platform::Platform& platform, platform::WindowId window) {
  auto& windows = platform.windows();
  if (windows.is_minimized(window)) return false;
  (void)windows.show_window(window, platform::show_window_command::show_min_no_active);
  return true;
}

void minimize_windows(platform::Platform& platform, std::span<const platform::WindowId> windows) {
  for (const auto window : windows) {
    (void)platform.windows().show_window(window, platform::show_window_command::show_min_no_active);
  }
}

}  // namespace zor::driver::platform_windows::launch
