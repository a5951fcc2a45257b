// Dispatch entries of the real FFT: the build of the current level. A record
// is transformed by the build that initialised it, so the level must not
// change while a record created through these entries lives.
#include "fft/real_fft_dispatch.h"

namespace vl {

const DispatchTable<decltype(l0::RealFftForward)> kRealFftForwardTable = {l0::RealFftForward, l1::RealFftForward,
                                                                          l2::RealFftForward};
const DispatchTable<decltype(l0::RealFftInverse)> kRealFftInverseTable = {l0::RealFftInverse, l1::RealFftInverse,
                                                                          l2::RealFftInverse};
const DispatchTable<decltype(l0::RealFftCreateSpec)> kRealFftCreateSpecTable = {
    l0::RealFftCreateSpec, l1::RealFftCreateSpec, l2::RealFftCreateSpec};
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
