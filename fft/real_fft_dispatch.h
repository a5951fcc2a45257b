// The four dispatch tables of the real FFT entries (levels 0, 1, 2).
#pragma once

#include "fft/real_fft.h"
#include "primitives/dispatch.h"

namespace vl {

extern const DispatchTable<decltype(l0::RealFftForward)> kRealFftForwardTable;
extern const DispatchTable<decltype(l0::RealFftInverse)> kRealFftInverseTable;
extern const DispatchTable<decltype(l0::RealFftCreateSpec)> kRealFftCreateSpecTable;
extern const DispatchTable<decltype(ReleaseRealFftSpec)> kRealFftFreeSpecTable;

}  // namespace vl
