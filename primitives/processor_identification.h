// Processor identification. The probe reads the identification leaves once
// into a CpuidSnapshot; everything the library decides from them is a pure
// function of the snapshot, so that any processor can be described in a test.
#pragma once

#include <cstdint>

namespace vl {

struct CpuidRegisters {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
};

struct CpuidSnapshot {
  bool available;            // the identification instruction can be used
  CpuidRegisters leaf0;      // highest basic leaf (EAX) and vendor string (EBX, EDX, ECX)
  CpuidRegisters leaf1;      // signature and feature flags; zero when absent
  CpuidRegisters leaf2;      // cache descriptors; zero when the highest leaf is below 2
  CpuidRegisters leaf4;      // cache parameters, subleaf 0; zero when the highest leaf is below 4
  CpuidRegisters extended0;  // highest extended leaf (EAX of 0x80000000)
  CpuidRegisters extended1;  // extended features (0x80000001); zero when absent
};

// Summary of leaves 0, 1, 2, 4 and 0x80000001; flags are 0 or 1.
struct ProcessorInfo {
  int32_t family;                     // leaf 1 EAX bits 8-11
  int32_t stepping;                   // leaf 1 EAX bits 0-3
  int32_t model;                      // leaf 1 EAX bits 4-7
  int32_t featureWord;                // leaf 1 EDX
  int32_t cacheDescriptorsA;          // leaf 2 EAX
  int32_t cacheDescriptorsD;          // leaf 2 EDX
  int32_t mmx;                        // leaf 1 EDX bit 23
  int32_t sse;                        // leaf 1 EDX bit 25
  int32_t sse2;                       // leaf 1 EDX bit 26
  int32_t multipleLogicalProcessors;  // leaf 1 EDX bit 28 and EBX bits 16-23 above 1
  int32_t sse3;                       // leaf 1 ECX bit 0
  int32_t longMode;                   // leaf 0x80000001 EDX bit 29
  int32_t ssse3;                      // leaf 1 ECX bit 9
  int32_t coresPerPackage;            // leaf 4 EAX bits 26-31 plus 1; 1 below leaf 4
};

// Processor type codes.
constexpr int32_t kTypeNotIdentified = 0;
constexpr int32_t kTypeIntelLongModeNoSse = 32;
constexpr int32_t kTypeIntelSsse3FewCores = 33;   // at most 2 cores per package
constexpr int32_t kTypeIntelSsse3ManyCores = 34;  // more than 2 cores per package
constexpr int32_t kTypeLevel2Request = 35;        // accepted as input only
constexpr int32_t kTypeSse = 64;
constexpr int32_t kTypeSse2 = 65;
constexpr int32_t kTypeSse3 = 66;
constexpr int32_t kTypeSsse3 = 67;
constexpr int32_t kTypeLongModeNoSse = 68;

// The probe: reads this processor's leaves.
CpuidSnapshot ReadCpuidSnapshot();

// Decisions from a snapshot.
ProcessorInfo ProcessorInfoFrom(const CpuidSnapshot& s);
bool IsGenuineIntelFrom(const CpuidSnapshot& s);
int32_t CoreCountFrom(const CpuidSnapshot& s);
int32_t ProcessorTypeCodeFrom(const CpuidSnapshot& s);
// Streaming (non-temporal) stores bypass the caches; they pay off only on the
// processors they were tuned for, so kernels use them only where the vendor
// string is "GenuineIntel".
bool StreamingStoresAllowedFrom(const CpuidSnapshot& s);
// table: (key, value) pairs ended by key 0. The value of the first key whose
// low byte is one of leaf 2's descriptor bytes; -1 when none matches.
int32_t CacheDescriptorFrom(const CpuidRegisters& leaf2, const int32_t* table);

// The library's identification routines, each reading the processor.
int32_t CpuidAvailable();
int32_t CpuidMaxLeaf();
int32_t HasTimeStampCounter();
int32_t HasMmx();
int32_t HasSse();
int32_t HasSse2();
int32_t HasSse3();
int32_t HasSsse3();
int32_t HasMultipleLogicalProcessors();
int32_t HasLongMode();
int32_t CoresPerPackage();
void ReadProcessorInfo(ProcessorInfo* info);
int32_t IsGenuineIntel();
int32_t LookUpCacheDescriptor(const int32_t* table);

}  // namespace vl
