// 128-bit integers, for sums and products of two 64-bit limbs.
#pragma once

namespace vandrel {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

}  // namespace vandrel
