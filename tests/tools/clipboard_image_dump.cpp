// Places image files on the simulated desktop's clipboard and writes back
// what the clipboard then holds, for the PIL and ImageMagick peer test:
//
//   clipboard_image_dump <in folder> <out folder> <name>...
//
// Each named file of the in folder becomes C:\In\<name> on a simulated volume
// and goes through the clipboard backend's image write. The out folder gets
// <name>.png (the bytes placed under the registered "PNG" format),
// <name>.dib.bmp and <name>.dibv5.bmp (the CF_DIB and CF_DIBV5 data the
// system derives from the bitmap, behind a BMP file header). Finally the
// first file is placed as a file-drop list, written as "hdrop.bin".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/clipboard/windows_clipboard.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace {

using zor::platform::sim::SimDesktop;
namespace cf = zor::platform::clipboard_format;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "clipboard_image_dump: %s\n", what.c_str());
  std::exit(1);
}

std::string read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_host_file(const std::string& path, const std::vector<std::byte>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path);
}

// A BMP file around device-independent bitmap data (info header, masks
// for BI_BITFIELDS behind a 40-byte header, pixels).
std::vector<std::byte> bmp_file(const std::vector<std::byte>& dib) {
  const auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(dib[at + static_cast<std::size_t>(i)]);
    return v;
  };
  const std::uint32_t header = le32(0);
  const std::uint32_t masks = header == 40 && le32(16) == 3 ? 12 : 0;
  std::vector<std::byte> out(14);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = std::byte((v >> (8 * i)) & 0xFF);
  };
  out[0] = std::byte{'B'};
  out[1] = std::byte{'M'};
  put(2, static_cast<std::uint32_t>(14 + dib.size()));
  put(10, 14 + header + masks);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: clipboard_image_dump <in folder> <out folder> <name>...");
  const std::string in = argv[1];
  const std::string out = argv[2];
  zor::ManualClock clock;
  auto desktop = SimDesktop::from_text(
      R"({"volume": {"drives": [{"letter": "C"}], "entries": [{"path": "C:\\In", "kind": "directory"}]}})", clock);
  if (!desktop) fail(desktop.error());
  auto backend = zor::driver::platform_windows::clipboard::WindowsClipboard::create(
      zor::driver::platform_windows::clipboard::ClipboardSystem::of(**desktop));
  const auto png_id = backend->registered_formats().at("PNG");
  auto& side = (*desktop)->clipboard_side();
  for (int i = 3; i < argc; ++i) {
    const std::string name = argv[i];
    const std::string path = "C:\\In\\" + name;
    if (auto added = (*desktop)->add_entry(zor::Json{{"path", path}, {"kind", "file"}}); !added) fail(added.error());
    (*desktop)->set_file_content(zor::platform::utf8_to_utf16(path), read_host_file(in + "/" + name));
    if (auto written = backend->write_image(path); !written) fail(name + ": " + written.error());
    const auto png = side.data(png_id);
    const auto dib = side.data(cf::dib);
    const auto dibv5 = side.data(cf::dibv5);
    if (!png || !dib || !dibv5) fail(name + ": a format is missing");
    write_host_file(out + "/" + name + ".png", *png);
    write_host_file(out + "/" + name + ".dib.bmp", bmp_file(*dib));
    write_host_file(out + "/" + name + ".dibv5.bmp", bmp_file(*dibv5));
  }
  if (auto written = backend->write_file("C:\\In\\" + std::string(argv[3])); !written) fail(written.error());
  const auto drop = side.data(cf::hdrop);
  if (!drop) fail("no file-drop list");
  write_host_file(out + "/hdrop.bin", *drop);
  return 0;
}
