// Converts a picture file with the file view's picture_to_jpeg, for the
// peer test that reads every answer with PIL (tests/peers/check_pictures.py).
// Arguments: input file, max side, output file. Writes the JPEG and exits 0,
// or writes nothing and exits 3 when the conversion gives none.
#include <fstream>
#include <string>

#include "common/atomic_file.h"
#include "infra/device-agent/shared/views.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  // Read in blocks: a character at a time, a 36 MB BMP took longer than its conversion under the sanitizers.
  const auto bytes = zor::read_file_bounded(argv[1], std::size_t{1} << 30);
  if (!bytes) return 2;
  const auto jpeg = zor::infra::device_agent::shared::picture_to_jpeg(*bytes, static_cast<std::uint32_t>(std::stoul(argv[2])));
  if (!jpeg) return 3;
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
  return 0;
}
