#include "infra/device-agent/shared/files.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "common/base64.h"
#include "infra/device-agent/shared/mime.h"
#include "infra/device-agent/shared/pathx.h"
#include "infra/device-agent/shared/py.h"
#include "infra/device-agent/shared/py_args.h"

namespace zor::infra::device_agent::shared {

namespace {

constexpr std::int64_t kEntriesDefaultLimit = 100;
constexpr std::int64_t kEntriesMaxLimit = 500;
constexpr std::int64_t kFileTimeEpochTicks = 116444736000000000;
constexpr std::string_view kWriteSuffix = ".vorn-write";

bool valid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(data, at, length, c);
    if (c < 0) return false;
  }
  return true;
}

AgentError outside_home(const std::optional<std::string>& argument) {
  return AgentError::forbidden((argument ? *argument : std::string("None")) + " is outside the home folder");
}

// The home refusal of a route kept to the home folder, none for the others.
std::optional<AgentError> home_refusal_of(const std::optional<std::string>* home_arg) {
  if (home_arg == nullptr) return std::nullopt;
  return outside_home(*home_arg);
}

// The listing of the folder a path leads to, decided on the real path of
// the folder it opened.
std::expected<PathHost::FolderListing, AgentError> open_decided_listing(
    const FileAccess& access, std::string_view shown, std::string_view path,
    const std::optional<std::string>* home_arg) {
  auto listing = access.paths.open_folder_listing(path);
  if (!listing) return std::unexpected(py_error_from_io(listing.error(), shown));
  if (auto decided = files_decide_opened(access, listing->real_path, home_refusal_of(home_arg)); !decided) {
    return std::unexpected(std::move(decided.error()));
  }
  return std::move(*listing);
}

// What a path leads to, opened by `open` (the file access's open_entry or
// open_for_reading) and decided on its real path. Failures name `shown`.
std::expected<OpenedEntry, AgentError> open_decided(
    const FileAccess& access, std::expected<int, std::error_code> (PathHost::*open)(std::string_view) const,
    std::string_view path, std::string_view shown, const std::optional<std::string>* home_arg) {
  const PathHost& host = access.paths;
  auto opened = (host.*open)(path);
  if (!opened) return std::unexpected(py_error_from_io(opened.error(), shown));
  OpenedEntry entry{HeldHandle(host, *opened), std::string()};
  auto real = host.real_path_of(entry.handle.get());
  if (!real) return std::unexpected(py_error_from_io(real.error(), shown));
  if (auto decided = files_decide_opened(access, *real, home_refusal_of(home_arg)); !decided) {
    return std::unexpected(std::move(decided.error()));
  }
  entry.real_path = std::move(*real);
  return entry;
}

bool folder_of(const PathHost::Metadata& data) { return data.is_folder && !data.is_link; }

std::string modified_text(std::int64_t ticks) { return iso_utc_time(filetime_to_unix_secs(ticks)); }

AgentError not_a_folder(const std::optional<std::string>& argument) {
  return AgentError::bad_request((argument ? *argument : std::string("None")) + " is a file, not a folder");
}

// The path read as "/files/stat", "/files/entries" and "/files/walk" read
// it: the argument and the path it resolves to inside the home folder.
struct HomePath {
  std::optional<std::string> argument;
  std::string resolved;
};
std::expected<HomePath, AgentError> home_path_arg(const FileAccess& access, const Json& body) {
  auto argument = optional_path_arg(body);
  if (!argument) return std::unexpected(std::move(argument.error()));
  auto resolved = pathx_resolve_in_home(access.paths, access.home_resolved, *argument);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return HomePath{std::move(*argument), std::move(*resolved)};
}

// The path read as "/files/read", "/files/write" and "/files/info" read it:
// as written (absolute) and as the folder check resolves it.
struct WrittenPath {
  std::string path;
  std::string resolved;
};
std::expected<WrittenPath, AgentError> written_path_arg(const FileAccess& access, const Json* value) {
  auto path = require_path_arg(access.paths, access.home, value);
  if (!path) return std::unexpected(std::move(path.error()));
  std::string resolved = pathx_canonical(access.paths, *path);
  return WrittenPath{std::move(*path), std::move(resolved)};
}

std::expected<const Json*, AgentError> path_member(const Json& body) { return py_args_get(body, "path"); }

// Walks below the entries of an open listing of `folder`.
bool walk_below(const PathHost& host, std::string folder, std::vector<PathHost::FolderEntry> entries,
                std::size_t root_length, std::int64_t max, std::vector<WalkFile>& files) {
  struct Level {
    std::string folder;
    std::vector<PathHost::FolderEntry> entries;
    std::size_t next = 0;
  };
  const auto by_name = [](const PathHost::FolderEntry& a, const PathHost::FolderEntry& b) { return a.name < b.name; };
  std::sort(entries.begin(), entries.end(), by_name);
  std::vector<Level> stack;
  stack.push_back({std::move(folder), std::move(entries), 0});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const PathHost::FolderEntry& entry = level.entries[level.next++];
    if (entry.is_link || entry.name.starts_with('.')) continue;
    std::string child = pathx_join(level.folder, entry.name);
    if (entry.is_folder) {
      auto listing = host.open_folder_listing(child);
      // A folder that cannot be listed, or that the file system opened
      // somewhere else, contributes nothing.
      if (!listing || listing->real_path != child) continue;
      std::sort(listing->entries.begin(), listing->entries.end(), by_name);
      stack.push_back({std::move(child), std::move(listing->entries), 0});  // `level` is not used after this
      continue;
    }
    // What the listing read through the folder it opened.
    const std::optional<PathHost::Metadata>& data = entry.data;
    if (!data) continue;
    if (static_cast<std::int64_t>(files.size()) >= max) return true;
    std::string relative = child.size() > root_length ? child.substr(root_length) : std::string();
    const std::size_t start = relative.find_first_not_of('/');
    relative.erase(0, start == std::string::npos ? relative.size() : start);
    files.push_back({std::move(relative), data->size, filetime_to_unix_secs(data->last_write)});
  }
  return false;
}

std::uint64_t total_bytes(const std::vector<WalkFile>& files) {
  std::uint64_t sum = 0;
  for (const WalkFile& file : files) sum += file.bytes;
  return sum;
}

std::string lower_key(std::string_view name) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The days since 1970-01-01 as a proleptic Gregorian date.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  year = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
}

}  // namespace

double filetime_to_unix_secs(std::int64_t ticks) {
  if (ticks < kFileTimeEpochTicks) return 0.0;
  const std::int64_t d = ticks - kFileTimeEpochTicks;
  return static_cast<double>(d / 10'000'000) + static_cast<double>((d % 10'000'000) * 100) * 1e-9;
}

std::string iso_utc_time(double seconds) {
  if (!std::isfinite(seconds)) seconds = 0.0;
  double whole = 0.0;
  const double fraction = std::modf(seconds, &whole);
  // Round half to even, the default rounding mode.
  double micros = std::nearbyint(fraction * 1e6);
  if (micros >= 1e6) {
    micros -= 1e6;
    whole += 1.0;
  } else if (micros < 0) {
    micros += 1e6;
    whole -= 1.0;
  }
  const auto total = static_cast<std::int64_t>(whole);
  std::int64_t days = total / 86400;
  std::int64_t of_day = total % 86400;
  if (of_day < 0) {
    of_day += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, year, month, day);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(year), month,
                        day, static_cast<long long>(of_day / 3600), static_cast<long long>(of_day / 60 % 60),
                        static_cast<long long>(of_day % 60));
  std::string out(text, static_cast<std::size_t>(std::max(n, 0)));
  if (const auto us = static_cast<long long>(micros); us != 0) {
    n = std::snprintf(text, sizeof text, ".%06lld", us);
    out.append(text, static_cast<std::size_t>(std::max(n, 0)));
  }
  out += 'Z';
  return out;
}

std::expected<std::string, AgentError> py_b64decode(std::string_view text, std::size_t max_bytes) {
  const auto value_of = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(std::min(text.size() / 4 * 3 + 3, max_bytes == SIZE_MAX ? text.size() : max_bytes + 1));
  int quad = 0;
  int pads = 0;
  unsigned left = 0;
  const auto emit = [&](unsigned byte) {
    if (out.size() >= max_bytes) return false;
    out.push_back(static_cast<char>(byte & 0xFF));
    return true;
  };
  for (const char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    if (c == '=') {
      if (quad >= 2 && quad + ++pads >= 4) return out;
      continue;
    }
    const int v = value_of(c);
    if (v < 0) continue;
    pads = 0;
    const auto bits = static_cast<unsigned>(v);
    bool kept = true;
    switch (quad) {
      case 0:
        quad = 1;
        left = bits;
        break;
      case 1:
        quad = 2;
        kept = emit((left << 2) | (bits >> 4));
        left = bits & 0x0F;
        break;
      case 2:
        quad = 3;
        kept = emit((left << 4) | (bits >> 2));
        left = bits & 0x03;
        break;
      default:
        quad = 0;
        kept = emit((left << 6) | bits);
        left = 0;
        break;
    }
    if (!kept) return std::unexpected(AgentError::bad_request("too large"));
  }
  if (quad != 0) return std::unexpected(AgentError::py("Error", "Incorrect padding"));
  return out;
}

std::expected<void, AgentError> files_decide_opened(const FileAccess& access, std::string_view real_path,
                                                    const std::optional<AgentError>& home_refusal) {
  if (home_refusal && !path_inside_folder(real_path, access.home_resolved)) return std::unexpected(*home_refusal);
  if (access.recheck) return access.recheck(real_path);
  return {};
}

std::expected<OpenedEntry, AgentError> files_open_write_folder(
    const PathHost& host, std::string_view folder, std::string_view name,
    const std::function<std::expected<void, AgentError>(std::string_view)>& decide) {
  // The deepest folder on the way that opens, and the names below it still
  // to make (the last one first to make).
  std::string at(folder);
  std::vector<std::string> missing;
  auto opened = host.open_entry(at);
  while (!opened && (opened.error() == std::errc::no_such_file_or_directory ||
                     opened.error() == std::errc::not_a_directory)) {
    auto [head, tail] = pathx_split_name(at);
    if (tail.empty() || head == at) break;
    missing.push_back(std::move(tail));
    at = std::move(head);
    opened = host.open_entry(at);
  }
  // The folder the next step makes, as os.makedirs names it.
  const auto next_level = [&] { return missing.empty() ? at : pathx_join(at, missing.back()); };
  if (!opened) return std::unexpected(py_error_from_io(opened.error(), next_level()));
  OpenedEntry current{HeldHandle(host, *opened), std::string()};
  while (true) {
    auto real = host.real_path_of(current.handle.get());
    if (!real) return std::unexpected(py_error_from_io(real.error(), at));
    const auto data = host.metadata_of(current.handle.get());
    if (!data) return std::unexpected(py_error_from_io(data.error(), at));
    if (!data->is_folder) {
      // A file where the folder should be, or on the way to it.
      const auto code = missing.empty() ? std::errc::file_exists : std::errc::not_a_directory;
      return std::unexpected(py_error_from_io(std::make_error_code(code), next_level()));
    }
    std::string planned = *real;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) planned = pathx_join(planned, *it);
    if (auto decided = decide(pathx_join(planned, name)); !decided) return std::unexpected(std::move(decided.error()));
    current.real_path = std::move(*real);
    if (missing.empty()) return current;
    const std::string level = next_level();
    if (auto made = host.make_folder_in(current.handle.get(), missing.back());
        !made && made.error() != std::errc::file_exists) {
      return std::unexpected(py_error_from_io(made.error(), level));
    }
    auto entered = host.open_entry_in(current.handle.get(), missing.back());
    if (!entered) return std::unexpected(py_error_from_io(entered.error(), level));
    current.handle = HeldHandle(host, *entered);
    missing.pop_back();
    at = level;
  }
}

std::expected<void, AgentError> files_write_bytes(const FileAccess& access, std::string_view shown,
                                                  const OpenedEntry& folder, std::string_view name,
                                                  std::string_view bytes) {
  const PathHost& host = access.paths;
  const int in = folder.handle.get();
  std::optional<std::uint32_t> permissions;
  // The file the name holds now (a link that came since is replaced as
  // itself, its target untouched).
  if (const auto existing = host.metadata_in(in, name, false); existing) {
    if (existing->is_folder) {
      return std::unexpected(py_error_from_io(std::make_error_code(std::errc::is_a_directory), shown));
    }
    if (!existing->is_link) permissions = existing->permissions;
  }
  auto created = host.create_unique_file_in(in, kWriteSuffix);
  if (!created) return std::unexpected(py_error_from_io(created.error(), shown));
  HeldHandle file(host, created->handle);
  const std::string temporary = created->path;
  const auto fail = [&](const AgentError& error) -> std::expected<void, AgentError> {
    file.reset();
    (void)host.remove_file_in(in, temporary);
    return std::unexpected(error);
  };
  // Where the new file really is decides where the content may go.
  auto real = host.real_path_of(file.get());
  if (!real) return fail(py_error_from_io(real.error(), shown));
  if (auto decided = files_decide_opened(access, pathx_join(pathx_split_name(*real).first, name), std::nullopt);
      !decided) {
    return fail(decided.error());
  }
  if (auto written = host.write_all(file.get(), bytes); !written) {
    return fail(py_error_from_io(written.error(), shown));
  }
  if (auto finished = host.finish_file(file.release(), permissions); !finished) {
    return fail(py_error_from_io(finished.error(), shown));
  }
  if (auto placed = host.replace_file_in(in, temporary, name); !placed) {
    return fail(py_error_from_io(placed.error(), shown));
  }
  return {};
}

FileAnswer files_read(const FileAccess& access, const Json& body) {
  const auto member = path_member(body);
  if (!member) return std::unexpected(member.error());
  auto path = written_path_arg(access, *member);
  if (!path) return std::unexpected(std::move(path.error()));
  const PathHost& host = access.paths;
  auto opened = open_decided(access, &PathHost::open_for_reading, path->resolved, path->path, nullptr);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const auto data = host.metadata_of(opened->handle.get());
  if (!data) return std::unexpected(py_error_from_io(data.error(), path->path));
  const auto too_big = [&](std::uint64_t size) {
    return AgentError::bad_request(path->path + " is " + std::to_string(size / 1'000'000) + " MB; files over " +
                                   std::to_string(kFileBytesLimit / 1'000'000) + " MB stay on the computer");
  };
  if (data->size > kFileBytesLimit) return std::unexpected(too_big(data->size));
  auto content = host.read_up_to(opened->handle.get(), kFileBytesLimit + 1);
  opened->handle.reset();
  if (!content) return std::unexpected(py_error_from_io(content.error(), path->path));
  // A file that grew past the limit since its size was read.
  if (content->size() > kFileBytesLimit) return std::unexpected(too_big(content->size()));
  const std::string type = guess_mime_type(path->path);
  Json answer = Json::object();
  answer["path"] = path->path;
  answer["mediaType"] = type;
  if ((type.size() >= 6 && type.starts_with("image/")) || !valid_utf8(*content)) {
    answer["bytes"] = static_cast<std::uint64_t>(content->size());
    answer["base64"] = base64_encode(std::string_view(*content));
  } else {
    answer["content"] = limit_text_chars(*content);
  }
  return answer;
}

FileAnswer files_write(const FileAccess& access, const Json& body) {
  const auto member = path_member(body);
  if (!member) return std::unexpected(member.error());
  auto path = written_path_arg(access, *member);
  if (!path) return std::unexpected(std::move(path.error()));
  const auto [folder_path, name] = pathx_split_name(path->resolved);
  const auto decide = [&access](std::string_view planned) {
    return files_decide_opened(access, planned, std::nullopt);
  };
  auto folder = files_open_write_folder(access.paths, folder_path, name, decide);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const auto encoded = py_args_get(body, "base64");
  if (!encoded) return std::unexpected(encoded.error());
  std::string bytes;
  if (*encoded != nullptr && !(*encoded)->is_null()) {
    auto text = pathx_value_to_path(**encoded);
    if (!text) return std::unexpected(std::move(text.error()));
    auto decoded = py_b64decode(*text, kFileBytesLimit);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    bytes = std::move(*decoded);
  } else {
    const auto content = py_args_get(body, "content");
    if (!content) return std::unexpected(content.error());
    if (*content == nullptr || (*content)->is_null()) {
      return std::unexpected(AgentError::bad_request("content or base64 is required"));
    }
    if (!(*content)->is_string()) {
      return std::unexpected(AgentError::py(
          "TypeError", "write() argument must be str, not " + std::string(python_type_name(**content))));
    }
    bytes = (*content)->get<std::string>();
  }
  if (name.empty()) {
    return std::unexpected(py_error_from_io(std::make_error_code(std::errc::is_a_directory), path->path));
  }
  if (auto written = files_write_bytes(access, path->path, *folder, name, bytes); !written) {
    return std::unexpected(std::move(written.error()));
  }
  Json answer = Json::object();
  answer["path"] = path->path;
  answer["bytes"] = static_cast<std::uint64_t>(bytes.size());
  return answer;
}

FileAnswer files_stat(const FileAccess& access, const Json& body) {
  auto path = home_path_arg(access, body);
  if (!path) return std::unexpected(std::move(path.error()));
  const PathHost& host = access.paths;
  auto opened = open_decided(access, &PathHost::open_entry, path->resolved, path->resolved, &path->argument);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const auto data = host.metadata_of(opened->handle.get());
  opened->handle.reset();
  if (!data) return std::unexpected(py_error_from_io(data.error(), path->resolved));
  Json answer = Json::object();
  answer["path"] = files_tilde_path(access.home_resolved.size(), path->resolved);
  answer["name"] = home_display_name(access.home_resolved, path->resolved);
  answer["modified"] = modified_text(data->last_write);
  if (!folder_of(*data)) {
    answer["dir"] = false;
    answer["bytes"] = data->size;
    answer["mediaType"] = guess_mime_type(path->resolved);
    return answer;
  }
  auto listing = open_decided_listing(access, path->resolved, path->resolved, &path->argument);
  WalkResult walked;
  if (listing) {
    walked.stopped = walk_below(host, listing->real_path, std::move(listing->entries), listing->real_path.size(),
                                kWalkFileLimit, walked.files);
  } else if (listing.error().kind() == AgentErrorKind::forbidden) {
    return std::unexpected(std::move(listing.error()));
  }
  answer["dir"] = true;
  answer["files"] = static_cast<std::uint64_t>(walked.files.size());
  answer["bytes"] = total_bytes(walked.files);
  answer["more"] = walked.stopped;
  return answer;
}

FileAnswer files_info(const FileAccess& access, const Json& body) {
  const auto member = path_member(body);
  if (!member) return std::unexpected(member.error());
  auto path = written_path_arg(access, *member);
  if (!path) return std::unexpected(std::move(path.error()));
  auto opened = open_decided(access, &PathHost::open_entry, path->resolved, path->path, nullptr);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const auto data = access.paths.metadata_of(opened->handle.get());
  if (!data) return std::unexpected(py_error_from_io(data.error(), path->path));
  std::string trimmed = path->path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const bool folder = folder_of(*data);
  Json answer = Json::object();
  answer["path"] = path->path;
  answer["name"] = pathx_split_name(trimmed).second;
  answer["dir"] = folder;
  answer["bytes"] = folder ? std::uint64_t{0} : data->size;
  answer["mediaType"] = guess_mime_type(path->path);
  return answer;
}

FileAnswer files_list(const FileAccess& access, const Json& body) {
  const auto member = path_member(body);
  if (!member) return std::unexpected(member.error());
  static const Json kHere = ".";
  const Json* value = py_truthy(*member) ? *member : &kHere;
  auto path = written_path_arg(access, value);
  if (!path) return std::unexpected(std::move(path.error()));
  auto listing = open_decided_listing(access, path->path, path->resolved, nullptr);
  if (!listing) return std::unexpected(std::move(listing.error()));
  // The names in byte order, each with what the listing read of it through
  // the folder it opened (links followed; one that leads nowhere left out).
  std::vector<const PathHost::FolderEntry*> sorted;
  sorted.reserve(listing->entries.size());
  for (const PathHost::FolderEntry& entry : listing->entries) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  if (sorted.size() > kListNameLimit) sorted.resize(kListNameLimit);
  Json entries = Json::array();
  for (const PathHost::FolderEntry* listed : sorted) {
    if (!listed->data) continue;
    Json entry = Json::object();
    entry["name"] = listed->name;
    entry["dir"] = folder_of(*listed->data);
    entry["size"] = listed->data->size;
    entries.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["path"] = path->path;
  answer["entries"] = std::move(entries);
  return answer;
}

FileAnswer files_entries(const FileAccess& access, const Json& body) {
  auto path = home_path_arg(access, body);
  if (!path) return std::unexpected(std::move(path.error()));
  {
    auto opened = open_decided(access, &PathHost::open_entry, path->resolved, path->resolved, &path->argument);
    if (!opened && opened.error().kind() == AgentErrorKind::forbidden) return std::unexpected(std::move(opened.error()));
    const auto data = opened ? access.paths.metadata_of(opened->handle.get())
                             : std::expected<PathHost::Metadata, std::error_code>(std::unexpected(std::error_code()));
    if (!data || !folder_of(*data)) return std::unexpected(not_a_folder(path->argument));
  }
  std::int64_t offset = 0;
  const auto offset_value = py_args_get(body, "offset");
  if (!offset_value) return std::unexpected(offset_value.error());
  if (py_truthy(*offset_value)) {
    const auto read = py_int_from_value(**offset_value);
    if (!read) return std::unexpected(read.error());
    offset = std::max<std::int64_t>(*read, 0);
  }
  const auto limit_value = py_args_get(body, "limit");
  if (!limit_value) return std::unexpected(limit_value.error());
  const auto limit = entries_limit_arg(*limit_value);
  if (!limit) return std::unexpected(limit.error());
  auto listing = open_decided_listing(access, path->resolved, path->resolved, &path->argument);
  if (!listing) return std::unexpected(std::move(listing.error()));
  std::vector<EntryRecord> records;
  for (PathHost::FolderEntry& entry : read_dir_entries(*listing)) {
    if (entry.is_link || entry.name.starts_with('.') || !entry.data) continue;
    const std::string child = pathx_join(path->resolved, entry.name);
    Json answer = Json::object();
    answer["name"] = entry.name;
    answer["path"] = files_tilde_path(access.home_resolved.size(), child);
    answer["dir"] = entry.is_folder;
    answer["modified"] = modified_text(entry.data->last_write);
    if (!entry.is_folder) {
      answer["bytes"] = entry.data->size;
      answer["mediaType"] = guess_mime_type(entry.name);
    }
    records.push_back({std::move(entry.name), std::move(answer), entry.is_folder});
  }
  sort_entry_records(records);
  const auto count = static_cast<std::int64_t>(records.size());
  Json answer = Json::object();
  answer["path"] = files_tilde_path(access.home_resolved.size(), path->resolved);
  answer["entries"] = entries_page(records, offset, *limit);
  // offset and limit are bounded by 2^63 - 1 and 500: no overflow short of
  // the offset's last 500 values, which are past any folder.
  const std::int64_t next = offset > INT64_MAX - *limit ? INT64_MAX : offset + *limit;
  answer["next"] = next < count ? Json(static_cast<std::uint64_t>(next)) : Json(nullptr);
  return answer;
}

FileAnswer files_walk(const FileAccess& access, const Json& body) {
  auto path = home_path_arg(access, body);
  if (!path) return std::unexpected(std::move(path.error()));
  const PathHost& host = access.paths;
  {
    auto opened = open_decided(access, &PathHost::open_entry, path->resolved, path->resolved, &path->argument);
    if (!opened && opened.error().kind() == AgentErrorKind::forbidden) return std::unexpected(std::move(opened.error()));
    const auto data = opened ? host.metadata_of(opened->handle.get())
                             : std::expected<PathHost::Metadata, std::error_code>(std::unexpected(std::error_code()));
    if (!data || !folder_of(*data)) return std::unexpected(not_a_folder(path->argument));
  }
  std::int64_t max = kWalkFileLimit;
  const auto max_value = py_args_get(body, "max");
  if (!max_value) return std::unexpected(max_value.error());
  if (py_truthy(*max_value)) {
    const auto read = py_int_from_value(**max_value);
    if (!read) return std::unexpected(read.error());
    max = std::min(*read, kWalkFileLimit);
  }
  auto listing = open_decided_listing(access, path->resolved, path->resolved, &path->argument);
  WalkResult walked;
  if (listing) {
    walked.stopped = walk_below(host, listing->real_path, std::move(listing->entries), listing->real_path.size(), max,
                                walked.files);
  } else if (listing.error().kind() == AgentErrorKind::forbidden) {
    return std::unexpected(std::move(listing.error()));
  }
  Json answer = Json::object();
  answer["path"] = files_tilde_path(access.home_resolved.size(), path->resolved);
  answer["name"] = home_display_name(access.home_resolved, path->resolved);
  answer["files"] = walk_files_json(walked.files);
  answer["bytes"] = total_bytes(walked.files);
  answer["more"] = walked.stopped;
  return answer;
}

bool files_walk_tree(const PathHost& host, std::string_view folder, std::size_t root_length, std::int64_t max,
                     std::vector<WalkFile>& files) {
  auto listing = host.open_folder_listing(folder);
  if (!listing) return false;
  return walk_below(host, std::string(folder), std::move(listing->entries), root_length, max, files);
}

WalkResult files_walk_collect(const PathHost& host, std::string_view root, std::int64_t max) {
  WalkResult result;
  result.stopped = files_walk_tree(host, root, root.size(), max, result.files);
  return result;
}

Json walk_files_json(const std::vector<WalkFile>& files) {
  Json out = Json::array();
  for (const WalkFile& file : files) {
    Json entry = Json::object();
    entry["path"] = file.path;
    entry["bytes"] = file.bytes;
    entry["modified"] = iso_utc_time(file.modified);
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<std::string> read_dir_names(const PathHost::FolderListing& listing) {
  std::vector<std::string> names;
  names.reserve(listing.entries.size());
  for (const PathHost::FolderEntry& entry : listing.entries) names.push_back(entry.name);
  return names;
}

std::vector<PathHost::FolderEntry> read_dir_entries(const PathHost::FolderListing& listing) { return listing.entries; }

std::expected<std::int64_t, AgentError> entries_limit_arg(const Json* value) {
  std::int64_t limit = kEntriesDefaultLimit;
  if (py_truthy(value)) {
    const auto read = py_int_from_value(*value);
    if (!read) return std::unexpected(read.error());
    limit = *read;
  }
  return std::clamp<std::int64_t>(limit, 1, kEntriesMaxLimit);
}

void sort_entry_records(std::vector<EntryRecord>& records) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) keys.emplace_back(lower_key(records[i].name), i);
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (records[a].is_folder != records[b].is_folder) return records[a].is_folder;
    if (keys[a].first != keys[b].first) return keys[a].first < keys[b].first;
    return records[a].name < records[b].name;
  });
  std::vector<EntryRecord> sorted;
  sorted.reserve(records.size());
  for (const std::size_t i : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

Json entries_page(const std::vector<EntryRecord>& records, std::int64_t offset, std::int64_t limit) {
  Json page = Json::array();
  if (offset < 0 || limit <= 0) return page;
  const auto count = static_cast<std::uint64_t>(records.size());
  for (std::uint64_t i = static_cast<std::uint64_t>(offset); i < count && i - static_cast<std::uint64_t>(offset) < static_cast<std::uint64_t>(limit); ++i) {
    page.push_back(records[i].answer);
  }
  return page;
}

}  // namespace zor::infra::device_agent::shared
