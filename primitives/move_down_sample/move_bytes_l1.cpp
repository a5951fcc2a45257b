// Level-1 overlap-safe move: forwards when the destination lies below the
// source, backwards (from the end) when above, nothing when equal. Short
// moves go in pieces of 32, 16, 8 and 4 bytes and single bytes; longer ones
// align the destination, then move 32 bytes per iteration as two aligned
// stores gathered by the source's alignment.
#include <pmmintrin.h>

#include "primitives/move_down_sample/move_down_sample_kernels.h"
#include "primitives/move_down_sample/move_pieces.h"
#include "primitives/primitives_tuned.h"

namespace vl::l1 {

void MoveBytes(const void* src, void* dst, int64_t byteCount) {
  const auto* s = static_cast<const Byte*>(src);
  auto* d = static_cast<Byte*>(dst);
  const int64_t n = byteCount;
  if (s == d || n <= 0) return;
  const bool forwards = d < s;
  if (forwards) {
    int64_t at = 0;
    if (n >= 64) {
      const auto m = static_cast<int64_t>((16 - (reinterpret_cast<uintptr_t>(d) & 15u)) & 15u);
      if ((m & 8) != 0) PieceForward<8>(s, d, at);
      if ((m & 4) != 0) PieceForward<4>(s, d, at);
      for (int64_t i = 0; i < (m & 3); ++i)
        PieceForward<1>(s, d, at);
      Move32(s, d, at, n, true);
    }
    const int64_t rest = n - at;
    if ((rest & 32) != 0) PieceForward<32>(s, d, at);
    if ((rest & 16) != 0) PieceForward<16>(s, d, at);
    if ((rest & 8) != 0) PieceForward<8>(s, d, at);
    if ((rest & 4) != 0) PieceForward<4>(s, d, at);
    while (at < n)
      PieceForward<1>(s, d, at);
    return;
  }
  int64_t at = n;
  if (n >= 64) {
    const auto m = static_cast<int64_t>((reinterpret_cast<uintptr_t>(d) + static_cast<uint64_t>(n)) & 15u);
    if ((m & 8) != 0) PieceBackward<8>(s, d, at);
    if ((m & 4) != 0) PieceBackward<4>(s, d, at);
    for (int64_t i = 0; i < (m & 3); ++i)
      PieceBackward<1>(s, d, at);
    Move32(s, d, at, 0, false);
  }
  const int64_t rest = at;
  if ((rest & 32) != 0) PieceBackward<32>(s, d, at);
  if ((rest & 16) != 0) PieceBackward<16>(s, d, at);
  if ((rest & 8) != 0) PieceBackward<8>(s, d, at);
  if ((rest & 4) != 0) PieceBackward<4>(s, d, at);
  while (at > 0)
    PieceBackward<1>(s, d, at);
}

PrimitiveStatus MoveElements32(const void* src, void* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  MoveBytes(src, dst, int64_t{4} * len);
  return kStatusOk;
}

}  // namespace vl::l1
