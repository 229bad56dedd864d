// Compares the linear insertion test of the background typing landing with
// its direct definition (every start between the bounds compared in turn)
// on three short texts over a two-letter alphabet, where prefixes,
// suffixes and repeats interact most; and checks the partial-landing rule:
// a remainder is a proper, non-empty suffix of the typed text, and there is
// none when the insertion test holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/platform-windows/tools/type_text/landing.h"

namespace {

namespace type_text = zor::driver::platform_windows::tools::type_text;

constexpr std::size_t kMaxScalars = 64;

// Three lengths (at most 64 each), then one bit per letter.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t bit = 0;
  std::string letters(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i, ++bit) {
      const std::size_t byte = 3 + bit / 8;
      const bool one = byte < size && ((data[byte] >> (bit % 8)) & 1u) != 0;
      out.push_back(one ? 'b' : 'a');
    }
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Reader reader{data, size};
  const std::string before = reader.letters(data[0] % (kMaxScalars + 1));
  const std::string after = reader.letters(data[1] % (kMaxScalars + 1));
  const std::string typed = reader.letters(data[2] % (kMaxScalars + 1));
  const std::u32string b = type_text::normalized_scalars(before);
  const std::u32string a = type_text::normalized_scalars(after);
  const std::u32string t = type_text::normalized_scalars(typed);

  const bool linear = type_text::landed_as_insertion(b, a, t);
  if (linear != type_text::landed_as_insertion_direct(b, a, t)) std::abort();

  const auto remainder = type_text::partial_landing_remainder(before, after, typed);
  if (remainder) {
    if (linear) std::abort();
    if (remainder->empty() || remainder->size() >= typed.size()) std::abort();
    if (typed.compare(typed.size() - remainder->size(), remainder->size(), *remainder) != 0) std::abort();
  }
  // The landing rule never holds for an unchanged field.
  if (before == after && type_text::text_landed(before, after, typed)) std::abort();
  return 0;
}
