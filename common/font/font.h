#pragma once

// The project's one typeface, DejaVu Sans (free; its licence travels with
// it), built into the program so nothing on screen depends on the fonts a
// machine happens to have. The cursor's badge and the simulated desktop's
// painter both draw with it.

#include <span>
#include <string_view>

namespace zor::common::font {

// The TrueType file's bytes, exactly as the font package ships them.
std::span<const unsigned char> dejavu_sans_ttf();

// The font's licence text, as the package ships it.
std::string_view dejavu_sans_licence();

}  // namespace zor::common::font
