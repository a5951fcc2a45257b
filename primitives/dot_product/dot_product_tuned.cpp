// The tuned levels' DotProduct: the portable build's checks, then the
// level's kernel.
#include "primitives/dot_product/dot_product_kernels.h"
#include "primitives/level_namespace.h"
#include "primitives/primitives_tuned.h"

namespace vl::VL_LEVEL_NAMESPACE {

PrimitiveStatus DotProduct(const float* a, const float* b, int32_t len, float* result) {
  if (a == nullptr || b == nullptr || result == nullptr) return kStatusNullPointer;
  if (len <= 0) return kStatusBadLength;
  DotProductKernel(a, b, len, result);
  return kStatusOk;
}

}  // namespace vl::VL_LEVEL_NAMESPACE
