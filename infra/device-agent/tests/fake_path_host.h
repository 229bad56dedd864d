#pragma once

// The computer as the agent's paths see it, for tests: links with their
// targets (or none when the target cannot be read), entries that exist, the
// current folder and the environment, files with their contents (or the
// error their read gives), entries' metadata (a link's own, not its
// target's), failures of listings, and a count of link lookups. A folder's
// listing is the entries of `meta` directly below it, in name order.

#include <atomic>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "infra/device-agent/shared/pathx.h"

namespace zor::infra::device_agent::testing_support {

class FakePathHost final : public shared::PathHost {
 public:
  std::map<std::string, std::optional<std::string>, std::less<>> links;
  std::set<std::string, std::less<>> entries;
  std::optional<std::string> cwd = "C:/work";
  std::map<std::string, std::string, std::less<>> env;
  std::map<std::string, std::variant<std::string, std::error_code>, std::less<>> files;
  std::map<std::string, Metadata, std::less<>> meta;
  std::map<std::string, std::error_code, std::less<>> listing_errors;
  mutable std::atomic<std::size_t> lookups{0};
  // The file routes' access: calls named here fail with their error (a
  // write fails after half of its bytes); a path opened (file, entry or
  // listing, or a name inside an open folder) that is named in
  // `opened_elsewhere` reports that real path instead, and what it opened
  // is the entry there.
  std::map<std::string, std::error_code, std::less<>> failing_calls;
  std::map<std::string, std::string, std::less<>> opened_elsewhere;
  struct OpenFile {
    std::string path;
    std::size_t position = 0;
  };
  mutable std::map<int, OpenFile> open_files;
  mutable int next_handle = 100;
  mutable std::size_t made_files = 0;

  LinkLookup lookup_link(std::string_view path) const override {
    ++lookups;
    const auto it = links.find(path);
    if (it == links.end()) {
      return {};
    }
    return {.is_link = true, .target = it->second};
  }
  bool exists(std::string_view path) const override { return entries.contains(path); }
  std::optional<std::string> current_folder() const override { return cwd; }
  std::optional<std::string> environment(std::string_view name) const override {
    const auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::expected<Metadata, std::error_code> metadata(std::string_view path, bool follow_links) const override {
    const std::string target = follow_links ? shared::pathx_resolve(*this, path) : std::string(path);
    const auto it = meta.find(target);
    if (it == meta.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return it->second;
  }
  std::expected<std::vector<FolderEntry>, std::error_code> list_folder(std::string_view path) const override {
    if (const auto failure = listing_errors.find(path); failure != listing_errors.end()) {
      return std::unexpected(failure->second);
    }
    const auto folder = metadata(path, true);
    if (!folder) return std::unexpected(folder.error());
    if (!folder->is_folder) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    const std::string real = shared::pathx_resolve(*this, path);
    std::vector<FolderEntry> entries;
    for (const auto& [entry, data] : meta) {
      const auto [parent, name] = shared::pathx_split_name(entry);
      if (parent != real || name.empty()) continue;
      const auto followed = metadata(entry, true);
      entries.push_back({.name = name,
                         .is_link = data.is_link,
                         .is_folder = followed && followed->is_folder,
                         .data = followed ? std::optional<Metadata>(*followed) : std::nullopt});
    }
    return entries;
  }
  std::expected<FolderListing, std::error_code> open_folder_listing(std::string_view path) const override {
    if (auto failed = failure("open_folder_listing")) return std::unexpected(*failed);
    auto entries = list_folder(path);
    if (!entries) return std::unexpected(entries.error());
    return FolderListing{.entries = std::move(*entries), .real_path = real_of(shared::pathx_resolve(*this, path))};
  }
  std::expected<int, std::error_code> open_for_reading(std::string_view path) const override {
    if (auto failed = failure("open_for_reading")) return std::unexpected(*failed);
    const std::string real = shared::pathx_resolve(*this, path);
    if (!files.contains(real) && !meta.contains(real)) {
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    open_files[next_handle] = {real_of(real), 0};
    return next_handle++;
  }
  std::expected<std::string, std::error_code> read_up_to(int handle, std::size_t limit) const override {
    if (auto failed = failure("read_up_to")) return std::unexpected(*failed);
    OpenFile& file = open_files.at(handle);
    const auto it = files.find(file.path);
    if (it == files.end()) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (const auto* error = std::get_if<std::error_code>(&it->second)) return std::unexpected(*error);
    const std::string& content = std::get<std::string>(it->second);
    std::string out = content.substr(std::min(file.position, content.size()), limit);
    file.position += out.size();
    return out;
  }
  std::expected<std::size_t, std::error_code> read_into(int handle, char* buffer, std::size_t size) const override {
    auto read = read_up_to(handle, size);
    if (!read) return std::unexpected(read.error());
    std::copy(read->begin(), read->end(), buffer);
    return read->size();
  }
  std::expected<void, std::error_code> seek_to(int handle, std::uint64_t offset) const override {
    open_files.at(handle).position = static_cast<std::size_t>(offset);
    return {};
  }
  std::expected<std::string, std::error_code> real_path_of(int handle) const override {
    return open_files.at(handle).path;
  }
  void close_file(int handle) const override { open_files.erase(handle); }
  std::expected<CreatedFile, std::error_code> create_unique_file(std::string_view folder,
                                                                std::string_view suffix) const override {
    if (auto failed = failure("create_unique_file")) return std::unexpected(*failed);
    const std::string real = shared::pathx_resolve(*this, folder);
    const auto it = meta.find(real);
    if (it == meta.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    if (!it->second.is_folder) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    const std::string asked = std::string(folder) + "/.made" + std::to_string(made_files++) + std::string(suffix);
    const std::string name = real_of(asked);
    auto& self = const_cast<FakePathHost&>(*this);
    self.files[name] = std::string();
    self.meta[name] = Metadata{};
    self.entries.insert(name);
    open_files[next_handle] = {name, 0};
    return CreatedFile{.handle = next_handle++, .path = asked};
  }
  std::expected<void, std::error_code> write_all(int handle, std::string_view bytes) const override {
    auto& self = const_cast<FakePathHost&>(*this);
    const std::string& path = open_files.at(handle).path;
    auto& content = std::get<std::string>(self.files[path]);
    const auto failed = failure("write_all");
    content.append(failed ? bytes.substr(0, bytes.size() / 2) : bytes);
    self.meta[path].size = content.size();
    if (failed) return std::unexpected(*failed);
    return {};
  }
  std::expected<void, std::error_code> finish_file(int handle, std::optional<std::uint32_t> permissions) const override {
    auto& self = const_cast<FakePathHost&>(*this);
    const std::string path = open_files.at(handle).path;
    open_files.erase(handle);
    if (auto failed = failure("finish_file")) return std::unexpected(*failed);
    if (permissions) self.meta[path].permissions = *permissions;
    return {};
  }
  std::expected<void, std::error_code> replace_file(std::string_view from, std::string_view to) const override {
    if (auto failed = failure("replace_file")) return std::unexpected(*failed);
    auto& self = const_cast<FakePathHost&>(*this);
    const auto file = self.files.find(from);
    if (file == self.files.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    auto content = std::move(file->second);
    const Metadata data = self.meta[std::string(from)];
    self.files.erase(file);
    self.meta.erase(std::string(from));
    self.entries.erase(std::string(from));
    self.files[std::string(to)] = std::move(content);
    self.meta[std::string(to)] = data;
    self.entries.insert(std::string(to));
    return {};
  }
  std::expected<void, std::error_code> remove_file(std::string_view path) const override {
    if (auto failed = failure("remove_file")) return std::unexpected(*failed);
    auto& self = const_cast<FakePathHost&>(*this);
    const std::string real = shared::pathx_resolve(*this, path);
    if (self.files.erase(real) == 0) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    self.meta.erase(real);
    self.entries.erase(real);
    return {};
  }
  std::expected<void, std::error_code> make_folder(std::string_view path) const override {
    if (auto failed = failure("make_folder")) return std::unexpected(*failed);
    auto& self = const_cast<FakePathHost&>(*this);
    const std::string real = shared::pathx_resolve(*this, path);
    if (meta.contains(real) || links.contains(real)) return std::unexpected(std::make_error_code(std::errc::file_exists));
    const auto parent = meta.find(shared::pathx_split_name(real).first);
    if (parent == meta.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    if (!parent->second.is_folder) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    self.meta[real] = Metadata{.is_folder = true};
    self.entries.insert(real);
    return {};
  }

  // Handles of what a path leads to; the calls inside a folder's handle act
  // on its path joined with the name (and where `opened_elsewhere` sends it).
  std::expected<int, std::error_code> open_entry(std::string_view path) const override {
    if (auto failed = failure("open_entry")) return std::unexpected(*failed);
    const std::string real = shared::pathx_resolve(*this, path);
    if (!files.contains(real) && !meta.contains(real)) {
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    open_files[next_handle] = {real_of(real), 0};
    return next_handle++;
  }
  std::expected<Metadata, std::error_code> metadata_of(int handle) const override {
    return metadata(open_files.at(handle).path, false);
  }
  std::expected<Metadata, std::error_code> metadata_in(int folder, std::string_view name,
                                                       bool follow_links) const override {
    return metadata(in_folder(folder, name), follow_links);
  }
  std::expected<int, std::error_code> open_entry_in(int folder, std::string_view name) const override {
    return open_entry(in_folder(folder, name));
  }
  std::expected<void, std::error_code> make_folder_in(int folder, std::string_view name) const override {
    return make_folder(in_folder(folder, name));
  }
  std::expected<CreatedFile, std::error_code> create_unique_file_in(int folder, std::string_view suffix) const override {
    if (auto failed = failure("create_unique_file")) return std::unexpected(*failed);
    const std::string& path = open_files.at(folder).path;
    const auto it = meta.find(path);
    if (it == meta.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    if (!it->second.is_folder) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    const std::string name = ".made" + std::to_string(made_files++) + std::string(suffix);
    const std::string real = in_folder(folder, name);
    auto& self = const_cast<FakePathHost&>(*this);
    self.files[real] = std::string();
    self.meta[real] = Metadata{};
    self.entries.insert(real);
    open_files[next_handle] = {real, 0};
    return CreatedFile{.handle = next_handle++, .path = name};
  }
  std::expected<void, std::error_code> replace_file_in(int folder, std::string_view from,
                                                       std::string_view to) const override {
    return replace_file(in_folder(folder, from), in_folder(folder, to));
  }
  std::expected<void, std::error_code> remove_file_in(int folder, std::string_view name) const override {
    if (auto failed = failure("remove_file")) return std::unexpected(*failed);
    auto& self = const_cast<FakePathHost&>(*this);
    const std::string path = in_folder(folder, name);
    if (self.files.erase(path) == 0) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    self.meta.erase(path);
    self.entries.erase(path);
    return {};
  }
  std::string in_folder(int folder, std::string_view name) const {
    return real_of(shared::pathx_join(open_files.at(folder).path, name));
  }

  std::optional<std::error_code> failure(std::string_view call) const {
    const auto it = failing_calls.find(call);
    return it == failing_calls.end() ? std::nullopt : std::optional<std::error_code>(it->second);
  }
  std::string real_of(const std::string& path) const {
    const auto it = opened_elsewhere.find(path);
    return it == opened_elsewhere.end() ? path : it->second;
  }

  std::expected<std::string, std::error_code> read_file(std::string_view path, std::size_t limit) const override {
    const auto it = files.find(path);
    if (it == files.end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    if (const auto* error = std::get_if<std::error_code>(&it->second)) return std::unexpected(*error);
    return std::get<std::string>(it->second).substr(0, limit);
  }
};

}  // namespace zor::infra::device_agent::testing_support
