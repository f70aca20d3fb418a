// Which method a kernel of the block codec uses.
#pragma once

namespace vandrel {

// The fastest this processor has (its vector units where it has the ones the kernel needs), or
// the scalar one everywhere (tests compare the two).
enum class KernelMethod { Fastest, Scalar };

}  // namespace vandrel
