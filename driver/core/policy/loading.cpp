#include "driver/core/policy/loading.h"

#include "common/atomic_file.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/sha256.h"
#include "lib/unicode/unicode.h"
#include "platform/text.h"

namespace zor::driver::core::policy {
namespace fs = std::filesystem;

std::string_view policy_source_variable(PolicySource source) {
  return source == PolicySource::managed ? kManagedPolicyVariable : kUserPolicyVariable;
}

std::string_view policy_source_label(PolicySource source) {
  return source == PolicySource::managed ? "managed" : "user";
}

PolicyDecision RegoPermissionPolicy::evaluate(std::string_view tool, const Json& arguments,
                                              const PolicyEvaluation& evaluation) const {
  rego::EvalOptions options;
  options.clock = evaluation.clock;
  options.stop = evaluation.stop;
  const auto decision = policy::evaluate_rego_policy(policy_, tool, arguments, options);
  switch (decision.kind) {
    case policy::RegoDecision::Kind::allow:
      return PolicyDecision::allow();
    case policy::RegoDecision::Kind::deny:
      return PolicyDecision::deny(decision.message);
    case policy::RegoDecision::Kind::error:
      break;
  }
  return PolicyDecision::error(decision.message);
}

bool RegoPermissionPolicy::lists_tool(std::string_view tool) const {
  return evaluate(tool, Json::object()).allowed();
}

// ---- Files ----

PolicyFileSystem::Kind PolicyFileSystem::kind(const fs::path& path) const {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    return Kind::missing;
  }
  return fs::is_directory(status) ? Kind::directory : Kind::file;
}

std::optional<std::vector<fs::path>> PolicyFileSystem::list(const fs::path& folder) const {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    return std::nullopt;
  }
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) {
      out.emplace_back();
      break;
    }
    out.push_back(it->path());
  }
  if (error) {
    out.emplace_back();
  }
  return out;
}

std::optional<std::string> PolicyFileSystem::read(const fs::path& file) const {
  auto bytes = read_file_bounded(file, kMaxPolicyFileBytes);
  if (!bytes) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

const PolicyFileSystem& real_policy_file_system() {
  static const PolicyFileSystem files;
  return files;
}

namespace {

// The text after the last "." of the file name; none for a name without a
// dot or whose only dot is its first character, and none when that text is
// not valid UTF-8.
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") {
    return std::nullopt;
  }
  std::string extension = name.substr(dot + 1);
  if (!unicode::is_valid_utf8(extension)) {
    return std::nullopt;
  }
  return extension;
}

enum class ListFailure { listing, entry };

// The Rego files of a folder, sorted by file name as bytes (they share one
// parent, so that is the path order).
std::expected<std::vector<fs::path>, ListFailure> rego_files(const fs::path& folder, const PolicyFileSystem& files) {
  auto entries = files.list(folder);
  if (!entries) {
    return std::unexpected(ListFailure::listing);
  }
  std::vector<fs::path> kept;
  for (const auto& entry : *entries) {
    if (entry.empty()) {
      return std::unexpected(ListFailure::entry);
    }
    if (files.kind(entry) != PolicyFileSystem::Kind::file) {
      continue;
    }
    const auto extension = extension_of(entry);
    if (extension && platform::ascii_lowercase(*extension) == "rego") {
      kept.push_back(entry);
    }
  }
  std::sort(kept.begin(), kept.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return kept;
}

// The policy digest frames each part by its length, a 64-bit big-endian
// number.
void update_length(Sha256Stream& hash, std::uint64_t length) {
  std::array<std::uint8_t, 8> big_endian{};
  for (int i = 7; i >= 0; --i) {
    big_endian[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length & 0xff);
    length >>= 8;
  }
  hash.update(big_endian);
}

}  // namespace

std::expected<std::string, std::string> compute_policy_digest(const fs::path& path, const PolicyFileSystem& files) {
  std::vector<fs::path> policy_files;
  if (files.kind(path) != PolicyFileSystem::Kind::directory) {
    policy_files.push_back(path);
  } else {
    auto listed = rego_files(path, files);
    if (!listed) {
      return std::unexpected(listed.error() == ListFailure::listing
                                 ? "failed to read policy directory " + policy::path_text(path)
                                 : "failed to read an entry in policy directory " + policy::path_text(path));
    }
    policy_files = std::move(*listed);
  }
  Sha256Stream hash;
  hash.update(std::string_view("zor-driver-policy-v1\0", 21));
  for (const auto& file : policy_files) {
    std::string name = file.filename().native();
    if (name.empty() || name == "." || name == ".." || !unicode::is_valid_utf8(name)) {
      name = "policy";
    }
    const auto content = files.read(file);
    if (!content) {
      return std::unexpected("failed to hash policy " + policy::path_text(file));
    }
    update_length(hash, name.size());
    hash.update(name);
    update_length(hash, content->size());
    hash.update(*content);
  }
  return hash.finish_hex();
}

namespace {

PolicySlot failed(std::string message) { return PolicyLoadFailed{std::move(message)}; }

std::expected<std::shared_ptr<const PermissionPolicy>, std::string> compile_rego(std::span<const fs::path> paths) {
  auto compiled = policy::compile_rego_policy(paths);
  if (!compiled) {
    return std::unexpected(std::move(compiled.error().message));
  }
  return std::make_shared<const RegoPermissionPolicy>(std::move(*compiled));
}

std::expected<std::shared_ptr<const PermissionPolicy>, std::string> compile_policy(const fs::path& path,
                                                                                  const PolicyFileSystem& files) {
  const std::string shown = policy::path_text(path);
  if (files.kind(path) == PolicyFileSystem::Kind::directory) {
    auto listed = rego_files(path, files);
    if (!listed) {
      return std::unexpected(listed.error() == ListFailure::listing
                                 ? "failed to read Rego policy directory " + shown
                                 : "failed to read an entry in Rego policy directory " + shown);
    }
    if (listed->empty()) {
      return std::unexpected("Rego policy directory " + shown + " contains no .rego files");
    }
    return compile_rego(*listed);
  }
  const auto extension = extension_of(path);
  if (!extension) {
    return std::unexpected("policy file has no supported extension: " + shown);
  }
  const std::string lowered = platform::ascii_lowercase(*extension);
  if (lowered == "yaml" || lowered == "yml") {
    const auto text = files.read(path);
    if (!text || !unicode::is_valid_utf8(*text)) {
      return std::unexpected("failed to read YAML policy " + shown);
    }
    auto compiled = compile_yaml_permission_policy(*text);
    if (!compiled) {
      return std::unexpected("failed to parse YAML policy " + shown);
    }
    return std::shared_ptr<const PermissionPolicy>(std::move(*compiled));
  }
  if (lowered == "rego") {
    const fs::path single[] = {path};
    return compile_rego(single);
  }
  return std::unexpected("unsupported policy format for " + shown + "; expected .yaml, .yml, .rego, or a directory");
}

}  // namespace

PolicySlot load_permission_policy(std::string_view variable, const home::Environment& environment,
                                  const PolicyFileSystem& files) {
  const auto value = environment.get(variable);
  if (!value) {
    return PolicyNotConfigured{};
  }
  const fs::path path(*value);
  const std::string missing = "configured permission policy path does not exist: " + policy::path_text(path);
  if (files.kind(path) == PolicyFileSystem::Kind::missing) {
    return failed(missing);
  }
  auto first = compute_policy_digest(path, files);
  if (!first) {
    return failed(std::move(first.error()));
  }
  if (files.kind(path) == PolicyFileSystem::Kind::missing) {
    return failed(missing);
  }
  auto compiled = compile_policy(path, files);
  if (!compiled) {
    return failed(std::move(compiled.error()));
  }
  auto second = compute_policy_digest(path, files);
  if (!second) {
    return failed(std::move(second.error()));
  }
  if (*second != *first) {
    return failed("configured permission policy changed while it was being loaded: " + policy::path_text(path));
  }
  return LoadedPermissionPolicy{std::move(*second), std::move(*compiled)};
}

const PolicySlot& configured_permission_policy(PolicySource source) {
  // Each source has its own cell, so loading one never waits for the other.
  if (source == PolicySource::managed) {
    static const PolicySlot managed = load_permission_policy(kManagedPolicyVariable, home::process_environment());
    return managed;
  }
  static const PolicySlot user = load_permission_policy(kUserPolicyVariable, home::process_environment());
  return user;
}

}  // namespace zor::driver::core::policy
