#include "primitives/block_copy/cache_size.h"

namespace vl {
namespace {

// (descriptor, size code) pairs, largest cache first, ended by descriptor 0.
// A code c stands for (c >> 4) << ((c & 15) + 18) bytes: 0x10 = 256 KiB up to
// 0x15 = 8 MiB.
constexpr int32_t kCacheDescriptorTable[] = {
    0x47, 0x15, 0x49, 0x14, 0x29, 0x14, 0x46, 0x14, 0x25, 0x13, 0x7D, 0x13, 0x85, 0x13, 0x45, 0x13, 0x23,
    0x12, 0x87, 0x12, 0x7C, 0x12, 0x78, 0x12, 0x84, 0x12, 0x44, 0x12, 0x22, 0x11, 0x7B, 0x11, 0x86, 0x11,
    0x7F, 0x11, 0x83, 0x11, 0x43, 0x11, 0x7A, 0x10, 0x82, 0x10, 0x3C, 0x10, 0x42, 0x10, 0,    0};

}  // namespace

int64_t LargestCacheSizeFrom(const CpuidSnapshot& s, bool perCore) {
  if (!IsGenuineIntelFrom(s)) return 0;
  const int32_t code = CacheDescriptorFrom(s.leaf2, kCacheDescriptorTable);
  if (code < 0) return 0;
  const int64_t size = static_cast<int64_t>(code >> 4) << ((code & 15) + 18);
  return perCore ? size / CoreCountFrom(s) : size;
}

int64_t LargestCacheSize(bool perCore) { return LargestCacheSizeFrom(ReadCpuidSnapshot(), perCore); }

}  // namespace vl
