// 128-bit integers, for products and sums of 64-bit values that must not
// wrap. A compiler extension: declared through __extension__ so that
// -Wpedantic stays quiet wherever they are used.
#pragma once

namespace zor {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

}  // namespace zor
