#pragma once

// The shell's component objects the application tools rely on: shell links
// (the ".lnk" shortcuts of the Start menu), read as CoCreateInstance of
// CLSID_ShellLink with IShellLinkW and its IPersistFile; the application
// activation manager that starts packaged applications; and the
// applications folder ("shell:AppsFolder") with its items; and the
// taskbar list, whose overlay marks a window's taskbar button.
//
// Objects come as `Ref<T>` handles (platform/accessibility.h): counted
// references that may be released on any thread and may outlive the desktop
// that handed them out (a call then fails with E_FAIL). Every operation
// answers its own HRESULT, because callers treat a failure differently
// depending on which call failed. Texts are UTF-16 as the shell hands them
// out (unpaired surrogates possible).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// STGM_READ: the mode IPersistFile::Load is given to read a link.
inline constexpr std::uint32_t stgm_read = 0;

// What a shell object shares with IUnknown: its reference count. Used
// through `Ref`.
class ShellObject {
 public:
  virtual void add_ref() noexcept = 0;
  virtual void release() noexcept = 0;

 protected:
  virtual ~ShellObject() = default;
};

class ShellLink;
using ShellLinkRef = Ref<ShellLink>;

// A shell link object (IShellLinkW) with its IPersistFile.
class ShellLink : public ShellObject {
 public:
  // QueryInterface for IPersistFile: S_OK, or E_NOINTERFACE.
  virtual HResult query_persist_file() = 0;
  // IPersistFile::Load of the link file at `path` (a full path) with
  // `mode` (STGM_READ): fails with the HRESULT of the file's own failure
  // (HRESULT_FROM_WIN32 of the open's code) or E_FAIL for a file that is
  // not a shell link.
  virtual HResult load(std::u16string_view path, std::uint32_t mode) = 0;
  // IShellLinkW::GetPath into a buffer of `capacity` UTF-16 units, no find
  // data, flags 0: the units the call leaves before its terminator (the
  // target cut to capacity - 1 units); an empty text (S_FALSE) when the
  // link holds no path or nothing was loaded.
  virtual HrResult<std::u16string> path(std::size_t capacity) = 0;
  // IShellLinkW::GetArguments into a buffer of `capacity` units, as `path`
  // does (empty when the link holds none).
  virtual HrResult<std::u16string> arguments(std::size_t capacity) = 0;
};

// A failed COM call with the error information the call left for the
// thread (GetErrorInfo): its description, when it has one.
struct ComFailure {
  HResult code;
  std::optional<std::u16string> description;
  friend bool operator==(const ComFailure&, const ComFailure&) = default;
};
template <class T>
using ComResult = std::expected<T, ComFailure>;

class ApplicationActivationManager;
class ShellItem;
class ShellItemEnumerator;
using ApplicationActivationManagerRef = Ref<ApplicationActivationManager>;
using ShellItemRef = Ref<ShellItem>;
using ShellItemEnumeratorRef = Ref<ShellItemEnumerator>;

// IApplicationActivationManager.
class ApplicationActivationManager : public ShellObject {
 public:
  // ActivateApplication of `aumid` with `arguments` and `options` (0:
  // AO_NONE): the process id the activation reports, or the failure with
  // the thread's error information. May block for as long as the
  // application takes to start.
  virtual ComResult<std::uint32_t> activate_application(std::u16string_view aumid, std::u16string_view arguments,
                                                        std::uint32_t options) = 0;
};

// An item of a shell folder (IShellItem, with IShellItem2 for properties).
class ShellItem : public ShellObject {
 public:
  // BindToHandler with BHID_EnumItems for IEnumShellItems; success without
  // an object answers a null handle.
  virtual HrResult<ShellItemEnumeratorRef> enumerate_items() = 0;
  // IShellItem2 (by QueryInterface, E_NOINTERFACE without it)::GetString of
  // PKEY_AppUserModel_ID: the text as the shell hands it out.
  virtual HrResult<std::u16string> app_user_model_id() = 0;
  // GetDisplayName with SIGDN_NORMALDISPLAY.
  virtual HrResult<std::u16string> normal_display_name() = 0;
};

// IEnumShellItems.
class ShellItemEnumerator : public ShellObject {
 public:
  // Next for one item: the item, or a null handle when none is left (S_FALSE).
  virtual HrResult<ShellItemRef> next() = 0;
};

// SHELLEXECUTEINFOW's fMask bits the launch uses (SEE_MASK_…).
namespace shell_execute_mask {
inline constexpr std::uint32_t no_close_process = 0x00000040u;  // hand back hProcess
inline constexpr std::uint32_t flag_no_ui = 0x00000400u;        // no error dialogs
}  // namespace shell_execute_mask

// The size of SHELLEXECUTEINFOW (its `cbSize`) on a 64-bit desktop.
inline constexpr std::uint32_t kShellExecuteInfoSize = 112;

// What ShellExecuteExW is given: `cbSize`, `fMask`, no owner window, the
// verb, the file, the parameters and the folder (none: a null pointer),
// `nShow`; every other field zero.
struct ShellExecuteRequest {
  std::uint32_t size = kShellExecuteInfoSize;
  std::uint32_t mask = 0;
  std::optional<std::u16string> verb;
  std::u16string file;
  std::optional<std::u16string> parameters;
  std::optional<std::u16string> directory;
  std::int32_t show = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // ShellExecuteExW: opens the file, URL or program as the shell resolves it
  // (a program, the program associated with a document's extension or a
  // URL's scheme, a bare name searched along PATH). On success the process
  // handle `hProcess` holds when SEE_MASK_NOCLOSEPROCESS was asked: null
  // when no process was started (the file went to a program already
  // running), else a handle to close with `Processes::close_handle`. Fails
  // with the last error: os_error::file_not_found for nothing of that
  // name, 1155 (ERROR_NO_ASSOCIATION) for a document or URL no program
  // opens, os_error::invalid_parameter for another `cbSize`. May block for
  // as long as the shell takes. A backend without it fails with 120.
  virtual OsResult<ProcessHandle> shell_execute_ex(const ShellExecuteRequest& request);

  // CoCreateInstance of CLSID_ApplicationActivationManager, no outer
  // object, CLSCTX_LOCAL_SERVER, IApplicationActivationManager; success
  // without an object answers a null handle.
  virtual ComResult<ApplicationActivationManagerRef> create_activation_manager() = 0;
  // SHCreateItemFromParsingName of `path` ("shell:AppsFolder"), no bind
  // context, IShellItem; success without an object answers a null handle.
  virtual HrResult<ShellItemRef> create_item_from_parsing_name(std::u16string_view path) = 0;

  // CoCreateInstance of CLSID_ShellLink, no outer object,
  // CLSCTX_INPROC_SERVER, IID_IShellLinkW. CO_E_NOTINITIALIZED on a thread
  // in no COM apartment; success without an object answers a null handle.
  virtual HrResult<ShellLinkRef> create_shell_link() = 0;

  // ITaskbarList3::SetOverlayIcon on the taskbar list object
  // (CoCreateInstance of CLSID_TaskbarList, then HrInit): puts an overlay on
  // the window's taskbar button, `description` its accessible text, or
  // takes the overlay away (none: a null icon). A button has one overlay; a
  // call replaces the one before. E_INVALIDARG for a window that is not
  // live. A backend without a taskbar answers E_NOTIMPL.
  virtual HResult set_overlay_icon(WindowId window, std::optional<std::u16string_view> description);
};

}  // namespace zor::platform
