#pragma once

// The graphics facility: whether a hardware Direct3D 11 device can be made,
// which screen capture needs.

#include "platform/errors.h"

namespace zor::platform {

class Graphics {
 public:
  virtual ~Graphics() = default;

  // D3D11CreateDevice on the system's default adapter with the hardware
  // driver type, no software module, BGRA support (0x20), feature level
  // 11.0 only and SDK version 7, asking for the device and its immediate
  // context; both are released at once. Answers the call's HRESULT; the
  // caller's COM state is left alone and so is the last error.
  virtual HResult create_d3d11_hardware_device() = 0;
};

}  // namespace zor::platform
