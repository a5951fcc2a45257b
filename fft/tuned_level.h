// Shared by the sources compiled once per tuned level: the level's SIMD
// helpers, the tuned declarations, and the level's kernel names.
#pragma once

#include "fft/tuned_fft.h"
#include "fft/tuned_simd.h"

#if VL_LEVEL == 1
#define VL_LEAF_NAME(stem) Cfft##stem
#define VL_SPLIT_LEAF_NAME(stem) SplitCfft##stem
#else
#define VL_LEAF_NAME(stem) Fft##stem
#define VL_SPLIT_LEAF_NAME(stem) SplitFft##stem
#endif

namespace vl::VL_LEVEL_NAMESPACE {

#if VL_LEVEL == 1
constexpr int32_t kLeafMax = kLeafMaxL1;
constexpr int32_t kTiledThreshold = kTiledThresholdL1;
#else
constexpr int32_t kLeafMax = kLeafMaxL2;
constexpr int32_t kTiledThreshold = kTiledThresholdL2;
#endif

}  // namespace vl::VL_LEVEL_NAMESPACE
