#pragma once

// Virtual desktops: the shell's virtual desktop manager, asked whether a
// window is on the virtual desktop the person sees now. A window on another
// virtual desktop is hidden from the person without being hidden or
// minimised, so changes made to it for a moment (its styles) stay out of
// sight there and must not leak into the person's view on switching.

#include <memory>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// IVirtualDesktopManager. Released when the last owner lets go.
class VirtualDesktopManager {
 public:
  virtual ~VirtualDesktopManager() = default;

  // IsWindowOnCurrentVirtualDesktop: whether the top-level window is on the
  // virtual desktop shown now. A window that is not live fails with
  // E_INVALIDARG.
  virtual HrResult<bool> is_window_on_current_virtual_desktop(WindowId window) = 0;
};

class VirtualDesktops {
 public:
  virtual ~VirtualDesktops() = default;

  // CoCreateInstance of the virtual desktop manager (CLSCTX_ALL): fails
  // with CO_E_NOTINITIALIZED on a thread in no COM apartment, and with the
  // shell's error where it offers no manager (no shell, an older system).
  virtual HrResult<std::unique_ptr<VirtualDesktopManager>> create_manager() = 0;
};

}  // namespace zor::platform
