#include "driver/platform-windows/clipboard/windows_clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "lib/image/png_writer.h"
#include "lib/image/image_file.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::clipboard {
namespace {

using image::decode_image;
using image::DecodeMemory;
using image::ImageFileFormat;

using namespace std::chrono_literals;
namespace cf = platform::clipboard_format;
using platform::sim::SimDesktop;

constexpr const char* kClipboardVolume = R"({
  "volume": {
    "drives": [{"letter": "C"}],
    "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\report.txt", "kind": "file", "content": "quarterly"},
      {"path": "C:\\Users\\Ana\\Pictures", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Pictures\\shot.png", "kind": "file"},
      {"path": "C:\\Users\\Ana\\Pictures\\other.png", "kind": "file"},
      {"path": "C:\\Users\\Ana\\Pictures\\noext", "kind": "file"},
      {"path": "C:\\Users\\Ana\\latest.png", "kind": "file_symlink", "target": "Pictures\\shot.png"},
      {"path": "C:\\Users\\Ana\\Docs", "kind": "directory_symlink", "target": "Pictures"}
    ]
  }%s})";

// 3 × 2 pixels with every alpha different.
const std::vector<std::uint8_t> kPixels = {255, 0,  0,  255, 0,  255, 0,  200, 0,   0,   255, 0,
                                           10,  20, 30, 40,  50, 60,  70, 80,  255, 255, 255, 255};

std::string fixture(const char* extra = "") {
  std::string text = kClipboardVolume;
  text.replace(text.find("%s"), 2, extra);
  return text;
}

struct Harness {
  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  std::vector<std::string> lines;
  std::shared_ptr<WindowsClipboard> backend;

  explicit Harness(const std::string& text = fixture()) {
    auto loaded = SimDesktop::from_text(text, clock);
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    desktop = std::move(loaded).value();
    backend = WindowsClipboard::create(ClipboardSystem::of(*desktop),
                                       [this](std::string_view line) { lines.emplace_back(line); });
    const auto png = image::write_png(image::PixelView{kPixels.data(), 3, 2, 4});
    const std::string bytes(png->begin(), png->end());
    desktop->set_file_content(u"C:\\Users\\Ana\\Pictures\\shot.png", bytes);
    desktop->set_file_content(u"C:\\Users\\Ana\\Pictures\\noext", bytes);
  }

  platform::sim::ClipboardSide& side() { return desktop->clipboard_side(); }

  // Everything the backend opened, allocated, took or created is given
  // back.
  void expect_released() {
    const auto counters = side().counters();
    EXPECT_EQ(counters.opens, counters.closes);
    EXPECT_EQ(counters.closes, counters.anonymous_closes);
    EXPECT_EQ(counters.live_blocks, 0u);
    EXPECT_EQ(counters.device_contexts, 0u);
    EXPECT_EQ(counters.live_bitmaps, 0u);
    EXPECT_EQ(desktop->open_file_handles(), 0u);
    EXPECT_FALSE(platform::sim::ClipboardSide::thread_impersonating());
  }
};

std::vector<std::byte> utf16_bytes(std::u16string_view units) {
  std::vector<std::byte> out;
  for (char16_t unit : units) {
    out.push_back(std::byte(unit & 0xFF));
    out.push_back(std::byte(unit >> 8));
  }
  return out;
}

TEST(WindowsClipboard, FormatNames) {
  Harness h;
  auto& clipboard = h.desktop->clipboard();
  const std::pair<platform::ClipboardFormat, const char*> cases[] = {
      {1, "CF_TEXT"},           {2, "CF_BITMAP"},          {3, "CF_METAFILEPICT"},    {4, "CF_SYLK"},
      {5, "CF_DIF"},            {6, "CF_TIFF"},            {7, "CF_OEMTEXT"},         {8, "CF_DIB"},
      {9, "CF_PALETTE"},        {10, "CF_PENDATA"},        {11, "CF_RIFF"},           {12, "CF_WAVE"},
      {13, "CF_UNICODETEXT"},   {14, "CF_ENHMETAFILE"},    {15, "CF_HDROP"},          {16, "CF_LOCALE"},
      {17, "CF_DIBV5"},         {128, "CF_OWNERDISPLAY"},  {129, "CF_DSPTEXT"},       {130, "CF_DSPBITMAP"},
      {131, "CF_DSPMETAFILEPICT"}, {142, "CF_DSPENHMETAFILE"}, {512, "CF_PRIVATE0"}, {600, "CF_PRIVATE88"},
      {767, "CF_PRIVATE255"},   {768, "CF_GDIOBJ0"},       {800, "CF_GDIOBJ32"},      {1023, "CF_GDIOBJ255"},
      {0xC000, "HTML Format"},  {0xC002, "PNG"},           {18, "unknown format"},    {0xC0FF, "unknown format"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(clipboard_format_name(clipboard, id), name) << id;
  // A registered name with an unpaired surrogate, and one longer than the
  // buffer.
  const auto odd = clipboard.register_format(u"x\xD800y");
  EXPECT_EQ(clipboard_format_name(clipboard, *odd), "x\xEF\xBF\xBDy");
  const auto long_name = clipboard.register_format(std::u16string(255, u'n'));
  EXPECT_EQ(clipboard_format_name(clipboard, *long_name), std::string(255, 'n'));
}

TEST(WindowsClipboard, ListsFormatsAsEnumerated) {
  Harness h;
  auto listed = h.backend->list_formats();
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());

  // Another application placed text and a private format that names itself
  // like a standard one: both names stay, in the system's order.
  const auto lookalike = h.side().register_name(u"CF_TEXT");
  h.side().put_data(*lookalike, std::vector<std::byte>(3));
  h.side().put_text_units(u"hi");
  h.side().put_data(600, std::vector<std::byte>(1));
  listed = h.backend->list_formats();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::vector<std::string>{"CF_TEXT", "CF_UNICODETEXT", "CF_LOCALE", "CF_TEXT", "CF_OEMTEXT",
                                               "CF_PRIVATE88"}));
  h.expect_released();
  EXPECT_EQ(h.side().counters().opens, 2u);
}

TEST(WindowsClipboard, ReadsUnicodeText) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string text;
  };
  const Case cases[] = {
      {"terminated", std::u16string(u"h\u00e9llo\0", 6), "h\xC3\xA9llo"},
      {"zero characters", std::u16string(1, u'\0'), ""},
      {"embedded nul", std::u16string(u"ab\0cd\0", 6), "ab"},
      {"no terminator", u"abc", "abc"},
      {"unpaired surrogates", std::u16string(u"a\xD800" u"b\xDC00\0", 5), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"pair", std::u16string(u"\U0001F600\0", 3), "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.side().put_text_units(c.units);
    auto text = h.backend->read_text();
    ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error();
    ASSERT_TRUE(text->has_value()) << c.name;
    EXPECT_EQ(**text, c.text) << c.name;
    h.expect_released();
  }
}

TEST(WindowsClipboard, NoUnicodeTextMeansNothingWithoutOpening) {
  Harness h;
  h.side().put_data(cf::hdrop, std::vector<std::byte>(24));
  auto text = h.backend->read_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_FALSE(text->has_value());
  EXPECT_EQ(h.side().counters().open_attempts, 0u);

  // A Unicode text block too small to hold one unit converts to nothing,
  // which is a failure of the conversion.
  h.side().put_data(cf::unicode_text, {});
  EXPECT_EQ(h.backend->read_text().error(), "Get text error, code = OSError(87): The parameter is incorrect.");
  h.expect_released();
}

TEST(WindowsClipboard, WritesTextThatReadsBack) {
  for (const std::string& text : {std::string(""), std::string("plain"), std::string("z\xC3\xBC\xF0\x9F\x98\x80")}) {
    Harness h;
    h.side().put_data(600, std::vector<std::byte>(1));  // replaced, not added to
    ASSERT_TRUE(h.backend->write_text(text).has_value());
    EXPECT_EQ(h.side().formats(), (std::vector<platform::ClipboardFormat>{cf::unicode_text, cf::locale, cf::text,
                                                                         cf::oem_text}));
    const auto block = h.side().data(cf::unicode_text);
    ASSERT_TRUE(block.has_value());
    const std::u16string wide = platform::utf8_to_utf16(text);
    const auto expected = utf16_bytes(std::u16string_view(wide.c_str(), wide.size() + 1));
    ASSERT_GE(block->size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block->begin())) << text;
    EXPECT_EQ(h.backend->read_text().value(), text);
    h.expect_released();
  }
}

TEST(WindowsClipboard, BusyClipboardFailsEveryOperationAfterElevenAttempts) {
  struct Case {
    const char* name;
    std::function<std::string(WindowsClipboard&)> run;
    const char* prefix;
  };
  const Case cases[] = {
      {"list_formats", [](WindowsClipboard& b) { return b.list_formats().error(); }, "Open clipboard error, code = "},
      {"read_text", [](WindowsClipboard& b) { return b.read_text().error(); }, "Get text error, code = "},
      {"write_text", [](WindowsClipboard& b) { return b.write_text("x").error(); }, "set text error, code = "},
      {"write_image",
       [](WindowsClipboard& b) { return b.write_image("C:\\Users\\Ana\\Pictures\\shot.png").error(); },
       "Open clipboard error, code = "},
      {"write_file", [](WindowsClipboard& b) { return b.write_file("C:\\Users\\Ana\\report.txt").error(); },
       "Open clipboard error, code = "},
  };
  for (const Case& c : cases) {
    Harness h;
    h.side().put_text_units(u"held");
    h.side().hold(true);
    EXPECT_EQ(c.run(*h.backend), std::string(c.prefix) + "OSError(5): Access is denied.") << c.name;
    EXPECT_EQ(h.side().counters().open_attempts, 11u) << c.name;
    EXPECT_EQ(h.side().counters().opens, 0u) << c.name;
    h.expect_released();
  }
  // The last attempt's code is the one reported; it may succeed at the end.
  Harness h(fixture(R"(, "faults": [{"call": "open_clipboard", "nth": 10, "fail": 1418}])"));
  h.side().hold(true);
  EXPECT_EQ(h.backend->list_formats().error(),
            "Open clipboard error, code = OSError(5): Access is denied.");
  EXPECT_EQ(clipboard_os_error_text(h.desktop->errors(), 1418), "OSError(1418): Thread does not have a clipboard open.");
  EXPECT_EQ(clipboard_os_error_text(h.desktop->errors(), 77777), "OSError(77777): unknown error");
  Harness late(fixture(R"(, "faults": [{"call": "open_clipboard", "nth": 11, "null": true}])"));
  late.side().hold(true);
  EXPECT_TRUE(late.backend->list_formats().has_value());
}

TEST(WindowsClipboard, AConfirmedPathMustStillBeWhereThePathLeads) {
  Harness h;
  const std::string report = "\\\\?\\C:\\Users\\Ana\\report.txt";
  // latest.png is a link: the confirmed path is where it leads.
  const std::string image = "\\\\?\\C:\\Users\\Ana\\Pictures\\shot.png";
  ASSERT_TRUE(h.backend->write_text("kept").has_value());
  const auto before = h.side().formats();
  // Another file than the one confirmed: refused before the clipboard opens.
  EXPECT_EQ(h.backend->write_file("c:/users/ana/./REPORT.TXT", image).error(), core::clipboard::kClipboardPathChanged);
  EXPECT_EQ(h.backend->write_image("C:\\Users\\Ana\\latest.png", report).error(), core::clipboard::kClipboardPathChanged);
  EXPECT_EQ(h.side().formats(), before);
  // The confirmed file itself, by whatever spelling resolves to it.
  EXPECT_TRUE(h.backend->write_file("c:/users/ana/./REPORT.TXT", report).has_value());
  EXPECT_EQ(h.side().formats(), std::vector<platform::ClipboardFormat>{cf::hdrop});
  EXPECT_TRUE(h.backend->write_image("C:\\Users\\Ana\\latest.png", image).has_value());
  h.expect_released();
}

TEST(WindowsClipboard, WritesOneFileAsADropList) {
  Harness h;
  ASSERT_TRUE(h.backend->write_file("c:/users/ana/./REPORT.TXT").has_value());
  EXPECT_EQ(h.side().formats(), std::vector<platform::ClipboardFormat>{cf::hdrop});
  const auto block = h.side().data(cf::hdrop);
  ASSERT_TRUE(block.has_value());
  const std::u16string path = u"\\\\?\\C:\\Users\\Ana\\report.txt";
  std::vector<std::byte> expected(20);
  expected[0] = std::byte{20};
  expected[16] = std::byte{1};
  const auto wide = utf16_bytes(path);
  expected.insert(expected.end(), wide.begin(), wide.end());
  expected.insert(expected.end(), 4, std::byte{0});
  ASSERT_GE(block->size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block->begin()));
  h.expect_released();
}

TEST(WindowsClipboard, FilePathChecks) {
  Harness h(fixture(R"(, "faults": [{"call": "attribute_tag", "path": "C:\\Users\\Ana\\Pictures\\other.png", "fail": 5}])"));
  struct Case {
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {"report.txt", "clipboard file paths must be absolute"},
      {"\\Users\\Ana\\report.txt", "clipboard file paths must be absolute"},
      {"C:Users\\Ana\\report.txt", "clipboard file paths must be absolute"},
      {"", "clipboard file paths must be absolute"},
      {"C:\\Users\\Ana", "clipboard path must identify an existing file"},
      {"C:\\Users\\Ana\\Docs", "clipboard path must identify an existing file"},
      {"C:\\Users\\Ana\\Pictures\\other.png", "clipboard path must identify an existing file"},
      {"C:\\Users\\Ana\\missing.txt", "The system cannot find the file specified. (os error 2)"},
      {"C:\\Nowhere\\missing.txt", "The system cannot find the path specified. (os error 3)"},
      {"Q:\\x.txt", "The system cannot find the path specified. (os error 3)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h.backend->write_file(c.path).error(), c.message) << c.path;
    EXPECT_EQ(h.backend->write_image(c.path).error(), c.message) << c.path;
  }
  EXPECT_EQ(h.side().counters().open_attempts, 0u);
  h.expect_released();

  ClipboardSystem system = ClipboardSystem::of(*h.desktop);
  auto checked = check_clipboard_file_path(system, "C:\\Users\\Ana\\latest.png");
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(checked->path, "\\\\?\\C:\\Users\\Ana\\Pictures\\shot.png");
}

TEST(WindowsClipboard, WritesAnImageAsPngAndBitmap) {
  Harness h;
  ASSERT_TRUE(h.backend->write_image("C:\\Users\\Ana\\latest.png").has_value());
  const auto png_id = h.backend->registered_formats().at("PNG");
  EXPECT_EQ(h.side().formats(), (std::vector<platform::ClipboardFormat>{png_id, cf::bitmap, cf::dib, cf::dibv5}));
  EXPECT_EQ(h.backend->list_formats().value(),
            (std::vector<std::string>{"PNG", "CF_BITMAP", "CF_DIB", "CF_DIBV5"}));

  // The "PNG" bytes decode to the source pixels.
  const auto png = h.side().data(png_id);
  ASSERT_TRUE(png.has_value());
  DecodeMemory memory;
  auto decoded = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()),
                              ImageFileFormat::png, memory);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(std::vector<std::uint8_t>(decoded->pixels.get(), decoded->pixels.get() + decoded->size()), kPixels);
  // So does the bitmap, alpha included.
  const auto bitmap = h.side().bitmap();
  ASSERT_TRUE(bitmap.has_value());
  EXPECT_EQ(bitmap->width, 3u);
  EXPECT_EQ(bitmap->rgba, kPixels);
  EXPECT_TRUE(h.lines.empty());
  h.expect_released();
}

TEST(WindowsClipboard, TheBmpFileIsWhereTheBitmapChecksReadIt) {
  const auto bmp = write_bmp_v5(image::PixelView{kPixels.data(), 3, 2, 4});
  ASSERT_EQ(bmp.size(), 138u + 24u);
  const auto le32 = [&](std::size_t at) {
    return std::uint32_t{bmp[at]} | (std::uint32_t{bmp[at + 1]} << 8) | (std::uint32_t{bmp[at + 2]} << 16) |
           (std::uint32_t{bmp[at + 3]} << 24);
  };
  EXPECT_EQ(le32(10), 138u);         // pixel data offset
  EXPECT_EQ(le32(14), 124u);         // info header size
  EXPECT_EQ(le32(14 + 20), 24u);     // image size
  EXPECT_EQ(le32(2), bmp.size());    // file size
}

TEST(WindowsClipboard, ImageFailures) {
  {
    // No extension: the codec cannot choose a format, whatever the content.
    Harness h;
    EXPECT_EQ(h.backend->write_image("C:\\Users\\Ana\\Pictures\\noext").error(),
              "The image format could not be determined");
    EXPECT_EQ(h.backend->write_image("C:\\Users\\Ana\\report.txt").error(),
              "The file extension .txt was not recognized as an image format");
    EXPECT_EQ(h.backend->write_image("C:\\Users\\Ana\\Pictures\\other.png").error().rfind("PNG decoding error: ", 0),
              0u);
    EXPECT_EQ(h.side().counters().open_attempts, 0u);
    h.expect_released();
  }
  {
    // No "PNG" id: only the bitmap.
    Harness h(fixture(R"(, "clipboard": {"refused": ["PNG"]})"));
    EXPECT_FALSE(h.backend->registered_formats().contains("PNG"));
    ASSERT_TRUE(h.backend->write_image("C:\\Users\\Ana\\latest.png").has_value());
    EXPECT_EQ(h.side().formats(), (std::vector<platform::ClipboardFormat>{cf::bitmap, cf::dib, cf::dibv5}));
    h.expect_released();
  }
  {
    // The "PNG" placement fails: a line on standard error, and the bitmap
    // still goes on.
    Harness h(fixture(R"(, "faults": [{"call": "set_clipboard_data", "nth": 1, "fail": 5}])"));
    ASSERT_TRUE(h.backend->write_image("C:\\Users\\Ana\\latest.png").has_value());
    EXPECT_EQ(h.lines, std::vector<std::string>{"set png image error, code = OSError(5): Access is denied."});
    EXPECT_EQ(h.side().formats(), (std::vector<platform::ClipboardFormat>{cf::bitmap, cf::dib, cf::dibv5}));
    h.expect_released();
  }
  struct Case {
    const char* faults;
    const char* message;
  };
  const Case cases[] = {
      {R"([{"call": "empty_clipboard", "fail": 5}])", "Empty clipboard error, code = OSError(5): Access is denied."},
      {R"([{"call": "get_dc", "null": true}])", "set image error, code = Failed to get DC"},
      {R"([{"call": "create_dib_bitmap", "fail": 8}])", "set image error, code = Failed to create DIB"},
      {R"([{"call": "set_clipboard_data", "nth": 2, "fail": 5}])",
       "set image error, code = Access is denied. (0x80070005)"},
      {R"([{"call": "read_file", "fail": 23}])", "os error 23"},
      {R"([{"call": "reopen_file", "fail": 32}])",
       "The process cannot access the file because it is being used by another process. (os error 32)"},
  };
  for (const Case& c : cases) {
    Harness h(fixture((std::string(R"(, "faults": )") + c.faults).c_str()));
    EXPECT_EQ(h.backend->write_image("C:\\Users\\Ana\\latest.png").error(), c.message) << c.faults;
    h.expect_released();
  }
}

TEST(WindowsClipboard, TheImageReadIsTheFileTheCheckResolved) {
  Harness h(fixture(R"(, "faults": [{"call": "reopen_file", "block": true}])"));
  h.desktop->set_file_content(u"C:\\Users\\Ana\\Pictures\\other.png", "not an image");
  auto writing = std::async(std::launch::async, [&] { return h.backend->write_image("C:\\Users\\Ana\\latest.png"); });
  ASSERT_TRUE(h.desktop->faults().wait_until_blocked(1, 1, 10s));
  // Between the check and the read, the link is pointed at another file.
  ASSERT_TRUE(h.desktop->retarget_link(u"C:\\Users\\Ana\\latest.png", u"Pictures\\other.png").has_value());
  h.desktop->faults().release(1);
  EXPECT_TRUE(writing.get().has_value());
  EXPECT_EQ(h.side().bitmap()->rgba, kPixels);
  h.expect_released();
}

TEST(WindowsClipboard, PathChecksDoNotWaitForTheLock) {
  Harness h(fixture(R"(, "faults": [{"call": "open_clipboard", "nth": 1, "block": true}])"));
  auto listing = std::async(std::launch::async, [&] { return h.backend->list_formats(); });
  ASSERT_TRUE(h.desktop->faults().wait_until_blocked(1, 1, 10s));
  // The listing holds the lock now.
  EXPECT_EQ(h.backend->write_file("relative.txt").error(), "clipboard file paths must be absolute");
  EXPECT_EQ(h.backend->write_image("C:\\Users\\Ana\\report.txt").error(),
            "The file extension .txt was not recognized as an image format");
  h.desktop->faults().release(1);
  EXPECT_TRUE(listing.get().has_value());
  h.expect_released();
}

TEST(WindowsClipboard, UnavailableBackendFailsEverything) {
  Harness h(fixture(R"(, "clipboard": {"refused": ["HTML Format"]})"));
  EXPECT_FALSE(h.backend->available());
  const std::string text = "register html format error";
  EXPECT_EQ(h.backend->list_formats().error(), text);
  EXPECT_EQ(h.backend->read_text().error(), text);
  EXPECT_EQ(h.backend->write_text("x").error(), text);
  EXPECT_EQ(h.backend->write_image("C:\\Users\\Ana\\latest.png").error(), text);
  EXPECT_EQ(h.backend->write_file("C:\\Users\\Ana\\report.txt").error(), text);
  // Path checks come first.
  EXPECT_EQ(h.backend->write_file("x").error(), "clipboard file paths must be absolute");
  EXPECT_EQ(h.side().counters().open_attempts, 0u);

  // From formats registered elsewhere: the same rule.
  auto from_table = WindowsClipboard::from_registered(ClipboardSystem::of(*h.desktop),
                                                      {{"HTML Format", 0}, {"Rich Text Format", 7}, {"PNG", 9}});
  EXPECT_EQ(from_table->list_formats().error(), text);
  auto ready = WindowsClipboard::from_registered(ClipboardSystem::of(*h.desktop),
                                                 {{"HTML Format", 5}, {"Rich Text Format", 0}, {"PNG", 9}});
  EXPECT_TRUE(ready->available());
  EXPECT_EQ(ready->registered_formats(), (std::map<std::string, std::uint32_t>{{"HTML Format", 5}, {"PNG", 9}}));
}

// A clipboard that throws from one call, as a failing allocation would.
class ThrowingClipboard final : public platform::Clipboard {
 public:
  explicit ThrowingClipboard(platform::Clipboard& inner) : inner_(inner) {}
  bool armed = false;

  platform::OsResult<void> open() override { return inner_.open(); }
  platform::OsResult<void> close() override { return inner_.close(); }
  platform::OsResult<void> empty() override { return inner_.empty(); }
  platform::OsResult<std::uint32_t> count_formats() override { return inner_.count_formats(); }
  platform::OsResult<platform::ClipboardFormat> enum_formats(platform::ClipboardFormat previous) override {
    if (armed) throw std::runtime_error("no memory left");
    return inner_.enum_formats(previous);
  }
  platform::OsResult<std::u16string> format_name(platform::ClipboardFormat f, std::size_t c) override {
    return inner_.format_name(f, c);
  }
  platform::OsResult<platform::ClipboardFormat> register_format(std::u16string_view name) override {
    return inner_.register_format(name);
  }
  bool is_format_available(platform::ClipboardFormat format) override { return inner_.is_format_available(format); }
  platform::OsResult<platform::ClipboardData> get_data(platform::ClipboardFormat format) override {
    return inner_.get_data(format);
  }
  platform::OsResult<void> set_data(platform::ClipboardFormat format, platform::ClipboardData data) override {
    return inner_.set_data(format, data);
  }
  platform::OsResult<platform::GlobalMemory> global_alloc(std::size_t bytes) override {
    return inner_.global_alloc(bytes);
  }
  platform::OsResult<std::span<std::byte>> global_lock(platform::GlobalMemory block) override {
    return inner_.global_lock(block);
  }
  platform::OsResult<void> global_unlock(platform::GlobalMemory block) override { return inner_.global_unlock(block); }
  platform::OsResult<void> global_free(platform::GlobalMemory block) override { return inner_.global_free(block); }
  platform::OsResult<std::size_t> global_size(platform::GlobalMemory block) override {
    return inner_.global_size(block);
  }
  platform::DeviceContext screen_dc() override { return inner_.screen_dc(); }
  bool release_dc(platform::DeviceContext dc) override { return inner_.release_dc(dc); }
  platform::OsResult<platform::Bitmap> create_dib_bitmap(platform::DeviceContext dc, std::span<const std::byte> header,
                                                         std::span<const std::byte> bits) override {
    return inner_.create_dib_bitmap(dc, header, bits);
  }
  bool delete_bitmap(platform::Bitmap bitmap) override { return inner_.delete_bitmap(bitmap); }
  platform::OsResult<void> impersonate_anonymous() override { return inner_.impersonate_anonymous(); }
  platform::OsResult<void> revert_to_self() override { return inner_.revert_to_self(); }

 private:
  platform::Clipboard& inner_;
};

TEST(WindowsClipboard, AnOperationThatThrowsPoisonsTheLock) {
  Harness h;
  ThrowingClipboard throwing(h.desktop->clipboard());
  ClipboardSystem system{throwing, h.desktop->files(), h.desktop->errors(), h.desktop->threads()};
  auto backend = WindowsClipboard::create(system);
  h.side().put_text_units(u"x");
  throwing.armed = true;
  EXPECT_EQ(backend->list_formats().error(), "clipboard operation failed: no memory left");
  EXPECT_TRUE(backend->poisoned());
  throwing.armed = false;
  const std::string poisoned = "clipboard lock was poisoned";
  EXPECT_EQ(backend->list_formats().error(), poisoned);
  EXPECT_EQ(backend->read_text().error(), poisoned);
  EXPECT_EQ(backend->write_text("x").error(), poisoned);
  EXPECT_EQ(backend->write_image("C:\\Users\\Ana\\latest.png").error(), poisoned);
  EXPECT_EQ(backend->write_file("C:\\Users\\Ana\\report.txt").error(), poisoned);
  // The clipboard was closed on the way out.
  h.expect_released();
  // A failure that is not an exception leaves the lock whole.
  h.side().hold(true);
  EXPECT_FALSE(h.backend->list_formats().has_value());
  EXPECT_FALSE(h.backend->poisoned());
}

}  // namespace
}  // namespace zor::driver::platform_windows::clipboard
