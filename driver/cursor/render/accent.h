#pragma once

// A cursor's identity colours and its calm idle motion: the accent a
// session label gets from a palette of nine, the halo colour of a theme,
// and how much of the built-in theme's floating applies at a moment. Pure;
// nothing allocates.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "driver/cursor/render/cursor_state.h"
#include "driver/cursor/settings.h"
#include "driver/cursor/theme/theme.h"

namespace zor::driver::cursor {

inline constexpr std::array<Rgba, 9> CURSOR_ACCENT_PALETTE{{
    {0xB2, 0x84, 0xFF, 0xFF},
    {0xF7, 0x84, 0xAA, 0xFF},
    {0x60, 0xDA, 0xAE, 0xFF},
    {0xF4, 0xB2, 0x42, 0xFF},
    {0x4C, 0xCC, 0xE0, 0xFF},
    {0xDD, 0x71, 0xEC, 0xFF},
    {0xE8, 0x52, 0x62, 0xFF},
    {0xB8, 0xDC, 0x36, 0xFF},
    {0x50, 0x7E, 0xEC, 0xFF},
}};

// Also the accent drawn into the built-in theme's artwork.
inline constexpr Rgba kDefaultCursorAccent{0x5E, 0xC0, 0xE8, 0xFF};

// 0..8. A label ending in "-", "." or "_" and a number from 1 (an optional
// "+", at most 64 bits) or a single ASCII letter counts on from its
// number or letter; any other label takes the 32-bit FNV-1a hash of its
// code points (bytes that are not UTF-8 as U+FFFD).
std::size_t cursor_palette_index(std::string_view label);

// The default accent for "" and "default", else the palette's colour.
Rgba cursor_accent_color(std::string_view label);

// The most saturated colour (chroma at least 24; the later of equals) of
// the idle animation's still frame, fills before strokes; with `recolour`
// the built-in accent there reads as `accent` with its own alpha. None
// without such a colour.
std::optional<Rgba> theme_glow_color(const CursorTheme& theme, Rgba accent, bool recolour);

// 0..1: how much floating applies, with `t` the motion time, `u` the idle
// time and `c` the carried weight. An own float choice of `kFloatDefault`
// reads the process-wide display options.
double cursor_float_weight(const CursorRenderState& state, double t, double u, double c);

}  // namespace zor::driver::cursor
