#include "driver/platform-windows/launch/packaged_apps.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <utility>

#include "lib/unicode/unicode.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::launch {
namespace {

constexpr std::u16string_view kAppsFolder = u"shell:AppsFolder";
constexpr std::uint8_t kVkNoName = 0xFC;
constexpr std::uint32_t kKeyEventKeyUp = 0x0002;
constexpr int kForegroundTries = 3;
constexpr std::uint32_t kForegroundPauseMs = 50;

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::ascii_lowercase(a) == platform::ascii_lowercase(b);
}

// In session 0 when the session query answers 0; a failing query is not.
bool in_session_zero(platform::Platform& platform) {
  const auto session = platform.station().process_session_id(platform.processes().current_process_id());
  return session && *session == 0;
}

// A text the shell handed out; a text that is not valid UTF-16 is empty.
std::string shell_text(const std::u16string& text) {
  if (platform::has_unpaired_surrogate(text)) return {};
  return platform::utf16_to_utf8(platform::cut_at_nul(text));
}

}  // namespace

std::string com_failure_text(const ComFailureText& failure) {
  std::array<char, 16> code{};
  std::snprintf(code.data(), code.size(), "0x%08X", static_cast<std::uint32_t>(failure.code));
  if (!failure.message || failure.message->empty()) return std::string(code.data());
  return *failure.message + " (" + code.data() + ")";
}

std::optional<std::string> system_message_text(platform::Platform& platform, std::int32_t code) {
  const auto message = platform.errors().system_message(static_cast<std::uint32_t>(code));
  if (!message) return std::nullopt;
  std::string text = platform::utf16_to_utf8(*message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

bool is_packaged_aumid(std::string_view id) {
  const auto bang = id.find('!');
  if (bang == std::string_view::npos || id.find('!', bang + 1) != std::string_view::npos) return false;
  return bang > 0 && bang + 1 < id.size();
}

std::optional<std::string> apps_folder_query(std::string_view name) {
  std::string query = unicode::unicode_lower(unicode::trim_unicode_space(name));
  if (query.empty()) return std::nullopt;
  if (query.ends_with(".exe")) query.resize(query.size() - 4);
  if (query.empty()) return std::nullopt;
  return query;
}

AppsFolderMatch match_apps_folder(const std::vector<AppsFolderEntry>& entries, std::string_view name) {
  const auto query = apps_folder_query(name);
  if (!query || entries.empty()) return AppsFolderNotFound{};
  const AppsFolderEntry* found = nullptr;
  for (const auto& entry : entries) {
    if (ascii_iequals(entry.display_name, *query)) {
      found = &entry;
      break;
    }
  }
  if (found == nullptr) {
    for (const auto& entry : entries) {
      if (!entry.display_name_lower.starts_with(*query)) continue;
      if (found == nullptr || entry.display_name.size() < found->display_name.size()) found = &entry;
    }
  }
  if (found == nullptr) return AppsFolderNotFound{};
  if (is_packaged_aumid(found->aumid)) return AppsFolderPackaged{found->aumid};
  return AppsFolderShellPath{"shell:AppsFolder\\" + found->aumid};
}

std::vector<AppsFolderEntry> enumerate_apps_folder(platform::Platform& platform) {
  (void)platform.accessibility().initialize_com(platform::Apartment::single_threaded);
  std::vector<AppsFolderEntry> entries;
  auto folder = platform.shell().create_item_from_parsing_name(kAppsFolder);
  if (!folder || !*folder) return entries;
  auto enumerator = (*folder)->enumerate_items();
  folder->reset();
  if (!enumerator || !*enumerator) return entries;
  entries.reserve(256);
  while (true) {
    auto item = (*enumerator)->next();
    if (!item || !*item) break;
    const platform::ShellItemRef current = std::move(*item);
    auto aumid = current->app_user_model_id();
    if (!aumid) continue;
    std::string id = shell_text(*aumid);
    if (id.empty()) continue;
    auto display = current->normal_display_name();
    if (!display) continue;
    std::string name = shell_text(*display);
    if (name.empty()) continue;
    std::string lower = unicode::unicode_lower(name);
    entries.push_back(AppsFolderEntry{std::move(name), std::move(lower), std::move(id)});
  }
  return entries;
}

AppsFolderCache& apps_folder_cache() {
  static auto* cache = new AppsFolderCache();
  return *cache;
}

AppsFolderMatch lookup_apps_folder_name(platform::Platform& platform, AppsFolderLookupRequest request,
                                        AppsFolderCache& cache) {
  // The permit goes back however this ends.
  const auto permit = std::move(request.permit);
  if (in_session_zero(platform)) return AppsFolderNotFound{};
  std::optional<std::vector<AppsFolderEntry>> cached;
  {
    std::shared_lock lock(cache.mutex);
    if (cache.poisoned) return AppsFolderNotFound{};
    cached = cache.list;
  }
  std::vector<AppsFolderEntry> entries;
  if (cached) {
    entries = std::move(*cached);
  } else {
    // Enumerated without any lock; the first list stored stays, and this
    // lookup goes on with its own.
    entries = enumerate_apps_folder(platform);
    std::unique_lock lock(cache.mutex);
    if (!cache.poisoned && !cache.list) {
      try {
        cache.list = entries;
      } catch (...) {
        cache.poisoned = true;
      }
    }
  }
  return match_apps_folder(entries, request.name);
}

std::string session_zero_activation_message(std::string_view aumid) {
  return "UWP activation of " + std::string(aumid) +
         " requires an interactive session \u2014 current process is in Session 0 (services). Re-run from an "
         "interactive logon (RDP, console, or scheduled task in the user's session).";
}

std::expected<std::uint32_t, ComFailureText> activate_packaged_app(platform::Platform& platform,
                                                                   const PackagedActivationRequest& request) {
  if (in_session_zero(platform)) {
    return std::unexpected(ComFailureText{platform::hresult::fail, session_zero_activation_message(request.aumid)});
  }
  (void)platform.accessibility().initialize_com(platform::Apartment::single_threaded);
  const auto failure = [&platform](const platform::ComFailure& com) {
    ComFailureText text{com.code.value, std::nullopt};
    if (com.description && !com.description->empty()) {
      text.message = platform::utf16_to_utf8(*com.description);
    } else {
      text.message = system_message_text(platform, com.code.value);
    }
    return std::unexpected(std::move(text));
  };
  auto manager = platform.shell().create_activation_manager();
  if (!manager) return failure(manager.error());
  if (!*manager) return std::unexpected(ComFailureText{0, std::nullopt});
  const platform::WindowId previous = platform.windows().foreground_window();
  auto activated = (*manager)->activate_application(platform::utf8_to_utf16(request.aumid),
                                                    platform::utf8_to_utf16(request.arguments), 0);
  if (!activated) return failure(activated.error());
  if (previous) {
    // The last input must be this process's before it may move the
    // foreground: a key assigned to nothing.
    platform.input().keybd_event(kVkNoName, 0, 0, 0);
    platform.input().keybd_event(kVkNoName, 0, kKeyEventKeyUp, 0);
    for (int attempt = 0; attempt < kForegroundTries; ++attempt) {
      if (!platform.windows().is_window(previous)) break;
      if (platform.windows().set_foreground_window(previous)) break;
      if (attempt + 1 < kForegroundTries) platform.threads().sleep(kForegroundPauseMs);
    }
  }
  return *activated;
}

}  // namespace zor::driver::platform_windows::launch
