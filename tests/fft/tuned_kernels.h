// The kernels of both tuned levels side by side, an aligned block, and the
// fixture of the kernel tests (skipped where the processor lacks the level).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fft/tuned_fft.h"
#include "primitives/aligned_alloc.h"
#include "tests/fft/tuned_reference.h"

namespace vl::test {

// Puts the kernels of both levels in one table of function pointers, so a single test body can run
// against either level. The fixture's integer parameter is the level: it decides whether the test
// is skipped and which row build() returns. Aligned supplies zeroed buffers for floats or table
// indices, Indexed makes input whose elements can be told apart, and IsBitReversed checks where a
// permutation put them.
struct KernelBuild {
  int32_t level;
  int32_t leafMax;
  void (*reverseInPlace)(float*, int64_t, const int32_t*);
  void (*reverseCopy)(const float*, float*, int64_t, const int32_t*);
  void (*tiledInPlace)(float*, int64_t, const int32_t*, float*);
  void (*tiledCopy)(const float*, float*, int64_t, const int32_t*, float*);
  float* (*buildTwiddles)(int32_t, const float*, int32_t, float*);
  void (*forwardCopy)(const float*, float*, int64_t, const float*, const int32_t*, float*);
  void (*inverseCopy)(const float*, float*, int64_t, const float*, const int32_t*, float*);
  void (*forwardCopyScaled)(const float*, float*, int64_t, const float*, const int32_t*, float*, float);
  void (*inverseCopyScaled)(const float*, float*, int64_t, const float*, const int32_t*, float*, float);
  void (*forward)(float*, int64_t, const float*, float*, int32_t);
  void (*inverse)(float*, int64_t, const float*, float*, int32_t);
  void (*splitForwardCopy)(const float*, const float*, float*, float*, int64_t, const float*, const int32_t*, float*);
  void (*splitInverseCopy)(const float*, const float*, float*, float*, int64_t, const float*, const int32_t*, float*);
  void (*splitForward)(float*, float*, int64_t, const float*, float*);
  void (*splitInverse)(float*, float*, int64_t, const float*, float*);
};

// Rows are filled by position, so their order must follow the fields. Forward and inverse kernels
// share signatures, and swapping two of them would still compile.
inline const KernelBuild kBuilds[] = {
    {1, l1::kLeafMax, l1::BitReverseInPlace, l1::BitReverseCopy, l1::BitReverseTiledInPlace, l1::BitReverseTiledCopy,
     l1::BuildLeafTwiddles, l1::LeafForwardCopy, l1::LeafInverseCopy, l1::LeafForwardCopyScaled,
     l1::LeafInverseCopyScaled, l1::LeafForward, l1::LeafInverse, l1::SplitLeafForwardCopy, l1::SplitLeafInverseCopy,
     l1::SplitLeafForward, l1::SplitLeafInverse},
    {2, l2::kLeafMax, l2::BitReverseInPlace, l2::BitReverseCopy, l2::BitReverseTiledInPlace, l2::BitReverseTiledCopy,
     l2::BuildLeafTwiddles, l2::LeafForwardCopy, l2::LeafInverseCopy, l2::LeafForwardCopyScaled,
     l2::LeafInverseCopyScaled, l2::LeafForward, l2::LeafInverse, l2::SplitLeafForwardCopy, l2::SplitLeafInverseCopy,
     l2::SplitLeafForward, l2::SplitLeafInverse},
};

// A 32-byte aligned float block freed at scope end.
class Aligned {
 public:
  // Allocates 4 bytes per float plus 64 spare ones; the byte count passes through int32_t, so it
  // must stay below 2^31.
  explicit Aligned(int64_t floats) : p_(static_cast<float*>(AlignedMalloc(static_cast<int32_t>(4 * floats + 64)))) {
    std::memset(p_, 0, 4 * floats + 64);
  }
  ~Aligned() { AlignedFree(p_); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  float* get() const { return p_; }
  int32_t* ints() const { return reinterpret_cast<int32_t*>(p_); }

 private:
  float* p_;
};

// Complex values whose real part names their index.
inline std::vector<float> Indexed(int64_t n) {
  std::vector<float> v(2 * n);
  for (int64_t i = 0; i < n; ++i) {
    v[2 * i] = static_cast<float>(i);
    // Value 3 is (3, -3.5). The half keeps the parts different even at index 0, so swapped parts
    // show up.
    v[2 * i + 1] = -static_cast<float>(i) - 0.5f;
  }
  return v;
}

// Compares exactly: value i of src must sit at its m-bit reversal. With m = 3, value 1 (001)
// belongs at 4 (100), so got[8] and got[9] must equal src[2] and src[3].
inline bool IsBitReversed(const float* got, const std::vector<float>& src, int32_t m) {
  const int64_t n = int64_t{1} << m;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t r = ReverseBits(i, m);
    if (got[2 * r] != src[2 * i] || got[2 * r + 1] != src[2 * i + 1]) return false;
  }
  return true;
}

class TunedKernels : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no kernel executes instructions the
    // processor lacks.
    if (!test::LevelAvailable(GetParam())) GTEST_SKIP() << "processor lacks level " << GetParam();
  }
  // Level 1 is row 0, so the parameter must be 1 or 2.
  const KernelBuild& build() const { return kBuilds[GetParam() - 1]; }
};

}  // namespace vl::test
