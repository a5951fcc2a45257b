// Tuned Hann, Hamming and Blackman window kernels for float, complex float,
// int16 and complex int16 data. Like the Bartlett kernels they work inwards
// from both ends at once (pair j: front element j and back element j). The
// cosine terms c(j) = A*cos(j*t) come from the recurrence
// c(j+1) = C*c(j) - c(j-1) with C = 2*cos t, seeded by the caller's C and
// Q = c(-1): the float kernels run it in double precision, the 16-bit kernels
// four (real) or two (complex) terms at a time in single precision and
// re-seed from the cosine every R pairs to bound the drift.
#include <emmintrin.h>
#include <pmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "primitives/level_namespace.h"
#include "primitives/primitives_tuned.h"
#include "primitives/unaligned_access.h"

namespace vl::VL_LEVEL_NAMESPACE {
namespace {

// Selects the weight formula, the cosine amplitude and the re-seed interval. Hann and Hamming are
// linear in the cosine term, while the two Blackman shapes add a squared term and, in the 16-bit
// kernels, a clamp before the conversion to integer.
enum class Shape { kHann, kHamming, kBlackman, kScaledBlackman };

constexpr float kHannBias = 0.5f;           // w = 0.5 - 0.5*cos x
constexpr float kHammingBias = 0.54f;       // w = 0.54 - 0.46*cos x
constexpr double kHannAmplitude = 0.5;      // A of c = A*cos x (Hann and Blackman)
constexpr double kHammingAmplitude = 0.46;  // A of c = A*cos x (Hamming)
constexpr float kInt16Low = -32768.0f;      // the Blackman products are clamped to int16
constexpr float kInt16High = 32767.0f;

// Pairs between re-seedings of the 16-bit recurrences (real, complex).
constexpr uint32_t kReseedHannHamming = 176;
// Each interval is a multiple of its kernel's block size (four real or two complex pairs), so a
// re-seed falls exactly on the stated pair: 120 pairs are 30 real blocks.
constexpr uint32_t kReseedBlackman = 120;
constexpr uint32_t kReseedScaledBlackman = 16;
constexpr uint32_t kReseedComplexHannHamming = 88;
constexpr uint32_t kReseedComplexBlackman = 56;

// Takes long long so that both the 32-bit conversions and llrintl can feed it without narrowing
// first; 40000 becomes 32767.
inline int16_t Saturate(long long x) { return static_cast<int16_t>(x < -32768 ? -32768 : (x > 32767 ? 32767 : x)); }
// Has to run before a float is converted to a 32-bit integer: the conversion turns anything out of
// range, even a large positive value, into INT32_MIN, which would then saturate to -32768.
inline float Clamp16(float x) { return x < kInt16Low ? kInt16Low : (x > kInt16High ? kInt16High : x); }
// Rounds to nearest, ties to even (the processor's default rounding).
inline int16_t RoundFloat(float x) { return Saturate(_mm_cvtss_si32(_mm_set_ss(x))); }

// Both Blackman shapes share the Hann amplitude, so their c is 0.5*cos x and the -4a*c*c in the
// weight equals -a*cos^2 x.
inline double Amplitude(Shape shape) { return shape == Shape::kHamming ? kHammingAmplitude : kHannAmplitude; }
// Meaningful for Hann and Hamming only; the Blackman weights take a + 0.5 as their constant part
// instead.
inline float Bias(Shape shape) { return shape == Shape::kHamming ? kHammingBias : kHannBias; }

// ---- 16-bit kernels ----

struct Int16Window {
  // Filled once per call by MakeInt16Window and then read-only, so block and remainder code work
  // from the same parameters.
  Shape shape;
  float a;    // Blackman parameter
  float g;    // gain of the scaled Blackman window
  float ap5;  // a + 0.5, formed once
  float m4a;  // -4a, formed once
  double amplitude;
  long double c;  // 2*cos t
  // Angle between neighbouring terms in radians, read only when a re-seed evaluates the cosine
  // directly.
  long double t;
  float m;  // multiplier of the vector recurrence

  // Block weights in single precision from four cosine terms.
  __m128 Weights(__m128 cv) const {
    // The end element has cv = A, which gives 0.5 - 0.5 = 0 for Hann and 0.54 - 0.46 = 0.08 for
    // Hamming.
    if (shape == Shape::kHann || shape == Shape::kHamming) return _mm_sub_ps(_mm_set1_ps(Bias(shape)), cv);
    // With cv = 0.5*cos x this is (a + 0.5) - 0.5*cos x - a*cos^2 x: 0 at x = 0 and 1 at x = pi
    // for any a. For a = -0.16 it equals 0.42 - 0.5*cos x + 0.08*cos 2x.
    __m128 w = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(ap5), cv), _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(m4a), cv), cv));
    if (shape == Shape::kScaledBlackman) w = _mm_mul_ps(w, _mm_set1_ps(g));
    return w;
  }

  // Multiplies four widened samples by their weights and rounds to 32-bit integers in the current
  // rounding mode; the narrowing to int16 is left to StoreGroup.
  __m128i Products(__m128 x, __m128 w) const {
    __m128 p = _mm_mul_ps(x, w);
    if (shape != Shape::kHann && shape != Shape::kHamming) {
      // A Blackman weight depends on the caller's a and g and may be large, so the product is
      // bounded while still a float. Without this, an overflowing positive product would come out
      // of the conversion as INT32_MIN and be stored as -32768.
      p = _mm_min_ps(_mm_max_ps(p, _mm_set1_ps(kInt16Low)), _mm_set1_ps(kInt16High));
    }
    return _mm_cvtps_epi32(p);
  }

  // One element of the remainder with cosine term cv.
  int16_t Scalar(int16_t x, float cv) const {
    // The shapes differ in working precision: Hann, Hamming and plain Blackman form the weight in
    // long double, the scaled Blackman in float. Merging the cases could change the last bit of
    // results in the remainder.
    switch (shape) {
      case Shape::kHann:
      case Shape::kHamming: {
        const long double w = static_cast<long double>(Bias(shape)) - cv;
        // Rounds the long double product directly to an integer, with no intermediate rounding to
        // float; llrintl follows the current rounding mode.
        return Saturate(llrintl(static_cast<long double>(x) * w));
      }
      case Shape::kBlackman: {
        const long double lc = cv;
        const long double w = (static_cast<long double>(a) + 0.5L - lc) - 4.0L * a * lc * lc;
        return RoundFloat(Clamp16(static_cast<float>(static_cast<long double>(x) * w)));
      }
      case Shape::kScaledBlackman: {
        // Same grouping of operations as in Weights, including the gain applied last, so remainder
        // elements follow the block arithmetic.
        const float w = ((ap5 - cv) + (m4a * cv) * cv) * g;
        return RoundFloat(Clamp16(static_cast<float>(x) * w));
      }
    }
    // Reached only for a value outside the enumerators; the sample is then passed through
    // unchanged.
    return x;
  }
};

// Gathers the caller's parameters through the unaligned loaders. A null a counts as 0 and a null g
// as gain 1, which is how shapes without these parameters call it; c, t and m are read
// unconditionally, even when there are no pairs to process.
Int16Window MakeInt16Window(Shape shape, const double* c, const double* t, const double* m, const float* a,
                            const double* g) {
  Int16Window w{};
  w.shape = shape;
  w.a = a != nullptr ? LoadFloat(a) : 0.0f;
  w.g = g != nullptr ? static_cast<float>(LoadElement(g)) : 1.0f;
  w.ap5 = w.a + 0.5f;
  w.m4a = -4.0f * w.a;
  w.amplitude = Amplitude(shape);
  w.c = LoadElement(c);
  w.t = LoadElement(t);
  // Narrowed because the vector recurrence runs in single precision, whereas c and t stay wide for
  // the seeding.
  w.m = static_cast<float>(LoadElement(m));
  return w;
}

// The next `count` terms of the extended-precision recurrence from (prev,
// cur), rounded to float; returns them in out[0 .. count-1] starting with cur.
void RunRecurrence(long double prev, long double cur, long double c, float* out, int count) {
  // Only the stored copy is rounded; prev and cur stay in long double, so the float rounding does
  // not feed back into later terms. For A = 0.5 and t = 60 degrees, c is 1, and starting from
  // (0.25, 0.5) the output is 0.5, 0.25, -0.25, -0.5.
  for (int k = 0; k < count; ++k) {
    out[k] = static_cast<float>(cur);
    const long double next = c * cur - prev;
    prev = cur;
    cur = next;
  }
}

// Reads exactly eight bytes at any alignment. Each sample is doubled into both halves of a 32-bit
// lane and shifted down arithmetically, which extends the sign: 0xFFFE becomes 0xFFFEFFFE and then
// -2.
inline __m128i LoadGroup(const int16_t* p) {
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
}
// Packs with signed saturation, so a lane of 32768 is stored as 32767, and writes only the low
// eight bytes so that neighbouring elements stay untouched.
inline void StoreGroup(int16_t* p, __m128i r) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(r, r));
}

// Real int16: four pairs per block, weights of the first term vector.
void CosineInt16(const int16_t* sf, const int16_t* sb, int16_t* df, int16_t* db, uint32_t pairs, const double* q,
                 const Int16Window& w, uint32_t reseedEvery) {
  float terms[8];
  // The first seed is narrowed to float, which is exact for 0.5 but slightly alters 0.46; the
  // re-seeds below use the amplitude without narrowing.
  const long double c0 = static_cast<float>(w.amplitude);
  RunRecurrence(LoadElement(q), c0, w.c, terms, 8);
  // v0 holds c(j) .. c(j+3) for the current block and v1 the four terms after it; the step needs
  // both, hence eight seed terms.
  __m128 v0 = _mm_loadu_ps(terms), v1 = _mm_loadu_ps(terms + 4);
  const __m128 m = _mm_set1_ps(w.m);
  float k = 0.0f;
  uint32_t sinceSeed = 0;
  uint32_t j = 0;
  // The difference cannot wrap because j never passes pairs, and fewer than four pairs skip the
  // loop altogether. k follows j as a float for the cosine argument.
  for (; pairs - j >= 4; j += 4, k += 4.0f) {
    if (sinceSeed >= reseedEvery) {
      // Re-seed from the C runtime's extended-precision cosine.
      const long double amplitude = w.amplitude;
      // Rebuilds c(k) .. c(k+7) from two directly computed cosines, c(k-1) and c(k). Both vectors
      // must be replaced together, or the next step would mix old and new terms.
      RunRecurrence(amplitude * cosl((k - 1.0L) * w.t), amplitude * cosl(k * w.t), w.c, terms, 8);
      v0 = _mm_loadu_ps(terms);
      v1 = _mm_loadu_ps(terms + 4);
      sinceSeed = 0;
    }
    const __m128 weights = w.Weights(v0);
    // The back block is loaded from its lowest address, which is pair j+3, so the weights are
    // reversed to bring w(j) to the highest address.
    const __m128 reversed = _mm_shuffle_ps(weights, weights, _MM_SHUFFLE(0, 1, 2, 3));
    StoreGroup(df + j, w.Products(_mm_cvtepi32_ps(LoadGroup(sf + j)), weights));
    StoreGroup(db - j - 3, w.Products(_mm_cvtepi32_ps(LoadGroup(sb - j - 3)), reversed));
    // The recurrence with a stride of four terms, c(j+8) = m*c(j+4) - c(j), which holds for m =
    // 2*cos 4t. This is a different multiplier from w.c, which steps by one term.
    const __m128 next = _mm_sub_ps(_mm_mul_ps(m, v1), v0);
    v0 = v1;
    v1 = next;
    sinceSeed += 4;
  }
  // At most three pairs are left, and v0 already holds their terms, so no further step or re-seed
  // is needed.
  float lanes[4];
  _mm_storeu_ps(lanes, v0);
  for (uint32_t r = 0; j < pairs; ++j, ++r) {
    StoreUnaligned<int16_t>(df + j, w.Scalar(LoadElement(sf + j), lanes[r]));
    StoreUnaligned<int16_t>(db - j, w.Scalar(LoadElement(sb - j), lanes[r]));
  }
}

// Complex int16: two complex elements per block from each end, each term in
// two lanes.
void CosineComplexInt16(const int16_t* sf, const int16_t* sb, int16_t* df, int16_t* db, uint32_t pairs, const double* q,
                        const Int16Window& w, uint32_t reseedEvery) {
  float terms[4];
  const long double c0 = static_cast<float>(w.amplitude);
  RunRecurrence(LoadElement(q), c0, w.c, terms, 4);
  // Doubles each term so that the real and imaginary parts of one element get the same weight.
  auto load = [&terms](__m128& a, __m128& b) {
    a = _mm_setr_ps(terms[0], terms[0], terms[1], terms[1]);
    b = _mm_setr_ps(terms[2], terms[2], terms[3], terms[3]);
  };
  __m128 v0, v1;
  load(v0, v1);
  const __m128 m = _mm_set1_ps(w.m);
  float k = 0.0f;
  uint32_t sinceSeed = 0;
  uint32_t j = 0;
  // A block here is two pairs, so m must be 2*cos 2t rather than the 2*cos 4t of the real kernel.
  for (; pairs - j >= 2; j += 2, k += 2.0f) {
    if (sinceSeed >= reseedEvery) {
      const long double amplitude = w.amplitude;
      const long double ck = amplitude * cosl(k * w.t);
      const long double ck1 = amplitude * cosl((k + 1.0L) * w.t);
      // c(k) is stored directly and the recurrence fills the other three places starting from
      // c(k+1). Computing c(k) and c(k+1) avoids the c(k-1) that the real kernel uses.
      terms[0] = static_cast<float>(ck);
      RunRecurrence(ck, ck1, w.c, terms + 1, 3);
      load(v0, v1);
      sinceSeed = 0;
    }
    const __m128 weights = w.Weights(v0);
    // Exchanges the two weights but keeps each doubled pair intact: the lower back address belongs
    // to pair j+1, the higher to pair j.
    const __m128 swapped = _mm_shuffle_ps(weights, weights, _MM_SHUFFLE(1, 0, 3, 2));
    StoreGroup(df + 2 * j, w.Products(_mm_cvtepi32_ps(LoadGroup(sf + 2 * j)), weights));
    StoreGroup(db - 2 * j - 2, w.Products(_mm_cvtepi32_ps(LoadGroup(sb - 2 * j - 2)), swapped));
    const __m128 next = _mm_sub_ps(_mm_mul_ps(m, v1), v0);
    v0 = v1;
    v1 = next;
    sinceSeed += 2;
  }
  if (j < pairs) {
    // One pair at most remains, and its term is the lowest lane of v0. The back pointer addresses
    // the real part of the last element, so part counts upwards on both sides.
    const float cv = _mm_cvtss_f32(v0);
    for (int part = 0; part < 2; ++part) {
      StoreUnaligned<int16_t>(df + 2 * j + part, w.Scalar(LoadElement(sf + 2 * j + part), cv));
      StoreUnaligned<int16_t>(db - 2 * j + part, w.Scalar(LoadElement(sb - 2 * j + part), cv));
    }
  }
}

// Complex kernels re-seed after fewer pairs because they take two terms per step instead of four:
// 88 complex and 176 real pairs are both 44 steps. The scaled Blackman interval does not depend on
// complex.
uint32_t ReseedPairs(Shape shape, bool complex) {
  switch (shape) {
    case Shape::kHann:
    case Shape::kHamming:
      return complex ? kReseedComplexHannHamming : kReseedHannHamming;
    case Shape::kBlackman:
      return complex ? kReseedComplexBlackman : kReseedBlackman;
    case Shape::kScaledBlackman:
      return kReseedScaledBlackman;
  }
  return kReseedHannHamming;
}

// Common entry of the 16-bit windows. The argument order q, c, t, m differs from that of the
// public functions, and all four are const double*, so a swapped pair would compile without
// complaint.
void Int16Kernel(Shape shape, bool complex, const int16_t* sf, const int16_t* sb, int16_t* df, int16_t* db,
                 uint32_t pairs, const double* q, const double* c, const double* t, const double* m,
                 const float* a = nullptr, const double* g = nullptr) {
  const Int16Window w = MakeInt16Window(shape, c, t, m, a, g);
  if (complex) {
    CosineComplexInt16(sf, sb, df, db, pairs, q, w, ReseedPairs(shape, true));
  } else {
    CosineInt16(sf, sb, df, db, pairs, q, w, ReseedPairs(shape, false));
  }
}

// With odd n the pairs leave one element in the middle, where x = pi and the weight is 1, so it is
// copied unchanged. For n = 5 and two parts, the values at offsets 4 and 5 are copied. In-place
// callers skip this because the element is already there.
void CopyMiddle(const int16_t* sf, int16_t* df, uint32_t n, int parts) {
  if ((n & 1u) != 0) std::memmove(df + parts * (n >> 1), sf + parts * (n >> 1), parts * sizeof(int16_t));
}

// ---- float kernels ----

inline void Scale(const float* s, float* d, float w) { StoreFloat(d, LoadFloat(s) * w); }

// Hann and Hamming on floats: the recurrence on pairs of terms with M2.
void HannHammingFloat(Shape shape, const float* sf, const float* sb, float* df, float* db, uint32_t n, const double* m2,
                      const double* q, const double* c) {
  const double amplitude = Amplitude(shape);
  const double bias = shape == Shape::kHamming ? 0.54 : 0.5;
  const double cc = LoadElement(c), mm = LoadElement(m2);
  // Q is c(-1), so c(1) = C*c(0) - Q; the next two terms follow the same rule and fill the two
  // vectors.
  const double c0 = amplitude, c1 = amplitude * cc - LoadElement(q);
  const double c2 = c1 * cc - c0, c3 = c2 * cc - c1;
  __m128d p0 = _mm_setr_pd(c0, c1), p1 = _mm_setr_pd(c2, c3);
  const __m128d b = _mm_set1_pd(bias), mv = _mm_set1_pd(mm);
  const uint32_t pairs = n >> 1;
  uint32_t j = 0;
  for (; pairs - j >= 2; j += 2) {
    const __m128 w = _mm_cvtpd_ps(_mm_sub_pd(b, p0));
    // The conversion leaves both weights in the low lanes; the shuffle brings lane 1 down so it
    // can be extracted.
    const float w0 = _mm_cvtss_f32(w), w1 = _mm_cvtss_f32(_mm_shuffle_ps(w, w, 1));
    Scale(sf + j, df + j, w0);
    Scale(sf + j + 1, df + j + 1, w1);
    Scale(sb - j, db - j, w0);
    Scale(sb - j - 1, db - j - 1, w1);
    // Steps by two terms, c(j+4) = M2*c(j+2) - c(j), and therefore needs M2 = 2*cos 2t and not C.
    const __m128d next = _mm_sub_pd(_mm_mul_pd(mv, p1), p0);
    p0 = p1;
    p1 = next;
  }
  if (j < pairs) {
    const auto w = static_cast<float>(bias - _mm_cvtsd_f64(p0));
    Scale(sf + j, df + j, w);
    Scale(sb - j, db - j, w);
  }
  // The middle element of an odd length has weight 1. Here the function takes the full length n,
  // so it handles this element itself.
  if ((n & 1u) != 0) StoreFloat(df + pairs, LoadFloat(sf + pairs));
}

void HannHammingComplexFloat(Shape shape, const float* sf, const float* sb, float* df, float* db, uint32_t n,
                             const double* q, const double* c) {
  const double bias = shape == Shape::kHamming ? 0.54 : 0.5;
  const double cc = LoadElement(c);
  // Runs the recurrence one term at a time in double precision, so it needs only Q and C and no
  // multiplier for a wider stride.
  double prev = LoadElement(q), cur = Amplitude(shape);
  const uint32_t pairs = n >> 1;
  for (uint32_t j = 0; j < pairs; ++j) {
    const auto w = static_cast<float>(bias - cur);
    for (int part = 0; part < 2; ++part) {
      Scale(sf + 2 * j + part, df + 2 * j + part, w);
      Scale(sb - 2 * j + part, db - 2 * j + part, w);
    }
    const double next = cc * cur - prev;
    prev = cur;
    cur = next;
  }
  if ((n & 1u) != 0) {
    StoreFloat(df + 2 * pairs, LoadFloat(sf + 2 * pairs));
    StoreFloat(df + 2 * pairs + 1, LoadFloat(sf + 2 * pairs + 1));
  }
}

// Blackman on floats: four terms in double per block, weights in single.
template <bool kComplex>
void BlackmanFloat(const float* sf, const float* sb, float* df, float* db, const float* aAt, uint32_t pairs,
                   const double* q, const double* c) {
  // Handles pairs only, so unlike the Hann and Hamming float kernels it does not touch a middle
  // element. The first term is fixed at 0.5, so the caller's Q has to be 0.5*cos t.
  const float a = LoadFloat(aAt);
  const __m128 ap5 = _mm_set1_ps(a + 0.5f), m4a = _mm_set1_ps(-4.0f * a);
  const double cc = LoadElement(c);
  double terms[4];  // c(j) .. c(j+3) of the current block
  terms[0] = 0.5;
  terms[1] = 0.5 * cc - LoadElement(q);
  terms[2] = terms[1] * cc - terms[0];
  terms[3] = terms[2] * cc - terms[1];
  double prev = terms[2];  // the term before terms[3], for the next step
  auto weights = [&]() {
    const __m128 cv = _mm_setr_ps(static_cast<float>(terms[0]), static_cast<float>(terms[1]),
                                  static_cast<float>(terms[2]), static_cast<float>(terms[3]));
    return _mm_add_ps(_mm_sub_ps(ap5, cv), _mm_mul_ps(_mm_mul_ps(m4a, cv), cv));
  };
  // Shifts the window of terms by one, four times over, after which it holds c(j+4) .. c(j+7) and
  // prev holds c(j+6). The assignments must run from terms[0] upwards, or a term would be
  // overwritten before it is moved.
  auto advance = [&]() {
    for (int k = 0; k < 4; ++k) {
      const double next = cc * terms[3] - prev;
      prev = terms[3];
      terms[0] = terms[1], terms[1] = terms[2], terms[2] = terms[3], terms[3] = next;
    }
  };
  uint32_t j = 0;
  for (; pairs - j >= 4; j += 4) {
    const __m128 w = weights();
    const __m128 r = _mm_shuffle_ps(w, w, _MM_SHUFFLE(0, 1, 2, 3));
    if constexpr (kComplex) {
      // Doubles each weight for the real and imaginary parts: w01 is w0, w0, w1, w1, while r01,
      // built from the reversed vector, is w3, w3, w2, w2.
      const __m128 w01 = _mm_unpacklo_ps(w, w), w23 = _mm_unpackhi_ps(w, w);
      const __m128 r01 = _mm_unpacklo_ps(r, r), r23 = _mm_unpackhi_ps(r, r);
      _mm_storeu_ps(df + 2 * j, _mm_mul_ps(_mm_loadu_ps(sf + 2 * j), w01));
      _mm_storeu_ps(df + 2 * j + 4, _mm_mul_ps(_mm_loadu_ps(sf + 2 * j + 4), w23));
      // Back elements j+3 .. j from low to high address.
      _mm_storeu_ps(db - 2 * j - 6, _mm_mul_ps(_mm_loadu_ps(sb - 2 * j - 6), r01));
      _mm_storeu_ps(db - 2 * j - 2, _mm_mul_ps(_mm_loadu_ps(sb - 2 * j - 2), r23));
    } else {
      _mm_storeu_ps(df + j, _mm_mul_ps(_mm_loadu_ps(sf + j), w));
      _mm_storeu_ps(db - j - 3, _mm_mul_ps(_mm_loadu_ps(sb - j - 3), r));
    }
    advance();
  }
  // Weights are formed for four terms but at most three are used; the terms are already current
  // because advance ran after the last full block.
  if (j < pairs) {
    float lanes[4];
    _mm_storeu_ps(lanes, weights());
    for (uint32_t r = 0; j < pairs; ++j, ++r) {
      for (int part = 0; part < (kComplex ? 2 : 1); ++part) {
        const int stride = kComplex ? 2 : 1;
        Scale(sf + stride * j + part, df + stride * j + part, lanes[r]);
        Scale(sb - stride * j + part, db - stride * j + part, lanes[r]);
      }
    }
  }
}

}  // namespace

// The in-place forms pass the same pointers as source and destination. This works as long as pairs
// is at most half the length, because front and back blocks then never overlap.
void HannWindowInt16InPlace(int16_t* front, int16_t* back, const double* m, const double* q, const double* c,
                            const double* t, uint32_t pairs) {
  Int16Kernel(Shape::kHann, false, front, back, front, back, pairs, q, c, t, m);
}
void HammingWindowInt16InPlace(int16_t* front, int16_t* back, const double* m, const double* q, const double* c,
                               const double* t, uint32_t pairs) {
  Int16Kernel(Shape::kHamming, false, front, back, front, back, pairs, q, c, t, m);
}
// The out-of-place forms take the full length n rather than a pair count, and halve it themselves
// so that they can also copy the odd middle element.
void HannWindowInt16(const int16_t* srcFront, const int16_t* srcBack, int16_t* dstFront, int16_t* dstBack,
                     const double* m, const double* q, const double* c, const double* t, uint32_t n) {
  Int16Kernel(Shape::kHann, false, srcFront, srcBack, dstFront, dstBack, n >> 1, q, c, t, m);
  CopyMiddle(srcFront, dstFront, n, 1);
}
void HammingWindowInt16(const int16_t* srcFront, const int16_t* srcBack, int16_t* dstFront, int16_t* dstBack,
                        const double* m, const double* q, const double* c, const double* t, uint32_t n) {
  Int16Kernel(Shape::kHamming, false, srcFront, srcBack, dstFront, dstBack, n >> 1, q, c, t, m);
  CopyMiddle(srcFront, dstFront, n, 1);
}
void HannWindowComplexInt16InPlace(int16_t* front, int16_t* back, const double* m, const double* q, const double* c,
                                   const double* t, uint32_t pairs) {
  Int16Kernel(Shape::kHann, true, front, back, front, back, pairs, q, c, t, m);
}
void HammingWindowComplexInt16InPlace(int16_t* front, int16_t* back, const double* m, const double* q, const double* c,
                                      const double* t, uint32_t pairs) {
  Int16Kernel(Shape::kHamming, true, front, back, front, back, pairs, q, c, t, m);
}
void HannWindowComplexInt16(const int16_t* srcFront, const int16_t* srcBack, int16_t* dstFront, int16_t* dstBack,
                            const double* m, const double* q, const double* c, const double* t, uint32_t n) {
  Int16Kernel(Shape::kHann, true, srcFront, srcBack, dstFront, dstBack, n >> 1, q, c, t, m);
  CopyMiddle(srcFront, dstFront, n, 2);
}
void HammingWindowComplexInt16(const int16_t* srcFront, const int16_t* srcBack, int16_t* dstFront, int16_t* dstBack,
                               const double* m, const double* q, const double* c, const double* t, uint32_t n) {
  Int16Kernel(Shape::kHamming, true, srcFront, srcBack, dstFront, dstBack, n >> 1, q, c, t, m);
  CopyMiddle(srcFront, dstFront, n, 2);
}

void HannWindowFloat(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, uint32_t n,
                     const double* m2, const double* q, const double* c) {
  HannHammingFloat(Shape::kHann, srcFront, srcBack, dstFront, dstBack, n, m2, q, c);
}
void HammingWindowFloat(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, uint32_t n,
                        const double* m2, const double* q, const double* c) {
  HannHammingFloat(Shape::kHamming, srcFront, srcBack, dstFront, dstBack, n, m2, q, c);
}
void HannWindowComplexFloat(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, uint32_t n,
                            const double* q, const double* c) {
  HannHammingComplexFloat(Shape::kHann, srcFront, srcBack, dstFront, dstBack, n, q, c);
}
void HammingWindowComplexFloat(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, uint32_t n,
                               const double* q, const double* c) {
  HannHammingComplexFloat(Shape::kHamming, srcFront, srcBack, dstFront, dstBack, n, q, c);
}

// The Blackman functions take m before t, whereas the Hann and Hamming ones start with m and end
// with t; each call below reorders them for Int16Kernel.
void BlackmanWindowInt16InPlace(int16_t* front, int16_t* back, const float* a, const double* q, const double* c,
                                const double* m, const double* t, uint32_t pairs) {
  Int16Kernel(Shape::kBlackman, false, front, back, front, back, pairs, q, c, t, m, a);
}
void BlackmanWindowInt16(const int16_t* srcFront, const int16_t* srcBack, int16_t* dstFront, int16_t* dstBack,
                         const float* a, const double* q, const double* c, const double* m, const double* t,
                         uint32_t n) {
  Int16Kernel(Shape::kBlackman, false, srcFront, srcBack, dstFront, dstBack, n >> 1, q, c, t, m, a);
  CopyMiddle(srcFront, dstFront, n, 1);
}
void BlackmanWindowComplexInt16InPlace(int16_t* front, int16_t* back, const float* a, const double* q, const double* c,
                                       const double* m, const double* t, uint32_t pairs) {
  Int16Kernel(Shape::kBlackman, true, front, back, front, back, pairs, q, c, t, m, a);
}
void BlackmanWindowComplexInt16(const int16_t* srcFront, const int16_t* srcBack, int16_t* dstFront, int16_t* dstBack,
                                const float* a, const double* q, const double* c, const double* m, const double* t,
                                uint32_t n) {
  Int16Kernel(Shape::kBlackman, true, srcFront, srcBack, dstFront, dstBack, n >> 1, q, c, t, m, a);
  CopyMiddle(srcFront, dstFront, n, 2);
}
// Takes the full length although it works in place, because the gain also applies to the middle
// element, which therefore cannot simply be left alone.
void BlackmanWindowScaledInt16InPlace(int16_t* front, int16_t* back, const float* a, const double* g, const double* q,
                                      const double* c, const double* m, const double* t, uint32_t n) {
  Int16Kernel(Shape::kScaledBlackman, false, front, back, front, back, n >> 1, q, c, t, m, a, g);
  if ((n & 1u) != 0) {
    int16_t* middle = front + (n >> 1);
    // The window weight is 1 at the middle, so the factor is the gain alone. The product is
    // clamped and rounded as in the pairs: 20000 with gain 2 is stored as 32767.
    StoreUnaligned<int16_t>(
        middle, RoundFloat(Clamp16(static_cast<float>(LoadElement(middle)) * static_cast<float>(LoadElement(g)))));
  }
}

// The float Blackman functions, in place or not, all take a pair count, so a middle element of an
// odd length is left to the caller.
void BlackmanWindowFloatInPlace(float* front, float* back, const float* a, uint32_t pairs, const double* q,
                                const double* c) {
  BlackmanFloat<false>(front, back, front, back, a, pairs, q, c);
}
void BlackmanWindowFloat(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, const float* a,
                         uint32_t pairs, const double* q, const double* c) {
  BlackmanFloat<false>(srcFront, srcBack, dstFront, dstBack, a, pairs, q, c);
}
void BlackmanWindowComplexFloatInPlace(float* front, float* back, const float* a, uint32_t pairs, const double* q,
                                       const double* c) {
  BlackmanFloat<true>(front, back, front, back, a, pairs, q, c);
}
void BlackmanWindowComplexFloat(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack,
                                const float* a, uint32_t pairs, const double* q, const double* c) {
  BlackmanFloat<true>(srcFront, srcBack, dstFront, dstBack, a, pairs, q, c);
}

}  // namespace vl::VL_LEVEL_NAMESPACE
