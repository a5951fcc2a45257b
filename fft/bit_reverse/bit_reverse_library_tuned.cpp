// Bit-reversal permutations of 4-, 8- and 16-byte elements for the tuned
// levels, beside the complex-float members the transforms use: 4 x 4 blocks
// exchanged and transposed with 16-byte vectors (index table), and the
// swap-pair walk moving the widest unit the alignment allows (pair list).
#include "fft/tuned_level.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

constexpr int64_t kCopyOrderSwitch4 = 131072;  // 4-byte elements: the source side stays sequential up to 512 KB
constexpr int64_t kCopyOrderSwitch8 = 65536;   // 8-byte elements: 512 KB
constexpr int64_t kCopyOrderSwitch16 = 65536;  // 16-byte elements: 1 MB

inline bool Aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }

template <bool kAligned>
inline __m128 LoadPs(const float* p) {
  return kAligned ? _mm_load_ps(p) : _mm_loadu_ps(p);
}
template <bool kAligned>
inline void StorePs(float* p, __m128 v) {
  if (kAligned) {
    _mm_store_ps(p, v);
  } else {
    _mm_storeu_ps(p, v);
  }
}
template <bool kAligned>
inline __m128d LoadPd(const double* p) {
  return kAligned ? _mm_load_pd(p) : _mm_loadu_pd(p);
}
template <bool kAligned>
inline void StorePd(double* p, __m128d v) {
  if (kAligned) {
    _mm_store_pd(p, v);
  } else {
    _mm_storeu_pd(p, v);
  }
}

// Block kernels. A block is the 16 elements first + t*rowStride + b (row t,
// column b, both 0 .. 3; element indices). Store writes a loaded block
// transposed with both 2-bit indices reversed: row t' takes, at column b',
// the element of row rev2(b') and column rev2(t').

// 4-byte elements: a row is one vector.
template <bool kAligned>
struct BlockOf4 {
  using Scalar = float;
  struct Block {
    __m128 row[4];
  };
  static Block Load(const float* base, int64_t rowStride, int64_t first) {
    Block b;
    for (int t = 0; t < 4; ++t)
      b.row[t] = LoadPs<kAligned>(base + t * rowStride + first);
    return b;
  }
  static void Store(float* base, int64_t rowStride, int64_t first, const Block& b) {
    // Rows in the order 0, 2, 1, 3 turn into columns 0 .. 3 listed in that
    // row order; column c lands on row rev2(c).
    __m128 c0 = b.row[0], c1 = b.row[2], c2 = b.row[1], c3 = b.row[3];
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    StorePs<kAligned>(base + first, c0);
    StorePs<kAligned>(base + rowStride + first, c2);
    StorePs<kAligned>(base + 2 * rowStride + first, c1);
    StorePs<kAligned>(base + 3 * rowStride + first, c3);
  }
};

// 8-byte elements in double-precision moves: a row is two vectors.
template <bool kAligned>
struct BlockOf8 {
  using Scalar = double;
  struct Block {
    __m128d lo[4];  // columns 0, 1
    __m128d hi[4];  // columns 2, 3
  };
  static Block Load(const double* base, int64_t rowStride, int64_t first) {
    Block b;
    for (int t = 0; t < 4; ++t) {
      const double* p = base + t * rowStride + first;
      b.lo[t] = LoadPd<kAligned>(p);
      b.hi[t] = LoadPd<kAligned>(p + 2);
    }
    return b;
  }
  static void Store(double* base, int64_t rowStride, int64_t first, const Block& b) {
    const __m128d rows[4][2] = {
        {_mm_unpacklo_pd(b.lo[0], b.lo[2]), _mm_unpacklo_pd(b.lo[1], b.lo[3])},
        {_mm_unpacklo_pd(b.hi[0], b.hi[2]), _mm_unpacklo_pd(b.hi[1], b.hi[3])},
        {_mm_unpackhi_pd(b.lo[0], b.lo[2]), _mm_unpackhi_pd(b.lo[1], b.lo[3])},
        {_mm_unpackhi_pd(b.hi[0], b.hi[2]), _mm_unpackhi_pd(b.hi[1], b.hi[3])},
    };
    for (int t = 0; t < 4; ++t) {
      double* p = base + t * rowStride + first;
      StorePd<kAligned>(p, rows[t][0]);
      StorePd<kAligned>(p + 2, rows[t][1]);
    }
  }
};

// 16-byte elements: every element is one vector of two doubles.
template <bool kAligned>
struct BlockOf16 {
  using Scalar = double;
  struct Block {
    __m128d e[4][4];  // [row][column]
  };
  static Block Load(const double* base, int64_t rowStride, int64_t first) {
    Block b;
    for (int t = 0; t < 4; ++t) {
      for (int c = 0; c < 4; ++c)
        b.e[t][c] = LoadPd<kAligned>(base + 2 * (t * rowStride + first + c));
    }
    return b;
  }
  static void Store(double* base, int64_t rowStride, int64_t first, const Block& b) {
    constexpr int kRev2[4] = {0, 2, 1, 3};
    for (int t = 0; t < 4; ++t) {
      for (int c = 0; c < 4; ++c)
        StorePd<kAligned>(base + 2 * (t * rowStride + first + c), b.e[kRev2[c]][kRev2[t]]);
    }
  }
};

// Eight elements of units scalars into the order 0, 4, 2, 6, 1, 5, 3, 7;
// dst may be src.
template <typename T, int kUnits>
void ReverseEight(const T* src, T* dst) {
  constexpr int kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  T tmp[8 * kUnits];
  for (int i = 0; i < 8; ++i) {
    for (int u = 0; u < kUnits; ++u)
      tmp[kUnits * i + u] = src[kUnits * kOrder[i] + u];
  }
  for (int i = 0; i < 8 * kUnits; ++i)
    dst[i] = tmp[i];
}

// The index table's entry mid (mid < n/16) is 8 * rev_(m-4)(mid).
inline int64_t PartnerBlock(const int32_t* table, int64_t mid) { return table[mid] / 8; }

// Middle values from the last down; each pair of blocks is exchanged once.
template <typename K>
void BlocksInPlace(typename K::Scalar* data, int64_t n, const int32_t* table) {
  const int64_t rowStride = n / 4;
  for (int64_t mid = n / 16 - 1; mid >= 0; --mid) {
    const int64_t partner = PartnerBlock(table, mid);
    if (partner < mid) continue;
    const typename K::Block a = K::Load(data, rowStride, 4 * mid);
    if (partner == mid) {
      K::Store(data, rowStride, 4 * mid, a);
      continue;
    }
    const typename K::Block b = K::Load(data, rowStride, 4 * partner);
    K::Store(data, rowStride, 4 * partner, a);
    K::Store(data, rowStride, 4 * mid, b);
  }
}

// Up to the order switch the source blocks are read from the last to the
// first, above it the destination blocks are written in order.
template <typename K>
void BlocksCopy(const typename K::Scalar* src, typename K::Scalar* dst, int64_t n, const int32_t* table,
                int64_t orderSwitch) {
  const int64_t rowStride = n / 4;
  const int64_t blocks = n / 16;
  if (n <= orderSwitch) {
    for (int64_t mid = blocks - 1; mid >= 0; --mid) {
      K::Store(dst, rowStride, 4 * PartnerBlock(table, mid), K::Load(src, rowStride, 4 * mid));
    }
  } else {
    for (int64_t mid = 0; mid < blocks; ++mid) {
      K::Store(dst, rowStride, 4 * mid, K::Load(src, rowStride, 4 * PartnerBlock(table, mid)));
    }
  }
}

template <template <bool> class K, int kUnits>
void BlockInPlaceMember(typename K<true>::Scalar* data, int64_t n, const int32_t* table) {
  if (n == 8) {
    ReverseEight<typename K<true>::Scalar, kUnits>(data, data);
  } else if (Aligned16(data)) {
    BlocksInPlace<K<true>>(data, n, table);
  } else {
    BlocksInPlace<K<false>>(data, n, table);
  }
}

template <template <bool> class K, int kUnits>
void BlockCopyMember(const typename K<true>::Scalar* src, typename K<true>::Scalar* dst, int64_t n,
                     const int32_t* table, int64_t orderSwitch) {
  if (n == 8) {
    ReverseEight<typename K<true>::Scalar, kUnits>(src, dst);
  } else if (Aligned16(src) && Aligned16(dst)) {
    BlocksCopy<K<true>>(src, dst, n, table, orderSwitch);
  } else {
    BlocksCopy<K<false>>(src, dst, n, table, orderSwitch);
  }
}

// Swap-pair walk. With half = n/2 the element (h, j, u) sits at index
// h*half + 2j + u; a = 2j and b = 2l are the indices of (0, j, 0) and
// (0, l, 0). A pair exchanges (0,j,0)-(0,l,0), (0,j,1)-(1,l,0),
// (1,j,0)-(0,l,1), (1,j,1)-(1,l,1); j = 0 and every fixed point exchange
// (0,j,1)-(1,j,0). Policies supply Pair and Fixed over element indices.
template <typename P>
void PairWalk(typename P::Scalar* data, int64_t n, const int32_t* pairs) {
  const int64_t half = n / 2;
  int64_t i = 0;
  for (; pairs[i] != 0; i += 2)
    P::Pair(data, half, pairs[i] / 2, pairs[i + 1] / 2);
  ++i;
  P::Fixed(data, half, 0);
  for (; pairs[i] != 0; ++i)
    P::Fixed(data, half, pairs[i] / 2);
}

// Exchanges of one element at a time; M::Swap moves whole elements.
template <typename M>
struct ElementExchange {
  using Scalar = typename M::Scalar;
  static void Pair(Scalar* d, int64_t half, int64_t a, int64_t b) {
    M::Swap(d, a, b);
    M::Swap(d, a + 1, half + b);
    M::Swap(d, half + a, b + 1);
    M::Swap(d, half + a + 1, half + b + 1);
  }
  static void Fixed(Scalar* d, int64_t half, int64_t a) { M::Swap(d, a + 1, half + a); }
};

// An element of kUnits floats exchanged with 4-byte moves.
template <int kUnits>
struct FloatMoves {
  using Scalar = float;
  static void Swap(float* d, int64_t x, int64_t y) {
    for (int u = 0; u < kUnits; ++u) {
      const float t = d[kUnits * x + u];
      d[kUnits * x + u] = d[kUnits * y + u];
      d[kUnits * y + u] = t;
    }
  }
};

// An 8-byte element (two floats) exchanged with 8-byte moves.
struct EightByteMoves {
  using Scalar = float;
  static void Swap(float* d, int64_t x, int64_t y) {
    __m64* px = reinterpret_cast<__m64*>(d + 2 * x);
    __m64* py = reinterpret_cast<__m64*>(d + 2 * y);
    const __m128 vx = _mm_loadl_pi(_mm_setzero_ps(), px);
    const __m128 vy = _mm_loadl_pi(_mm_setzero_ps(), py);
    _mm_storel_pi(px, vy);
    _mm_storel_pi(py, vx);
  }
};

// A 16-byte element (two doubles) exchanged with 16-byte moves.
struct SixteenByteMoves {
  using Scalar = double;
  static void Swap(double* d, int64_t x, int64_t y) {
    const __m128d vx = _mm_loadu_pd(d + 2 * x);
    const __m128d vy = _mm_loadu_pd(d + 2 * y);
    _mm_storeu_pd(d + 2 * x, vy);
    _mm_storeu_pd(d + 2 * y, vx);
  }
};

// 4-byte elements, 8-byte moves carrying elements a, a+1 together: the new
// (a, a+1) is the interleave of the old pairs at b and half+b.
struct FourByteNeighbours {
  using Scalar = float;
  static __m128 Load(const float* p) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)); }
  static void StoreLow(float* p, __m128 v) { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }
  static void StoreHigh(float* p, __m128 v) { _mm_storeh_pi(reinterpret_cast<__m64*>(p), v); }
  static void Pair(float* d, int64_t half, int64_t a, int64_t b) {
    const __m128 ja = Load(d + a), jh = Load(d + half + a);
    const __m128 la = Load(d + b), lh = Load(d + half + b);
    const __m128 toJ = _mm_unpacklo_ps(la, lh);
    const __m128 toL = _mm_unpacklo_ps(ja, jh);
    StoreLow(d + a, toJ);
    StoreHigh(d + half + a, toJ);
    StoreLow(d + b, toL);
    StoreHigh(d + half + b, toL);
  }
  static void Fixed(float* d, int64_t half, int64_t a) {
    const __m128 v = _mm_unpacklo_ps(Load(d + a), Load(d + half + a));
    StoreLow(d + a, v);
    StoreHigh(d + half + a, v);
  }
};

// 8-byte elements, 16-byte vectors carrying elements a, a+1 together.
template <bool kAligned>
struct EightByteNeighbours {
  using Scalar = float;
  static void Pair(float* d, int64_t half, int64_t a, int64_t b) {
    float* j0 = d + 2 * a;
    float* j1 = d + 2 * (half + a);
    float* l0 = d + 2 * b;
    float* l1 = d + 2 * (half + b);
    const __m128 vj0 = LoadPs<kAligned>(j0), vj1 = LoadPs<kAligned>(j1);
    const __m128 vl0 = LoadPs<kAligned>(l0), vl1 = LoadPs<kAligned>(l1);
    StorePs<kAligned>(j0, _mm_movelh_ps(vl0, vl1));
    StorePs<kAligned>(j1, _mm_movehl_ps(vl1, vl0));
    StorePs<kAligned>(l0, _mm_movelh_ps(vj0, vj1));
    StorePs<kAligned>(l1, _mm_movehl_ps(vj1, vj0));
  }
  static void Fixed(float* d, int64_t half, int64_t a) {
    float* p0 = d + 2 * a;
    float* p1 = d + 2 * (half + a);
    const __m128 v0 = LoadPs<kAligned>(p0), v1 = LoadPs<kAligned>(p1);
    StorePs<kAligned>(p0, _mm_movelh_ps(v0, v1));
    StorePs<kAligned>(p1, _mm_movehl_ps(v1, v0));
  }
};

// Copying walk with 4-byte moves of elements of kUnits floats.
template <int kUnits>
struct FloatCopies {
  static void Copy(const float* s, float* d, int64_t from, int64_t to) {
    for (int u = 0; u < kUnits; ++u)
      d[kUnits * to + u] = s[kUnits * from + u];
  }
  static void Pair(const float* s, float* d, int64_t half, int64_t a, int64_t b) {
    Copy(s, d, a, b);
    Copy(s, d, a + 1, half + b);
    Copy(s, d, half + a, b + 1);
    Copy(s, d, half + a + 1, half + b + 1);
    Copy(s, d, b, a);
    Copy(s, d, b + 1, half + a);
    Copy(s, d, half + b, a + 1);
    Copy(s, d, half + b + 1, half + a + 1);
  }
  static void Fixed(const float* s, float* d, int64_t half, int64_t a) {
    Copy(s, d, a, a);
    Copy(s, d, a + 1, half + a);
    Copy(s, d, half + a, a + 1);
    Copy(s, d, half + a + 1, half + a + 1);
  }
};

template <int kUnits>
void PairCopyMember(const float* src, float* dst, int64_t n, const int32_t* pairs) {
  using C = FloatCopies<kUnits>;
  if (n < 8) {
    C::Copy(src, dst, 0, 0);
    C::Copy(src, dst, n - 1, n - 1);
    if (n == 4) {
      C::Copy(src, dst, 2, 1);
      C::Copy(src, dst, 1, 2);
    }
    return;
  }
  const int64_t half = n / 2;
  int64_t i = 0;
  for (; pairs[i] != 0; i += 2)
    C::Pair(src, dst, half, pairs[i] / 2, pairs[i + 1] / 2);
  ++i;
  C::Fixed(src, dst, half, 0);
  for (; pairs[i] != 0; ++i)
    C::Fixed(src, dst, half, pairs[i] / 2);
}

void PairInPlace4(float* data, int64_t n, const int32_t* pairs) {
  if (n < 4) return;
  if (Aligned8(data)) {
    PairWalk<FourByteNeighbours>(data, n, pairs);
  } else {
    PairWalk<ElementExchange<FloatMoves<1>>>(data, n, pairs);
  }
}

}  // namespace

void BitReverseBlockInPlace4(float* data, int64_t n, const int32_t* table) {
  BlockInPlaceMember<BlockOf4, 1>(data, n, table);
}

void BitReverseBlockCopy4(const float* src, float* dst, int64_t n, const int32_t* table) {
  BlockCopyMember<BlockOf4, 1>(src, dst, n, table, kCopyOrderSwitch4);
}

void BitReverseBlockInPlace8Double(double* data, int64_t n, const int32_t* table) {
  BlockInPlaceMember<BlockOf8, 1>(data, n, table);
}

void BitReverseBlockCopy8Double(const double* src, double* dst, int64_t n, const int32_t* table) {
  BlockCopyMember<BlockOf8, 1>(src, dst, n, table, kCopyOrderSwitch8);
}

void BitReverseBlockInPlace16(double* data, int64_t n, const int32_t* table) {
  BlockInPlaceMember<BlockOf16, 2>(data, n, table);
}

void BitReverseBlockCopy16(const double* src, double* dst, int64_t n, const int32_t* table) {
  BlockCopyMember<BlockOf16, 2>(src, dst, n, table, kCopyOrderSwitch16);
}

void BitReversePairInPlace4(float* data, int64_t n, const int32_t* pairs) { PairInPlace4(data, n, pairs); }

void BitReversePairInPlace4Second(float* data, int64_t n, const int32_t* pairs) { PairInPlace4(data, n, pairs); }

void BitReversePairInPlace8(float* data, int64_t n, const int32_t* pairs) {
  if (n < 4) return;
  if (Aligned8(data)) {
    PairWalk<ElementExchange<EightByteMoves>>(data, n, pairs);
  } else {
    PairWalk<ElementExchange<FloatMoves<2>>>(data, n, pairs);
  }
}

void BitReversePairInPlace8Vector(float* data, int64_t n, const int32_t* pairs) {
  if (n < 4) return;
  if (Aligned16(data)) {
    PairWalk<EightByteNeighbours<true>>(data, n, pairs);
  } else {
    PairWalk<EightByteNeighbours<false>>(data, n, pairs);
  }
}

void BitReversePairInPlace16(double* data, int64_t n, const int32_t* pairs) {
  if (n < 4) return;
  PairWalk<ElementExchange<SixteenByteMoves>>(data, n, pairs);
}

void BitReversePairCopy4(const float* src, float* dst, int64_t n, const int32_t* pairs) {
  PairCopyMember<1>(src, dst, n, pairs);
}

void BitReversePairCopy8(const float* src, float* dst, int64_t n, const int32_t* pairs) {
  PairCopyMember<2>(src, dst, n, pairs);
}

}  // namespace vl::VL_LEVEL_NAMESPACE
