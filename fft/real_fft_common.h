// Pieces the real FFT entries of every level share: the argument checks of
// the transforms and initialisation, the scale flags, the sine table of a
// record, the fixed orders, and the work buffer of one transform (the
// caller's, or one allocated for the call). Built once, for baseline x86-64,
// and called from every level's entry; nothing here is inline but two
// accessors that are always inlined, so no copy compiled with a level's
// instructions serves another.
#pragma once

#include <cstdint>

#include "fft/real_fft.h"

namespace vl {

constexpr int32_t kRealFftHeadBytes = 128;    // bytes of the record head
constexpr int32_t kLargestFixedOrder = 3;     // orders 0 .. 3 run the fixed kernels
constexpr int32_t kFirstBuiltSineOrder = 11;  // from here the sine table is built per record

// spec null: -8; tag not 6: -17; src or dst null: -8.
PrimitiveStatus CheckRealFftTransform(const RealFftSpec* spec, const float* src, const float* dst);

// Every check of the initialisation at a level, before anything is written.
PrimitiveStatus CheckRealFftInit(int32_t level, RealFftSpec** out, int32_t order, int32_t flag,
                                 const uint8_t* specBuffer, const uint8_t* initBuffer);

// Zeroes the head at the aligned buffer and fills tag, order, hint and the
// scaling of the flag; returns the record.
RealFftSpec* StartRealFftHead(uint8_t* specBuffer, int32_t order, int32_t flag, int32_t hint);

// Allocates the record (and the initialisation buffer) of the level's size
// query and runs init; frees everything on failure.
using RealFftInitFn = PrimitiveStatus(RealFftSpec** out, int32_t order, int32_t flag, int32_t hint, uint8_t* specBuffer,
                                      uint8_t* initBuffer);
PrimitiveStatus CreateRealFftSpec(int32_t level, RealFftInitFn* init, RealFftSpec** out, int32_t order, int32_t flag,
                                  int32_t hint);

// The quarter-wave sine table the tables of a record of order 4 and above
// are read from: the static table up to order 10, else the table of the
// order built at the initialisation buffer, with the scratch behind it.
struct RealFftSine {
  const float* table;
  int32_t order;
  uint8_t* scratch;  // null with the static table
};
RealFftSine PrepareRealFftSine(int32_t order, uint8_t* initBuffer);

// Orders up to kLargestFixedOrder, with the level's fixed kernel of the
// record's scaling. Forward: the kernel, then the packed Nyquist term moves
// to dst[N] (imaginary parts of both ends 0). Inverse: src unpacked into dst
// (dst[1] takes the Nyquist term), then the kernel in place.
void RealFixedForward(int32_t level, const float* src, float* dst, const RealFftSpec* spec);
void RealFixedInverse(int32_t level, const float* src, float* dst, const RealFftSpec* spec);

// The work buffer of one transform: the caller's (aligned up to 32 bytes) or
// one allocated for the call when the record needs one and the caller gave none.
class RealFftWork {
 public:
  RealFftWork(const RealFftSpec* spec, uint8_t* callerWork);
  ~RealFftWork();
  RealFftWork(const RealFftWork&) = delete;
  RealFftWork& operator=(const RealFftWork&) = delete;
  [[gnu::always_inline]] bool failed() const { return failed_; }
  [[gnu::always_inline]] float* data() const { return data_; }

 private:
  void* owned_ = nullptr;
  float* data_ = nullptr;
  bool failed_ = false;
};

}  // namespace vl
