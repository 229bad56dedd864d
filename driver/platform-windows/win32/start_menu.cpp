#include "driver/platform-windows/win32/start_menu.h"

#include <algorithm>
#include <utility>

#include "lib/unicode/unicode.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::win32 {
namespace {

constexpr std::u16string_view kProgramsSuffix = u"\\Microsoft\\Windows\\Start Menu\\Programs";

bool ascii_iequals(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The text after the name's last "." when that dot is not its first unit.
std::optional<std::u16string_view> file_extension(std::u16string_view name) {
  const auto dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The name without its final extension.
std::u16string_view file_stem(std::u16string_view name) {
  const auto dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// What one shell link answers for a shortcut file: its target and its
// arguments (empty when GetArguments fails); nothing when a step up to
// GetPath fails.
struct LinkAnswer {
  std::u16string target;
  std::u16string arguments;
};

std::optional<LinkAnswer> read_shortcut(platform::Platform& platform, std::u16string_view path) {
  auto created = platform.shell().create_shell_link();
  if (!created || !*created) return std::nullopt;
  const platform::ShellLinkRef link = std::move(*created);
  if (link->query_persist_file().failed()) return std::nullopt;
  if (link->load(path, platform::stgm_read).failed()) return std::nullopt;
  auto target = link->path(shell_link_path_units);
  if (!target) return std::nullopt;
  LinkAnswer answer;
  answer.target = platform::cut_at_nul(*target);
  if (auto arguments = link->arguments(shell_link_arguments_units)) {
    answer.arguments = platform::cut_at_nul(*arguments);
  }
  return answer;
}

// What the entry's metadata says, links followed: whether it is a folder
// the walk enters, and its last-write time. An entry that cannot be opened
// is a file without a time.
struct EntryFacts {
  bool folder = false;
  std::optional<std::uint64_t> last_write;
};

EntryFacts entry_facts(platform::Platform& platform, std::u16string_view path, bool want_time) {
  EntryFacts facts;
  platform::Files& files = platform.files();
  auto opened = files.open(path, platform::LinkHandling::follow);
  if (!opened) return facts;
  platform::UniqueFileHandle handle(files, *opened);
  if (auto tag = files.attribute_tag(handle.get())) {
    const bool directory = (tag->attributes & platform::file_attribute::directory) != 0;
    const bool surrogate = (tag->attributes & platform::file_attribute::reparse_point) != 0 &&
                           platform::is_name_surrogate(tag->reparse_tag);
    facts.folder = directory && !surrogate;
  }
  if (want_time && !facts.folder) {
    if (auto ticks = files.last_write_time(handle.get())) facts.last_write = *ticks;
  }
  return facts;
}

// One qualifying shortcut's entry, or nothing.
std::optional<InstalledAppEntry> shortcut_at(platform::Platform& platform, std::u16string_view path,
                                             std::u16string_view name, const EntryFacts& facts) {
  const auto extension = file_extension(name);
  if (!extension || !ascii_iequals(*extension, u"lnk")) return std::nullopt;
  auto link = read_shortcut(platform, path);
  if (!link) return std::nullopt;
  std::optional<std::string> last_used;
  if (facts.last_write) last_used = file_time_rfc3339(*facts.last_write);
  return shortcut_entry(file_stem(name), link->target, link->arguments, std::move(last_used));
}

// A listing being read: its search handle, its folder and how deep it is.
struct Listing {
  platform::UniqueFindHandle search;
  std::u16string folder;
  std::size_t depth = 0;
  std::optional<platform::FindData> pending;  // the first entry, not yet treated
};

}  // namespace

std::vector<std::u16string> start_menu_folders(platform::Platform& platform) {
  std::vector<std::u16string> folders;
  for (const std::u16string_view variable : {std::u16string_view(u"ProgramData"), std::u16string_view(u"APPDATA")}) {
    auto value = platform.system().environment_variable(variable);
    if (!value || platform::has_unpaired_surrogate(*value)) continue;
    folders.push_back(*value + std::u16string(kProgramsSuffix));
  }
  return folders;
}

std::optional<InstalledAppEntry> shortcut_entry(std::u16string_view name, std::u16string_view target,
                                                std::u16string_view arguments, std::optional<std::string> last_used) {
  const std::string target_text = platform::utf16_to_utf8(target);
  if (target_text.size() < 4 || platform::ascii_lowercase(target_text).substr(target_text.size() - 4) != ".exe") {
    return std::nullopt;
  }
  if (platform::has_unpaired_surrogate(name)) return std::nullopt;
  const std::string arguments_text = platform::utf16_to_utf8(arguments);
  const std::string_view trimmed = unicode::trim_unicode_space(arguments_text);
  std::string launch_path;
  if (trimmed.empty()) {
    launch_path = target_text;
  } else {
    const bool quoted = target_text.find(' ') != std::string::npos;
    launch_path = quoted ? "\"" + target_text + "\"" : target_text;
    launch_path += ' ';
    launch_path += trimmed;
  }
  InstalledAppEntry entry;
  entry.display_name = platform::utf16_to_utf8(name);
  entry.identity = target_text;
  entry.kind = "desktop";
  entry.launch_path = std::move(launch_path);
  entry.last_used = std::move(last_used);
  return entry;
}

platform::OsResult<void> scan_start_menu_folder(platform::Platform& platform, std::u16string_view folder,
                                                std::vector<InstalledAppEntry>& out) {
  platform::Files& files = platform.files();
  auto first = files.find_first(folder);
  if (!first) return std::unexpected(first.error());
  // Depth first without recursion: the top listing is read until it enters
  // a folder, whose listing is read to its end before the walk goes on.
  std::vector<Listing> stack;
  stack.push_back(Listing{platform::UniqueFindHandle(files, first->search), std::u16string(folder), 0,
                          std::move(first->first)});
  while (!stack.empty()) {
    Listing& top = stack.back();
    platform::FindData entry;
    if (top.pending) {
      entry = std::move(*top.pending);
      top.pending.reset();
    } else {
      auto next = files.find_next(top.search.get());
      if (!next) {
        stack.pop_back();
        continue;
      }
      entry = std::move(*next);
    }
    const std::u16string name(platform::cut_at_nul(entry.name));
    if (name.empty() || name == u"." || name == u"..") continue;
    const std::u16string path = platform::join_paths(top.folder, name);
    const auto extension = file_extension(name);
    const bool shortcut_name = extension && ascii_iequals(*extension, u"lnk");
    const EntryFacts facts = entry_facts(platform, path, shortcut_name);
    if (facts.folder) {
      if (top.depth + 1 > start_menu_max_depth) continue;
      auto listed = files.find_first(path);
      if (!listed) continue;
      const std::size_t depth = top.depth + 1;
      stack.push_back(Listing{platform::UniqueFindHandle(files, listed->search), path, depth,
                              std::move(listed->first)});
      continue;
    }
    if (auto app = shortcut_at(platform, path, name, facts)) out.push_back(std::move(*app));
  }
  return {};
}

std::vector<InstalledAppEntry> join_installed_apps(std::vector<InstalledAppEntry> start_menu,
                                                   std::vector<InstalledAppEntry> packaged) {
  std::vector<InstalledAppEntry> all = std::move(start_menu);
  all.reserve(all.size() + packaged.size());
  for (auto& entry : packaged) all.push_back(std::move(entry));

  std::vector<InstalledAppEntry> kept;
  kept.reserve(all.size());
  {
    // Sorted pairs for the membership test; `kept` keeps the first of each.
    std::vector<std::pair<std::string, std::string>> sorted;
    for (auto& entry : all) {
      std::pair<std::string, std::string> key{entry.kind, entry.identity};
      const auto at = std::lower_bound(sorted.begin(), sorted.end(), key);
      if (at != sorted.end() && *at == key) continue;
      sorted.insert(at, std::move(key));
      kept.push_back(std::move(entry));
    }
  }

  std::vector<std::pair<std::string, InstalledAppEntry>> keyed;
  keyed.reserve(kept.size());
  for (auto& entry : kept) {
    std::string lower = unicode::unicode_lower(entry.display_name);
    keyed.emplace_back(std::move(lower), std::move(entry));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const auto& x = a.second.last_used;
    const auto& y = b.second.last_used;
    if (x.has_value() != y.has_value()) return x.has_value();
    if (x && *x != *y) return *x > *y;
    return a.first < b.first;
  });
  std::vector<InstalledAppEntry> sorted;
  sorted.reserve(keyed.size());
  for (auto& [lower, entry] : keyed) sorted.push_back(std::move(entry));
  return sorted;
}

std::vector<InstalledAppEntry> collect_installed_apps(const InstalledAppsEnv& env) {
  platform::Platform& platform = env.platform;
  std::vector<InstalledAppEntry> start_menu;
  const auto folders = start_menu_folders(platform);
  const platform::HResult apartment =
      platform.accessibility().initialize_com(platform::Apartment::single_threaded);
  for (const auto& folder : folders) {
    (void)scan_start_menu_folder(platform, folder, start_menu);
  }
  if (!apartment.failed()) platform.accessibility().uninitialize_com();

  const auto& gate = env.gate ? env.gate : list_apps_package_scan_gate();
  auto packaged = run_package_scan(PackageScanEnv{platform, env.clock, env.start_thread}, gate);
  return join_installed_apps(std::move(start_menu), packaged ? std::move(*packaged) : std::vector<InstalledAppEntry>{});
}

const std::shared_ptr<single_flight::SingleFlight>& list_apps_package_scan_gate() {
  return single_flight::package_scan_gates()[0];
}

}  // namespace zor::driver::platform_windows::win32
