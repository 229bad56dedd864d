#include "platform/sim/dxgi.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <shared_mutex>
#include <string_view>

#include "platform/sim/internal/damage.h"
#include "platform/sim/fixture_reading.h"

namespace zor::platform::sim {
namespace {

using namespace reading;
using Kind = FaultOutcome::Kind;

constexpr std::size_t kAcquireLogLimit = 4096;
// Bytes a padded row of a staging texture rounds up to, as drivers align
// them; every staging row also carries at least this much padding beyond
// its pixels, so a reader that ignores the row pitch reads garbage.
constexpr std::uint32_t kStagingPitchAlign = 256;
constexpr std::uint32_t kStagingMinPadding = 64;
constexpr std::byte kPaddingByte{0xCD};
// Textures larger than this many pixels a side are refused, as the device
// refuses what exceeds its limits.
constexpr std::uint32_t kMaxTextureSide = 16384;
// How often a waiting "changes" duplication looks for a change.
constexpr std::chrono::milliseconds kChangesPoll{4};

std::unexpected<HResult> dx_fail(std::int32_t code) { return std::unexpected(HResult{code}); }
std::unexpected<HResult> dx_fail_code(std::uint32_t code) {
  return std::unexpected(HResult{static_cast<std::int32_t>(code)});
}

FaultOutcome dx_enter(const LinkedCall& call, Call which) {
  if (call.world() == nullptr) return {};
  return call.world()->faults.enter(which, std::nullopt);
}

// The reference count every DXGI object shares; the capture state counts the
// live ones. The link is held to the end: an object may outlive the desktop,
// and its calls then fail with E_FAIL.
template <class Interface>
class DxSimObject : public Interface {
 public:
  void add_ref() noexcept override { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept override {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
    }
  }

  DxSimObject(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state)
      : link_(std::move(link)), state_(std::move(state)) {
    state_->live_objects.fetch_add(1, std::memory_order_relaxed);
  }
  ~DxSimObject() override { state_->live_objects.fetch_sub(1, std::memory_order_relaxed); }

 protected:

  WorldLink& link() const { return *link_; }
  const std::shared_ptr<WorldLink>& shared_link() const { return link_; }
  CaptureState& state() const { return *state_; }
  const std::shared_ptr<CaptureState>& shared_state() const { return state_; }

 private:
  std::shared_ptr<WorldLink> link_;
  std::shared_ptr<CaptureState> state_;
  std::atomic<std::uint32_t> refs_{1};
};

template <class T, class... Args>
Ref<typename T::Interface> dx_make_ref(Args&&... args) {
  return Ref<typename T::Interface>::adopt(new T(std::forward<Args>(args)...));
}

// The outputs of every adapter as the desktop reports them now. Caller holds
// the world's lock.
std::vector<std::vector<SimOutputSpec>> adapter_layout(const World& world, const CaptureState& state) {
  if (state.adapters) return *state.adapters;
  std::vector<SimOutputSpec> outputs;
  const std::size_t count = world.monitor_list().size();
  for (std::size_t i = 0; i < count; ++i) outputs.push_back(SimOutputSpec{.monitor = i});
  return {std::move(outputs)};
}

// A texture's pixels: rows `row_pitch` bytes apart.
class DxSimTexture final : public DxSimObject<D3d11Texture2D> {
 public:
  using Interface = D3d11Texture2D;
  DxSimTexture(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state, Texture2dDesc desc,
               std::uint32_t row_pitch, std::vector<std::byte> bytes)
      : DxSimObject(std::move(link), std::move(state)), desc_(desc), row_pitch_(row_pitch), bytes_(std::move(bytes)) {}

  Texture2dDesc get_desc() override {
    LinkedCall call(link());
    if (dx_enter(call, Call::texture_get_desc).kind != Kind::proceed) return {};
    return desc_;
  }

  const Texture2dDesc& desc() const { return desc_; }
  std::uint32_t row_pitch() const { return row_pitch_; }
  std::vector<std::byte>& bytes() { return bytes_; }
  std::mutex& mutex() { return mutex_; }
  bool mapped = false;  // guarded by mutex()

  // Guarded by mutex(). Each change of the pixels is a new generation; the
  // latest few keep the rectangles they changed, so that a copy into a
  // texture holding an earlier generation of this one copies only those.
  const std::uint64_t id = next_id();
  std::uint64_t generation = 0;
  std::deque<std::pair<std::uint64_t, std::vector<Rect>>> changes;
  // The texture (its id, 0: none) and generation this one holds a copy of.
  std::uint64_t copy_of = 0;
  std::uint64_t copy_generation = 0;

  // A new generation whose changed pixels all lie in `rects`; none: anywhere.
  void note_change(std::optional<std::vector<Rect>> rects) {
    ++generation;
    if (!rects) {
      changes.clear();
      return;
    }
    changes.emplace_back(generation, std::move(*rects));
    if (changes.size() > kKeptChanges) changes.pop_front();
  }

  // The rectangles changed since generation `since`, when all are known.
  std::optional<std::vector<Rect>> changed_since(std::uint64_t since) const {
    if (since > generation) return std::nullopt;
    if (since == generation) return std::vector<Rect>{};
    if (changes.empty() || changes.front().first > since + 1) return std::nullopt;
    std::vector<Rect> out;
    for (const auto& [at, rects] : changes) {
      if (at > since) out.insert(out.end(), rects.begin(), rects.end());
    }
    return out;
  }

 private:
  static constexpr std::size_t kKeptChanges = 16;
  static std::uint64_t next_id() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  Texture2dDesc desc_;
  std::uint32_t row_pitch_;
  std::vector<std::byte> bytes_;
  std::mutex mutex_;
};

class DxSimResource final : public DxSimObject<DxgiResource> {
 public:
  using Interface = DxgiResource;
  DxSimResource(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state, D3d11TextureRef texture)
      : DxSimObject(std::move(link), std::move(state)), texture_(std::move(texture)) {}

  HrResult<D3d11TextureRef> query_texture2d() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return dx_fail(hresult::fail);
    const auto gate = dx_enter(call, Call::query_texture2d);
    if (gate.kind == Kind::fail) return dx_fail_code(gate.code);
    if (gate.kind == Kind::null_result) return D3d11TextureRef{};
    return texture_;
  }

 private:
  D3d11TextureRef texture_;
};

class DxSimDevice final : public DxSimObject<D3d11Device> {
 public:
  using Interface = D3d11Device;
  DxSimDevice(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state,
              std::optional<std::uint32_t> adapter)
      : DxSimObject(std::move(link), std::move(state)), adapter_(adapter) {}

  HrResult<D3d11TextureRef> create_texture2d(const Texture2dDesc& desc) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return dx_fail(hresult::fail);
    const auto gate = dx_enter(call, Call::create_texture2d);
    if (gate.kind == Kind::fail) return dx_fail_code(gate.code);
    if (gate.kind == Kind::null_result) return D3d11TextureRef{};
    if (desc.width == 0 || desc.height == 0 || desc.width > kMaxTextureSide || desc.height > kMaxTextureSide ||
        desc.mip_levels != 1 || desc.array_size != 1 || desc.sample_count != 1) {
      return dx_fail(hresult::invalid_arg);
    }
    if (desc.usage == d3d11_usage::staging &&
        (desc.bind_flags != 0 || (desc.cpu_access_flags & d3d11_cpu_access::read) == 0)) {
      return dx_fail(hresult::invalid_arg);
    }
    // Rows padded beyond their pixels, the padding filled so that a reader
    // that ignores the pitch sees it.
    const std::uint32_t packed = desc.width * 4;
    const std::uint32_t pitch = (packed + kStagingMinPadding + kStagingPitchAlign - 1) / kStagingPitchAlign *
                                kStagingPitchAlign;
    std::vector<std::byte> bytes(static_cast<std::size_t>(pitch) * desc.height, kPaddingByte);
    state().textures_created.fetch_add(1, std::memory_order_relaxed);
    return dx_make_ref<DxSimTexture>(shared_link(), shared_state(), desc, pitch, std::move(bytes));
  }

  std::optional<std::uint32_t> adapter() const { return adapter_; }
  using DxSimObject::shared_link;
  using DxSimObject::shared_state;

 private:
  std::optional<std::uint32_t> adapter_;  // none: the default adapter
};

class DxSimContext final : public DxSimObject<D3d11DeviceContext> {
 public:
  using Interface = D3d11DeviceContext;
  using DxSimObject::DxSimObject;

  void copy_resource(const D3d11TextureRef& destination, const D3d11TextureRef& source) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return;
    auto* to = dynamic_cast<DxSimTexture*>(destination.get());
    auto* from = dynamic_cast<DxSimTexture*>(source.get());
    if (to == nullptr || from == nullptr || to == from) return;
    const Texture2dDesc& a = to->desc();
    const Texture2dDesc& b = from->desc();
    if (a.width != b.width || a.height != b.height || a.format != b.format) return;
    std::scoped_lock lock(to->mutex(), from->mutex());
    const auto copy_rows = [&](std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom) {
      const std::size_t bytes = static_cast<std::size_t>(right - left) * 4;
      for (std::uint32_t y = top; y < bottom; ++y) {
        std::memcpy(to->bytes().data() + static_cast<std::size_t>(y) * to->row_pitch() + std::size_t{left} * 4,
                    from->bytes().data() + static_cast<std::size_t>(y) * from->row_pitch() + std::size_t{left} * 4,
                    bytes);
      }
    };
    // A destination that holds an earlier generation of the source takes
    // only the rectangles changed since (the same pixels as a whole copy).
    const auto since = to->copy_of == from->id ? from->changed_since(to->copy_generation) : std::nullopt;
    if (since) {
      for (const Rect& r : *since) {
        const auto left = static_cast<std::uint32_t>(std::clamp<std::int64_t>(r.left, 0, a.width));
        const auto right = static_cast<std::uint32_t>(std::clamp<std::int64_t>(r.right, 0, a.width));
        const auto top = static_cast<std::uint32_t>(std::clamp<std::int64_t>(r.top, 0, a.height));
        const auto bottom = static_cast<std::uint32_t>(std::clamp<std::int64_t>(r.bottom, 0, a.height));
        if (left < right && top < bottom) copy_rows(left, top, right, bottom);
      }
    } else {
      copy_rows(0, 0, a.width, a.height);
    }
    to->note_change(std::nullopt);
    to->copy_of = from->id;
    to->copy_generation = from->generation;
  }

  HrResult<MappedSubresource> map(const D3d11TextureRef& texture, std::uint32_t subresource, std::uint32_t map_type,
                                  std::uint32_t flags) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return dx_fail(hresult::fail);
    const auto gate = dx_enter(call, Call::map_subresource);
    if (gate.kind == Kind::fail) return dx_fail_code(gate.code);
    auto* t = dynamic_cast<DxSimTexture*>(texture.get());
    if (t == nullptr || subresource != 0 || map_type != d3d11_map::read || flags != 0 ||
        t->desc().usage != d3d11_usage::staging || (t->desc().cpu_access_flags & d3d11_cpu_access::read) == 0) {
      return dx_fail(hresult::invalid_arg);
    }
    std::lock_guard lock(t->mutex());
    if (t->mapped) return dx_fail(hresult::invalid_arg);
    t->mapped = true;
    return MappedSubresource{t->bytes().data(), t->row_pitch(),
                             static_cast<std::uint32_t>(t->bytes().size())};
  }

  void unmap(const D3d11TextureRef& texture, std::uint32_t subresource) override {
    auto* t = dynamic_cast<DxSimTexture*>(texture.get());
    if (t == nullptr || subresource != 0) return;
    std::lock_guard lock(t->mutex());
    t->mapped = false;
  }
};

class DxSimDuplication final : public DxSimObject<DxgiOutputDuplication> {
 public:
  using Interface = DxgiOutputDuplication;
  DxSimDuplication(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state, std::uint32_t adapter,
                   std::uint32_t output, SimOutputSpec spec)
      : DxSimObject(std::move(link), std::move(state)),
        adapter_(adapter),
        output_(output),
        spec_(spec),
        mode_(this->state().mode_changes.load()) {}

  ~DxSimDuplication() override {
    std::lock_guard lock(state().mutex);
    state().duplicated.erase({adapter_, output_});
    if (held_) state().frames_held.fetch_sub(1, std::memory_order_relaxed);
  }

  DxgiDuplicationDesc get_desc() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return {};
    const auto gate = dx_enter(call, Call::duplication_get_desc);
    if (gate.kind != Kind::proceed) return {};
    std::shared_lock lock(call.world()->mutex);
    const Rect m = monitor_rect(*call.world());
    return DxgiDuplicationDesc{.width = static_cast<std::uint32_t>(m.right - m.left),
                               .height = static_cast<std::uint32_t>(m.bottom - m.top),
                               .format = spec_.format,
                               .rotation = spec_.rotation,
                               .desktop_image_in_system_memory = false};
  }

  HrResult<AcquiredFrame> acquire_next_frame(std::uint32_t timeout_ms) override {
    LinkedCall call(link());
    {
      std::lock_guard lock(state().mutex);
      auto& log = state().acquire_timeouts;
      if (log.size() >= kAcquireLogLimit) log.erase(log.begin());
      log.push_back(timeout_ms);
    }
    World* world = call.world();
    if (world == nullptr) return dx_fail(dxgi_error::access_lost);
    const auto gate = dx_enter(call, Call::acquire_next_frame);
    if (gate.kind == Kind::fail) return dx_fail_code(gate.code);
    {
      std::lock_guard lock(state().mutex);
      if (held_) return dx_fail(dxgi_error::invalid_call);
    }
    if (state().mode_changes.load() != mode_) return dx_fail(dxgi_error::access_lost);
    const auto timeout = std::chrono::milliseconds(timeout_ms);
    AcquiredFrame frame;
    if (gate.kind == Kind::null_result) {
      // A new desktop image without its resource.
      frame.info.last_present_time = world->clock.now().time_since_epoch().count();
      frame.info.accumulated_frames = 1;
    } else if (spec_.presentation == Presentation::none) {
      world->clock.sleep_for(timeout);
      return dx_fail(dxgi_error::wait_timeout);
    } else if (spec_.presentation == Presentation::changes) {
      // Waits for a change as a real output does: looked for again every
      // few milliseconds until the timeout has passed.
      Repainted repainted = repaint_changes(*world);
      for (auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
           !repainted.image && !repainted.pointer && left.count() > 0;) {
        const auto slice = std::min<std::chrono::nanoseconds>(left, kChangesPoll);
        world->clock.sleep_for(slice);
        left -= slice;
        repainted = repaint_changes(*world);
      }
      if (!repainted.image && !repainted.pointer) return dx_fail(dxgi_error::wait_timeout);
      const std::int64_t now = world->clock.now().time_since_epoch().count();
      if (repainted.image) {
        frame.info.last_present_time = now;
        frame.info.accumulated_frames = 1;
      } else {
        // The pointer moved over an unchanged picture.
        frame.info.last_mouse_update_time = now;
      }
      frame.resource = dx_make_ref<DxSimResource>(shared_link(), shared_state(), image_);
    } else if (spec_.presentation == Presentation::pointer_only) {
      world->clock.sleep_for(timeout);
      frame.info.last_mouse_update_time = world->clock.now().time_since_epoch().count();
      frame.resource = desktop_image(*world);
    } else {
      frame.info.last_present_time = world->clock.now().time_since_epoch().count();
      frame.info.accumulated_frames = 1;
      frame.info.protected_content_masked_out = spec_.protected_content;
      frame.resource = desktop_image(*world);
    }
    const bool whole = spec_.presentation != Presentation::changes || gate.kind == Kind::null_result;
    Rect m;
    if (whole) {
      std::shared_lock world_lock(world->mutex);
      m = monitor_rect(*world);
    }
    std::lock_guard lock(state().mutex);
    if (whole) {
      // Every image counts as new everywhere.
      dirty_ = {Rect{0, 0, m.right - m.left, m.bottom - m.top}};
    }
    held_ = true;
    state().frames_held.fetch_add(1, std::memory_order_relaxed);
    state().frames_acquired.fetch_add(1, std::memory_order_relaxed);
    return frame;
  }

  HrResult<std::vector<Rect>> get_frame_dirty_rects() override {
    std::lock_guard lock(state().mutex);
    if (!held_) return dx_fail(dxgi_error::invalid_call);
    return dirty_;
  }

  HrResult<std::vector<MoveRect>> get_frame_move_rects() override {
    std::lock_guard lock(state().mutex);
    if (!held_) return dx_fail(dxgi_error::invalid_call);
    return std::vector<MoveRect>{};
  }

  HResult release_frame() override {
    state().release_frame_calls.fetch_add(1, std::memory_order_relaxed);
    LinkedCall call(link());
    if (call.world() != nullptr) {
      const auto gate = dx_enter(call, Call::release_frame);
      if (gate.kind == Kind::fail) return HResult{static_cast<std::int32_t>(gate.code)};
    }
    std::lock_guard lock(state().mutex);
    if (!held_) return HResult{dxgi_error::invalid_call};
    held_ = false;
    state().frames_held.fetch_sub(1, std::memory_order_relaxed);
    return HResult{hresult::ok};
  }

 private:
  static Rect whole_image(const Texture2dDesc& desc) {
    return Rect{0, 0, static_cast<std::int32_t>(desc.width), static_cast<std::int32_t>(desc.height)};
  }

  struct Repainted {
    bool image = false;    // the picture changed (`dirty_` says where)
    bool pointer = false;  // the pointer moved
  };

  // The smallest rectangle of `box` (rows `stride` pixels apart in both)
  // holding every pixel that differs between `before` (the box's own rows,
  // packed) and `after`; empty when they are alike.
  static Rect changed_in(const std::vector<ScreenPixel>& before, const ScreenPixel* after, std::size_t stride,
                         Rect box) {
    const auto width = static_cast<std::size_t>(box.right - box.left);
    std::int32_t top = box.bottom;
    std::int32_t bottom = box.top;
    std::size_t left = width;
    std::size_t right = 0;
    for (std::int32_t y = box.top; y < box.bottom; ++y) {
      const ScreenPixel* a = before.data() + static_cast<std::size_t>(y - box.top) * width;
      const ScreenPixel* b = after + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(box.left);
      if (std::memcmp(a, b, width * sizeof(ScreenPixel)) == 0) continue;
      std::size_t first = 0;
      while (a[first] == b[first]) ++first;
      std::size_t last = width - 1;
      while (a[last] == b[last]) --last;
      top = std::min(top, y);
      bottom = y + 1;
      left = std::min(left, first);
      right = std::max(right, last + 1);
    }
    if (top >= bottom) return {};
    return Rect{box.left + static_cast<std::int32_t>(left), top, box.left + static_cast<std::int32_t>(right), bottom};
  }

  // Brings the desktop image up to the monitor as composed now: all of it
  // for the first image or a new size, else only where the scene changed
  // since the last acquire; `dirty_` gets the rectangles whose pixels
  // differ from the image handed out before.
  Repainted repaint_changes(World& world) {
    std::lock_guard changes_lock(changes_mutex_);
    std::shared_lock lock(world.mutex);
    const Rect m = monitor_rect(world);
    const std::int64_t width = std::int64_t{m.right} - m.left;
    const std::int64_t height = std::int64_t{m.bottom} - m.top;
    const bool drawable = width > 0 && height > 0 && width <= kMaxTextureSide && height <= kMaxTextureSide;
    Texture2dDesc desc;
    if (drawable) {
      desc.width = static_cast<std::uint32_t>(width);
      desc.height = static_cast<std::uint32_t>(height);
    }
    std::vector<WindowId> excluded;
    for (const auto& [id, w] : world.windows) {
      if (w.display_affinity == display_affinity::exclude_from_capture) excluded.push_back(id);
    }
    const ComposeOptions options{.layered = true, .leave_out = excluded};
    ScreenScene scene = screen_scene(world, m, options);
    Repainted out;
    out.pointer = scene_ && scene_->cursor != scene.cursor;

    auto* texture = image_ ? dynamic_cast<DxSimTexture*>(image_.get()) : nullptr;
    std::vector<Rect> damage;
    std::vector<Rect> dirty;
    if (texture == nullptr || texture->desc().width != desc.width || texture->desc().height != desc.height) {
      // A new image: every pixel counts as new.
      desc.format = spec_.format;
      desc.bind_flags = d3d11_bind::render_target;
      std::vector<std::byte> bytes(std::size_t{desc.width} * desc.height * 4);
      image_ = dx_make_ref<DxSimTexture>(shared_link(), shared_state(), desc, desc.width * 4, std::move(bytes));
      texture = dynamic_cast<DxSimTexture*>(image_.get());
      if (drawable) damage.push_back(Rect{0, 0, m.right - m.left, m.bottom - m.top});
      dirty.push_back(whole_image(desc));
      out.image = true;
    } else if (drawable && scene_) {
      damage = screen_damage(*scene_, scene);
    }
    if (!damage.empty()) {
      std::lock_guard pixels_lock(texture->mutex());
      auto* pixels = reinterpret_cast<ScreenPixel*>(texture->bytes().data());
      const std::size_t stride = desc.width;
      std::vector<ScreenPixel> before;
      for (const Rect& r : damage) {
        const auto w = static_cast<std::size_t>(r.right - r.left);
        const auto h = static_cast<std::size_t>(r.bottom - r.top);
        ScreenPixel* first = pixels + static_cast<std::size_t>(r.top) * stride + static_cast<std::size_t>(r.left);
        if (!out.image) {
          before.resize(w * h);
          for (std::size_t y = 0; y < h; ++y) std::memcpy(&before[y * w], first + y * stride, w * sizeof(ScreenPixel));
        }
        world.compose_screen(Rect{m.left + r.left, m.top + r.top, m.left + r.right, m.top + r.bottom},
                             std::span<ScreenPixel>(first, (h - 1) * stride + w), stride, options);
        if (!out.image) {
          const Rect changed = changed_in(before, pixels, stride, r);
          if (changed.right > changed.left) dirty.push_back(changed);
        }
      }
    }
    if (!dirty.empty()) out.image = true;
    if (out.image) {
      std::lock_guard pixels_lock(texture->mutex());
      texture->note_change(dirty);
    }
    scene_ = std::move(scene);
    std::lock_guard state_lock(state().mutex);
    dirty_ = out.image ? std::move(dirty) : std::vector<Rect>{};
    state().repainted = damage;
    for (const Rect& r : damage) {
      state().pixels_repainted += static_cast<std::uint64_t>(r.right - r.left) * static_cast<std::uint64_t>(r.bottom - r.top);
    }
    return out;
  }

  // Caller holds the world's lock.
  Rect monitor_rect(const World& world) const {
    const auto monitors = world.monitor_list();
    return spec_.monitor < monitors.size() ? monitors[spec_.monitor].rect : Rect{};
  }

  // The monitor as composed now, without the windows excluded from capture.
  DxgiResourceRef desktop_image(World& world) {
    Texture2dDesc desc;
    std::vector<std::byte> bytes = composed_bytes(world, desc);
    return image_resource(desc, std::move(bytes));
  }

  DxgiResourceRef image_resource(Texture2dDesc desc, std::vector<std::byte> bytes) {
    desc.format = spec_.format;
    desc.bind_flags = d3d11_bind::render_target;
    auto texture = dx_make_ref<DxSimTexture>(shared_link(), shared_state(), desc, desc.width * 4, std::move(bytes));
    return dx_make_ref<DxSimResource>(shared_link(), shared_state(), std::move(texture));
  }

  // The monitor's pixels as composed now (packed rows), its size in `desc`.
  std::vector<std::byte> composed_bytes(World& world, Texture2dDesc& desc) {
    std::vector<std::byte> bytes;
    {
      std::shared_lock lock(world.mutex);
      const Rect m = monitor_rect(world);
      const std::int64_t width = std::int64_t{m.right} - m.left;
      const std::int64_t height = std::int64_t{m.bottom} - m.top;
      if (width > 0 && height > 0 && width <= kMaxTextureSide && height <= kMaxTextureSide) {
        desc.width = static_cast<std::uint32_t>(width);
        desc.height = static_cast<std::uint32_t>(height);
        std::vector<WindowId> excluded;
        for (const auto& [id, w] : world.windows) {
          if (w.display_affinity == display_affinity::exclude_from_capture) excluded.push_back(id);
        }
        std::vector<ScreenPixel> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        world.compose_screen(m, pixels, desc.width, ComposeOptions{.layered = true, .leave_out = excluded});
        bytes.resize(pixels.size() * 4);
        std::memcpy(bytes.data(), pixels.data(), bytes.size());
      }
    }
    return bytes;
  }

  std::uint32_t adapter_;
  std::uint32_t output_;
  SimOutputSpec spec_;
  std::uint64_t mode_;  // the display mode it was made in
  bool held_ = false;   // guarded by state().mutex
  // The "changes" presentation's desktop image, made once for each size
  // and recomposed where its scene changed, and the scene it shows;
  // guarded by changes_mutex_ (taken before the world's lock).
  std::mutex changes_mutex_;
  D3d11TextureRef image_;
  std::optional<ScreenScene> scene_;
  std::vector<Rect> dirty_;  // the held frame's dirty rectangles; guarded by state().mutex
};

class DxSimOutput1 final : public DxSimObject<DxgiOutput1> {
 public:
  using Interface = DxgiOutput1;
  DxSimOutput1(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state, std::uint32_t adapter,
               std::uint32_t output, SimOutputSpec spec)
      : DxSimObject(std::move(link), std::move(state)), adapter_(adapter), output_(output), spec_(spec) {}

  HrResult<DxgiDuplicationRef> duplicate_output(const D3d11DeviceRef& device) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return dx_fail(hresult::fail);
    const auto gate = dx_enter(call, Call::duplicate_output);
    if (gate.kind == Kind::fail) return dx_fail_code(gate.code);
    if (gate.kind == Kind::null_result) return DxgiDuplicationRef{};
    auto* sim_device = dynamic_cast<DxSimDevice*>(device.get());
    if (sim_device == nullptr || (sim_device->adapter() && *sim_device->adapter() != adapter_)) {
      return dx_fail(hresult::invalid_arg);
    }
    {
      std::lock_guard lock(state().mutex);
      if (!state().duplicated.insert({adapter_, output_}).second) return dx_fail(dxgi_error::not_currently_available);
    }
    return dx_make_ref<DxSimDuplication>(shared_link(), shared_state(), adapter_, output_, spec_);
  }

 private:
  std::uint32_t adapter_;
  std::uint32_t output_;
  SimOutputSpec spec_;
};

class DxSimOutput final : public DxSimObject<DxgiOutput> {
 public:
  using Interface = DxgiOutput;
  DxSimOutput(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state, std::uint32_t adapter,
              std::uint32_t output, SimOutputSpec spec)
      : DxSimObject(std::move(link), std::move(state)), adapter_(adapter), output_(output), spec_(spec) {}

  HrResult<DxgiOutputDesc> get_desc() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return dx_fail(hresult::fail);
    const auto gate = dx_enter(call, Call::output_get_desc);
    if (gate.kind == Kind::fail) return dx_fail_code(gate.code);
    if (gate.kind == Kind::null_result) return DxgiOutputDesc{};
    std::shared_lock lock(call.world()->mutex);
    const auto monitors = call.world()->monitor_list();
    DxgiOutputDesc desc;
    desc.device_name = u"\\\\.\\DISPLAY";
    for (char c : std::to_string(spec_.monitor + 1)) desc.device_name.push_back(static_cast<char16_t>(c));
    if (spec_.monitor < monitors.size()) {
      desc.desktop_coordinates = monitors[spec_.monitor].rect;
      if (spec_.attached) desc.monitor = monitors[spec_.monitor].handle;
    }
    desc.attached_to_desktop = spec_.attached;
    desc.rotation = spec_.rotation;
    return desc;
  }

  HrResult<DxgiOutput1Ref> query_output1() override {
    LinkedCall call(link());
    if (call.world() == nullptr) return dx_fail(hresult::fail);
    const auto gate = dx_enter(call, Call::query_output1);
    if (gate.kind == Kind::fail) return dx_fail_code(gate.code);
    if (gate.kind == Kind::null_result) return DxgiOutput1Ref{};
    return dx_make_ref<DxSimOutput1>(shared_link(), shared_state(), adapter_, output_, spec_);
  }

 private:
  std::uint32_t adapter_;
  std::uint32_t output_;
  SimOutputSpec spec_;
};

class DxSimAdapter final : public DxSimObject<DxgiAdapter> {
 public:
  using Interface = DxgiAdapter;
  DxSimAdapter(std::shared_ptr<WorldLink> link, std::shared_ptr<CaptureState> state, std::uint32_t index)
      : DxSimObject(std::move(link), std::move(state)), index_(index) {}

  HrResult<DxgiOutputRef> enum_outputs(std::uint32_t index) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return dx_fail(hresult::fail);
    const auto gate = dx_enter(call, Call::enum_outputs);
    if (gate.kind == Kind::fail) return dx_fail_code(gate.code);
    if (gate.kind == Kind::null_result) return DxgiOutputRef{};
    std::optional<SimOutputSpec> spec;
    {
      std::shared_lock lock(call.world()->mutex);
      const auto layout = adapter_layout(*call.world(), state());
      if (index_ < layout.size() && index < layout[index_].size()) spec = layout[index_][index];
    }
    if (!spec) return dx_fail(dxgi_error::not_found);
    return dx_make_ref<DxSimOutput>(shared_link(), shared_state(), index_, index, *spec);
  }

  std::uint32_t index() const { return index_; }

 private:
  std::uint32_t index_;
};

class DxSimFactory final : public DxSimObject<DxgiFactory> {
 public:
  using Interface = DxgiFactory;
  using DxSimObject::DxSimObject;

  HrResult<DxgiAdapterRef> enum_adapters1(std::uint32_t index) override {
    LinkedCall call(link());
    if (call.world() == nullptr) return dx_fail(hresult::fail);
    const auto gate = dx_enter(call, Call::enum_adapters);
    if (gate.kind == Kind::fail) return dx_fail_code(gate.code);
    if (gate.kind == Kind::null_result) return DxgiAdapterRef{};
    std::size_t count = 0;
    {
      std::shared_lock lock(call.world()->mutex);
      count = adapter_layout(*call.world(), state()).size();
    }
    if (index >= count) return dx_fail(dxgi_error::not_found);
    return dx_make_ref<DxSimAdapter>(shared_link(), shared_state(), index);
  }
};

}  // namespace

CaptureState& capture_state(World& world) {
  if (!world.capture) world.capture = std::make_shared<CaptureState>();
  return *world.capture;
}

// The compositor.

SimCompositor::SimCompositor(World& world) : world_(world) {
  capture_state(world_);
  state_ = world_.capture;
}

OsResult<void> SimCompositor::set_window_display_affinity(WindowId window, std::uint32_t affinity) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_window_display_affinity, FaultTarget::window(window));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  WindowState* w = world_.find(window);
  if (w == nullptr || !world_.is_top_level(*w)) return fail_os(os_error::invalid_window_handle);
  if (w->pid != world_.self_pid) return fail_os(os_error::access_denied);
  const bool known = affinity == display_affinity::none || affinity == display_affinity::monitor ||
                     (affinity == display_affinity::exclude_from_capture && state_->exclusion_supported);
  if (!known) return fail_os(os_error::invalid_parameter);
  w->display_affinity = affinity;
  return {};
}

HResult SimCompositor::flush() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::dwm_flush, std::nullopt);
  if (gate.kind == Kind::fail) return HResult{static_cast<std::int32_t>(gate.code)};
  std::lock_guard lock(state_->mutex);
  ++state_->dwm_flushes;
  return HResult{hresult::ok};
}

RegionBox SimCompositor::window_region_box(WindowId window) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::window_rgn_box, FaultTarget::window(window));
  if (gate.kind != Kind::proceed) return {};
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr || !w->region) return {};
  const Rect& box = *w->region;
  if (box.left >= box.right || box.top >= box.bottom) return RegionBox{region_kind::null_region, Rect{}};
  return RegionBox{region_kind::simple, box};
}

// DXGI.

SimDxgi::SimDxgi(World& world) : world_(world) {
  capture_state(world_);
  state_ = world_.capture;
}

HrResult<DxgiFactoryRef> SimDxgi::create_factory1() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_dxgi_factory, std::nullopt);
  if (gate.kind == Kind::fail) return dx_fail_code(gate.code);
  if (gate.kind == Kind::null_result) return DxgiFactoryRef{};
  return dx_make_ref<DxSimFactory>(world_.link, state_);
}

HrResult<Dxgi::CreatedDevice> SimDxgi::create_d3d11_device(const DxgiAdapterRef& adapter, std::uint32_t driver_type,
                                                           std::uint32_t flags,
                                                           std::span<const std::uint32_t> feature_levels,
                                                           std::uint32_t sdk_version, bool want_device,
                                                           bool want_context) {
  (void)flags;
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_device_on_adapter, std::nullopt);
  if (gate.kind == Kind::fail) return dx_fail_code(gate.code);
  if (gate.kind == Kind::null_result) return CreatedDevice{};
  std::optional<std::uint32_t> adapter_index;
  if (adapter) {
    auto* sim_adapter = dynamic_cast<DxSimAdapter*>(adapter.get());
    if (sim_adapter == nullptr || driver_type != d3d_driver_type::unknown) return dx_fail(hresult::invalid_arg);
    adapter_index = sim_adapter->index();
  } else if (driver_type == d3d_driver_type::unknown) {
    return dx_fail(hresult::invalid_arg);
  }
  if (!adapter && driver_type == d3d_driver_type::hardware) {
    // A system without a usable hardware device (the fixture's `graphics`).
    std::shared_lock lock(world_.mutex);
    if (world_.d3d11_device.failed()) return std::unexpected(world_.d3d11_device);
  }
  if (sdk_version != kD3d11SdkVersion) return dx_fail(hresult::invalid_arg);
  if (!feature_levels.empty() &&
      std::find(feature_levels.begin(), feature_levels.end(), d3d_feature_level::level_11_0) == feature_levels.end()) {
    return dx_fail(dxgi_error::unsupported);
  }
  CreatedDevice created;
  if (want_device) created.device = dx_make_ref<DxSimDevice>(world_.link, state_, adapter_index);
  if (want_context && world_.faults.enter(Call::create_device_context, std::nullopt).kind == Kind::proceed) {
    created.context = dx_make_ref<DxSimContext>(world_.link, state_);
  }
  return created;
}

D3d11TextureRef make_frame_texture(World& world, std::uint32_t width, std::uint32_t height,
                                   std::span<const ScreenPixel> pixels) {
  const Texture2dDesc desc{.width = width, .height = height, .format = dxgi_format::b8g8r8a8_unorm};
  // Rows padded like every texture of the desktop, so that a reader that
  // ignores the row pitch sees it.
  const std::uint32_t pitch = width * 4 + kStagingMinPadding;
  std::vector<std::byte> bytes(static_cast<std::size_t>(pitch) * height, kPaddingByte);
  const std::size_t count = std::min(pixels.size(), static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t y = i / width;
    const std::size_t x = i % width;
    std::memcpy(bytes.data() + y * pitch + x * 4, &pixels[i], 4);
  }
  return dx_make_ref<DxSimTexture>(world.link, world.capture, desc, pitch, std::move(bytes));
}

// What tests read.

CaptureSide::CaptureSide(World& world) : world_(world) {
  capture_state(world_);
  state_ = world_.capture;
}

std::optional<std::uint32_t> CaptureSide::display_affinity(WindowId window) const {
  std::shared_lock lock(world_.mutex);
  const WindowState* w = world_.find(window);
  if (w == nullptr) return std::nullopt;
  return w->display_affinity;
}

std::uint64_t CaptureSide::dwm_flushes() const {
  std::lock_guard lock(state_->mutex);
  return state_->dwm_flushes;
}

std::int64_t CaptureSide::live_objects() const { return state_->live_objects.load(); }
std::uint64_t CaptureSide::frames_acquired() const { return state_->frames_acquired.load(); }
std::uint64_t CaptureSide::release_frame_calls() const { return state_->release_frame_calls.load(); }
std::int64_t CaptureSide::frames_held() const { return state_->frames_held.load(); }

std::uint64_t CaptureSide::textures_created() const { return state_->textures_created.load(); }

std::vector<Rect> CaptureSide::repainted() const {
  std::lock_guard lock(state_->mutex);
  return state_->repainted;
}

std::uint64_t CaptureSide::pixels_repainted() const {
  std::lock_guard lock(state_->mutex);
  return state_->pixels_repainted;
}

HrResult<DxgiAdapterRef> device_adapter(const D3d11DeviceRef& device) {
  auto* sim_device = dynamic_cast<DxSimDevice*>(device.get());
  if (sim_device == nullptr) return dx_fail(hresult::invalid_arg);
  LinkedCall call(*sim_device->shared_link());
  if (call.world() == nullptr) return dx_fail(hresult::fail);
  const auto gate = dx_enter(call, Call::dxgi_device_get_adapter);
  if (gate.kind == Kind::fail) return dx_fail_code(gate.code);
  if (gate.kind == Kind::null_result) return DxgiAdapterRef{};
  return dx_make_ref<DxSimAdapter>(sim_device->shared_link(), sim_device->shared_state(),
                                   sim_device->adapter().value_or(0));
}

std::vector<std::uint32_t> CaptureSide::acquire_timeouts() const {
  std::lock_guard lock(state_->mutex);
  return state_->acquire_timeouts;
}

// Fixtures.

std::expected<void, std::string> read_compositor_fixture(World& world, const Json& section) {
  if (auto ok = check_fields(section, "compositor", {"exclude_from_capture"}); !ok) return ok;
  if (const Json* value = find(section, "exclude_from_capture")) {
    auto b = read_bool(*value, "compositor.exclude_from_capture");
    if (!b) return std::unexpected(b.error());
    capture_state(world).exclusion_supported = *b;
  }
  return {};
}

namespace {

// Adapters and outputs a fixture may list: more is a mistake.
constexpr std::size_t kMaxFixtureAdapters = 16;
constexpr std::size_t kMaxFixtureOutputs = 16;

Result<SimOutputSpec> read_output_spec(const Json& entry, const std::string& path, std::size_t monitors) {
  if (auto ok = check_fields(entry, path,
                             {"monitor", "attached", "rotation", "presentation", "protected_content", "format"});
      !ok) {
    return std::unexpected(ok.error());
  }
  SimOutputSpec spec;
  const Json* monitor = find(entry, "monitor");
  if (monitor == nullptr) return error(path, "missing field `monitor`");
  if (monitors == 0) return error(member(path, "monitor"), "the desktop has no monitor");
  auto index = read_int(*monitor, member(path, "monitor"), 0, static_cast<std::int64_t>(monitors) - 1);
  if (!index) return std::unexpected(index.error());
  spec.monitor = static_cast<std::size_t>(*index);
  if (const Json* attached = find(entry, "attached")) {
    auto b = read_bool(*attached, member(path, "attached"));
    if (!b) return std::unexpected(b.error());
    spec.attached = *b;
  }
  if (const Json* rotation = find(entry, "rotation")) {
    auto r = read_int(*rotation, member(path, "rotation"), dxgi_rotation::unspecified, dxgi_rotation::rotate270);
    if (!r) return std::unexpected(r.error());
    spec.rotation = static_cast<std::uint32_t>(*r);
  }
  if (const Json* presentation = find(entry, "presentation")) {
    static constexpr std::array<std::pair<std::string_view, Presentation>, 4> kNames{
        {{"frames", Presentation::frames},
         {"pointer_only", Presentation::pointer_only},
         {"none", Presentation::none},
         {"changes", Presentation::changes}}};
    const auto* name = presentation->is_string() ? &presentation->get_ref<const std::string&>() : nullptr;
    const auto it = std::find_if(kNames.begin(), kNames.end(),
                                 [&](const auto& n) { return name != nullptr && n.first == *name; });
    if (it == kNames.end()) {
      return error(member(path, "presentation"), "expected one of `frames`, `pointer_only`, `none`, `changes`");
    }
    spec.presentation = it->second;
  }
  if (const Json* masked = find(entry, "protected_content")) {
    auto b = read_bool(*masked, member(path, "protected_content"));
    if (!b) return std::unexpected(b.error());
    spec.protected_content = *b;
  }
  if (const Json* format = find(entry, "format")) {
    auto f = read_int(*format, member(path, "format"), 0, 255);
    if (!f) return std::unexpected(f.error());
    spec.format = static_cast<std::uint32_t>(*f);
  }
  return spec;
}

}  // namespace

std::expected<void, std::string> read_adapters_fixture(World& world, const Json& section) {
  if (!section.is_array()) return error("adapters", "expected an array, found " + type_name(section));
  if (section.size() > kMaxFixtureAdapters) {
    return error("adapters", "more than " + std::to_string(kMaxFixtureAdapters) + " adapters");
  }
  const std::size_t monitors = world.monitor_list().size();
  std::vector<std::vector<SimOutputSpec>> adapters;
  for (std::size_t a = 0; a < section.size(); ++a) {
    const std::string path = item("adapters", a);
    const Json& adapter = section[a];
    if (auto ok = check_fields(adapter, path, {"outputs"}); !ok) return ok;
    std::vector<SimOutputSpec> outputs;
    if (const Json* list = find(adapter, "outputs")) {
      if (!list->is_array()) return error(member(path, "outputs"), "expected an array, found " + type_name(*list));
      if (list->size() > kMaxFixtureOutputs) {
        return error(member(path, "outputs"), "more than " + std::to_string(kMaxFixtureOutputs) + " outputs");
      }
      for (std::size_t o = 0; o < list->size(); ++o) {
        auto spec = read_output_spec((*list)[o], item(member(path, "outputs"), o), monitors);
        if (!spec) return std::unexpected(spec.error());
        outputs.push_back(*spec);
      }
    }
    adapters.push_back(std::move(outputs));
  }
  capture_state(world).adapters = std::move(adapters);
  return {};
}

std::expected<void, std::string> read_window_region(WindowState& window, const Json& value, const std::string& path) {
  auto r = read_rect(value, path);
  if (!r) return std::unexpected(r.error());
  window.region = *r;
  return {};
}

}  // namespace zor::platform::sim
