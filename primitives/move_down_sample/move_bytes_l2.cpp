// Level-2 overlap-safe move: the level-1 direction rule; pieces by the bits
// of the count (backwards from the smallest); both addresses 16-byte aligned
// move 64 bytes per iteration, any other pair aligns the destination and
// moves 32 bytes per iteration gathered by the source's alignment.
#include <tmmintrin.h>

#include "primitives/block_copy/copy_helpers.h"
#include "primitives/move_down_sample/move_down_sample_kernels.h"
#include "primitives/move_down_sample/move_pieces.h"
#include "primitives/primitives_tuned.h"

namespace vl::l2 {
namespace {

// The pieces of 32, 16, 8, 4, 2 and 1 bytes named by the bits of `bits`:
// forwards largest first, backwards smallest first.
void PiecesForward(const Byte* s, Byte* d, int64_t& at, int64_t bits) {
  if ((bits & 32) != 0) PieceForward<32>(s, d, at);
  if ((bits & 16) != 0) PieceForward<16>(s, d, at);
  if ((bits & 8) != 0) PieceForward<8>(s, d, at);
  if ((bits & 4) != 0) PieceForward<4>(s, d, at);
  if ((bits & 2) != 0) PieceForward<2>(s, d, at);
  if ((bits & 1) != 0) PieceForward<1>(s, d, at);
}

void PiecesBackward(const Byte* s, Byte* d, int64_t& at, int64_t bits) {
  if ((bits & 1) != 0) PieceBackward<1>(s, d, at);
  if ((bits & 2) != 0) PieceBackward<2>(s, d, at);
  if ((bits & 4) != 0) PieceBackward<4>(s, d, at);
  if ((bits & 8) != 0) PieceBackward<8>(s, d, at);
  if ((bits & 16) != 0) PieceBackward<16>(s, d, at);
  if ((bits & 32) != 0) PieceBackward<32>(s, d, at);
}

}  // namespace

void MoveBytes(const void* src, void* dst, int64_t byteCount) {
  const auto* s = static_cast<const Byte*>(src);
  auto* d = static_cast<Byte*>(dst);
  const int64_t n = byteCount;
  if (s == d || n <= 0) return;
  const bool forwards = d < s;
  if (n < 64) {
    int64_t at = forwards ? 0 : n;
    forwards ? PiecesForward(s, d, at, n) : PiecesBackward(s, d, at, n);
    return;
  }
  if (IsAligned16(s) && IsAligned16(d)) {
    if (forwards) {
      int64_t at = 0;
      for (; n - at >= 64; at += 64)
        Copy64Aligned(s + at, d + at);
      PiecesForward(s, d, at, n - at);
    } else {
      int64_t at = n;
      PiecesBackward(s, d, at, n & 63);
      for (; at >= 64; at -= 64)
        Copy64Aligned(s + at - 64, d + at - 64);
    }
    return;
  }
  if (forwards) {
    int64_t at = 0;
    const auto m = static_cast<int64_t>((16 - (reinterpret_cast<uintptr_t>(d) & 15u)) & 15u);
    if ((m & 1) != 0) PieceForward<1>(s, d, at);
    if ((m & 2) != 0) PieceForward<2>(s, d, at);
    if ((m & 4) != 0) PieceForward<4>(s, d, at);
    if ((m & 8) != 0) PieceForward<8>(s, d, at);
    Move32(s, d, at, n, true);
    PiecesForward(s, d, at, (n - at) & 31);
    return;
  }
  int64_t at = n;
  PiecesBackward(s, d, at, static_cast<int64_t>((reinterpret_cast<uintptr_t>(d) + static_cast<uint64_t>(n)) & 15u));
  Move32(s, d, at, 0, false);
  const int64_t rest = at;
  if ((rest & 16) != 0) PieceBackward<16>(s, d, at);
  if ((rest & 8) != 0) PieceBackward<8>(s, d, at);
  if ((rest & 4) != 0) PieceBackward<4>(s, d, at);
  if ((rest & 2) != 0) PieceBackward<2>(s, d, at);
  if ((rest & 1) != 0) PieceBackward<1>(s, d, at);
}

PrimitiveStatus MoveElements32(const void* src, void* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  MoveBytes(src, dst, int64_t{4} * len);
  return kStatusOk;
}

}  // namespace vl::l2
