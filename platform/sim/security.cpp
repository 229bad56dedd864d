#include "platform/sim/security.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "common/sha256.h"
#include "platform/platform.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/sim/internal/files.h"
#include "platform/text.h"

namespace zor::platform::sim {

namespace {

constexpr std::int32_t kAlreadyExists = static_cast<std::int32_t>(0x800700B7u);  // ERROR_ALREADY_EXISTS
constexpr std::int32_t kFileNotFound = static_cast<std::int32_t>(0x80070002u);
constexpr std::string_view kSelfRelativeMagic = "zor-sd1";

std::uint64_t driver_sid_locked(World& world) {
  auto& state = world.security;
  if (state.driver_user_sid == 0) {
    state.driver_user_sid = state.next++;
  }
  return state.driver_user_sid;
}

std::string sid_text_locked(const World& world, std::uint64_t value) {
  const auto& state = world.security;
  if (value != 0 && value == state.driver_user_sid) return std::string(kDriverUserSid);
  auto found = state.sids.find(value);
  return found == state.sids.end() ? std::string() : found->second;
}

}  // namespace

std::string SimSecurity::app_container_sid_text(std::u16string_view name) {
  // The system derives an AppContainer's SID from its name: S-1-15-2 and
  // seven sub-authorities of its hash.
  const auto digest = sha256(utf16_to_utf8(upcase_name(name)));
  std::string text = "S-1-15-2";
  for (int i = 0; i < 7; ++i) {
    std::uint32_t part = 0;
    std::memcpy(&part, digest.data() + 4 * i, 4);
    text += "-" + std::to_string(part);
  }
  return text;
}

OsResult<TokenHandle> SimSecurity::open_process_token(std::uint32_t access) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::open_process_token, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  if (gate.kind == FaultOutcome::Kind::null_result) return TokenHandle{};
  (void)access;
  std::unique_lock lock(world_.mutex);
  const std::uint64_t value = world_.security.next++;
  world_.security.tokens.insert(value);
  return TokenHandle{value};
}

TokenInformationAnswer SimSecurity::token_user(TokenHandle token, std::span<std::byte> buffer) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_token_information, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) {
    (void)fail_os(gate.code);
    return {false, 0};
  }
  if (gate.kind == FaultOutcome::Kind::null_result) {
    (void)fail_os(os_error::insufficient_buffer);
    return {false, 0};
  }
  std::unique_lock lock(world_.mutex);
  if (!world_.security.tokens.contains(token.value)) {
    lock.unlock();
    (void)fail_os(os_error::invalid_handle);
    return {false, 0};
  }
  constexpr std::uint32_t kSize = security_flags::token_user_size;
  if (buffer.size() < kSize) {
    lock.unlock();
    (void)fail_os(os_error::insufficient_buffer);
    return {false, kSize};
  }
  const std::uint64_t sid = driver_sid_locked(world_);
  std::memset(buffer.data(), 0, kSize);
  std::memcpy(buffer.data(), &sid, sizeof sid);
  return {true, kSize};
}

OsResult<void> SimSecurity::close_token(TokenHandle token) {
  CallScope scope(world_);
  std::unique_lock lock(world_.mutex);
  if (world_.security.tokens.erase(token.value) == 0) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  return {};
}

Sid SimSecurity::token_user_sid(std::span<const std::byte> block) const {
  if (block.size() < sizeof(std::uint64_t)) return Sid{};
  std::uint64_t value = 0;
  std::memcpy(&value, block.data(), sizeof value);
  return Sid{value};
}

HrResult<Sid> SimSecurity::create_app_container_profile(std::u16string_view name, std::u16string_view display_name,
                                                        std::u16string_view description) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_app_container_profile, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return std::unexpected(HResult{static_cast<std::int32_t>(gate.code)});
  (void)display_name;
  (void)description;
  if (name.empty() || name.size() > 64) return std::unexpected(HResult{hresult::invalid_arg});
  std::unique_lock lock(world_.mutex);
  auto& state = world_.security;
  const std::u16string key = upcase_name(name);
  if (state.profiles.contains(key)) return std::unexpected(HResult{kAlreadyExists});
  const std::string text = app_container_sid_text(name);
  state.profiles.emplace(key, std::pair{std::u16string(name), text});
  if (gate.kind == FaultOutcome::Kind::null_result) return Sid{};
  const std::uint64_t value = state.next++;
  state.sids.emplace(value, text);
  return Sid{value};
}

HResult SimSecurity::delete_app_container_profile(std::u16string_view name) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::delete_app_container_profile, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return HResult{static_cast<std::int32_t>(gate.code)};
  std::unique_lock lock(world_.mutex);
  if (world_.security.profiles.erase(upcase_name(name)) == 0) return HResult{kFileNotFound};
  return HResult{hresult::ok};
}

void SimSecurity::free_sid(Sid sid) {
  CallScope scope(world_);
  std::unique_lock lock(world_.mutex);
  world_.security.sids.erase(sid.value);
}

SetEntriesAnswer SimSecurity::set_entries_in_acl(std::span<const ExplicitAccess> entries, Acl merge_into) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_entries_in_acl, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return {gate.code, Acl{}};
  if (gate.kind == FaultOutcome::Kind::null_result) return {0, Acl{}};
  std::unique_lock lock(world_.mutex);
  auto& state = world_.security;
  std::vector<SecurityState::Entry> list;
  if (merge_into) {
    auto found = state.acls.find(merge_into.value);
    if (found == state.acls.end()) return {os_error::invalid_parameter, Acl{}};
    list = found->second;
  }
  for (const auto& entry : entries) {
    std::string sid = sid_text_locked(world_, entry.trustee.value);
    if (sid.empty()) return {os_error::invalid_parameter, Acl{}};
    if (entry.mode != ExplicitAccess::Mode::grant) return {os_error::invalid_parameter, Acl{}};
    list.push_back({std::move(sid), entry.permissions, entry.inheritance});
  }
  const std::uint64_t value = state.next++;
  state.acls.emplace(value, std::move(list));
  return {0, Acl{value}};
}

void SimSecurity::local_free(Acl acl) {
  CallScope scope(world_);
  std::unique_lock lock(world_.mutex);
  world_.security.acls.erase(acl.value);
}

OsResult<SecurityDescriptor> SimSecurity::initialize_security_descriptor(std::size_t buffer_size,
                                                                         std::uint32_t revision) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::initialize_security_descriptor, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  // SECURITY_DESCRIPTOR_MIN_LENGTH is 40 bytes on 64-bit Windows.
  if (buffer_size < 40 || revision != security_flags::descriptor_revision) {
    return fail_os(revision != security_flags::descriptor_revision ? 1338u : os_error::insufficient_buffer);
  }
  std::unique_lock lock(world_.mutex);
  const std::uint64_t value = world_.security.next++;
  world_.security.descriptors.emplace(value, SecurityState::Descriptor{revision, false, false, 0});
  return SecurityDescriptor{value};
}

OsResult<void> SimSecurity::set_security_descriptor_dacl(SecurityDescriptor descriptor, bool present, Acl acl,
                                                         bool defaulted) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_security_descriptor_dacl, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  std::unique_lock lock(world_.mutex);
  auto found = world_.security.descriptors.find(descriptor.value);
  if (found == world_.security.descriptors.end() || (acl && !world_.security.acls.contains(acl.value))) {
    lock.unlock();
    return fail_os(os_error::invalid_parameter);
  }
  found->second.dacl_present = present;
  found->second.dacl_defaulted = defaulted;
  found->second.acl = acl.value;
  return {};
}

void SimSecurity::free_security_descriptor(SecurityDescriptor descriptor) {
  CallScope scope(world_);
  std::unique_lock lock(world_.mutex);
  world_.security.descriptors.erase(descriptor.value);
}

OsResult<std::vector<std::uint8_t>> SimSecurity::self_relative_descriptor(SecurityDescriptor descriptor) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::make_self_relative_sd, std::nullopt);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  auto view = this->descriptor(descriptor);
  if (!view) return fail_os(os_error::invalid_parameter);
  // Our own compact layout: the magic, the revision and DACL flags, then
  // one line per entry.
  std::string text(kSelfRelativeMagic);
  text += "\n" + std::to_string(view->revision) + " " + (view->dacl_present ? "1" : "0") + " " +
          (view->dacl_defaulted ? "1" : "0") + "\n";
  for (const auto& entry : view->dacl) {
    text += entry.sid + " " + std::to_string(entry.mask) + " " + std::to_string(entry.inheritance) + "\n";
  }
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::optional<DescriptorView> SimSecurity::read_self_relative(const std::vector<std::uint8_t>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) return std::nullopt;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 2 || lines[0] != kSelfRelativeMagic) return std::nullopt;
  DescriptorView view;
  unsigned revision = 0;
  int present = 0;
  int defaulted = 0;
  if (std::sscanf(lines[1].c_str(), "%u %d %d", &revision, &present, &defaulted) != 3) return std::nullopt;
  view.revision = revision;
  view.dacl_present = present != 0;
  view.dacl_defaulted = defaulted != 0;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    char sid[200] = {};
    unsigned mask = 0;
    unsigned inheritance = 0;
    if (std::sscanf(lines[i].c_str(), "%199s %u %u", sid, &mask, &inheritance) != 3) return std::nullopt;
    view.dacl.push_back({sid, mask, inheritance});
  }
  return view;
}

std::string SimSecurity::sid_text(Sid sid) const {
  std::shared_lock lock(world_.mutex);
  return sid_text_locked(world_, sid.value);
}

std::optional<std::vector<AclEntryView>> SimSecurity::acl_entries(Acl acl) const {
  std::shared_lock lock(world_.mutex);
  auto found = world_.security.acls.find(acl.value);
  if (found == world_.security.acls.end()) return std::nullopt;
  std::vector<AclEntryView> entries;
  for (const auto& entry : found->second) entries.push_back({entry.sid, entry.mask, entry.inheritance});
  return entries;
}

std::optional<DescriptorView> SimSecurity::descriptor(SecurityDescriptor descriptor) const {
  std::shared_lock lock(world_.mutex);
  auto found = world_.security.descriptors.find(descriptor.value);
  if (found == world_.security.descriptors.end()) return std::nullopt;
  DescriptorView view{found->second.revision, found->second.dacl_present, found->second.dacl_defaulted, {}};
  if (found->second.acl != 0) {
    auto acl = world_.security.acls.find(found->second.acl);
    if (acl != world_.security.acls.end()) {
      for (const auto& entry : acl->second) view.dacl.push_back({entry.sid, entry.mask, entry.inheritance});
    }
  }
  return view;
}

std::vector<std::u16string> SimSecurity::profiles() const {
  std::shared_lock lock(world_.mutex);
  std::vector<std::u16string> names;
  for (const auto& [key, profile] : world_.security.profiles) names.push_back(profile.first);
  return names;
}

std::size_t SimSecurity::live_sids() const {
  std::shared_lock lock(world_.mutex);
  return world_.security.sids.size();
}
std::size_t SimSecurity::live_acls() const {
  std::shared_lock lock(world_.mutex);
  return world_.security.acls.size();
}
std::size_t SimSecurity::live_descriptors() const {
  std::shared_lock lock(world_.mutex);
  return world_.security.descriptors.size();
}
std::size_t SimSecurity::open_tokens() const {
  std::shared_lock lock(world_.mutex);
  return world_.security.tokens.size();
}

std::vector<SecurityState::Entry> default_object_dacl(bool directory) {
  const std::uint32_t inheritance = directory ? 3u : 0u;
  return {{"S-1-5-18", 0x1F01FF, inheritance}, {"S-1-5-32-544", 0x1F01FF, inheritance}};
}

namespace {

// The object a file handle opened, its DACL record (made from the default
// when the object has none yet) and the handle's state; the caller holds
// the lock for writing.
struct HandleObject {
  FileHandleState* handle = nullptr;
  EntryState* entry = nullptr;
};

HandleObject handle_object(World& world, FileHandle file) {
  auto it = world.file_handles.find(file.value);
  if (it == world.file_handles.end()) return {};
  auto entry = world.entries.find(it->second.entry);
  return {&it->second, entry == world.entries.end() ? nullptr : &entry->second};
}

SecurityState::ObjectDacl& dacl_of(World& world, const EntryState& entry) {
  auto [it, fresh] = world.security.object_dacls.try_emplace(entry.identity());
  if (fresh) {
    const bool directory = entry.kind == EntryKind::directory || entry.kind == EntryKind::directory_symlink ||
                           entry.kind == EntryKind::junction || (entry.kind == EntryKind::reparse_point && entry.directory);
    it->second.entries = default_object_dacl(directory);
  }
  return it->second;
}

std::optional<FaultTarget> target_of(const World& world, FileHandle file) {
  auto it = world.file_handles.find(file.value);
  if (it == world.file_handles.end()) return std::nullopt;
  return it->second.target;
}

}  // namespace

std::optional<ObjectDaclView> object_dacl(const World& world, std::u16string_view path) {
  std::shared_lock lock(world.mutex);
  auto id = find_entry(world, path);
  if (!id) return std::nullopt;
  const EntryState& entry = world.entries.at(*id);
  ObjectDaclView view;
  auto found = world.security.object_dacls.find(entry.identity());
  std::vector<SecurityState::Entry> entries;
  if (found == world.security.object_dacls.end()) {
    const bool directory = entry.kind == EntryKind::directory || entry.kind == EntryKind::directory_symlink ||
                           entry.kind == EntryKind::junction;
    entries = default_object_dacl(directory);
  } else {
    view.is_protected = found->second.is_protected;
    if (!found->second.entries) return view;
    entries = *found->second.entries;
  }
  std::vector<AclEntryView> out;
  for (const auto& e : entries) out.push_back({e.sid, e.mask, e.inheritance});
  view.entries = std::move(out);
  return view;
}

FileSecurityAnswer SimSecurity::file_security_info(FileHandle file, std::uint32_t information) {
  CallScope scope(world_);
  std::optional<FaultTarget> target;
  {
    std::shared_lock lock(world_.mutex);
    target = target_of(world_, file);
  }
  const auto gate = world_.faults.enter(Call::get_security_info, target);
  if (gate.kind == FaultOutcome::Kind::fail) return {gate.code, {}, {}};
  if (gate.kind == FaultOutcome::Kind::null_result) return {0, {}, {}};
  std::unique_lock lock(world_.mutex);
  const HandleObject object = handle_object(world_, file);
  if (object.handle == nullptr) return {os_error::invalid_handle, {}, {}};
  if (object.entry == nullptr) return {os_error::file_not_found, {}, {}};
  if ((object.handle->access & (file_access::read_control | file_access::generic_read)) == 0) {
    return {os_error::access_denied, {}, {}};
  }
  if ((information & security_information::dacl) == 0) return {os_error::invalid_parameter, {}, {}};
  auto& state = world_.security;
  const SecurityState::ObjectDacl& dacl = dacl_of(world_, *object.entry);
  std::uint64_t acl = 0;
  if (dacl.entries) {
    acl = state.next++;
    state.acls.emplace(acl, *dacl.entries);
  }
  const std::uint64_t descriptor = state.next++;
  state.descriptors.emplace(descriptor, SecurityState::Descriptor{1, dacl.entries.has_value(), false, acl});
  // SE_SELF_RELATIVE, SE_DACL_PRESENT when it has one, SE_DACL_PROTECTED.
  std::uint16_t control = 0x8000;
  if (dacl.entries) control |= 0x0004;
  if (dacl.is_protected) control |= security_information::control_dacl_protected;
  state.read_descriptors.emplace(descriptor, std::pair{object.handle->target, control});
  return {0, SecurityDescriptor{descriptor}, Acl{acl}};
}

OsResult<std::uint16_t> SimSecurity::security_descriptor_control(SecurityDescriptor descriptor) {
  CallScope scope(world_);
  std::optional<FaultTarget> target;
  {
    std::shared_lock lock(world_.mutex);
    auto found = world_.security.read_descriptors.find(descriptor.value);
    if (found != world_.security.read_descriptors.end()) target = found->second.first;
  }
  const auto gate = world_.faults.enter(Call::security_control, target);
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  if (gate.kind == FaultOutcome::Kind::null_result) return std::uint16_t{0};
  std::shared_lock lock(world_.mutex);
  if (auto found = world_.security.read_descriptors.find(descriptor.value); found != world_.security.read_descriptors.end()) {
    return found->second.second;
  }
  auto own = world_.security.descriptors.find(descriptor.value);
  if (own == world_.security.descriptors.end()) {
    lock.unlock();
    return fail_os(os_error::invalid_parameter);
  }
  return static_cast<std::uint16_t>(own->second.dacl_present ? 0x0004 : 0);
}

std::uint32_t SimSecurity::set_file_security_info(FileHandle file, std::uint32_t information, Acl dacl) {
  CallScope scope(world_);
  std::optional<FaultTarget> target;
  {
    std::shared_lock lock(world_.mutex);
    target = target_of(world_, file);
  }
  const auto gate = world_.faults.enter(Call::set_security_info, target);
  if (gate.kind == FaultOutcome::Kind::fail) return gate.code;
  if (gate.kind == FaultOutcome::Kind::null_result) return 0;
  std::unique_lock lock(world_.mutex);
  const HandleObject object = handle_object(world_, file);
  if (object.handle == nullptr) return os_error::invalid_handle;
  if (object.entry == nullptr) return os_error::file_not_found;
  if ((object.handle->access & file_access::write_dac) == 0) return os_error::access_denied;
  if ((information & security_information::dacl) == 0) return os_error::invalid_parameter;
  std::optional<std::vector<SecurityState::Entry>> entries;
  if (dacl) {
    auto found = world_.security.acls.find(dacl.value);
    if (found == world_.security.acls.end()) return os_error::invalid_parameter;
    entries = found->second;
  }
  SecurityState::ObjectDacl& stored = dacl_of(world_, *object.entry);
  stored.entries = std::move(entries);
  if ((information & security_information::protected_dacl) != 0) stored.is_protected = true;
  if ((information & security_information::unprotected_dacl) != 0) stored.is_protected = false;
  return 0;
}

void SimSecurity::local_free_descriptor(SecurityDescriptor descriptor) {
  CallScope scope(world_);
  std::unique_lock lock(world_.mutex);
  auto& state = world_.security;
  auto found = state.descriptors.find(descriptor.value);
  if (found == state.descriptors.end()) return;
  if (state.read_descriptors.erase(descriptor.value) != 0 && found->second.acl != 0) state.acls.erase(found->second.acl);
  state.descriptors.erase(found);
}

}  // namespace zor::platform::sim

namespace zor::platform {

namespace {
class NoSecurity final : public Security {
 public:
  OsResult<TokenHandle> open_process_token(std::uint32_t) override { return fail(); }
  TokenInformationAnswer token_user(TokenHandle, std::span<std::byte>) override {
    sim::set_thread_last_error(os_error::call_not_implemented);
    return {false, 0};
  }
  OsResult<void> close_token(TokenHandle) override { return fail(); }
  Sid token_user_sid(std::span<const std::byte>) const override { return Sid{}; }
  HrResult<Sid> create_app_container_profile(std::u16string_view, std::u16string_view, std::u16string_view) override {
    return std::unexpected(HResult{static_cast<std::int32_t>(0x80004001u)});
  }
  HResult delete_app_container_profile(std::u16string_view) override {
    return HResult{static_cast<std::int32_t>(0x80004001u)};
  }
  void free_sid(Sid) override {}
  SetEntriesAnswer set_entries_in_acl(std::span<const ExplicitAccess>, Acl) override {
    return {os_error::call_not_implemented, Acl{}};
  }
  void local_free(Acl) override {}
  OsResult<SecurityDescriptor> initialize_security_descriptor(std::size_t, std::uint32_t) override { return fail(); }
  OsResult<void> set_security_descriptor_dacl(SecurityDescriptor, bool, Acl, bool) override { return fail(); }
  void free_security_descriptor(SecurityDescriptor) override {}
  OsResult<std::vector<std::uint8_t>> self_relative_descriptor(SecurityDescriptor) override { return fail(); }
  FileSecurityAnswer file_security_info(FileHandle, std::uint32_t) override {
    return {os_error::call_not_implemented, {}, {}};
  }
  OsResult<std::uint16_t> security_descriptor_control(SecurityDescriptor) override { return fail(); }
  std::uint32_t set_file_security_info(FileHandle, std::uint32_t, Acl) override { return os_error::call_not_implemented; }
  void local_free_descriptor(SecurityDescriptor) override {}

 private:
  static std::unexpected<OsError> fail() { return sim::fail_os(os_error::call_not_implemented); }
};
}  // namespace

Security& Platform::security() { return no_security(); }

Security& no_security() {
  static NoSecurity security;
  return security;
}

}  // namespace zor::platform
