#pragma once

// The platform seam: everything tool code asks of the desktop goes through a
// `Platform`, one interface per facility. Tool code never calls the host
// operating system for desktop facilities itself.
//
// Facilities so far: windows (platform/windows.h), processes
// (platform/processes.h), the file system (platform/files.h, with the path
// rules of platform/path.h), accessibility (platform/accessibility.h: COM
// apartments, UI Automation, MSAA), last errors and system messages
// (platform/errors.h), and the clock the backend keeps time with.

#include "common/clock.h"
#include "platform/accessibility.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/windows.h"

namespace zor::platform {

class Platform {
 public:
  virtual ~Platform() = default;

  virtual Windows& windows() = 0;
  virtual Processes& processes() = 0;
  virtual Files& files() = 0;
  virtual Accessibility& accessibility() = 0;
  virtual Errors& errors() = 0;
  virtual Clock& clock() = 0;
};

// The desktop this process runs on, built on first use and kept for the
// process's life. With no native desktop backend in this build it is the
// simulated desktop loaded with the built-in demo fixture, on the process
// clock.
Platform& default_platform();

}  // namespace zor::platform
