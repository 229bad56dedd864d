#pragma once

// The Windows Runtime package manager, as far as the listing of installed
// packaged applications observes it: activating the package manager, the
// query for the current user's packages of given types, the iterator over
// the answer, and per package its id (with the family name), its display
// name and the folder it is installed in.
//
// Objects come as `Ref<T>` handles (platform/accessibility.h): counted
// references that may be released on any thread and may outlive the desktop
// that handed them out (a call then fails). Every operation answers its own
// HRESULT, because the listing treats a failure differently depending on
// which call failed. Texts are UTF-16 as the runtime hands them out
// (unpaired surrogates possible).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/errors.h"

namespace zor::platform {

// Windows.Management.Deployment.PackageTypes, a bit set.
namespace package_types {
inline constexpr std::uint32_t main = 0x1;
inline constexpr std::uint32_t framework = 0x2;
inline constexpr std::uint32_t resource = 0x4;
inline constexpr std::uint32_t bundle = 0x8;
inline constexpr std::uint32_t optional = 0x20;
}  // namespace package_types

// E_BOUNDS: an iterator asked for its current element past the end.
inline constexpr std::int32_t package_iterator_bounds = static_cast<std::int32_t>(0x8000000Bu);

// What a runtime object shares with IUnknown: its reference count. Used
// through `Ref`.
class RuntimeObject {
 public:
  virtual void add_ref() noexcept = 0;
  virtual void release() noexcept = 0;

 protected:
  virtual ~RuntimeObject() = default;
};

class PackageManager;
class PackageIterator;
class Package;
class PackageId;

using PackageManagerRef = Ref<PackageManager>;
using PackageIteratorRef = Ref<PackageIterator>;
using PackageRef = Ref<Package>;
using PackageIdRef = Ref<PackageId>;

// Windows.ApplicationModel.PackageId.
class PackageId : public RuntimeObject {
 public:
  virtual HrResult<std::u16string> family_name() = 0;  // get_FamilyName
};

// Windows.ApplicationModel.Package. The display name belongs to the
// package's second interface (IPackage2) and the install folder to its
// eighth (IPackage8): a package without the interface answers E_NOINTERFACE,
// as asking for it does.
class Package : public RuntimeObject {
 public:
  virtual HrResult<PackageIdRef> id() = 0;                 // get_Id
  virtual HrResult<std::u16string> display_name() = 0;     // IPackage2::get_DisplayName
  virtual HrResult<std::u16string> installed_path() = 0;   // IPackage8::get_InstalledPath
};

// IIterator<Package> over a query's answer. `current` past the end fails
// with E_BOUNDS.
class PackageIterator : public RuntimeObject {
 public:
  virtual HrResult<bool> has_current() = 0;   // get_HasCurrent
  virtual HrResult<PackageRef> current() = 0;  // get_Current
  virtual HrResult<bool> move_next() = 0;     // MoveNext: whether there is a current element after it
};

// Windows.Management.Deployment.PackageManager.
class PackageManager : public RuntimeObject {
 public:
  // IPackageManager2::FindPackagesByUserSecurityIdPackageTypes (the
  // find-packages-for-user-with-package-types query) and First() of the
  // collection it answers. An empty `user_security_id` is the current user;
  // `types` is a bit set of `package_types`. Fails when the manager lacks
  // the second interface, when the query fails, or when the collection
  // cannot give its iterator.
  virtual HrResult<PackageIteratorRef> find_packages_for_user_with_package_types(std::u16string_view user_security_id,
                                                                                std::uint32_t types) = 0;
};

class Packages {
 public:
  virtual ~Packages() = default;

  // RoGetActivationFactory of "Windows.Management.Deployment.PackageManager"
  // and ActivateInstance on it. Fails with CO_E_NOTINITIALIZED when the
  // calling thread is in no COM apartment and the process keeps no
  // multithreaded apartment alive; with another HRESULT when the class cannot
  // be activated.
  virtual HrResult<PackageManagerRef> activate_package_manager() = 0;

  // CoIncrementMTAUsage: keeps the process's multithreaded apartment alive
  // from now on (the cookie is never given back), so threads in no apartment
  // can activate runtime classes.
  virtual HResult increment_mta_usage() = 0;
};

}  // namespace zor::platform
