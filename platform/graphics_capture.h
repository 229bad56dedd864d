#pragma once

// Graphics capture of one window: the runtime classes that hand out the
// composed image of a window (an item made for the window, a free-threaded
// frame pool, a capture session) and the Direct3D 11 bridge they need (the
// IDXGIDevice view of a device wrapped as a runtime Direct3D device, and
// the texture behind a frame's surface).
//
// A frame shows the window's own content as the compositor holds it,
// whatever covers it; a window the compositor does not compose never
// delivers one. Objects come as counted `Ref<T>` handles, like the DXGI
// objects of platform/dxgi.h (a texture handed out here is a
// `D3d11Texture2D` of the device's kind, to be copied through a staging
// texture of that device). Every call answers its own HRESULT; a call that
// succeeds without an object answers a null handle.

#include <cstdint>

#include "platform/dxgi.h"

namespace zor::platform {

namespace d3d_driver_type {
// The software rasteriser, present on every system.
inline constexpr std::uint32_t warp = 5;
}  // namespace d3d_driver_type

// DirectXPixelFormat.B8G8R8A8UIntNormalized.
inline constexpr std::int32_t kWinRtPixelFormatB8G8R8A8 = 87;

// Windows.Graphics.SizeInt32.
struct SizeInt32 {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const SizeInt32&, const SizeInt32&) = default;
};

class DxgiDevice;
class WinRtObject;
class WinRtDirect3DDevice;
class GraphicsCaptureItemInterop;
class GraphicsCaptureItem;
class CaptureFramePool;
class GraphicsCaptureSession;
class GraphicsCaptureSession2;
class GraphicsCaptureSession3;
class CaptureFrame;
class WinRtDirect3DSurface;
class DxgiInterfaceAccess;

using DxgiDeviceRef = Ref<DxgiDevice>;
using WinRtObjectRef = Ref<WinRtObject>;
using WinRtDirect3DDeviceRef = Ref<WinRtDirect3DDevice>;
using CaptureItemInteropRef = Ref<GraphicsCaptureItemInterop>;
using CaptureItemRef = Ref<GraphicsCaptureItem>;
using CaptureFramePoolRef = Ref<CaptureFramePool>;
using CaptureSessionRef = Ref<GraphicsCaptureSession>;
using CaptureSession2Ref = Ref<GraphicsCaptureSession2>;
using CaptureSession3Ref = Ref<GraphicsCaptureSession3>;
using CaptureFrameRef = Ref<CaptureFrame>;
using WinRtSurfaceRef = Ref<WinRtDirect3DSurface>;
using DxgiInterfaceAccessRef = Ref<DxgiInterfaceAccess>;

// IDXGIDevice of a Direct3D 11 device.
class DxgiDevice : public DxgiObject {
 public:
  // GetAdapter: the adapter the device was made on (the default adapter for
  // a device made with a driver type alone).
  virtual HrResult<DxgiAdapterRef> get_adapter() = 0;
};

// The IInspectable that CreateDirect3D11DeviceFromDXGIDevice answers.
class WinRtObject : public DxgiObject {
 public:
  // QueryInterface for IDirect3DDevice (E_NOINTERFACE without it).
  virtual HrResult<WinRtDirect3DDeviceRef> query_direct3d_device() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice.
class WinRtDirect3DDevice : public DxgiObject {};

// IGraphicsCaptureItemInterop, the activation factory of GraphicsCaptureItem.
class GraphicsCaptureItemInterop : public DxgiObject {
 public:
  // CreateForWindow for GraphicsCaptureItem: E_INVALIDARG for a window
  // that is not live.
  virtual HrResult<CaptureItemRef> create_for_window(WindowId window) = 0;
};

// GraphicsCaptureItem.
class GraphicsCaptureItem : public DxgiObject {
 public:
  // Size: the item's size when it was made; 0 × 0 for a window the
  // compositor has nothing of (hidden, cloaked).
  virtual HrResult<SizeInt32> size() = 0;
};

// Direct3D11CaptureFramePool.
class CaptureFramePool : public DxgiObject {
 public:
  // CreateCaptureSession for an item of this system.
  virtual HrResult<CaptureSessionRef> create_capture_session(const CaptureItemRef& item) = 0;
  // TryGetNextFrame: the oldest frame delivered and not taken; a null
  // handle when there is none (yet). RO_E_CLOSED once closed.
  virtual HrResult<CaptureFrameRef> try_get_next_frame() = 0;
  // IClosable::Close.
  virtual HResult close() = 0;
};

// GraphicsCaptureSession.
class GraphicsCaptureSession : public DxgiObject {
 public:
  // QueryInterface for IGraphicsCaptureSession2 and 3: E_NOINTERFACE on
  // systems older than the ones that added them.
  virtual HrResult<CaptureSession2Ref> query_session2() = 0;
  virtual HrResult<CaptureSession3Ref> query_session3() = 0;
  // StartCapture: frames are delivered to the pool from now on.
  virtual HResult start_capture() = 0;
  // IClosable::Close: delivery stops.
  virtual HResult close() = 0;
};

// IGraphicsCaptureSession2.
class GraphicsCaptureSession2 : public DxgiObject {
 public:
  virtual HResult set_is_cursor_capture_enabled(bool enabled) = 0;
};

// IGraphicsCaptureSession3.
class GraphicsCaptureSession3 : public DxgiObject {
 public:
  virtual HResult set_is_border_required(bool required) = 0;
};

// Direct3D11CaptureFrame.
class CaptureFrame : public DxgiObject {
 public:
  virtual HrResult<WinRtSurfaceRef> surface() = 0;
};

// IDirect3DSurface.
class WinRtDirect3DSurface : public DxgiObject {
 public:
  // QueryInterface for IDirect3DDxgiInterfaceAccess.
  virtual HrResult<DxgiInterfaceAccessRef> query_dxgi_interface_access() = 0;
};

// IDirect3DDxgiInterfaceAccess.
class DxgiInterfaceAccess : public DxgiObject {
 public:
  // GetInterface for ID3D11Texture2D.
  virtual HrResult<D3d11TextureRef> get_texture2d() = 0;
};

class GraphicsCapture {
 public:
  virtual ~GraphicsCapture() = default;

  // QueryInterface of a Direct3D 11 device for IDXGIDevice.
  virtual HrResult<DxgiDeviceRef> query_dxgi_device(const D3d11DeviceRef& device) = 0;
  // CreateDirect3D11DeviceFromDXGIDevice.
  virtual HrResult<WinRtObjectRef> create_direct3d11_device_from_dxgi_device(const DxgiDeviceRef& device) = 0;
  // RoGetActivationFactory of Windows.Graphics.Capture.GraphicsCaptureItem
  // for IGraphicsCaptureItemInterop. hresult::co_not_initialized on a thread that
  // has not entered COM and has not called CoIncrementMTAUsage.
  virtual HrResult<CaptureItemInteropRef> capture_item_interop_factory() = 0;
  // CoIncrementMTAUsage: the calling thread may use the multithreaded
  // apartment from now on (the cookie is never given back here).
  virtual HResult co_increment_mta_usage() = 0;
  // Direct3D11CaptureFramePool::CreateFreeThreaded.
  virtual HrResult<CaptureFramePoolRef> create_free_threaded_frame_pool(const WinRtDirect3DDeviceRef& device,
                                                                        std::int32_t pixel_format,
                                                                        std::int32_t buffers, SizeInt32 size) = 0;
};

}  // namespace zor::platform
