#include "infra/device-agent/platform/windows/duplication.h"

#include <limits>
#include <span>
#include <utility>

#include "infra/device-agent/platform/windows/screen_capture.h"
#include "platform/graphics_capture.h"
#include "platform/platform.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace seam = zor::platform;

shared::AgentError dup_os_error(std::string message) { return shared::AgentError::py("OSError", std::move(message)); }

constexpr std::int32_t kPointerError = static_cast<std::int32_t>(0x80004003u);  // E_POINTER

}  // namespace

std::uint32_t duplication_wait_ms(std::chrono::nanoseconds wait) {
  if (wait.count() <= 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  constexpr auto kMax = static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
  return static_cast<std::uint32_t>(ms > kMax ? kMax : ms);
}

DesktopDuplication::DesktopDuplication(seam::Platform& platform, seam::D3d11DeviceRef device,
                                       seam::D3d11ContextRef context, seam::DxgiOutput1Ref output,
                                       seam::DxgiDuplicationRef duplication)
    : platform_(platform),
      device_(std::move(device)),
      context_(std::move(context)),
      output_(std::move(output)),
      duplication_(std::move(duplication)) {}

std::expected<std::optional<ScreenPicture>, shared::AgentError> DesktopDuplication::acquire_frame(
    std::chrono::nanoseconds wait) {
  const std::uint32_t wait_ms = duplication_wait_ms(wait);
  if (!duplication_) {
    auto again = output_->duplicate_output(device_);
    if (!again || !*again) {
      // Not reported: the caller asks again after the wait, without spinning.
      platform_.threads().sleep(wait_ms);
      return std::nullopt;
    }
    duplication_ = std::move(*again);
    fresh_ = true;
    chained_ = false;
  }
  auto acquired = duplication_->acquire_next_frame(wait_ms);
  if (!acquired) {
    const std::int32_t code = acquired.error().value;
    if (code == seam::dxgi_error::access_lost) {
      duplication_.reset();
      chained_ = false;
      return std::nullopt;
    }
    if (code == seam::dxgi_error::wait_timeout) return std::nullopt;
    return std::unexpected(py_os_error_from_windows(platform_.errors(), "AcquireNextFrame", acquired.error()));
  }
  auto result = copy_frame(*acquired);
  // The frame's objects go before the frame itself; its release is owed
  // whatever the copy did, and its own failure changes nothing.
  acquired->resource.reset();
  (void)duplication_->release_frame();
  if (result && *result) {
    fresh_ = false;
    chained_ = true;
  } else if (!result || acquired->info.last_present_time != 0) {
    // A new image not handed out: the next one's rectangles skip it.
    chained_ = false;
  }
  return result;
}

std::expected<std::optional<ScreenPicture>, shared::AgentError> DesktopDuplication::copy_frame(
    const seam::DxgiOutputDuplication::AcquiredFrame& frame) {
  if (!frame.resource || (frame.info.last_present_time == 0 && !fresh_)) return std::nullopt;
  auto texture = frame.resource->query_texture2d();
  if (!texture) {
    return std::unexpected(py_os_error_from_windows(platform_.errors(), "the frame is not a texture", texture.error()));
  }
  if (!*texture) {
    return std::unexpected(
        py_os_error_from_windows(platform_.errors(), "the frame is not a texture", seam::HResult{kPointerError}));
  }
  const seam::Texture2dDesc desktop = (*texture)->get_desc();
  if (!staging_ || staging_width_ != desktop.width || staging_height_ != desktop.height) {
    const seam::Texture2dDesc desc{.width = desktop.width,
                                   .height = desktop.height,
                                   .mip_levels = 1,
                                   .array_size = 1,
                                   .format = seam::dxgi_format::b8g8r8a8_unorm,
                                   .sample_count = 1,
                                   .sample_quality = 0,
                                   .usage = seam::d3d11_usage::staging,
                                   .bind_flags = 0,
                                   .cpu_access_flags = seam::d3d11_cpu_access::read,
                                   .misc_flags = 0};
    auto made = device_->create_texture2d(desc);
    if (!made) return std::unexpected(py_os_error_from_windows(platform_.errors(), "CreateTexture2D", made.error()));
    if (!*made) return std::unexpected(dup_os_error("no texture"));
    staging_ = std::move(*made);
    staging_width_ = desktop.width;
    staging_height_ = desktop.height;
  }
  context_->copy_resource(staging_, *texture);
  auto mapped = context_->map(staging_, 0, seam::d3d11_map::read, 0);
  if (!mapped) return std::unexpected(py_os_error_from_windows(platform_.errors(), "Map", mapped.error()));
  const std::size_t pitch = mapped->row_pitch;
  const std::span<const std::byte> rows(mapped->data, mapped->data == nullptr ? 0 : pitch * desktop.height);
  ScreenPicture picture{{}, desktop.width, desktop.height};
  // Read while the frame is held; unknown when either list fails.
  picture.changed = chained_ ? changed_rects(picture) : std::nullopt;
  if (picture.changed && last_width_ == desktop.width && last_height_ == desktop.height &&
      last_rgb_.size() == std::size_t{desktop.width} * desktop.height * 3) {
    // The picture handed out last with only the changed rectangles read again.
    for (const PictureRect& r : *picture.changed) {
      bgra_rows_to_rgb_into(rows, pitch, desktop.width, r.x, r.y, r.x + r.width, r.y + r.height, last_rgb_);
    }
  } else {
    last_rgb_ = bgra_rows_to_rgb(rows, desktop.width, desktop.height, pitch);
    last_width_ = desktop.width;
    last_height_ = desktop.height;
  }
  context_->unmap(staging_, 0);
  picture.rgb = last_rgb_;
  return picture;
}

std::optional<std::vector<PictureRect>> DesktopDuplication::changed_rects(const ScreenPicture& picture) {
  auto dirty = duplication_->get_frame_dirty_rects();
  auto moves = duplication_->get_frame_move_rects();
  if (!dirty || !moves) return std::nullopt;
  std::vector<PictureRect> rects;
  auto add = [&](std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
    left = std::max<std::int64_t>(left, 0);
    top = std::max<std::int64_t>(top, 0);
    right = std::min<std::int64_t>(right, picture.width);
    bottom = std::min<std::int64_t>(bottom, picture.height);
    if (left < right && top < bottom) {
      rects.push_back(PictureRect{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                                  static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)});
    }
  };
  for (const seam::Rect& r : *dirty) add(r.left, r.top, r.right, r.bottom);
  // Both ends of a move: its destination changed, and what its source
  // showed may have been drawn over.
  for (const auto& move : *moves) {
    const seam::Rect& d = move.destination;
    add(d.left, d.top, d.right, d.bottom);
    add(move.source.x, move.source.y, std::int64_t{move.source.x} + (std::int64_t{d.right} - d.left),
        std::int64_t{move.source.y} + (std::int64_t{d.bottom} - d.top));
  }
  return rects;
}

std::unique_ptr<ScreenDuplication> start_screen_duplication(seam::Platform& platform) {
  auto created = platform.dxgi().create_d3d11_device({}, seam::d3d_driver_type::hardware,
                                                     seam::d3d11_create_flag::bgra_support, {},
                                                     seam::kD3d11SdkVersion, true, true);
  if (!created || !created->device || !created->context) return nullptr;
  auto dxgi_device = platform.graphics_capture().query_dxgi_device(created->device);
  if (!dxgi_device || !*dxgi_device) return nullptr;
  auto adapter = (*dxgi_device)->get_adapter();
  if (!adapter || !*adapter) return nullptr;
  // The outputs in order until the first attached one at (0, 0); the others
  // are released as the loop moves on. Past the last output (or a failure)
  // before it: none.
  seam::DxgiOutputRef primary;
  for (std::uint32_t index = 0; !primary; ++index) {
    auto output = (*adapter)->enum_outputs(index);
    if (!output || !*output) return nullptr;
    const auto desc = (*output)->get_desc();
    if (desc && desc->attached_to_desktop && desc->desktop_coordinates.left == 0 &&
        desc->desktop_coordinates.top == 0) {
      primary = std::move(*output);
    } else if (index == std::numeric_limits<std::uint32_t>::max()) {
      return nullptr;
    }
  }
  auto output1 = primary->query_output1();
  if (!output1 || !*output1) return nullptr;
  auto duplication = (*output1)->duplicate_output(created->device);
  if (!duplication || !*duplication) return nullptr;
  return std::make_unique<DesktopDuplication>(platform, std::move(created->device), std::move(created->context),
                                              std::move(*output1), std::move(*duplication));
}

}  // namespace zor::infra::device_agent::platform
