#include "platform/sim/credentials.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "common/base64.h"
#include "common/json.h"
#include "platform/sim/faults.h"
#include "platform/sim/world.h"
#include "platform/text.h"

namespace zor::platform::sim {

namespace {

OsResult<void> check_target(std::u16string_view target_name) {
  if (target_name.empty() || target_name.size() > kMaxGenericTargetName) return fail_os(os_error::invalid_parameter);
  return {};
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const auto at = alphabet.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

}  // namespace

SimCredentials::SimCredentials(World& world) : world_(world) {}

OsResult<GenericCredential> SimCredentials::read(std::u16string_view target_name) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::cred_read, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  if (gate.kind == FaultOutcome::Kind::null_result) return fail_os(os_error::not_found);
  if (auto checked = check_target(target_name); !checked) return std::unexpected(checked.error());
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(std::u16string(target_name));
  if (found == entries_.end()) return fail_os(os_error::not_found);
  return found->second;
}

OsResult<void> SimCredentials::write(const GenericCredential& credential) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::cred_write, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  if (gate.kind == FaultOutcome::Kind::null_result) return {};
  if (auto checked = check_target(credential.target_name); !checked) return std::unexpected(checked.error());
  if (credential.blob.size() > kMaxCredentialBlob) return fail_os(os_error::invalid_parameter);
  std::lock_guard lock(mutex_);
  auto previous = entries_.find(credential.target_name);
  std::optional<GenericCredential> before;
  if (previous != entries_.end()) before = previous->second;
  entries_[credential.target_name] = credential;
  if (!save_locked()) {
    if (before) entries_[credential.target_name] = *before;
    else entries_.erase(credential.target_name);
    return fail_os(os_error::access_denied);
  }
  return {};
}

OsResult<void> SimCredentials::remove(std::u16string_view target_name) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::cred_delete, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  if (gate.kind == FaultOutcome::Kind::null_result) return {};
  if (auto checked = check_target(target_name); !checked) return std::unexpected(checked.error());
  std::lock_guard lock(mutex_);
  if (entries_.erase(std::u16string(target_name)) == 0) return fail_os(os_error::not_found);
  save_locked();
  return {};
}

void SimCredentials::persist_to(std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  file_ = std::move(file);
  std::ifstream in(*file_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto parsed = parse_json(text.str(), JsonLimits{1u << 20, 8});
  if (!parsed || !parsed->is_array()) return;
  for (const Json& entry : *parsed) {
    const Json* target = find_member(entry, "target");
    const Json* user = find_member(entry, "user");
    const Json* secret = find_member(entry, "blob");
    if (target == nullptr || !target->is_string() || user == nullptr || !user->is_string() || secret == nullptr ||
        !secret->is_string()) {
      continue;
    }
    auto blob = from_base64(secret->get<std::string>());
    const auto target16 = utf8_to_utf16(target->get<std::string>());
    if (!blob || target16.empty()) continue;
    entries_[target16] = GenericCredential{target16, utf8_to_utf16(user->get<std::string>()), std::move(*blob)};
  }
}

bool SimCredentials::save_locked() const {
  if (!file_) return true;
  Json all = Json::array();
  for (const auto& [target, credential] : entries_) {
    Json entry = Json::object();
    entry["target"] = utf16_to_utf8(credential.target_name);
    entry["user"] = utf16_to_utf8(credential.user_name);
    entry["blob"] = base64_encode(credential.blob);
    all.push_back(std::move(entry));
  }
  std::error_code error;
  const auto folder = file_->parent_path();
  std::filesystem::create_directories(folder, error);
  ::chmod(folder.c_str(), 0700);
  const auto temporary = file_->string() + ".new";
  {
    const mode_t old = ::umask(077);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    ::umask(old);
    out << compact(all);
    if (!out) return false;
  }
  ::chmod(temporary.c_str(), 0600);
  std::filesystem::rename(temporary, *file_, error);
  return !error;
}

}  // namespace zor::platform::sim
