// Dispatch entries of the real FFT. Until the tuned builds exist, the level-1
// and level-2 slots name the portable build; a record is transformed by the
// build that initialised it, which these tables keep true at every level.
#include "fft/real_fft_dispatch.h"

namespace vl {

const DispatchTable<decltype(RealFftForwardL0)> kRealFftForwardTable = {RealFftForwardL0, RealFftForwardL0,
                                                                        RealFftForwardL0};
const DispatchTable<decltype(RealFftInverseL0)> kRealFftInverseTable = {RealFftInverseL0, RealFftInverseL0,
                                                                        RealFftInverseL0};
const DispatchTable<decltype(RealFftCreateSpecL0)> kRealFftCreateSpecTable = {
    RealFftCreateSpecL0, RealFftCreateSpecL0, RealFftCreateSpecL0};
const DispatchTable<decltype(ReleaseRealFftSpec)> kRealFftFreeSpecTable = {ReleaseRealFftSpec, ReleaseRealFftSpec,
                                                                           ReleaseRealFftSpec};

PrimitiveStatus RealFftForward(float* data, const RealFftSpec* spec, uint8_t* work) {
  return Dispatch(kRealFftForwardTable, data, spec, work);
}

PrimitiveStatus RealFftInverse(float* data, const RealFftSpec* spec, uint8_t* work) {
  return Dispatch(kRealFftInverseTable, data, spec, work);
}

PrimitiveStatus RealFftCreateSpec(RealFftSpec** out, int32_t order, int32_t flag, int32_t hint) {
  return Dispatch(kRealFftCreateSpecTable, out, order, flag, hint);
}

PrimitiveStatus RealFftFreeSpec(RealFftSpec* spec) { return Dispatch(kRealFftFreeSpecTable, spec); }

}  // namespace vl
