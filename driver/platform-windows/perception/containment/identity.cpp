#include "driver/platform-windows/perception/containment/identity.h"

#include <array>

#include "platform/text.h"

namespace zor::driver::platform_windows::perception::containment {

using core::perception::Failure;
using core::perception::hresult_detail;
using core::perception::last_system_error;
using core::perception::os_error_detail;
using core::perception::perception_error;

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool prefixed_hex_name(std::string_view name, std::string_view prefix, std::size_t bytes) {
  if (name.size() != bytes || !name.starts_with(prefix) || name[prefix.size()] != '.') return false;
  for (char c : name.substr(prefix.size() + 1)) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace

std::string make_profile_name(std::span<const std::uint8_t, 16> random) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name(kProfilePrefix);
  name += '.';
  for (std::uint8_t byte : random) {
    name += kDigits[byte >> 4];
    name += kDigits[byte & 0xF];
  }
  return name;
}

std::optional<VisualParseError> validate_profile_name(std::string_view name) {
  if (platform::utf8_to_utf16(name).size() > kMaxProfileNameUnits) {
    return perception_error(Failure::profile_name_too_long);
  }
  if (!prefixed_hex_name(name, kProfilePrefix, kProfileNameBytes)) return perception_error(Failure::journal_malformed);
  return std::nullopt;
}

bool is_legacy_profile_name(std::string_view name) {
  return prefixed_hex_name(name, kLegacyProfilePrefix, kLegacyProfileNameBytes);
}

Launch<DriverUserIdentity> read_driver_user_identity(platform::Platform& platform) {
  auto& security = platform.security();
  auto token = security.open_process_token(platform::security_flags::token_query);
  if (!token || !*token) {
    return std::unexpected(last_system_error(Failure::read_driver_identity, platform.errors().last_error()));
  }
  struct Closer {
    platform::Security& security;
    platform::TokenHandle token;
    ~Closer() { (void)security.close_token(token); }
  } closer{security, *token};
  const auto sized = security.token_user(*token, {});
  const std::uint32_t sizing_error = platform.errors().last_error();
  if (sized.succeeded || sized.return_length == 0 || sizing_error != platform::os_error::insufficient_buffer) {
    return std::unexpected(last_system_error(Failure::size_driver_identity, sizing_error));
  }
  DriverUserIdentity identity;
  identity.block.assign(sized.return_length, std::byte{0});
  const auto read = security.token_user(*token, identity.block);
  if (!read.succeeded) {
    return std::unexpected(last_system_error(Failure::read_driver_identity, platform.errors().last_error()));
  }
  identity.user_sid = security.token_user_sid(identity.block);
  return identity;
}

Launch<AppContainerIdentity> create_worker_app_container(platform::Platform& platform, std::string_view name) {
  if (auto invalid = validate_profile_name(name)) return std::unexpected(*invalid);
  auto& security = platform.security();
  const std::u16string wide = platform::utf8_to_utf16(name);
  auto created = security.create_app_container_profile(wide, kProfileDisplayName, kProfileDescription);
  if (!created) {
    return std::unexpected(perception_error(Failure::create_container_identity, hresult_detail(created.error().bits())));
  }
  if (!*created) {
    (void)security.delete_app_container_profile(wide);
    return std::unexpected(perception_error(Failure::container_identity_empty));
  }
  return AppContainerIdentity{wide, *created, false};
}

Launch<platform::Acl> build_access_control_list(platform::Security& security, std::span<const AccessEntry> entries,
                                                std::uint32_t inheritance, platform::Acl merge_into) {
  std::vector<platform::ExplicitAccess> explicit_entries;
  explicit_entries.reserve(entries.size());
  for (const auto& entry : entries) {
    explicit_entries.push_back({entry.mask, platform::ExplicitAccess::Mode::grant, inheritance, entry.sid});
  }
  const auto answer = security.set_entries_in_acl(explicit_entries, merge_into);
  if (answer.result != 0 || !answer.acl) {
    if (answer.acl) security.local_free(answer.acl);
    return std::unexpected(perception_error(Failure::build_acl, os_error_detail(answer.result)));
  }
  return answer.acl;
}

PrivateSecurityDescriptor& PrivateSecurityDescriptor::operator=(PrivateSecurityDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    security_ = std::exchange(other.security_, nullptr);
    descriptor_ = std::exchange(other.descriptor_, platform::SecurityDescriptor{});
    acl_ = std::exchange(other.acl_, platform::Acl{});
  }
  return *this;
}

void PrivateSecurityDescriptor::reset() {
  if (security_ == nullptr) return;
  if (acl_) security_->local_free(std::exchange(acl_, platform::Acl{}));
  if (descriptor_) security_->free_security_descriptor(std::exchange(descriptor_, platform::SecurityDescriptor{}));
  security_ = nullptr;
}

Launch<PrivateSecurityDescriptor> create_private_security_descriptor(platform::Security& security,
                                                                     std::span<const AccessEntry> entries) {
  auto acl = build_access_control_list(security, entries, platform::security_flags::no_inheritance);
  if (!acl) return std::unexpected(acl.error());
  auto descriptor =
      security.initialize_security_descriptor(kSecurityDescriptorBytes, platform::security_flags::descriptor_revision);
  if (!descriptor) {
    security.local_free(*acl);
    return std::unexpected(last_system_error(Failure::create_security_descriptor, descriptor.error().code));
  }
  PrivateSecurityDescriptor owned(security, *descriptor, *acl);
  if (auto set = security.set_security_descriptor_dacl(*descriptor, true, *acl, false); !set) {
    return std::unexpected(last_system_error(Failure::apply_private_acl, set.error().code));
  }
  return owned;
}

Launch<LaunchDescriptors> create_launch_descriptors(platform::Security& security, platform::Sid driver_user,
                                                    platform::Sid app_container) {
  using platform::security_flags::generic_all;
  LaunchDescriptors descriptors;
  const std::array process_entries{AccessEntry{driver_user, generic_all}, AccessEntry{app_container, generic_all}};
  auto process = create_private_security_descriptor(security, process_entries);
  if (!process) return std::unexpected(process.error());
  descriptors.process = std::move(*process);
  const std::array job_entries{AccessEntry{driver_user, generic_all}};
  auto job = create_private_security_descriptor(security, job_entries);
  if (!job) return std::unexpected(job.error());
  descriptors.job = std::move(*job);
  const std::array desktop_entries{AccessEntry{driver_user, generic_all},
                                   AccessEntry{app_container, kWorkerDesktopAccess}};
  auto desktop = create_private_security_descriptor(security, desktop_entries);
  if (!desktop) return std::unexpected(desktop.error());
  descriptors.desktop = std::move(*desktop);
  return descriptors;
}

}  // namespace zor::driver::platform_windows::perception::containment
