// The update encoder: its byte forms (compact lengths, pixels in the
// viewer's format, rectangle headers), the tiles and their sorting into
// fills and merged rectangles, the encodings the viewer's list chooses, and
// the frame thread's loop over a scripted grab on a clock the test moves.

#include "infra/device-agent/screen/rfb/encoder.h"

#include <gtest/gtest.h>

#include <atomic>

#include <deque>
#include <mutex>
#include <thread>

#include "lib/image/jpeg_writer.h"
#include "infra/device-agent/screen/rfb/tests/rfb_test_support.h"

namespace zor::infra::device_agent::screen::rfb {
namespace {

using namespace std::chrono_literals;
using platform::ScreenPicture;
using testing::parse_update;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A picture of one colour.
ScreenPicture solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  ScreenPicture p{{}, w, h};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    p.rgb.insert(p.rgb.end(), {r, g, b});
  }
  return p;
}

// Paints a noisy (never one-colour) square at (x, y).
void noise(ScreenPicture& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t size, std::uint8_t seed) {
  for (std::uint32_t y = y0; y < y0 + size && y < p.height; ++y) {
    for (std::uint32_t x = x0; x < x0 + size && x < p.width; ++x) {
      std::uint8_t* px = p.rgb.data() + (std::size_t{y} * p.width + x) * 3;
      px[0] = static_cast<std::uint8_t>(x * 7 + seed);
      px[1] = static_cast<std::uint8_t>(y * 13 + seed);
      px[2] = static_cast<std::uint8_t>((x ^ y) + seed);
    }
  }
}

EncoderSettings with_encodings(std::vector<std::int32_t> list, PixelFormat format = kServerPixelFormat) {
  EncoderSettings settings;
  rfb_apply_settings(settings, SetPixelFormat{format});
  rfb_apply_settings(settings, SetEncodings{std::move(list)});
  return settings;
}

TEST(RfbEncoderBytes, CompactLengthsAtTheirLimits) {
  const std::vector<std::pair<std::size_t, Bytes>> cases{
      {100, {0x64}},        {127, {0x7F}},        {128, {0x80, 0x01}},       {1000, {0xE8, 0x07}},
      {16383, {0xFF, 0x7F}}, {16384, {0x80, 0x80, 0x01}}, {20000, {0xA0, 0x9C, 0x01}},
  };
  for (const auto& [n, expected] : cases) {
    std::string out;
    rfb_write_compact_length(out, n);
    EXPECT_EQ(bytes_of(out), expected) << n;
  }
}

TEST(RfbEncoderBytes, PixelsInTheViewersFormat) {
  const PixelFormat bgr233{8, 8, false, true, 7, 7, 3, 0, 3, 6};
  const PixelFormat rgb565_be{16, 16, true, true, 31, 63, 31, 11, 5, 0};
  PixelFormat shifts_past_32 = kServerPixelFormat;
  shifts_past_32.red_shift = 48;  // taken modulo 32: 16
  struct Case {
    PixelFormat format;
    std::uint8_t r, g, b;
    Bytes expected;
  };
  const std::vector<Case> cases{
      {kServerPixelFormat, 0x12, 0x34, 0x56, {0x56, 0x34, 0x12, 0x00}},
      {bgr233, 255, 255, 255, {0xFF}},
      {bgr233, 255, 0, 0, {0x07}},
      {rgb565_be, 255, 0, 0, {0xF8, 0x00}},
      {rgb565_be, 0, 128, 0, {0x04, 0x00}},  // (128*63+127)/255 = 32 → 32 << 5
      {shifts_past_32, 0x12, 0, 0, {0x00, 0x00, 0x12, 0x00}},
  };
  for (const auto& c : cases) {
    std::string out;
    rfb_write_pixel(out, c.format, c.r, c.g, c.b);
    EXPECT_EQ(bytes_of(out), c.expected) << int(c.format.bits_per_pixel) << " " << int(c.r);
  }
}

TEST(RfbEncoderBytes, HeaderCutsSizesToTheirLow16Bits) {
  std::string out;
  rfb_write_rect_header(out, UpdateRect{70000, 1, 0x10002, 3}, kEncodingDesktopSize);
  EXPECT_EQ(bytes_of(out), (Bytes{0x11, 0x70, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0x21}));
}

TEST(RfbEncoderTiles, RowsOfTilesNarrowerAndLowerAtTheEdges) {
  EXPECT_EQ(rfb_tiles(130, 70), (std::vector<UpdateRect>{{0, 0, 64, 64},
                                                         {64, 0, 64, 64},
                                                         {128, 0, 2, 64},
                                                         {0, 64, 64, 6},
                                                         {64, 64, 64, 6},
                                                         {128, 64, 2, 6}}));
  EXPECT_EQ(rfb_tiles(64, 64), (std::vector<UpdateRect>{{0, 0, 64, 64}}));
  EXPECT_EQ(rfb_tiles(65, 1), (std::vector<UpdateRect>{{0, 0, 64, 1}, {64, 0, 1, 1}}));
}

TEST(RfbEncoderTiles, ChangedTilesByAnyByteOfAnyRow) {
  ScreenPicture before = solid(130, 70, 1, 2, 3);
  ScreenPicture after = before;
  // The last byte of the last row of tile (64, 0), and one byte of the
  // 2-pixel-wide tile at the bottom right.
  after.rgb[(std::size_t{63} * 130 + 127) * 3 + 2] ^= 1;
  after.rgb[(std::size_t{69} * 130 + 129) * 3] ^= 1;
  EXPECT_EQ(rfb_changed_tiles(after, before), (std::vector<UpdateRect>{{64, 0, 64, 64}, {128, 64, 2, 6}}));
  EXPECT_TRUE(rfb_changed_tiles(before, before).empty());
}

TEST(RfbEncoderTiles, ChangedTilesOnlyWhereTheSourceSaysTheyMayBe) {
  ScreenPicture before = solid(130, 70, 1, 2, 3);
  ScreenPicture after = before;
  after.rgb[(std::size_t{63} * 130 + 127) * 3 + 2] ^= 1;  // tile (64, 0), its last row
  after.rgb[(std::size_t{69} * 130 + 129) * 3] ^= 1;      // tile (128, 64)
  using Rects = std::vector<zor::infra::device_agent::platform::PictureRect>;
  const std::vector<UpdateRect> both{{64, 0, 64, 64}, {128, 64, 2, 6}};
  const struct {
    Rects within;
    std::vector<UpdateRect> expected;
  } cases[] = {
      {{}, {}},                                   // nothing may have changed
      {{{0, 0, 64, 70}}, {}},                     // only the first column
      {{{64, 0, 1, 1}}, {{64, 0, 64, 64}}},       // one pixel marks its whole tile
      {{{63, 60, 70, 5}}, both},                  // across six tiles
      {{{129, 69, 1000, 1000}}, {{128, 64, 2, 6}}},  // clipped to the picture
      {{{0, 0, 0, 70}, {130, 0, 5, 5}, {0, 70, 5, 5}}, {}},  // empty or outside
      {{{128, 64, 2, 6}, {64, 0, 64, 64}}, both},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfb_changed_tiles(after, before, &c.within), c.expected) << c.within.size() << " rectangles";
  }
  EXPECT_EQ(rfb_changed_tiles(after, before, nullptr), both);
}

TEST(RfbEncoderSort, AdjacentTilesMergeAndAFillSplitsThem) {
  ScreenPicture frame = solid(256, 64, 9, 9, 9);
  noise(frame, 0, 0, 192, 1);
  auto tiles = rfb_tiles(256, 64);
  // Three noisy tiles in a row, then a solid one: one 192-wide Raw and a fill.
  EncoderSettings tight_raw = with_encodings({kEncodingTight});
  auto rects = parse_update(rfb_build_update(frame, tiles, tight_raw, false), 4);
  ASSERT_EQ(rects.size(), 2U);
  EXPECT_EQ(rects[0].rect, (UpdateRect{192, 0, 64, 64}));
  EXPECT_EQ(rects[0].tight_control, 0x80);
  EXPECT_EQ(bytes_of(rects[0].data), (Bytes{9, 9, 9}));
  EXPECT_EQ(rects[1].rect, (UpdateRect{0, 0, 192, 64}));
  EXPECT_EQ(rects[1].encoding, kEncodingRaw);

  // A solid tile between two noisy ones: fill first, then two rectangles.
  ScreenPicture split = solid(192, 64, 5, 6, 7);
  noise(split, 0, 0, 64, 1);
  noise(split, 128, 0, 64, 2);
  rects = parse_update(rfb_build_update(split, rfb_tiles(192, 64), tight_raw, false), 4);
  ASSERT_EQ(rects.size(), 3U);
  EXPECT_EQ(rects[0].rect, (UpdateRect{64, 0, 64, 64}));
  EXPECT_EQ(rects[0].encoding, kEncodingTight);
  EXPECT_EQ(rects[1].rect, (UpdateRect{0, 0, 64, 64}));
  EXPECT_EQ(rects[2].rect, (UpdateRect{128, 0, 64, 64}));

  // Tiles of different rows never merge.
  EncoderSettings raw_only = with_encodings({kEncodingRaw});
  ScreenPicture tall = solid(64, 128, 0, 0, 0);
  rects = parse_update(rfb_build_update(tall, rfb_tiles(64, 128), raw_only, false), 4);
  ASSERT_EQ(rects.size(), 2U);
}

TEST(RfbEncoderSort, EncodingsTheViewersListChooses) {
  ScreenPicture frame = solid(128, 64, 200, 100, 50);
  noise(frame, 0, 0, 64, 3);
  const auto tiles = rfb_tiles(128, 64);
  const std::vector<std::uint8_t> noisy_rgb = [&] {
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t y = 0; y < 64; ++y) {
      auto row = frame.rgb.begin() + std::ptrdiff_t(std::size_t{y} * 128 * 3);
      rgb.insert(rgb.end(), row, row + 64 * 3);
    }
    return rgb;
  }();
  auto jpeg_at = [&](std::uint8_t quality) {
    image::PixelView view{noisy_rgb.data(), 64, 64, 3};
    auto jpeg = image::write_jpeg(view, quality, image::ChromaSampling::half);
    return std::string(jpeg->begin(), jpeg->end());
  };
  struct Case {
    std::vector<std::int32_t> list;
    std::optional<std::uint8_t> jpeg_quality;  // none: the noisy tile is Raw
    bool fill;
  };
  const std::vector<Case> cases{
      {{7, -26}, 70, true},
      {{7}, std::nullopt, true},
      {{7, -20, -30}, 40, true},   // -20 is no quality level
      {{7, -23, -32}, 90, true},   // the first listed level counts
  };
  for (const auto& c : cases) {
    EncoderSettings settings = with_encodings(c.list);
    auto rects = parse_update(rfb_build_update(frame, tiles, settings, false), 4);
    ASSERT_EQ(rects.size(), 2U);
    EXPECT_EQ(rects[0].encoding, c.fill ? kEncodingTight : kEncodingRaw) << c.list.size();
    if (c.jpeg_quality) {
      EXPECT_EQ(rects[1].tight_control, 0x90);
      if (*c.jpeg_quality < 90) {
        EXPECT_EQ(rects[1].data, jpeg_at(*c.jpeg_quality)) << int(*c.jpeg_quality);
      } else {
        image::PixelView view{noisy_rgb.data(), 64, 64, 3};
        auto full = image::write_jpeg(view, 90, image::ChromaSampling::full);
        EXPECT_EQ(rects[1].data, std::string(full->begin(), full->end()));
      }
    } else {
      EXPECT_EQ(rects[1].encoding, kEncodingRaw);
      EXPECT_EQ(rects[1].data.size(), 64U * 64 * 4);
    }
  }
  // Raw alone: both tiles of the row in one Raw rectangle.
  EncoderSettings raw = with_encodings({0});
  auto raw_rects = parse_update(rfb_build_update(frame, tiles, raw, false), 4);
  ASSERT_EQ(raw_rects.size(), 1U);
  EXPECT_EQ(raw_rects[0].encoding, kEncodingRaw);
  EXPECT_EQ(raw_rects[0].rect.width, 128U);
  // Tight listed but 16 bits a pixel: Raw only, 2-byte pixels, no fills.
  const PixelFormat rgb565{16, 16, false, true, 31, 63, 31, 11, 5, 0};
  EncoderSettings sixteen = with_encodings({7, -26}, rgb565);
  auto rects = parse_update(rfb_build_update(frame, tiles, sixteen, false), 2);
  ASSERT_EQ(rects.size(), 1U);
  EXPECT_EQ(rects[0].encoding, kEncodingRaw);
  EXPECT_EQ(rects[0].rect.width, 128U);
  EXPECT_EQ(rects[0].data.substr(64 * 2, 2), std::string("\x26\xC3", 2));  // 24 << 11 | 25 << 5 | 6, little-endian
}

TEST(RfbEncoderSort, CursorOncePerSetEncodingsAndDesktopSizeFirst) {
  ScreenPicture frame = solid(64, 64, 0, 0, 0);
  EncoderSettings settings = with_encodings({7, -239, -223});
  auto rects = parse_update(rfb_build_update(frame, rfb_tiles(64, 64), settings, true), 4);
  ASSERT_EQ(rects.size(), 3U);
  EXPECT_EQ(rects[0].encoding, kEncodingDesktopSize);
  EXPECT_EQ(rects[0].rect, (UpdateRect{0, 0, 64, 64}));
  EXPECT_EQ(rects[1].encoding, kEncodingCursor);
  EXPECT_EQ(rects[1].rect, (UpdateRect{0, 0, 12, 19}));
  // Row 2 "X.X": black, white, black; its mask 1110 0000 0000 0000; the
  // last row's mask "       XX   " is 0000 0001 1000 0000.
  const std::string& cursor = rects[1].data;
  EXPECT_EQ(bytes_of(cursor.substr((2 * 12) * 4, 12)), (Bytes{0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0}));
  const std::size_t mask = 12 * 19 * 4;
  EXPECT_EQ(bytes_of(cursor.substr(mask + 2 * 2, 2)), (Bytes{0xE0, 0x00}));
  EXPECT_EQ(bytes_of(cursor.substr(mask + 11 * 2, 2)), (Bytes{0xFF, 0xF0}));
  EXPECT_EQ(bytes_of(cursor.substr(mask + 18 * 2, 2)), (Bytes{0x01, 0x80}));
  // Not again until the next SetEncodings.
  EXPECT_EQ(parse_update(rfb_build_update(frame, rfb_tiles(64, 64), settings, false), 4).size(), 1U);
  rfb_apply_settings(settings, SetEncodings{{7, -239}});
  EXPECT_EQ(parse_update(rfb_build_update(frame, rfb_tiles(64, 64), settings, false), 4).size(), 2U);
}

// The frame thread over a scripted grab: an empty script answers "no new
// frame" after pausing for the grab's longest wait, as the grabber does.
class EncodeLoopRig {
 public:
  explicit EncodeLoopRig(ScreenPicture first) {
    auto [sender, receiver] = FrameChannel::make();
    requests_ = std::move(sender);
    auto [viewer_sender, viewer_receiver] = make_viewer_channel(64);
    viewer = std::move(viewer_receiver);
    thread_ = std::thread([this, receiver = std::move(receiver), first = make_screen_frame(std::move(first)),
                           viewer_sender = std::move(viewer_sender)]() mutable {
      rfb_encode_loop(std::move(receiver), [this](std::uint32_t timeout_ns) { return grab(timeout_ns); },
                      std::move(first), std::move(viewer_sender), clock);
      ended_ = true;
    });
  }
  ~EncodeLoopRig() {
    requests_.reset();
    // The loop sees the closed channel once its pause or grab wait is over:
    // the clock is moved on until it has ended.
    const auto guard = std::chrono::steady_clock::now() + 30s;
    while (!ended_) {
      if (std::chrono::steady_clock::now() > guard) {
        ADD_FAILURE() << "the frame thread did not end in 30 s of real time";
        std::abort();
      }
      clock.advance(1s);
      std::this_thread::yield();
    }
    thread_.join();
  }

  void send(FrameRequest request) { ASSERT_TRUE(requests_.send(std::move(request))); }
  // `takes`: the clock time the grab spends before it answers.
  void script(GrabResult result, std::chrono::nanoseconds takes = {}) {
    std::lock_guard lock(mutex_);
    script_.push_back({std::move(result), takes});
  }
  std::vector<std::uint32_t> timeouts() {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }
  std::string next_update() {
    auto update = viewer.receive_for(30s);
    EXPECT_TRUE(update) << "no update within the guard";
    return update.value_or(std::string());
  }

  ManualClock clock;
  ViewerReceiver viewer;

 private:
  GrabResult grab(std::uint32_t timeout_ns) {
    std::unique_lock lock(mutex_);
    timeouts_.push_back(timeout_ns);
    if (!script_.empty()) {
      Scripted next = std::move(script_.front());
      script_.pop_front();
      lock.unlock();
      if (next.takes.count() > 0) clock.advance(next.takes);
      return std::move(next.result);
    }
    lock.unlock();
    if (timeout_ns != 0) {
      std::mutex m;
      std::condition_variable_any never;
      std::unique_lock pause(m);
      clock.wait_until(pause, never, clock.now() + std::chrono::nanoseconds(timeout_ns), {}, [] { return false; });
    }
    return std::optional<ScreenPicture>();
  }

  struct Scripted {
    GrabResult result;
    std::chrono::nanoseconds takes;
  };
  std::mutex mutex_;
  std::deque<Scripted> script_;
  std::vector<std::uint32_t> timeouts_;
  FrameChannel::Sender requests_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

TEST(RfbEncodeLoop, FirstUpdateFullAndRequestsCoalesced) {
  ScreenPicture first = solid(130, 70, 1, 1, 1);
  EncodeLoopRig rig(first);
  // Incremental, but nothing was sent yet: every tile, grabbed without a wait.
  rig.send(UpdateRequest{true});
  EXPECT_EQ(parse_update(rig.next_update(), 4).size(), 2U);  // Raw merges each tile row
  EXPECT_EQ(rig.timeouts(), (std::vector<std::uint32_t>{0}));

  // A full and an incremental request before the next update: one full one,
  // 33 ms after the first.
  rig.send(UpdateRequest{false});
  rig.send(UpdateRequest{true});
  rig.clock.await_waiters(1);
  EXPECT_FALSE(rig.viewer.try_receive());
  rig.clock.advance(33ms);
  EXPECT_EQ(parse_update(rig.next_update(), 4).size(), 2U);
  EXPECT_EQ(rig.timeouts().size(), 2U);

  // An incremental request with nothing changed waits, grabbing with 50 ms
  // waits, until a tile changes; then only that tile goes.
  rig.send(UpdateRequest{true});
  rig.clock.await_waiters(1);
  rig.clock.advance(33ms);  // pacing
  rig.clock.await_waiters(1);
  rig.clock.advance(50ms);  // one empty grab
  rig.clock.await_waiters(1);
  EXPECT_FALSE(rig.viewer.try_receive());
  ScreenPicture changed = first;
  changed.rgb[(std::size_t{65} * 130 + 129) * 3] = 99;
  rig.script(std::optional<ScreenPicture>(changed));
  rig.clock.advance(50ms);
  auto rects = parse_update(rig.next_update(), 4);
  ASSERT_EQ(rects.size(), 1U);
  EXPECT_EQ(rects[0].rect, (UpdateRect{128, 64, 2, 6}));
  auto timeouts = rig.timeouts();
  EXPECT_EQ(timeouts.back(), 50'000'000U);
}

TEST(RfbEncodeLoop, ComparesOnlyWhereGrabbedPicturesSayTheyChanged) {
  using Rects = std::vector<zor::infra::device_agent::platform::PictureRect>;
  ScreenPicture first = solid(130, 70, 1, 1, 1);
  EncodeLoopRig rig(first);
  rig.send(UpdateRequest{true});
  EXPECT_EQ(parse_update(rig.next_update(), 4).size(), 2U);
  auto next_rects = [&](ScreenPicture picture) {
    rig.script(std::optional<ScreenPicture>(std::move(picture)));
    rig.send(UpdateRequest{true});
    rig.clock.await_waiters(1);
    rig.clock.advance(33ms);
    std::vector<UpdateRect> rects;
    for (const auto& rect : parse_update(rig.next_update(), 4)) rects.push_back(rect.rect);
    return rects;
  };
  // The first frame did not come from the grab: the next picture's word
  // (nothing changed) is not relative to it, so every tile is compared.
  ScreenPicture a = first;
  a.rgb[0] = 50;
  a.changed = Rects{};
  EXPECT_EQ(next_rects(a), (std::vector<UpdateRect>{{0, 0, 64, 64}}));
  // Then only the tiles it names: the change at (64, 0) is not looked for.
  ScreenPicture b = a;
  b.rgb[64 * 3] = 50;
  b.rgb[(std::size_t{69} * 130 + 129) * 3] = 50;
  b.changed = Rects{{128, 64, 1, 1}};
  EXPECT_EQ(next_rects(b), (std::vector<UpdateRect>{{128, 64, 2, 6}}));
  // No word: every tile again.
  ScreenPicture c = b;
  c.changed.reset();
  c.rgb[(std::size_t{64} * 130) * 3] = 50;
  EXPECT_EQ(next_rects(c), (std::vector<UpdateRect>{{0, 64, 64, 6}}));
}

// Updates are 33 ms apart counted from when the last one was queued: a grab
// that takes 10 ms pushes the next update back by as much.
TEST(RfbEncodeLoop, PacedFromTheLastUpdateQueued) {
  ScreenPicture first = solid(64, 64, 0, 0, 0);
  EncodeLoopRig rig(first);
  rig.send(UpdateRequest{true});
  rig.next_update();
  ScreenPicture a = first;
  a.rgb[0] = 9;
  rig.script(std::optional<ScreenPicture>(a), 10ms);
  rig.send(UpdateRequest{true});
  rig.clock.await_waiters(1);
  rig.clock.advance(33ms);
  EXPECT_EQ(parse_update(rig.next_update(), 4).size(), 1U);  // queued 43 ms after the first

  ScreenPicture b = a;
  b.rgb[0] = 10;
  rig.script(std::optional<ScreenPicture>(b));
  rig.send(UpdateRequest{true});
  rig.clock.await_waiters(1);
  rig.clock.advance(32ms);
  rig.clock.await_waiters(1);
  EXPECT_FALSE(rig.viewer.try_receive()) << "before 33 ms from the last update";
  rig.clock.advance(1ms);
  EXPECT_EQ(parse_update(rig.next_update(), 4).size(), 1U);
}

TEST(RfbEncodeLoop, GrabErrorIsLoggedAndRetriedAfterHalfASecond) {
  EncodeLoopRig rig(solid(8, 8, 0, 0, 0));
  rig.script(std::unexpected(shared::AgentError::py("OSError", "the capture broke")));
  ::testing::internal::CaptureStderr();
  rig.send(UpdateRequest{false});
  rig.clock.await_waiters(1);
  const Clock::Steady paused_at = rig.clock.now();
  rig.clock.advance(499ms);
  rig.clock.await_waiters(1);
  EXPECT_FALSE(rig.viewer.try_receive());
  rig.clock.advance(1ms);
  EXPECT_EQ(parse_update(rig.next_update(), 4).size(), 1U);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vorn-agent: screen: OSError: the capture broke\n");
  EXPECT_EQ(rig.clock.now() - paused_at, 500ms);
}

TEST(RfbEncodeLoop, NewSizeWithAndWithoutDesktopSize) {
  {
    EncodeLoopRig rig(solid(64, 64, 0, 0, 0));
    rig.send(SetEncodings{{7, -223}});
    rig.send(UpdateRequest{false});
    rig.next_update();
    rig.script(std::optional<ScreenPicture>(solid(128, 64, 1, 2, 3)));
    rig.send(UpdateRequest{true});
    rig.clock.await_waiters(1);
    rig.clock.advance(33ms);
    auto rects = parse_update(rig.next_update(), 4);
    ASSERT_EQ(rects.size(), 3U);
    EXPECT_EQ(rects[0].encoding, kEncodingDesktopSize);
    EXPECT_EQ(rects[0].rect, (UpdateRect{0, 0, 128, 64}));
    EXPECT_EQ(rects[1].rect, (UpdateRect{0, 0, 64, 64}));
    EXPECT_EQ(rects[2].rect, (UpdateRect{64, 0, 64, 64}));
  }
  {
    EncodeLoopRig rig(solid(64, 64, 0, 0, 0));
    rig.send(UpdateRequest{false});
    rig.next_update();
    rig.script(std::optional<ScreenPicture>(solid(128, 64, 1, 2, 3)));
    rig.send(UpdateRequest{true});
    rig.clock.await_waiters(1);
    rig.clock.advance(33ms);
    rig.clock.await_waiters(1);  // 250 ms with nothing sent
    rig.clock.advance(250ms);
    rig.clock.await_waiters(1);  // an empty 50 ms grab: still the new size
    rig.clock.advance(50ms);
    rig.clock.await_waiters(1);  // 250 ms again
    EXPECT_FALSE(rig.viewer.try_receive());
    ScreenPicture back = solid(64, 64, 0, 0, 0);
    back.rgb[0] = 1;
    rig.script(std::optional<ScreenPicture>(back));
    rig.clock.advance(250ms);
    auto rects = parse_update(rig.next_update(), 4);
    ASSERT_EQ(rects.size(), 1U);
    EXPECT_EQ(rects[0].rect, (UpdateRect{0, 0, 64, 64}));
  }
}

TEST(RfbEncodeLoop, EndsWhenTheViewerChannelGoes) {
  EncodeLoopRig rig(solid(8, 8, 0, 0, 0));
  rig.viewer.reset();
  rig.send(UpdateRequest{false});
  // The rig's destructor joins the thread: it ended on the failed send.
}

}  // namespace
}  // namespace zor::infra::device_agent::screen::rfb
