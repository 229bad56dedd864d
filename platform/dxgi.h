#pragma once

// DXGI output duplication and the Direct3D 11 objects it needs: the
// factory with its adapters and outputs, device creation on an adapter,
// the duplication of one output with its frames, and the textures a frame
// is copied through to be read by the processor.
//
// Objects come as `Ref<T>` handles (platform/accessibility.h): counted
// references that may be released on any thread and may outlive the
// desktop that handed them out (a call then fails with E_FAIL). Every
// operation answers its own HRESULT, because duplication reports which call
// failed; calls that cannot fail on the system (a texture's GetDesc,
// CopyResource, Unmap) answer nothing. A call that succeeds without an
// object answers a null handle.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/accessibility.h"
#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// The codes these calls answer beyond the common ones (DXGI_ERROR_…).
namespace dxgi_error {
inline constexpr std::int32_t invalid_call = static_cast<std::int32_t>(0x887A0001u);
inline constexpr std::int32_t not_found = static_cast<std::int32_t>(0x887A0002u);
inline constexpr std::int32_t unsupported = static_cast<std::int32_t>(0x887A0004u);
inline constexpr std::int32_t not_currently_available = static_cast<std::int32_t>(0x887A0022u);
inline constexpr std::int32_t access_lost = static_cast<std::int32_t>(0x887A0026u);
inline constexpr std::int32_t wait_timeout = static_cast<std::int32_t>(0x887A0027u);
}  // namespace dxgi_error

// DXGI_MODE_ROTATION values.
namespace dxgi_rotation {
inline constexpr std::uint32_t unspecified = 0;
inline constexpr std::uint32_t identity = 1;
inline constexpr std::uint32_t rotate90 = 2;
inline constexpr std::uint32_t rotate180 = 3;
inline constexpr std::uint32_t rotate270 = 4;
}  // namespace dxgi_rotation

// DXGI_FORMAT values the desktop hands out.
namespace dxgi_format {
inline constexpr std::uint32_t r8g8b8a8_unorm = 28;
inline constexpr std::uint32_t b8g8r8a8_unorm = 87;
inline constexpr std::uint32_t r16g16b16a16_float = 10;
}  // namespace dxgi_format

// D3D11CreateDevice's arguments.
namespace d3d_driver_type {
inline constexpr std::uint32_t unknown = 0;
inline constexpr std::uint32_t hardware = 1;
}  // namespace d3d_driver_type
namespace d3d11_create_flag {
inline constexpr std::uint32_t bgra_support = 0x20;
}
namespace d3d_feature_level {
inline constexpr std::uint32_t level_11_0 = 0xB000;
}
inline constexpr std::uint32_t kD3d11SdkVersion = 7;

// D3D11_USAGE, D3D11_CPU_ACCESS_FLAG, D3D11_BIND_FLAG and D3D11_MAP values.
namespace d3d11_usage {
inline constexpr std::uint32_t default_usage = 0;
inline constexpr std::uint32_t staging = 3;
}  // namespace d3d11_usage
namespace d3d11_cpu_access {
inline constexpr std::uint32_t read = 0x20000;
}
namespace d3d11_bind {
inline constexpr std::uint32_t render_target = 0x20;
}
namespace d3d11_map {
inline constexpr std::uint32_t read = 1;
}

// DXGI_OUTPUT_DESC.
struct DxgiOutputDesc {
  std::u16string device_name;  // "\\.\DISPLAY1"
  Rect desktop_coordinates;    // virtual-screen pixels
  bool attached_to_desktop = false;
  std::uint32_t rotation = dxgi_rotation::unspecified;
  std::uint64_t monitor = 0;  // HMONITOR; 0 for an output not attached
};

// DXGI_OUTDUPL_DESC.
struct DxgiDuplicationDesc {
  std::uint32_t width = 0;   // ModeDesc.Width
  std::uint32_t height = 0;  // ModeDesc.Height
  std::uint32_t format = 0;  // ModeDesc.Format
  std::uint32_t rotation = dxgi_rotation::unspecified;
  bool desktop_image_in_system_memory = false;
};

// DXGI_OUTDUPL_FRAME_INFO, as far as duplication reads it.
struct DxgiFrameInfo {
  std::int64_t last_present_time = 0;  // 0: only the pointer changed
  std::int64_t last_mouse_update_time = 0;
  std::uint32_t accumulated_frames = 0;
  bool protected_content_masked_out = false;
};

// D3D11_TEXTURE2D_DESC.
struct Texture2dDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mip_levels = 1;
  std::uint32_t array_size = 1;
  std::uint32_t format = 0;
  std::uint32_t sample_count = 1;
  std::uint32_t sample_quality = 0;
  std::uint32_t usage = d3d11_usage::default_usage;
  std::uint32_t bind_flags = 0;
  std::uint32_t cpu_access_flags = 0;
  std::uint32_t misc_flags = 0;

  friend bool operator==(const Texture2dDesc&, const Texture2dDesc&) = default;
};

// D3D11_MAPPED_SUBRESOURCE: `data` points at row 0 until Unmap; row y
// starts `row_pitch` bytes after row y - 1, which may be more than the
// row's own bytes.
struct MappedSubresource {
  const std::byte* data = nullptr;
  std::uint32_t row_pitch = 0;
  std::uint32_t depth_pitch = 0;
};

// What every DXGI and Direct3D object shares with IUnknown: its reference
// count. Used through `Ref`.
class DxgiObject {
 public:
  virtual void add_ref() noexcept = 0;
  virtual void release() noexcept = 0;

 protected:
  virtual ~DxgiObject() = default;
};

class DxgiFactory;
class DxgiAdapter;
class DxgiOutput;
class DxgiOutput1;
class DxgiOutputDuplication;
class DxgiResource;
class D3d11Device;
class D3d11DeviceContext;
class D3d11Texture2D;

using DxgiFactoryRef = Ref<DxgiFactory>;
using DxgiAdapterRef = Ref<DxgiAdapter>;
using DxgiOutputRef = Ref<DxgiOutput>;
using DxgiOutput1Ref = Ref<DxgiOutput1>;
using DxgiDuplicationRef = Ref<DxgiOutputDuplication>;
using DxgiResourceRef = Ref<DxgiResource>;
using D3d11DeviceRef = Ref<D3d11Device>;
using D3d11ContextRef = Ref<D3d11DeviceContext>;
using D3d11TextureRef = Ref<D3d11Texture2D>;

// IDXGIFactory1.
class DxgiFactory : public DxgiObject {
 public:
  // EnumAdapters1: the adapter at `index`; dxgi_error::not_found past the
  // last one.
  virtual HrResult<DxgiAdapterRef> enum_adapters1(std::uint32_t index) = 0;
};

// IDXGIAdapter1.
class DxgiAdapter : public DxgiObject {
 public:
  // EnumOutputs: the output at `index`; dxgi_error::not_found past the last
  // one.
  virtual HrResult<DxgiOutputRef> enum_outputs(std::uint32_t index) = 0;
};

// IDXGIOutput.
class DxgiOutput : public DxgiObject {
 public:
  virtual HrResult<DxgiOutputDesc> get_desc() = 0;
  // QueryInterface for IDXGIOutput1 (E_NOINTERFACE without it).
  virtual HrResult<DxgiOutput1Ref> query_output1() = 0;
};

// IDXGIOutput1.
class DxgiOutput1 : public DxgiObject {
 public:
  // DuplicateOutput with a device made on this output's adapter. Fails
  // with dxgi_error::not_currently_available while the output is
  // duplicated already, E_ACCESSDENIED on a protected desktop,
  // dxgi_error::unsupported in a remote session, E_INVALIDARG for a null
  // device or one of another adapter.
  virtual HrResult<DxgiDuplicationRef> duplicate_output(const D3d11DeviceRef& device) = 0;
};

// IDXGIOutputDuplication. Releasing the last reference ends the
// duplication (the output may be duplicated again).
class DxgiOutputDuplication : public DxgiObject {
 public:
  virtual DxgiDuplicationDesc get_desc() = 0;

  // What AcquireNextFrame hands out: the frame's information and the
  // desktop image (a null handle is possible).
  struct AcquiredFrame {
    DxgiFrameInfo info;
    DxgiResourceRef resource;
  };
  // AcquireNextFrame: waits at most `timeout_ms` for a new frame (desktop
  // image or pointer update) and holds it until ReleaseFrame. Fails with
  // dxgi_error::wait_timeout when none came, dxgi_error::invalid_call while
  // a frame is held, dxgi_error::access_lost when the desktop changed mode.
  virtual HrResult<AcquiredFrame> acquire_next_frame(std::uint32_t timeout_ms) = 0;
  // A move of the held frame: the destination rectangle's pixels came
  // from the same-sized rectangle at `source` of the previous image.
  struct MoveRect {
    Point source;
    Rect destination;
  };
  // GetFrameDirtyRects and GetFrameMoveRects of the held frame, in the
  // desktop image's pixels: together they cover every pixel that changed
  // since the previous frame acquired from this duplication (none outside
  // them did). dxgi_error::invalid_call when no frame is held.
  virtual HrResult<std::vector<Rect>> get_frame_dirty_rects() = 0;
  virtual HrResult<std::vector<MoveRect>> get_frame_move_rects() = 0;
  // ReleaseFrame: dxgi_error::invalid_call when no frame is held.
  virtual HResult release_frame() = 0;
};

// IDXGIResource of a desktop image.
class DxgiResource : public DxgiObject {
 public:
  // QueryInterface for ID3D11Texture2D.
  virtual HrResult<D3d11TextureRef> query_texture2d() = 0;
};

// ID3D11Texture2D.
class D3d11Texture2D : public DxgiObject {
 public:
  virtual Texture2dDesc get_desc() = 0;
};

// ID3D11Device.
class D3d11Device : public DxgiObject {
 public:
  // CreateTexture2D without initial data. E_INVALIDARG for a description
  // the device refuses (no size, a staging texture with bind flags or
  // without CPU access, more than one mip level or array slice for staging).
  virtual HrResult<D3d11TextureRef> create_texture2d(const Texture2dDesc& desc) = 0;
};

// ID3D11DeviceContext (the immediate context).
class D3d11DeviceContext : public DxgiObject {
 public:
  // CopyResource: copies `source` into `destination` when both have the
  // same size and format; does nothing otherwise (the system reports
  // nothing either).
  virtual void copy_resource(const D3d11TextureRef& destination, const D3d11TextureRef& source) = 0;
  // Map: a staging texture with CPU read access, subresource 0, D3D11_MAP_
  // READ, no flags; E_INVALIDARG otherwise or while it is mapped already.
  virtual HrResult<MappedSubresource> map(const D3d11TextureRef& texture, std::uint32_t subresource,
                                          std::uint32_t map_type, std::uint32_t flags) = 0;
  // Unmap: the mapped data is no longer to be read.
  virtual void unmap(const D3d11TextureRef& texture, std::uint32_t subresource) = 0;
};

class Dxgi {
 public:
  virtual ~Dxgi() = default;

  // CreateDXGIFactory1 for IDXGIFactory1.
  virtual HrResult<DxgiFactoryRef> create_factory1() = 0;

  // What D3D11CreateDevice hands out; each is null unless asked for (and
  // may be null even then).
  struct CreatedDevice {
    D3d11DeviceRef device;
    D3d11ContextRef context;
  };
  // D3D11CreateDevice: on `adapter` (then `driver_type` must be
  // d3d_driver_type::unknown) or with a driver type on the default adapter,
  // no software module, `flags`, the feature levels in order and the SDK
  // version; `want_device` and `want_context` say whether the device and
  // the immediate context are asked for. E_INVALIDARG for a driver type
  // that does not go with the adapter argument or a wrong SDK version.
  virtual HrResult<CreatedDevice> create_d3d11_device(const DxgiAdapterRef& adapter, std::uint32_t driver_type,
                                                      std::uint32_t flags,
                                                      std::span<const std::uint32_t> feature_levels,
                                                      std::uint32_t sdk_version, bool want_device,
                                                      bool want_context) = 0;
};

}  // namespace zor::platform
