// FixedFftKernelTable: row 12*level + 4*kind + 2*direction + scaled, one entry
// per order 0 .. 3. Orders 0 and 1 are shared where the kernels allow it;
// level 2 takes the level-1 kernels of orders 1 and 2.
#include "fft/fixed_kernels/fixed_kernels.h"
#include "fft/level_kernels.h"

namespace vl {
namespace {

// Builds the one lookup table through which the 1, 2, 4 and 8-point kernels are reached, so a
// choice by level, kind, direction and scaling costs an index and not a chain of branches. Six
// constexpr wrappers each set one member of the FixedFftKernel union, and the table applies them
// row by row. The union carries no tag, so the member set here and the one a caller reads agree
// only because both follow from the row number: kind and scaling decide the member, level,
// direction and order decide the function behind it.
constexpr FixedFftKernel C(FixedCfftKernel* f) { return FixedFftKernel{.cfft = f}; }
// Scaled rows have odd numbers, because scaled is added last to an even sum. Their kernels take
// the factor as an extra argument, so a scaled kernel passed to an unscaled wrapper fails to
// compile.
constexpr FixedFftKernel CS(FixedCfftKernelScaled* f) { return FixedFftKernel{.cfftScaled = f}; }
// Split kernels take four pointers, two in and two out, so passing one to C or R by mistake fails
// to compile.
constexpr FixedFftKernel S(FixedSplitCfftKernel* f) { return FixedFftKernel{.split = f}; }
// The designated initialiser picks the member. Plain braces around f would initialise cfft, the
// first member of the union, and be rejected for this pointer type.
constexpr FixedFftKernel SS(FixedSplitCfftKernelScaled* f) { return FixedFftKernel{.splitScaled = f}; }
// FixedRealFftKernel and FixedCfftKernel alias the same function type, so the compiler accepts a
// complex kernel here and a real one in C. Such a mix-up shows only in the results.
constexpr FixedFftKernel R(FixedRealFftKernel* f) { return FixedFftKernel{.real = f}; }
// The scaled real and interleaved complex types coincide as well, so RS and CS are told apart by
// name alone.
constexpr FixedFftKernel RS(FixedRealFftKernelScaled* f) { return FixedFftKernel{.realScaled = f}; }

}  // namespace

// Rows follow FixedKernelRow: level 1, real, inverse, unscaled is 12*1 + 4*2 + 2*1 + 0 = 22, the
// eleventh row under Level 1. Swapping rows compiles silently, and a dropped row leaves null
// pointers at the end. A kernel named here must also be instantiated: level 2 is built without its
// own orders 1 and 2, so naming l2::FixedCfftKernel<2, false> would not link. Real order 1 uses
// <1, false> in both directions, since sum and difference undo themselves up to a factor of 2.
const std::array<FixedFftKernelRow, kFixedKernelRows> FixedFftKernelTable = {{
    // Level 0.
    {C(FixedCfftCopy1), C(FixedCfft2), C(l0::FixedCfftKernel<2, false>), C(l0::FixedCfftKernel<3, false>)},
    {CS(FixedCfftScale1), CS(FixedCfft2Scaled), CS(l0::FixedCfftKernelScaled<2, false>),
     CS(l0::FixedCfftKernelScaled<3, false>)},
    {C(FixedCfftCopy1), C(FixedCfft2), C(l0::FixedCfftKernel<2, true>), C(l0::FixedCfftKernel<3, true>)},
    {CS(FixedCfftScale1), CS(FixedCfft2Scaled), CS(l0::FixedCfftKernelScaled<2, true>),
     CS(l0::FixedCfftKernelScaled<3, true>)},
    {S(FixedSplitCfftCopy1), S(FixedSplitCfft2), S(l0::FixedSplitCfftKernel<2, false>),
     S(l0::FixedSplitCfftKernel<3, false>)},
    {SS(FixedSplitCfftScale1), SS(FixedSplitCfft2Scaled), SS(l0::FixedSplitCfftKernelScaled<2, false>),
     SS(l0::FixedSplitCfftKernelScaled<3, false>)},
    {S(FixedSplitCfftCopy1), S(FixedSplitCfft2), S(l0::FixedSplitCfftKernel<2, true>),
     S(l0::FixedSplitCfftKernel<3, true>)},
    {SS(FixedSplitCfftScale1), SS(FixedSplitCfft2Scaled), SS(l0::FixedSplitCfftKernelScaled<2, true>),
     SS(l0::FixedSplitCfftKernelScaled<3, true>)},
    {R(FixedRealCopy1), R(l0::FixedRealFftKernel<1, false>), R(l0::FixedRealFftKernel<2, false>),
     R(l0::FixedRealFftKernel<3, false>)},
    {RS(FixedRealScale1), RS(l0::FixedRealFftKernelScaled<1, false>), RS(l0::FixedRealFftKernelScaled<2, false>),
     RS(l0::FixedRealFftKernelScaled<3, false>)},
    {R(FixedRealCopy1), R(l0::FixedRealFftKernel<1, false>), R(l0::FixedRealFftKernel<2, true>),
     R(l0::FixedRealFftKernel<3, true>)},
    {RS(FixedRealScale1), RS(l0::FixedRealFftKernelScaled<1, false>), RS(l0::FixedRealFftKernelScaled<2, true>),
     RS(l0::FixedRealFftKernelScaled<3, true>)},
    // Level 1.
    {C(FixedCfftCopy1), C(FixedCfft2), C(l1::FixedCfftKernel<2, false>), C(l1::FixedCfftKernel<3, false>)},
    {CS(FixedCfftScale1), CS(FixedCfft2Scaled), CS(l1::FixedCfftKernelScaled<2, false>),
     CS(l1::FixedCfftKernelScaled<3, false>)},
    {C(FixedCfftCopy1), C(FixedCfft2), C(l1::FixedCfftKernel<2, true>), C(l1::FixedCfftKernel<3, true>)},
    {CS(FixedCfftScale1), CS(FixedCfft2Scaled), CS(l1::FixedCfftKernelScaled<2, true>),
     CS(l1::FixedCfftKernelScaled<3, true>)},
    {S(FixedSplitCfftCopy1), S(FixedSplitCfft2), S(l1::FixedSplitCfftKernel<2, false>),
     S(l1::FixedSplitCfftKernel<3, false>)},
    {SS(FixedSplitCfftScale1), SS(FixedSplitCfft2Scaled), SS(l1::FixedSplitCfftKernelScaled<2, false>),
     SS(l1::FixedSplitCfftKernelScaled<3, false>)},
    {S(FixedSplitCfftCopy1), S(FixedSplitCfft2), S(l1::FixedSplitCfftKernel<2, true>),
     S(l1::FixedSplitCfftKernel<3, true>)},
    {SS(FixedSplitCfftScale1), SS(FixedSplitCfft2Scaled), SS(l1::FixedSplitCfftKernelScaled<2, true>),
     SS(l1::FixedSplitCfftKernelScaled<3, true>)},
    {R(FixedRealCopy1), R(l1::FixedRealFftKernel<1, false>), R(l1::FixedRealFftKernel<2, false>),
     R(l1::FixedRealFftKernel<3, false>)},
    {RS(FixedRealScale1), RS(l1::FixedRealFftKernelScaled<1, false>), RS(l1::FixedRealFftKernelScaled<2, false>),
     RS(l1::FixedRealFftKernelScaled<3, false>)},
    {R(FixedRealCopy1), R(l1::FixedRealFftKernel<1, false>), R(l1::FixedRealFftKernel<2, true>),
     R(l1::FixedRealFftKernel<3, true>)},
    {RS(FixedRealScale1), RS(l1::FixedRealFftKernelScaled<1, false>), RS(l1::FixedRealFftKernelScaled<2, true>),
     RS(l1::FixedRealFftKernelScaled<3, true>)},
    // Level 2.
    {C(FixedCfftCopy1), C(FixedCfft2), C(l1::FixedCfftKernel<2, false>), C(l2::FixedCfftKernel<3, false>)},
    {CS(FixedCfftScale1), CS(FixedCfft2Scaled), CS(l1::FixedCfftKernelScaled<2, false>),
     CS(l2::FixedCfftKernelScaled<3, false>)},
    {C(FixedCfftCopy1), C(FixedCfft2), C(l1::FixedCfftKernel<2, true>), C(l2::FixedCfftKernel<3, true>)},
    {CS(FixedCfftScale1), CS(FixedCfft2Scaled), CS(l1::FixedCfftKernelScaled<2, true>),
     CS(l2::FixedCfftKernelScaled<3, true>)},
    {S(FixedSplitCfftCopy1), S(FixedSplitCfft2), S(l1::FixedSplitCfftKernel<2, false>),
     S(l2::FixedSplitCfftKernel<3, false>)},
    {SS(FixedSplitCfftScale1), SS(FixedSplitCfft2Scaled), SS(l1::FixedSplitCfftKernelScaled<2, false>),
     SS(l2::FixedSplitCfftKernelScaled<3, false>)},
    {S(FixedSplitCfftCopy1), S(FixedSplitCfft2), S(l1::FixedSplitCfftKernel<2, true>),
     S(l2::FixedSplitCfftKernel<3, true>)},
    {SS(FixedSplitCfftScale1), SS(FixedSplitCfft2Scaled), SS(l1::FixedSplitCfftKernelScaled<2, true>),
     SS(l2::FixedSplitCfftKernelScaled<3, true>)},
    {R(FixedRealCopy1), R(l1::FixedRealFftKernel<1, false>), R(l1::FixedRealFftKernel<2, false>),
     R(l2::FixedRealFftKernel<3, false>)},
    {RS(FixedRealScale1), RS(l1::FixedRealFftKernelScaled<1, false>), RS(l1::FixedRealFftKernelScaled<2, false>),
     RS(l2::FixedRealFftKernelScaled<3, false>)},
    {R(FixedRealCopy1), R(l1::FixedRealFftKernel<1, false>), R(l1::FixedRealFftKernel<2, true>),
     R(l2::FixedRealFftKernel<3, true>)},
    {RS(FixedRealScale1), RS(l1::FixedRealFftKernelScaled<1, false>), RS(l1::FixedRealFftKernelScaled<2, true>),
     RS(l2::FixedRealFftKernelScaled<3, true>)},
}};

}  // namespace vl
