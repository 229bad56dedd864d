// The overlay's pictures on a simulated 1920 × 1080 desktop: an enabled
// overlay with two session cursors (one gliding, one at rest with its
// badge) over two windows. Writes, into the folder given as the argument:
//   composed.png     the screen as composed (a screen copy with CAPTUREBLT),
//   bitblt.png       a screen BitBlt without CAPTUREBLT,
//   duplication.png  a desktop duplication while the overlay is excluded,
//   overlay.png      what render_cursor_frame paints for the same cursors on
//                    a surface of its own (straight RGBA),
// and prints one JSON line naming them with probe points: where the
// cursors' pixels are (the overlay's premultiplied value there) and where
// they are not. The PIL peer (overlay_picture_peer.py) checks them.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "lib/image/png_writer.h"
#include "driver/core/session/registry.h"
#include "driver/cursor/appearance.h"
#include "driver/cursor/render/frame_buffer.h"
#include "driver/cursor/render/renderer.h"
#include "driver/platform-windows/capture/dxgi_duplication.h"
#include "driver/platform-windows/capture/records.h"
#include "driver/platform-windows/overlay/render_view.h"
#include "driver/platform-windows/overlay/thread.h"
#include "platform/gdi.h"
#include "platform/messages.h"
#include "platform/sim/desktop.h"

namespace {

namespace pf = ::zor::platform;
namespace ov = ::zor::driver::platform_windows::overlay;
namespace zc = ::zor::driver::cursor;
using zor::Json;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

Json desktop_json() {
  const auto window = [](const char* id, std::uint64_t hwnd, pf::Rect r, const char* fill) {
    return Json{{"id", id}, {"hwnd", hwnd}, {"class", "App"}, {"pid", 100},
                {"rect", {r.left, r.top, r.right, r.bottom}}, {"content", {{"fill", fill}}}};
  };
  return Json{{"monitors", Json::array({Json{{"rect", {0, 0, kWidth, kHeight}}, {"primary", true}}})},
              {"processes", Json::array({Json{{"pid", 100}, {"image", "C:\\Apps\\app.exe"}}})},
              {"windows", Json::array({window("editor", 0x20010, {100, 80, 1000, 900}, "#E8E4D8"),
                                       window("browser", 0x20020, {900, 150, 1820, 1000}, "#2C3E50")})}};
}

// The screen's 0xAARRGGBB words as straight RGBA bytes, alpha 255.
std::vector<std::uint8_t> screen_rgba(std::span<const std::uint32_t> words) {
  std::vector<std::uint8_t> out(words.size() * 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    out[i * 4] = static_cast<std::uint8_t>(words[i] >> 16);
    out[i * 4 + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    out[i * 4 + 2] = static_cast<std::uint8_t>(words[i]);
    out[i * 4 + 3] = 255;
  }
  return out;
}

bool write_png(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba) {
  const auto png = zor::image::write_png({rgba.data(), kWidth, kHeight, 4});
  if (!png) {
    std::fprintf(stderr, "%s: %s\n", path.string().c_str(), png.error().c_str());
    return false;
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                              static_cast<std::streamsize>(png->size()));
  return true;
}

// A screen copy through GDI, with or without the layered windows.
std::vector<std::uint32_t> screen_copy(pf::Platform& platform, bool capture_blt) {
  pf::Gdi& gdi = platform.gdi();
  const pf::DeviceContext screen = gdi.screen_dc();
  const pf::DeviceContext memory = gdi.create_compatible_dc(screen);
  const pf::Bitmap bitmap = gdi.create_compatible_bitmap(screen, kWidth, kHeight);
  const pf::Bitmap stock = gdi.select_object(memory, bitmap);
  (void)gdi.bit_blt(memory, 0, 0, kWidth, kHeight, screen, 0, 0,
                    pf::raster_op::src_copy | (capture_blt ? pf::raster_op::capture_blt : 0));
  (void)gdi.select_object(memory, stock);
  std::vector<std::uint32_t> words(static_cast<std::size_t>(kWidth) * kHeight);
  (void)gdi.get_di_bits(memory, bitmap, 0, kHeight,
                        std::span<std::byte>(reinterpret_cast<std::byte*>(words.data()), words.size() * 4),
                        pf::DibRequest{kWidth, -kHeight, 1, 32, 0});
  (void)gdi.delete_dc(memory);
  (void)gdi.delete_object(bitmap);
  (void)gdi.release_dc(pf::WindowId{}, screen);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: overlay_picture_dump FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);

  zor::ManualClock clock;
  zor::driver::core::session::SessionRegistry sessions{clock};
  zc::CursorAppearance appearance;
  appearance.set_badge_mode(zc::CursorBadgeMode::verbose);
  auto made = pf::sim::SimDesktop::from_json(desktop_json(), clock);
  if (!made) {
    std::fprintf(stderr, "desktop: %s\n", made.error().c_str());
    return 1;
  }
  pf::sim::SimDesktop& desktop = **made;
  ov::OverlayCursorServices services = ov::process_overlay_cursor_services();
  services.sessions = &sessions;
  services.appearance = &appearance;
  ov::OverlayHost host(services, &desktop, clock);

  zc::CursorOverlaySettings settings = zc::default_cursor_overlay_settings();
  settings.overlay_enabled = true;
  if (!ov::start_overlay_for_runtime(host, settings)) return 1;
  clock.await_waiters(1);
  const pf::WindowId overlay{host.window_handle().load()};
  if (!overlay) {
    std::fprintf(stderr, "the overlay made no window\n");
    return 1;
  }
  const auto frame = [&] {
    const std::uint64_t before = host.frames_done();
    clock.advance(std::chrono::milliseconds(std::max<std::uint32_t>(host.timer_interval().load(), 10)));
    if (!host.await_frames(before + 1)) std::exit(1);
    clock.await_waiters(1);
  };
  for (const char* label : {"glider", "rester"}) {
    sessions.lock().put_session_entry(label, zor::driver::core::session::SessionEntry{
                                                 zor::driver::core::session::LiveSession{}});
  }
  host.post_command("glider", ov::overlay_command::Place{false, 0, {300, 300}});
  host.post_command("rester", ov::overlay_command::Place{false, 0, {1300, 600}});
  host.post_command("rester", ov::overlay_command::SetBadgeLabel{"Reviewing the draft"});
  host.post_command("rester", ov::overlay_command::ShowBadge{true});
  frame();
  // The resting cursor's badge stays up (a pinned badge, shown whatever the
  // pointer does).
  host.with_state([](std::optional<ov::OverlayState>& state) {
    if (ov::OverlayCursor* rester = state->cursors.get("rester")) {
      rester->hover_reveal = 0;
      rester->badge_pinned = true;
    }
  });
  host.post_command("glider", ov::overlay_command::Glide{std::nullopt, {800, 700}, ov::kInitialHeading});
  for (int i = 0; i < 30; ++i) frame();

  // What the renderer paints for the cursors as they are now (no frame
  // runs until the captures are done).
  zc::OwnedCursorFrame expected(kWidth, kHeight);
  nlohmann::json cursors = nlohmann::json::array();
  host.with_state([&](std::optional<ov::OverlayState>& state) {
    for (std::size_t i = 0; i < state->cursors.size(); ++i) {
      const ov::OverlayCursor& c = state->cursors.at(i);
      zc::render_cursor_frame(expected.view(), ov::overlay_cursor_render_state(c), 0, 0);
      cursors.push_back({{"label", c.label}, {"x", c.position.x}, {"y", c.position.y},
                         {"gliding", c.glide.has_value() && c.glide_progress < ov::glide_end_time(*c.glide)}});
    }
  });

  const std::vector<std::uint32_t> composed = screen_copy(desktop, true);
  const std::vector<std::uint32_t> bitblt = screen_copy(desktop, false);
  std::vector<std::uint8_t> duplication;
  if (zor::driver::platform_windows::capture::set_window_display_affinity(desktop, overlay, true)) {
    auto output = zor::driver::platform_windows::capture::dxgi_duplicate_region(desktop, pf::Rect{0, 0, kWidth, kHeight});
    zor::driver::platform_windows::capture::restore_window_display_affinity(desktop, overlay);
    if (!output) {
      std::fprintf(stderr, "duplication failed\n");
      return 1;
    }
    std::vector<std::uint32_t> words(output->pixels.size() / 4);
    std::memcpy(words.data(), output->pixels.data(), words.size() * 4);
    duplication = screen_rgba(words);
  }
  if (!write_png(folder / "composed.png", screen_rgba(composed)) ||
      !write_png(folder / "bitblt.png", screen_rgba(bitblt)) ||
      (duplication.empty() || !write_png(folder / "duplication.png", duplication)) ||
      !write_png(folder / "overlay.png", zc::frame_straight_rgba(expected.view()))) {
    return 1;
  }

  // Probes: a grid over the screen; each says the overlay's premultiplied
  // pixel there.
  nlohmann::json probes = nlohmann::json::array();
  int covered = 0;
  for (int y = 4; y < kHeight; y += 3) {
    for (int x = 4; x < kWidth; x += 3) {
      const zc::FramePixel p = zc::frame_pixel(expected.view(), x, y);
      if (p.a == 0 && (x % 120 != 4 || y % 120 != 4)) continue;  // a sparse grid away from the cursors
      if (p.a != 0) ++covered;
      probes.push_back({{"x", x}, {"y", y}, {"overlay", {p.r, p.g, p.b, p.a}}});
    }
  }

  (void)desktop.messages().post_message(overlay, pf::window_message::destroy, 0, 0);
  if (!host.await_thread_end()) return 1;
  const nlohmann::json listing{{"width", kWidth},           {"height", kHeight},
                               {"composed", "composed.png"}, {"bitblt", "bitblt.png"},
                               {"duplication", "duplication.png"}, {"overlay", "overlay.png"},
                               {"cursors", cursors},          {"covered_probes", covered},
                               {"probes", probes}};
  std::printf("%s\n", listing.dump().c_str());
  return 0;
}
