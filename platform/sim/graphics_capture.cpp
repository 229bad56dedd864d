#include "platform/sim/graphics_capture.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/sim/accessibility.h"
#include "platform/sim/dxgi.h"
#include "platform/sim/fixture_reading.h"

namespace zor::platform::sim {
namespace {

// RO_E_CLOSED: the object was closed.
constexpr std::int32_t kRoClosed = static_cast<std::int32_t>(0x80000013u);
// Frames larger than this a side are not delivered (the texture limit).
constexpr std::int32_t kWgcMaxSide = 16384;

thread_local bool t_mta_usage = false;

std::unexpected<HResult> wgc_fail(std::int32_t code) { return std::unexpected(HResult{code}); }
std::unexpected<HResult> wgc_fail_code(std::uint32_t code) {
  return std::unexpected(HResult{static_cast<std::int32_t>(code)});
}
HResult wgc_code(std::uint32_t code) { return HResult{static_cast<std::int32_t>(code)}; }

using GateKind = FaultOutcome::Kind;

// The fault plan's word on a call of an object handed out; an object that
// outlived its desktop meets no plan.
FaultOutcome wgc_gate(const LinkedCall& call, Call which, std::optional<FaultTarget> target = std::nullopt) {
  if (call.world() == nullptr) return {};
  return call.world()->faults.enter(which, std::move(target));
}

// The reference count every object here shares; live ones count among the
// desktop's capture objects. The link is held: an object may outlive the
// desktop, and its calls then fail with E_FAIL.
template <class Interface>
class WgcSimObject : public Interface {
 public:
  WgcSimObject(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state,
               std::shared_ptr<GraphicsCaptureCounts> counts)
      : link_(std::move(link)), state_(std::move(state)), counts_(std::move(counts)) {
    state_->live_objects.fetch_add(1, std::memory_order_relaxed);
  }
  ~WgcSimObject() override { state_->live_objects.fetch_sub(1, std::memory_order_relaxed); }

  void add_ref() noexcept override { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept override {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  WorldLink& link() const { return *link_; }
  const std::shared_ptr<WorldLink>& shared_link() const { return link_; }
  const std::shared_ptr<CaptureState>& shared_state() const { return state_; }
  GraphicsCaptureCounts& counts() const { return *counts_; }
  const std::shared_ptr<GraphicsCaptureCounts>& shared_counts() const { return counts_; }

 private:
  std::shared_ptr<WorldLink> link_;
  std::shared_ptr<CaptureState> state_;
  std::shared_ptr<GraphicsCaptureCounts> counts_;
  std::atomic<std::uint32_t> refs_{1};
};

template <class T, class... Args>
Ref<typename T::Interface> wgc_make(Args&&... args) {
  return Ref<typename T::Interface>::adopt(new T(std::forward<Args>(args)...));
}

class WgcSimDxgiDevice final : public WgcSimObject<DxgiDevice> {
 public:
  using Interface = DxgiDevice;
  WgcSimDxgiDevice(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state,
                   std::shared_ptr<GraphicsCaptureCounts> counts, D3d11DeviceRef device)
      : WgcSimObject(std::move(link), std::move(state), std::move(counts)), device_(std::move(device)) {}

  HrResult<DxgiAdapterRef> get_adapter() override { return device_adapter(device_); }

 private:
  D3d11DeviceRef device_;  // the same object on the system: held as its reference
};

class WgcSimDirect3DDevice final : public WgcSimObject<WinRtDirect3DDevice> {
 public:
  using Interface = WinRtDirect3DDevice;
  using WgcSimObject::WgcSimObject;
};

class WgcSimInspectable final : public WgcSimObject<WinRtObject> {
 public:
  using Interface = WinRtObject;
  using WgcSimObject::WgcSimObject;
  HrResult<WinRtDirect3DDeviceRef> query_direct3d_device() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return wgc_fail(hresult::fail);
    const auto gate = wgc_gate(call, Call::query_direct3d_device);
    if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
    if (gate.kind == GateKind::null_result) return WinRtDirect3DDeviceRef{};
    return wgc_make<WgcSimDirect3DDevice>(shared_link(), shared_state(), shared_counts());
  }
};

class WgcSimAccess final : public WgcSimObject<DxgiInterfaceAccess> {
 public:
  using Interface = DxgiInterfaceAccess;
  WgcSimAccess(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state,
               std::shared_ptr<GraphicsCaptureCounts> counts, D3d11TextureRef texture)
      : WgcSimObject(std::move(link), std::move(state), std::move(counts)), texture_(std::move(texture)) {}
  HrResult<D3d11TextureRef> get_texture2d() override {
    LinkedCall call(link());
    const auto gate = wgc_gate(call, Call::get_texture2d);
    if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
    if (gate.kind == GateKind::null_result) return D3d11TextureRef{};
    return texture_;
  }

 private:
  D3d11TextureRef texture_;
};

class WgcSimSurface final : public WgcSimObject<WinRtDirect3DSurface> {
 public:
  using Interface = WinRtDirect3DSurface;
  WgcSimSurface(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state,
                std::shared_ptr<GraphicsCaptureCounts> counts, D3d11TextureRef texture)
      : WgcSimObject(std::move(link), std::move(state), std::move(counts)), texture_(std::move(texture)) {}
  HrResult<DxgiInterfaceAccessRef> query_dxgi_interface_access() override {
    LinkedCall call(link());
    const auto gate = wgc_gate(call, Call::query_dxgi_interface_access);
    if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
    if (gate.kind == GateKind::null_result) return DxgiInterfaceAccessRef{};
    return wgc_make<WgcSimAccess>(shared_link(), shared_state(), shared_counts(), texture_);
  }

 private:
  D3d11TextureRef texture_;
};

class WgcSimFrame final : public WgcSimObject<CaptureFrame> {
 public:
  using Interface = CaptureFrame;
  WgcSimFrame(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state,
              std::shared_ptr<GraphicsCaptureCounts> counts, D3d11TextureRef texture)
      : WgcSimObject(std::move(link), std::move(state), std::move(counts)), texture_(std::move(texture)) {}
  HrResult<WinRtSurfaceRef> surface() override {
    LinkedCall call(link());
    const auto gate = wgc_gate(call, Call::frame_surface);
    if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
    if (gate.kind == GateKind::null_result) return WinRtSurfaceRef{};
    return wgc_make<WgcSimSurface>(shared_link(), shared_state(), shared_counts(), texture_);
  }

 private:
  D3d11TextureRef texture_;
};

class WgcSimItem final : public WgcSimObject<GraphicsCaptureItem> {
 public:
  using Interface = GraphicsCaptureItem;
  WgcSimItem(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state,
             std::shared_ptr<GraphicsCaptureCounts> counts, WindowId window, SizeInt32 size, Point origin)
      : WgcSimObject(std::move(link), std::move(state), std::move(counts)),
        window_(window),
        size_(size),
        origin_(origin) {}
  HrResult<SizeInt32> size() override {
    LinkedCall call(link());
    const auto gate = wgc_gate(call, Call::capture_item_size, FaultTarget::window(window_));
    if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
    if (gate.kind == GateKind::null_result) return SizeInt32{};
    return size_;
  }
  WindowId window() const { return window_; }
  // Where the item's image starts, in window coordinates.
  Point origin() const { return origin_; }

 private:
  WindowId window_;
  SizeInt32 size_;
  Point origin_;
};

// What a pool and its session share.
struct WgcDelivery {
  std::mutex mutex;
  bool started = false;
  bool closed = false;
  bool has_item = false;
  WindowId window;
  Point origin;
  std::uint32_t empty_polls = 0;
};

class WgcSimSession2 final : public WgcSimObject<GraphicsCaptureSession2> {
 public:
  using Interface = GraphicsCaptureSession2;
  using WgcSimObject::WgcSimObject;
  HResult set_is_cursor_capture_enabled(bool) override {
    LinkedCall call(link());
    const auto gate = wgc_gate(call, Call::set_is_cursor_capture_enabled);
    if (gate.kind == GateKind::fail) return wgc_code(gate.code);
    return HResult{hresult::ok};
  }
};

class WgcSimSession3 final : public WgcSimObject<GraphicsCaptureSession3> {
 public:
  using Interface = GraphicsCaptureSession3;
  using WgcSimObject::WgcSimObject;
  HResult set_is_border_required(bool) override {
    LinkedCall call(link());
    const auto gate = wgc_gate(call, Call::set_is_border_required);
    if (gate.kind == GateKind::fail) return wgc_code(gate.code);
    return HResult{hresult::ok};
  }
};

class WgcSimSession final : public WgcSimObject<GraphicsCaptureSession> {
 public:
  using Interface = GraphicsCaptureSession;
  WgcSimSession(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state,
                std::shared_ptr<GraphicsCaptureCounts> counts, std::shared_ptr<WgcDelivery> delivery, bool older_os)
      : WgcSimObject(std::move(link), std::move(state), std::move(counts)),
        delivery_(std::move(delivery)),
        older_os_(older_os) {}

  HrResult<CaptureSession2Ref> query_session2() override {
    LinkedCall call(link());
    const auto gate = wgc_gate(call, Call::query_capture_session2);
    if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
    if (gate.kind == GateKind::null_result) return CaptureSession2Ref{};
    if (older_os_) return wgc_fail(hresult::no_interface);
    return wgc_make<WgcSimSession2>(shared_link(), shared_state(), shared_counts());
  }
  HrResult<CaptureSession3Ref> query_session3() override {
    LinkedCall call(link());
    const auto gate = wgc_gate(call, Call::query_capture_session3);
    if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
    if (gate.kind == GateKind::null_result) return CaptureSession3Ref{};
    if (older_os_) return wgc_fail(hresult::no_interface);
    return wgc_make<WgcSimSession3>(shared_link(), shared_state(), shared_counts());
  }
  HResult start_capture() override {
    LinkedCall call(link());
    const auto gate = wgc_gate(call, Call::start_capture);
    if (gate.kind == GateKind::fail) return wgc_code(gate.code);
    // Null: reported started, but no frame ever comes.
    if (gate.kind == GateKind::null_result) return HResult{hresult::ok};
    std::lock_guard lock(delivery_->mutex);
    if (closed_ || delivery_->closed) return HResult{kRoClosed};
    delivery_->started = true;
    counts().sessions_started.fetch_add(1, std::memory_order_relaxed);
    return HResult{hresult::ok};
  }
  HResult close() override {
    LinkedCall call(link());
    const auto gate = wgc_gate(call, Call::close_capture_session);
    if (gate.kind == GateKind::fail) return wgc_code(gate.code);
    std::lock_guard lock(delivery_->mutex);
    if (!closed_) {
      closed_ = true;
      delivery_->started = false;
      counts().sessions_closed.fetch_add(1, std::memory_order_relaxed);
    }
    return HResult{hresult::ok};
  }

 private:
  std::shared_ptr<WgcDelivery> delivery_;
  bool older_os_;
  bool closed_ = false;  // guarded by delivery_->mutex
};

class WgcSimPool final : public WgcSimObject<CaptureFramePool> {
 public:
  using Interface = CaptureFramePool;
  WgcSimPool(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state,
             std::shared_ptr<GraphicsCaptureCounts> counts, SizeInt32 size)
      : WgcSimObject(std::move(link), std::move(state), std::move(counts)),
        size_(size),
        delivery_(std::make_shared<WgcDelivery>()) {}

  HrResult<CaptureSessionRef> create_capture_session(const CaptureItemRef& item) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return wgc_fail(hresult::fail);
    const auto gate = wgc_gate(call, Call::create_capture_session);
    if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
    if (gate.kind == GateKind::null_result) return CaptureSessionRef{};
    auto* sim_item = dynamic_cast<WgcSimItem*>(item.get());
    if (sim_item == nullptr) return wgc_fail(hresult::invalid_arg);
    bool older_os = false;
    {
      std::shared_lock world_lock(call.world()->mutex);
      if (const WindowState* w = call.world()->find(sim_item->window())) older_os = w->wgc.older_os;
    }
    std::lock_guard lock(delivery_->mutex);
    if (delivery_->closed) return wgc_fail(kRoClosed);
    delivery_->has_item = true;
    delivery_->window = sim_item->window();
    delivery_->origin = sim_item->origin();
    return wgc_make<WgcSimSession>(shared_link(), shared_state(), shared_counts(), delivery_, older_os);
  }

  HrResult<CaptureFrameRef> try_get_next_frame() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return wgc_fail(hresult::fail);
    counts().polls.fetch_add(1, std::memory_order_relaxed);
    const auto gate = wgc_gate(call, Call::try_get_next_frame);
    if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
    if (gate.kind == GateKind::null_result) return CaptureFrameRef{};
    WindowId window;
    Point origin;
    {
      std::lock_guard lock(delivery_->mutex);
      if (delivery_->closed) return wgc_fail(kRoClosed);
      if (!delivery_->started || !delivery_->has_item) return CaptureFrameRef{};
      window = delivery_->window;
      origin = delivery_->origin;
    }
    World& world = *call.world();
    std::vector<ScreenPixel> pixels;
    {
      std::shared_lock world_lock(world.mutex);
      const WindowState* w = world.find(window);
      if (w == nullptr || w->content.render == RenderProfile::not_composed || !w->wgc.first_frame_after) {
        return CaptureFrameRef{};
      }
      {
        std::lock_guard lock(delivery_->mutex);
        if (delivery_->empty_polls < *w->wgc.first_frame_after) {
          ++delivery_->empty_polls;
          return CaptureFrameRef{};
        }
      }
      const auto width = static_cast<std::size_t>(size_.width);
      pixels.assign(width * static_cast<std::size_t>(size_.height), 0);
      world.render_window(window, Rect{origin.x, origin.y, origin.x + size_.width, origin.y + size_.height}, pixels,
                          width, true);
    }
    auto texture = make_frame_texture(world, static_cast<std::uint32_t>(size_.width),
                                      static_cast<std::uint32_t>(size_.height), pixels);
    return wgc_make<WgcSimFrame>(shared_link(), shared_state(), shared_counts(), std::move(texture));
  }

  HResult close() override {
    LinkedCall call(link());
    const auto gate = wgc_gate(call, Call::close_frame_pool);
    if (gate.kind == GateKind::fail) return wgc_code(gate.code);
    std::lock_guard lock(delivery_->mutex);
    if (!delivery_->closed) {
      delivery_->closed = true;
      counts().pools_closed.fetch_add(1, std::memory_order_relaxed);
    }
    return HResult{hresult::ok};
  }

 private:
  SizeInt32 size_;
  std::shared_ptr<WgcDelivery> delivery_;
};

class WgcSimInterop final : public WgcSimObject<GraphicsCaptureItemInterop> {
 public:
  using Interface = GraphicsCaptureItemInterop;
  using WgcSimObject::WgcSimObject;

  HrResult<CaptureItemRef> create_for_window(WindowId window) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return wgc_fail(hresult::fail);
    const auto gate = wgc_gate(call, Call::create_for_window, FaultTarget::window(window));
    if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
    if (gate.kind == GateKind::null_result) return CaptureItemRef{};
    World& world = *call.world();
    std::shared_lock lock(world.mutex);
    const WindowState* w = world.find(window);
    if (w == nullptr || !world.is_top_level(*w)) return wgc_fail(hresult::invalid_arg);
    SizeInt32 size;
    Point origin;
    const Rect& r = w->rect;
    if (w->shown && w->cloaked == 0) {
      switch (w->wgc.item_size) {
        case WgcSpec::ItemSize::window:
          size = {r.right - r.left, r.bottom - r.top};
          break;
        case WgcSpec::ItemSize::frame: {
          const Rect f = w->frame.value_or(r);
          size = {f.right - f.left, f.bottom - f.top};
          origin = {f.left - r.left, f.top - r.top};
          break;
        }
        case WgcSpec::ItemSize::fixed:
          size = {w->wgc.width, w->wgc.height};
          break;
        case WgcSpec::ItemSize::empty:
          break;
      }
    }
    return wgc_make<WgcSimItem>(shared_link(), shared_state(), shared_counts(), window, size, origin);
  }
};

}  // namespace

SimGraphicsCapture::SimGraphicsCapture(World& world)
    : world_(world), counts_(std::make_shared<GraphicsCaptureCounts>()) {
  capture_state(world_);
}

bool SimGraphicsCapture::thread_has_mta_usage() { return t_mta_usage; }

HrResult<DxgiDeviceRef> SimGraphicsCapture::query_dxgi_device(const D3d11DeviceRef& device) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::query_dxgi_device, std::nullopt);
  if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
  if (gate.kind == GateKind::null_result) return DxgiDeviceRef{};
  if (!device) return wgc_fail(hresult::invalid_pointer);
  return wgc_make<WgcSimDxgiDevice>(world_.link, world_.capture, counts_, device);
}

HrResult<WinRtObjectRef> SimGraphicsCapture::create_direct3d11_device_from_dxgi_device(const DxgiDeviceRef& device) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_direct3d11_device_from_dxgi_device, std::nullopt);
  if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
  if (gate.kind == GateKind::null_result) return WinRtObjectRef{};
  if (!device) return wgc_fail(hresult::invalid_arg);
  return wgc_make<WgcSimInspectable>(world_.link, world_.capture, counts_);
}

HrResult<CaptureItemInteropRef> SimGraphicsCapture::capture_item_interop_factory() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::capture_item_interop_factory, std::nullopt);
  if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
  if (gate.kind == GateKind::null_result) return CaptureItemInteropRef{};
  if (!t_mta_usage && !thread_com_state().apartment) return wgc_fail(hresult::co_not_initialized);
  return wgc_make<WgcSimInterop>(world_.link, world_.capture, counts_);
}

HResult SimGraphicsCapture::co_increment_mta_usage() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::co_increment_mta_usage, std::nullopt);
  if (gate.kind == GateKind::fail) return wgc_code(gate.code);
  if (gate.kind == GateKind::null_result) return HResult{hresult::ok};
  t_mta_usage = true;
  counts_->mta_increments.fetch_add(1, std::memory_order_relaxed);
  return HResult{hresult::ok};
}

HrResult<CaptureFramePoolRef> SimGraphicsCapture::create_free_threaded_frame_pool(const WinRtDirect3DDeviceRef& device,
                                                                                  std::int32_t pixel_format,
                                                                                  std::int32_t buffers,
                                                                                  SizeInt32 size) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_free_threaded_frame_pool, std::nullopt);
  if (gate.kind == GateKind::fail) return wgc_fail_code(gate.code);
  if (gate.kind == GateKind::null_result) return CaptureFramePoolRef{};
  if (!device || pixel_format != kWinRtPixelFormatB8G8R8A8 || buffers < 1 || size.width < 1 || size.height < 1 ||
      size.width > kWgcMaxSide || size.height > kWgcMaxSide) {
    return wgc_fail(hresult::invalid_arg);
  }
  return wgc_make<WgcSimPool>(world_.link, world_.capture, counts_, size);
}

std::expected<void, std::string> read_window_wgc(WindowState& window, const Json& value, const std::string& path) {
  using namespace reading;
  if (auto ok = check_fields(value, path, {"item_size", "first_frame_after", "older_os"}); !ok) return ok;
  WgcSpec spec;
  if (const Json* size = find(value, "item_size")) {
    const std::string at = member(path, "item_size");
    if (size->is_string() && size->get_ref<const std::string&>() == "window") {
      spec.item_size = WgcSpec::ItemSize::window;
    } else if (size->is_string() && size->get_ref<const std::string&>() == "frame") {
      spec.item_size = WgcSpec::ItemSize::frame;
    } else if (size->is_string() && size->get_ref<const std::string&>() == "empty") {
      spec.item_size = WgcSpec::ItemSize::empty;
    } else if (size->is_array() && size->size() == 2) {
      auto w = read_int((*size)[0], item(at, 0), 1, kWgcMaxSide);
      if (!w) return std::unexpected(w.error());
      auto h = read_int((*size)[1], item(at, 1), 1, kWgcMaxSide);
      if (!h) return std::unexpected(h.error());
      spec.item_size = WgcSpec::ItemSize::fixed;
      spec.width = static_cast<std::int32_t>(*w);
      spec.height = static_cast<std::int32_t>(*h);
    } else {
      return error(at, "expected \"window\", \"frame\", \"empty\" or [width, height]");
    }
  }
  if (const Json* after = find(value, "first_frame_after")) {
    if (after->is_string() && after->get_ref<const std::string&>() == "never") {
      spec.first_frame_after.reset();
    } else {
      auto n = read_int(*after, member(path, "first_frame_after"), 0, 1'000'000);
      if (!n) return std::unexpected(n.error());
      spec.first_frame_after = static_cast<std::uint32_t>(*n);
    }
  }
  if (const Json* older = find(value, "older_os")) {
    auto b = read_bool(*older, member(path, "older_os"));
    if (!b) return std::unexpected(b.error());
    spec.older_os = *b;
  }
  window.wgc = spec;
  return {};
}

}  // namespace zor::platform::sim
