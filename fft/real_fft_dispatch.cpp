// Dispatch entries of the real FFT: the build of the current level. A record
// is transformed by the build that initialised it, so the level must not
// change while a record created through these entries lives.
#include "fft/real_fft_dispatch.h"

namespace vl {

const DispatchTable<decltype(RealFftForwardL0)> kRealFftForwardTable = {RealFftForwardL0, RealFftForwardL1,
                                                                        RealFftForwardL2};
const DispatchTable<decltype(RealFftInverseL0)> kRealFftInverseTable = {RealFftInverseL0, RealFftInverseL1,
                                                                        RealFftInverseL2};
const DispatchTable<decltype(RealFftCreateSpecL0)> kRealFftCreateSpecTable = {
    RealFftCreateSpecL0, RealFftCreateSpecL1, RealFftCreateSpecL2};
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
