// The four dispatch tables of the real FFT entries (levels 0, 1, 2).
#pragma once

#include "fft/real_fft.h"
#include "primitives/dispatch.h"

namespace vl {

extern const DispatchTable<decltype(RealFftForwardL0)> kRealFftForwardTable;
extern const DispatchTable<decltype(RealFftInverseL0)> kRealFftInverseTable;
extern const DispatchTable<decltype(RealFftCreateSpecL0)> kRealFftCreateSpecTable;
extern const DispatchTable<decltype(ReleaseRealFftSpec)> kRealFftFreeSpecTable;

}  // namespace vl
