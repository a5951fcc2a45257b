#include "primitives/processor_identification.h"

#include <cpuid.h>

namespace vl {
namespace {

constexpr uint32_t kExtendedBase = 0x80000000u;
constexpr uint32_t kExtendedFeatures = 0x80000001u;

// Leaf 4 selects a cache by the subleaf in ECX, so ECX has to be loaded explicitly and not left to
// chance.
inline CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegisters r{};
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

inline int32_t Bit(uint32_t word, int bit) { return static_cast<int32_t>((word >> bit) & 1u); }

}  // namespace

CpuidSnapshot ReadCpuidSnapshot() {
  CpuidSnapshot s{};
  // The identification instruction always exists on x86-64.
  s.available = true;
  s.leaf0 = Cpuid(0, 0);
  const uint32_t maxLeaf = s.leaf0.eax;
  // Each leaf is read only up to the reported maximum: Intel processors answer a higher basic leaf
  // with data of the highest one, which would then pass for real flags.
  if (maxLeaf >= 1) s.leaf1 = Cpuid(1, 0);
  if (maxLeaf >= 2) s.leaf2 = Cpuid(2, 0);
  if (maxLeaf >= 4) s.leaf4 = Cpuid(4, 0);
  s.extended0 = Cpuid(kExtendedBase, 0);
  if (s.extended0.eax >= kExtendedFeatures) s.extended1 = Cpuid(kExtendedFeatures, 0);
  return s;
}

bool IsGenuineIntelFrom(const CpuidSnapshot& s) {
  // "GenuineIntel" as EBX, EDX, ECX, little-endian.
  return s.available && s.leaf0.ebx == 0x756e6547u && s.leaf0.edx == 0x49656e69u && s.leaf0.ecx == 0x6c65746eu;
}

bool StreamingStoresAllowedFrom(const CpuidSnapshot& s) { return IsGenuineIntelFrom(s); }

int32_t CoreCountFrom(const CpuidSnapshot& s) {
  if (!s.available || s.leaf0.eax < 4) return 1;
  // The top six bits hold the count minus one: EAX 0x0C000121 gives 3 + 1 = 4.
  return static_cast<int32_t>(s.leaf4.eax >> 26) + 1;
}

ProcessorInfo ProcessorInfoFrom(const CpuidSnapshot& s) {
  ProcessorInfo info{};
  if (!s.available) {
    info.coresPerPackage = 1;
    return info;
  }
  const CpuidRegisters& l1 = s.leaf1;
  // Only the base signature fields are used: 0x6F6 gives family 6, model 15, stepping 6.
  info.family = static_cast<int32_t>((l1.eax >> 8) & 0xFu);
  info.stepping = static_cast<int32_t>(l1.eax & 0xFu);
  info.model = static_cast<int32_t>((l1.eax >> 4) & 0xFu);
  info.featureWord = static_cast<int32_t>(l1.edx);
  info.cacheDescriptorsA = static_cast<int32_t>(s.leaf2.eax);
  info.cacheDescriptorsD = static_cast<int32_t>(s.leaf2.edx);
  info.mmx = Bit(l1.edx, 23);
  info.sse = Bit(l1.edx, 25);
  info.sse2 = Bit(l1.edx, 26);
  // The flag alone is not enough; the count in EBX must also exceed 1, so EBX 0x00020800 (count 2)
  // qualifies.
  info.multipleLogicalProcessors = (Bit(l1.edx, 28) != 0 && ((l1.ebx >> 16) & 0xFFu) > 1) ? 1 : 0;
  info.sse3 = Bit(l1.ecx, 0);
  info.longMode = s.extended0.eax >= kExtendedFeatures ? Bit(s.extended1.edx, 29) : 0;
  info.ssse3 = Bit(l1.ecx, 9);
  info.coresPerPackage = CoreCountFrom(s);
  return info;
}

int32_t ProcessorTypeCodeFrom(const CpuidSnapshot& s) {
  if (!s.available) return kTypeNotIdentified;
  const ProcessorInfo info = ProcessorInfoFrom(s);
  // Both chains test the newest extension first, because a processor with SSSE3 reports the older
  // ones too. An Intel processor without long mode falls through to the general codes.
  if (IsGenuineIntelFrom(s) && info.longMode != 0) {
    if (info.ssse3 != 0) return info.coresPerPackage > 2 ? kTypeIntelSsse3ManyCores : kTypeIntelSsse3FewCores;
    if (info.sse3 != 0) return kTypeSse3;
    if (info.sse2 != 0) return kTypeSse2;
    if (info.sse != 0) return kTypeSse;
    return kTypeIntelLongModeNoSse;
  }
  if (info.ssse3 != 0) return kTypeSsse3;
  if (info.sse3 != 0) return kTypeSse3;
  if (info.sse2 != 0) return kTypeSse2;
  if (info.sse != 0) return kTypeSse;
  if (info.longMode != 0) return kTypeLongModeNoSse;
  return kTypeNotIdentified;
}

int32_t CacheDescriptorFrom(const CpuidRegisters& leaf2, const int32_t* table) {
  // The low byte of EAX counts the calls leaf 2 needs; only 1 is understood.
  if ((leaf2.eax & 0xFFu) != 1 || table == nullptr) return -1;
  uint8_t bytes[15];
  int count = 0;
  const uint32_t regs[4] = {leaf2.eax, leaf2.ebx, leaf2.ecx, leaf2.edx};
  for (int r = 0; r < 4; ++r) {
    if ((regs[r] & 0x80000000u) != 0) continue;  // bit 31 set: the register holds no descriptors
    for (int b = (r == 0 ? 1 : 0); b < 4; ++b)
      bytes[count++] = static_cast<uint8_t>(regs[r] >> (8 * b));
  }
  for (const int32_t* pair = table; pair[0] != 0; pair += 2) {
    const auto key = static_cast<uint8_t>(static_cast<uint32_t>(pair[0]) & 0xFFu);
    for (int i = 0; i < count; ++i) {
      if (bytes[i] == key) return pair[1];
    }
  }
  return -1;
}

int32_t CpuidAvailable() { return ReadCpuidSnapshot().available ? 1 : 0; }
int32_t CpuidMaxLeaf() { return static_cast<int32_t>(ReadCpuidSnapshot().leaf0.eax); }
// ProcessorInfo has no field for this flag, so it comes straight from leaf 1.
int32_t HasTimeStampCounter() { return Bit(ReadCpuidSnapshot().leaf1.edx, 4); }
int32_t HasMmx() { return ProcessorInfoFrom(ReadCpuidSnapshot()).mmx; }
int32_t HasSse() { return ProcessorInfoFrom(ReadCpuidSnapshot()).sse; }
int32_t HasSse2() { return ProcessorInfoFrom(ReadCpuidSnapshot()).sse2; }
int32_t HasSse3() { return ProcessorInfoFrom(ReadCpuidSnapshot()).sse3; }
int32_t HasSsse3() { return ProcessorInfoFrom(ReadCpuidSnapshot()).ssse3; }
int32_t HasMultipleLogicalProcessors() { return ProcessorInfoFrom(ReadCpuidSnapshot()).multipleLogicalProcessors; }
int32_t HasLongMode() { return ProcessorInfoFrom(ReadCpuidSnapshot()).longMode; }
int32_t CoresPerPackage() { return CoreCountFrom(ReadCpuidSnapshot()); }
int32_t IsGenuineIntel() { return IsGenuineIntelFrom(ReadCpuidSnapshot()) ? 1 : 0; }

void ReadProcessorInfo(ProcessorInfo* info) {
  // With a null pointer the processor is not queried at all.
  if (info != nullptr) *info = ProcessorInfoFrom(ReadCpuidSnapshot());
}

int32_t LookUpCacheDescriptor(const int32_t* table) { return CacheDescriptorFrom(ReadCpuidSnapshot().leaf2, table); }

}  // namespace vl
