// Copy, zero and 32-bit fill kernels of the tuned levels. They check nothing
// (counts of 0 or less do nothing), return the destination, and stream with
// non-temporal stores only for sizes the cache-size query calls large.
// Byte counts are 64-bit so that four times an element count never wraps.
#pragma once

#include <cstdint>

#include "primitives/block_copy/cache_size.h"

namespace vl::l1 {

// Source and destination must not overlap.
void* BlockCopy(const void* src, void* dst, int64_t byteCount, CacheSizeQuery query = &LargestCacheSize);
void* ZeroBlock(void* dst, int64_t byteCount, CacheSizeQuery query = &LargestCacheSize);
void* Fill32(const uint32_t* value, void* dst, uint32_t count, CacheSizeQuery query = &LargestCacheSize);

}  // namespace vl::l1

namespace vl::l2 {

void* BlockCopy(const void* src, void* dst, int64_t byteCount, CacheSizeQuery query = &LargestCacheSize);
void* ZeroBlock(void* dst, int64_t byteCount, CacheSizeQuery query = &LargestCacheSize);
void* Fill32(const uint32_t* value, void* dst, uint32_t count, CacheSizeQuery query = &LargestCacheSize);

}  // namespace vl::l2
