#include "common/font/font.h"

// The bytes come from an assembly file the build generates, which includes
// the font and its licence with .incbin (see common/CMakeLists.txt).
extern "C" {
extern const unsigned char zor_dejavu_sans_ttf_begin[];
extern const unsigned char zor_dejavu_sans_ttf_end[];
extern const unsigned char zor_dejavu_sans_licence_begin[];
extern const unsigned char zor_dejavu_sans_licence_end[];
}

namespace zor::common::font {

std::span<const unsigned char> dejavu_sans_ttf() {
  return {zor_dejavu_sans_ttf_begin, zor_dejavu_sans_ttf_end};
}

std::string_view dejavu_sans_licence() {
  return {reinterpret_cast<const char*>(zor_dejavu_sans_licence_begin),
          static_cast<std::size_t>(zor_dejavu_sans_licence_end - zor_dejavu_sans_licence_begin)};
}

}  // namespace zor::common::font
