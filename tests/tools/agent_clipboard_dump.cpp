// Runs the device agent's clipboard on a simulated desktop with pictures the
// PIL peer test made, and writes what came out, for that test to read:
//
//   agent_clipboard_dump <dibv5 block> <PNG file> <out folder>
//
// "read_dibv5": another application places the block as CF_DIBV5 alone;
// the agent's read goes to <out>/read_dibv5.png. "write_png": the agent
// writes the PNG file as "image/png"; the CF_DIBV5 block then on the
// clipboard goes to <out>/written.bmp (with a BMP file header) and the
// registered "PNG" format's bytes to <out>/written.png. Standard output gets
// one JSON line a case.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/windows/clipboard.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"

namespace {

namespace agent = zor::infra::device_agent::platform;
namespace cf = zor::platform::clipboard_format;
using zor::Json;
using zor::platform::sim::SimDesktop;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "agent_clipboard_dump: %s\n", what.c_str());
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path);
}

std::string text_of(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::unique_ptr<SimDesktop> desktop(zor::Clock& clock) {
  auto loaded = SimDesktop::from_text("{}", clock);
  if (!loaded) fail(loaded.error());
  return std::move(*loaded);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: agent_clipboard_dump <dibv5 block> <PNG file> <out folder>");
  const std::string out = argv[3];
  zor::ManualClock clock;

  {
    auto sim = desktop(clock);
    const std::string dib = read_file(argv[1]);
    sim->clipboard_side().put_data(cf::dibv5, std::as_bytes(std::span(dib.data(), dib.size())));
    const auto read = agent::clipboard_read(*sim);
    if (!read) fail("read: " + read.error().message());
    write_file(out + "/read_dibv5.png", read->data);
    std::printf("%s\n", Json{{"case", "read_dibv5"},
                             {"media_type", read->media_type.value_or("")},
                             {"png", out + "/read_dibv5.png"}}
                            .dump()
                            .c_str());
  }

  {
    auto sim = desktop(clock);
    auto& side = sim->clipboard_side();
    const auto written = agent::clipboard_write(*sim, {"image/png", read_file(argv[2])});
    if (!written) fail("write: " + written.error().message());
    const auto dib = side.data(cf::dibv5);
    const auto png_format = side.register_name(u"PNG");
    if (!dib || !png_format) fail("write: the formats are missing");
    const auto png = side.data(*png_format);
    if (!png) fail("write: the PNG format is missing");
    // The BMP file around the block: its header, then the pixels after the
    // 124-byte header.
    std::string bmp = "BM";
    const auto put32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<char>(v >> (8 * i)));
    };
    put32(static_cast<std::uint32_t>(14 + dib->size()));
    put32(0);
    put32(14 + 124);
    bmp += text_of(*dib);
    write_file(out + "/written.bmp", bmp);
    write_file(out + "/written.png", text_of(*png));
    const auto counters = side.counters();
    std::printf("%s\n", Json{{"case", "write_png"},
                             {"bmp", out + "/written.bmp"},
                             {"png", out + "/written.png"},
                             {"closed", counters.opens == counters.closes},
                             {"live_blocks", counters.live_blocks}}
                            .dump()
                            .c_str());
  }
  return 0;
}
