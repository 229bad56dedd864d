#pragma once

// The platform seam: everything tool code asks of the desktop goes through a
// `Platform`, one interface per facility. Tool code never calls the host
// operating system for desktop facilities itself.
//
// Facilities so far: windows (platform/windows.h), processes
// (platform/processes.h), the file system (platform/files.h, with the path
// rules of platform/path.h), accessibility (platform/accessibility.h: COM
// apartments, UI Automation, MSAA), last errors and system messages
// (platform/errors.h), the clipboard with global memory blocks and bitmaps
// (platform/clipboard.h), threads, message queues and synthetic input with
// keyboard layouts (platform/threads.h, platform/messages.h,
// platform/input.h), synthetic pen and touch devices (platform/pointer.h),
// the desktop session the process runs in
// (platform/station.h), the package manager of installed packaged
// applications (platform/packages.h), facts of the installed system
// (platform/system.h), Direct3D device creation (platform/graphics.h), the
// graphics capture of a window (platform/graphics_capture.h), the
// compositor's display affinity, flushes and window regions
// (platform/compositor.h), DXGI desktop duplication (platform/dxgi.h), the
// monitors (platform/displays.h), GDI device contexts and bitmaps
// (platform/gdi.h), the virtual desktops (platform/virtual_desktops.h), the
// shell's component objects (platform/shell.h), the random number
// generators (platform/random.h), the shell's open-file dialog
// (platform/file_dialog.h), Core Audio's devices and sessions
// (platform/audio.h), tokens, AppContainer profiles, ACLs and security
// descriptors (platform/security.h), and the clock the backend
// keeps time with.

#include "common/clock.h"
#include "platform/accessibility.h"
#include "platform/audio.h"
#include "platform/clipboard.h"
#include "platform/compositor.h"
#include "platform/displays.h"
#include "platform/dpi.h"
#include "platform/dxgi.h"
#include "platform/errors.h"
#include "platform/file_dialog.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/graphics.h"
#include "platform/graphics_capture.h"
#include "platform/input.h"
#include "platform/messages.h"
#include "platform/packages.h"
#include "platform/pointer.h"
#include "platform/processes.h"
#include "platform/random.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/station.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/virtual_desktops.h"
#include "platform/windows.h"

namespace zor::platform {

class Platform {
 public:
  virtual ~Platform() = default;

  virtual Windows& windows() = 0;
  virtual Processes& processes() = 0;
  virtual Files& files() = 0;
  virtual Accessibility& accessibility() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual Threads& threads() = 0;
  virtual Messages& messages() = 0;
  virtual Input& input() = 0;
  virtual SyntheticPointer& synthetic_pointer() = 0;
  virtual Station& station() = 0;
  virtual Packages& packages() = 0;
  virtual System& system() = 0;
  virtual Dpi& dpi() = 0;
  virtual Graphics& graphics() = 0;
  virtual GraphicsCapture& graphics_capture() = 0;
  virtual Compositor& compositor() = 0;
  virtual Dxgi& dxgi() = 0;
  virtual Displays& displays() = 0;
  virtual Gdi& gdi() = 0;
  virtual VirtualDesktops& virtual_desktops() = 0;
  virtual Shell& shell() = 0;
  virtual Random& random() = 0;
  virtual Errors& errors() = 0;
  virtual Clock& clock() = 0;
  // This default is a desktop without audio (`no_audio`).
  virtual Audio& audio();
  // The shell's open-file dialog (platform/file_dialog.h); this default is
  // a desktop without one (`no_file_dialog`).
  virtual FileDialog& file_dialog();
  // The security calls for the driver's contained children
  // (platform/security.h); this default is a desktop without them
  // (`no_security`).
  virtual Security& security();
};

// The desktop this process runs on, built on first use and kept for the
// process's life. With no native desktop backend in this build it is the
// simulated desktop loaded with the built-in demo fixture, on the process
// clock.
Platform& default_platform();

}  // namespace zor::platform
