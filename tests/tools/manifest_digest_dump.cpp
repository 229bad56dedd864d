// Writes capability manifests of each format version, each to its own file
// in the folder given as the only argument, loads every file with the
// manifest loader and writes "DIGESTS": one line per file, "<digest>
// <version> <file name>". The peer test hashes the version's label and the
// file's bytes with coreutils' sha256sum and compares.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/manifest/loading.h"
#include "platform/sim/desktop.h"

namespace {

struct File {
  std::string name;
  std::string bytes;
};

std::vector<File> files() {
  const std::string v3 =
      "# reviewed\nversion: 3\nexpires_after: 8h\nidle_timeout: 30m\nallow:\n  tools: [click, get_session]\n"
      "resources:\n  driver_configuration:\n    changes:\n      - {key: scale, value: 0.5}\n";
  const std::string v2 =
      "version: 2\nmode: autonomous\nexpires_after: 1h\nidle_timeout: 10m\nallow: {tools: [browser_navigate]}\n"
      "resources: {browser: {origins: ['https://example.com']}}\n";
  const std::string v1 =
      "version: 1\nmode: bounded\nexpires_after: 1h\nidle_timeout: 10m\nallow: {tools: [click]}\n"
      "ask: {tools: [press_key]}\n";
  return {
      {"v3.yaml", v3},
      {"v3-copy.yaml", v3},
      {"v3-newline.yaml", v3 + "\n"},
      {"v3-comment.yaml", v3 + "# one more line\n"},
      {"v3-unicode.yaml", "version: 3\nallow: {tools: [click]}\n# caf\xc3\xa9 \xe2\x9c\x93\n"},
      {"v3-crlf.yaml", "version: 3\r\nallow: {tools: [click]}\r\n"},
      {"v2.yaml", v2},
      {"v1.yaml", v1},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: manifest_digest_dump <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  zor::platform::sim::SimDesktop desktop;
  const zor::ManualClock clock;
  std::ofstream digests(folder / "DIGESTS");
  for (const auto& file : files()) {
    const auto path = folder / file.name;
    std::ofstream(path, std::ios::binary) << file.bytes;
    auto loaded = zor::driver::core::manifest::load_capability_manifest(path, desktop, clock);
    if (!loaded) {
      std::fprintf(stderr, "%s: %s\n", file.name.c_str(), loaded.error().c_str());
      return 1;
    }
    digests << (*loaded)->digest << ' ' << (*loaded)->version << ' ' << file.name << '\n';
  }
  return digests.good() ? 0 : 1;
}
