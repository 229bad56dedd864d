#include "driver/core/manifest/raw.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "lib/yaml/reader.h"

namespace zor::driver::core::manifest {

namespace y = zor::yaml;

namespace {

// Each reader below is a table in the record's declaration order, which is
// also the order an unknown-key refusal lists the keys in.

y::Read<std::vector<std::string>> read_strings(const y::Cursor& at) { return y::read_list(at, y::read_string); }

y::Read<std::vector<std::int64_t>> read_pids(const y::Cursor& at) { return y::read_list(at, y::read_i64); }

y::Read<RawApplicationResource> read_application(const y::Cursor& at) {
  using R = RawApplicationResource;
  static const y::Record<R> record("RawApplicationResource",
                                   {y::fields::optional("bundle_id", &R::bundle_id, y::read_string),
                                    y::fields::optional("executable", &R::executable, y::read_string),
                                    y::fields::defaulted("launch", &R::launch, y::read_bool),
                                    y::fields::optional("windows", &R::windows, y::read_string),
                                    y::fields::optional("terminate", &R::terminate, y::read_string)});
  return record.read(at);
}

y::Read<RawExistingProfile> read_existing_profile(const y::Cursor& at) {
  using R = RawExistingProfile;
  static const y::Record<R> record("RawExistingProfile",
                                   {y::fields::required("pid", &R::pid, y::read_i64),
                                    y::fields::required("window_id", &R::window_id, y::read_u64)});
  return record.read(at);
}

y::Read<RawBrowserProfile> read_browser_profile(const y::Cursor& at) {
  using R = RawBrowserProfile;
  static const y::Record<R> record("RawBrowserProfile", {y::fields::required("kind", &R::kind, y::read_string)});
  return record.read(at);
}

y::Read<RawBrowserResources> read_browser(const y::Cursor& at) {
  using R = RawBrowserResources;
  static const y::Record<R> record(
      "RawBrowserResources",
      {y::fields::defaulted("existing_profiles", &R::existing_profiles,
                            [](const y::Cursor& c) { return y::read_list(c, read_existing_profile); }),
       y::fields::defaulted("profiles", &R::profiles,
                            [](const y::Cursor& c) { return y::read_list(c, read_browser_profile); }),
       y::fields::defaulted("origins", &R::origins, read_strings)});
  return record.read(at);
}

y::Read<RawDesktopWindow> read_desktop_window(const y::Cursor& at) {
  using R = RawDesktopWindow;
  static const y::Record<R> record("RawDesktopWindow",
                                   {y::fields::required("pid", &R::pid, y::read_i64),
                                    y::fields::required("window_id", &R::window_id, y::read_u64)});
  return record.read(at);
}

y::Read<RawDesktopResources> read_desktop(const y::Cursor& at) {
  using R = RawDesktopResources;
  static const y::Record<R> record(
      "RawDesktopResources",
      {y::fields::defaulted("applications", &R::applications, read_pids),
       y::fields::defaulted("windows", &R::windows,
                            [](const y::Cursor& c) { return y::read_list(c, read_desktop_window); }),
       y::fields::defaulted("display", &R::display, y::read_bool)});
  return record.read(at);
}

// The folder form of a path entry, read from the entry typed whole: `dir`
// must be a string and `recursive` a boolean; other keys are skipped.
y::Read<RawPathResource> read_directory(const y::Cursor& at) {
  using D = RawPathResource::Directory;
  static const y::Record<D> record("Directory",
                                   {y::fields::required("dir", &D::dir, y::read_string),
                                    y::fields::defaulted("recursive", &D::recursive, y::read_bool)},
                                   {.skip_unknown = true});
  auto directory = record.read(at);
  if (!directory) {
    return std::unexpected(std::move(directory.error()));
  }
  return RawPathResource{std::move(*directory)};
}

y::Read<RawPathResource> read_plain_path(const y::Cursor& at) {
  auto path = y::read_string(at);
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  return RawPathResource{std::move(*path)};
}

y::Read<RawPathResource> read_path_resource(const y::Cursor& at) {
  return y::read_untagged<RawPathResource>(at, "RawPathResource", read_plain_path, read_directory);
}

y::Read<std::vector<RawPathResource>> read_path_resources(const y::Cursor& at) {
  return y::read_list(at, read_path_resource);
}

y::Read<RawFileResources> read_files(const y::Cursor& at) {
  using R = RawFileResources;
  static const y::Record<R> record("RawFileResources",
                                   {y::fields::defaulted("read", &R::read, read_path_resources),
                                    y::fields::defaulted("write", &R::write, read_path_resources),
                                    y::fields::defaulted("deny", &R::deny, read_strings)});
  return record.read(at);
}

y::Read<RawProcessResources> read_processes(const y::Cursor& at) {
  using R = RawProcessResources;
  static const y::Record<R> record("RawProcessResources",
                                   {y::fields::defaulted("terminate", &R::terminate, read_pids)});
  return record.read(at);
}

y::Read<RawConfigurationChange> read_change(const y::Cursor& at) {
  using R = RawConfigurationChange;
  static const y::Record<R> record("RawConfigurationChange",
                                   {y::fields::required("key", &R::key, y::read_string),
                                    y::fields::required("value", &R::value, y::read_json)});
  return record.read(at);
}

y::Read<RawDriverConfigurationResources> read_driver_configuration(const y::Cursor& at) {
  using R = RawDriverConfigurationResources;
  static const y::Record<R> record(
      "RawDriverConfigurationResources",
      {y::fields::defaulted("changes", &R::changes, [](const y::Cursor& c) { return y::read_list(c, read_change); })});
  return record.read(at);
}

y::Read<RawComputerHistoryResources> read_computer_history(const y::Cursor& at) {
  using R = RawComputerHistoryResources;
  static const y::Record<R> record("RawComputerHistoryResources",
                                   {y::fields::defaulted("operations", &R::operations, read_strings)});
  return record.read(at);
}

y::Read<RawSystemClipboard> read_system_clipboard(const y::Cursor& at) {
  using R = RawSystemClipboard;
  static const y::Record<R> record("RawSystemClipboard",
                                   {y::fields::required("content_kind", &R::content_kind, read_strings)});
  return record.read(at);
}

y::Read<RawClipboardResources> read_clipboard(const y::Cursor& at) {
  using R = RawClipboardResources;
  static const y::Record<R> record(
      "RawClipboardResources", {y::fields::optional("system_clipboard", &R::system_clipboard, read_system_clipboard)});
  return record.read(at);
}

y::Read<RawResources> read_resources(const y::Cursor& at) {
  using R = RawResources;
  static const y::Record<R> record(
      "RawResources",
      {y::fields::defaulted("apps", &R::apps, [](const y::Cursor& c) { return y::read_list(c, read_application); }),
       y::fields::defaulted("browser", &R::browser, read_browser),
       y::fields::defaulted("desktop", &R::desktop, read_desktop),
       y::fields::defaulted("files", &R::files, read_files),
       y::fields::defaulted("processes", &R::processes, read_processes),
       y::fields::defaulted("driver_configuration", &R::driver_configuration, read_driver_configuration),
       y::fields::defaulted("computer_history", &R::computer_history, read_computer_history),
       y::fields::defaulted("clipboard", &R::clipboard, read_clipboard)});
  return record.read(at);
}

y::Read<RawToolSet> read_tool_set(const y::Cursor& at) {
  static const y::Record<RawToolSet> record("RawToolSet",
                                            {y::fields::defaulted("tools", &RawToolSet::tools, read_strings)});
  return record.read(at);
}

// Aliases repeat a node without copying it, but the readers copy every text
// they take, once for each alias. The document's own limit counts the nodes
// aliases add; this one counts the bytes of text a full reading copies, so a
// long scalar named by many aliases is refused before it is copied. A node
// counts one byte beyond its text. The recursion is as deep as the
// document's nesting limit.
constexpr std::uint64_t kMaxExpandedBytes = 16u * 1024u * 1024u;

std::uint64_t expanded_bytes(const y::Document& document, y::NodeId id,
                             std::unordered_map<y::NodeId, std::uint64_t>& memo) {
  if (document.is_scalar(id)) {
    return document.text(id).size() + 1;
  }
  if (const auto known = memo.find(id); known != memo.end()) {
    return known->second;
  }
  std::uint64_t total = 1;
  for (const y::NodeId child : document.children(id)) {
    total = std::min(total + expanded_bytes(document, child, memo), kMaxExpandedBytes + 1);
  }
  memo.emplace(id, total);
  return total;
}

y::Read<RawManifest> read_manifest(const y::Cursor& at) {
  using R = RawManifest;
  static const y::Record<R> record("RawManifest",
                                   {y::fields::required("version", &R::version, y::read_u32),
                                    y::fields::optional("mode", &R::mode, y::read_string),
                                    y::fields::optional("expires_after", &R::expires_after, y::read_string),
                                    y::fields::optional("idle_timeout", &R::idle_timeout, y::read_string),
                                    y::fields::defaulted("resources", &R::resources, read_resources),
                                    y::fields::defaulted("allow", &R::allow, read_tool_set),
                                    y::fields::defaulted("deny", &R::deny, read_tool_set),
                                    y::fields::optional("ask", &R::ask, read_tool_set)});
  return record.read(at);
}

}  // namespace

y::Read<RawManifest> read_raw_manifest(std::string_view text) {
  auto first = y::parse_first_document(text, y::Limits{});
  if (!first) {
    return std::unexpected(std::move(first.error()));
  }
  if (!first->document) {
    return std::unexpected(y::Error{std::string(y::kEndOfStream), {}, std::nullopt});
  }
  const y::Document& document = *first->document;
  std::unordered_map<y::NodeId, std::uint64_t> sizes;
  if (expanded_bytes(document, document.root(), sizes) > kMaxExpandedBytes) {
    return std::unexpected(y::Error{std::string(y::kRepetitionLimit), {}, document.mark(document.root())});
  }
  const y::Cursor root(document);
  auto read = read_manifest(root);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  if (first->more_documents) {
    return std::unexpected(y::Error{std::string(y::kMoreThanOneDocument), {}, std::nullopt});
  }
  return read;
}

}  // namespace zor::driver::core::manifest
