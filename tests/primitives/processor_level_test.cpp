/*
 * Builds processor identification data by hand and checks what the library derives from it: a type
 * code, a level from 0 to 2, decoded fields and cache descriptor values. Snapshot turns a short
 * Cpu description into the registers a real probe would return, so the outcome does not depend on
 * the machine, apart from one block that examines the processor it runs on. The level is
 * process-wide state and the SSE control register belongs to the thread. Tests that change either
 * save it first and put it back at the end.
 */
#include "primitives/processor_level.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "primitives/floating_point_control.h"
#include "primitives/primitive_status.h"
#include "primitives/processor_identification.h"

namespace {

using vl::CpuidSnapshot;

// Describes a processor in the order the brace lists below use: vendor, SSE, SSE2, SSE3, SSSE3,
// long mode, cores, highest leaf.
struct Cpu {
  const char* vendor;  // 12 characters
  bool sse, sse2, sse3, ssse3, longMode;
  int cores;
  uint32_t maxLeaf = 11;
};

// A snapshot as the probe would read it from such a processor.
CpuidSnapshot Snapshot(const Cpu& cpu) {
  CpuidSnapshot s{};
  s.available = true;
  s.leaf0.eax = cpu.maxLeaf;
  // CPUID returns the vendor string in the order EBX, EDX, ECX, so "GenuineIntel" is split into
  // "Genu", "ineI" and "ntel".
  std::memcpy(&s.leaf0.ebx, cpu.vendor, 4);
  std::memcpy(&s.leaf0.edx, cpu.vendor + 4, 4);
  std::memcpy(&s.leaf0.ecx, cpu.vendor + 8, 4);
  s.leaf1.eax = 0x000306A9;  // family 6, model 10, stepping 9
  // Bits 4 and 23, time-stamp counter and MMX, are set for every snapshot. Bits 25 and 26 stand
  // for SSE and SSE2.
  s.leaf1.edx = (1u << 4) | (1u << 23) | (cpu.sse ? 1u << 25 : 0) | (cpu.sse2 ? 1u << 26 : 0);
  s.leaf1.ecx = (cpu.sse3 ? 1u : 0) | (cpu.ssse3 ? 1u << 9 : 0);
  // Leaf 4 stores the core count less one from bit 26 up, so 8 cores are written as 7. Below
  // highest leaf 4 the register stays zero.
  if (cpu.maxLeaf >= 4) s.leaf4.eax = (static_cast<uint32_t>(cpu.cores - 1) << 26) | 0x121;
  // The highest extended leaf has to reach 0x80000001, or the long mode bit set below would not
  // count.
  s.extended0.eax = 0x80000008;
  s.extended1.edx = cpu.longMode ? 1u << 29 : 0;
  return s;
}

constexpr char kIntel[] = "GenuineIntel";
constexpr char kAmd[] = "AuthenticAMD";

struct TypeCase {
  Cpu cpu;
  int32_t code;
  int32_t level;
};

TEST(ProcessorTypeTest, CodeAndLevelFromSnapshot) {
  // With long mode and SSSE3, an Intel processor gets 33 for up to two cores and 34 for more. The
  // codes 64 to 67 climb with SSE, SSE2, SSE3 and SSSE3 for either vendor. With long mode but no
  // SSE the code is 32 for Intel and 68 for AMD.
  const TypeCase cases[] = {
      {{kIntel, true, true, true, true, true, 2}, 33, 2},
      {{kIntel, true, true, true, true, true, 3}, 34, 2},
      {{kIntel, true, true, true, true, true, 8}, 34, 2},
      {{kIntel, true, true, true, true, true, 8, 3}, 33, 2},  // no leaf 4: one core
      {{kIntel, true, true, true, false, true, 4}, 66, 1},
      {{kIntel, true, true, false, false, true, 4}, 65, 0},
      {{kIntel, true, false, false, false, true, 4}, 64, 0},
      {{kIntel, false, false, false, false, true, 4}, 32, 0},  // no SSE: portable build
      {{kIntel, true, true, true, true, false, 4}, 67, 2},     // without long mode: the generic ladder
      {{kIntel, false, false, false, false, false, 4}, 0, 0},
      {{kAmd, true, true, true, true, true, 8}, 67, 2},
      {{kAmd, true, true, true, false, true, 8}, 66, 1},
      {{kAmd, true, true, false, false, true, 8}, 65, 0},
      {{kAmd, true, false, false, false, true, 8}, 64, 0},
      {{kAmd, false, false, false, false, true, 8}, 68, 0},
      {{kAmd, false, false, false, false, false, 8}, 0, 0},
  };
  for (const TypeCase& c : cases) {
    const CpuidSnapshot s = Snapshot(c.cpu);
    const int32_t code = vl::ProcessorTypeCodeFrom(s);
    EXPECT_EQ(code, c.code) << c.cpu.vendor << " cores " << c.cpu.cores;
    EXPECT_EQ(vl::LevelForSelectedCode(code), c.level) << code;
  }
  // Nothing is available in a zeroed snapshot, so the code is 0, while the core count falls back
  // to 1 rather than 0.
  CpuidSnapshot none{};
  EXPECT_EQ(vl::ProcessorTypeCodeFrom(none), 0);
  EXPECT_EQ(vl::CoreCountFrom(none), 1);
}

TEST(ProcessorTypeTest, LevelMapOfBothSetters) {
  struct MapCase {
    int32_t code;
    int32_t selected;  // level chosen by the automatic selection
    bool accepted;     // by the explicit setter, with the same level
  };
  // A refused code maps to level 0 in the automatic selection, whereas the explicit setter leaves
  // the level as it was and returns a warning.
  const MapCase cases[] = {
      {-1, 0, true}, {0, 0, true},  {32, 0, true},  {33, 2, true},  {34, 2, true},  {35, 2, true},
      {64, 0, true}, {65, 0, true}, {66, 1, true},  {67, 2, true},  {68, 0, true},  {-2, 0, false},
      {1, 0, false}, {5, 0, false}, {31, 0, false}, {36, 0, false}, {63, 0, false}, {69, 0, false},
  };
  const int32_t saved = vl::CurrentProcessorLevel();
  for (const MapCase& c : cases) {
    EXPECT_EQ(vl::LevelForSelectedCode(c.code), c.selected) << c.code;
    // Starting from each of the three levels tells an unchanged level apart from one reset to 0.
    for (int32_t before : {0, 1, 2}) {
      vl::ProcessorLevel.store(before);
      const int32_t status = vl::SetProcessorLevelFromCode(c.code);
      EXPECT_EQ(status, c.accepted ? vl::kStatusOk : vl::kStatusWarnUnknownCode) << c.code;
      EXPECT_EQ(vl::CurrentProcessorLevel(), c.accepted ? c.selected : before) << c.code;
    }
  }
  // The checks above are EXPECT, which carries on after a failure, so this restore is still
  // reached.
  vl::ProcessorLevel.store(saved);
}

TEST(ProcessorTypeTest, SelectionSetsTheLevelAndWarnsOffIntel) {
  const int32_t saved = vl::CurrentProcessorLevel();
  vl::ProcessorLevel.store(0);
  EXPECT_EQ(vl::SelectProcessorLevelFrom(Snapshot({kIntel, true, true, true, true, true, 4})), vl::kStatusOk);
  EXPECT_EQ(vl::CurrentProcessorLevel(), 2);
  EXPECT_EQ(vl::SelectProcessorLevelFrom(Snapshot({kAmd, true, true, true, false, true, 4})), vl::kStatusWarnNotIntel);
  EXPECT_EQ(vl::CurrentProcessorLevel(), 1);
  // The warning concerns the vendor, not the level: Intel without SSE ends at level 0 with
  // kStatusOk, while AMD above reaches level 1 with a warning.
  EXPECT_EQ(vl::SelectProcessorLevelFrom(Snapshot({kIntel, false, false, false, false, true, 4})), vl::kStatusOk);
  EXPECT_EQ(vl::CurrentProcessorLevel(), 0);
  EXPECT_EQ(vl::SelectProcessorLevelFrom(CpuidSnapshot{}), vl::kStatusWarnNotIntel);
  EXPECT_EQ(vl::CurrentProcessorLevel(), 0);

  // This processor: the level follows its instruction sets, whatever the vendor.
  EXPECT_EQ(vl::SelectProcessorLevel(), vl::IsGenuineIntel() ? vl::kStatusOk : vl::kStatusWarnNotIntel);
  EXPECT_EQ(vl::CurrentProcessorLevel(), vl::HasSsse3() ? 2 : vl::HasSse3() ? 1 : 0);
  EXPECT_GE(vl::CoreCountOrOne(), 1);
  vl::ProcessorLevel.store(saved);
}

TEST(ProcessorInfoTest, FieldsDecodedFromTheLeaves) {
  CpuidSnapshot s = Snapshot({kIntel, true, true, true, false, true, 6});
  // Bits 16 to 23 of EBX hold the number of logical processors. The result needs both a count
  // above one and flag bit 28 in EDX, and the later checks remove one at a time.
  s.leaf1.ebx = 2u << 16;
  s.leaf1.edx |= 1u << 28;
  s.leaf2 = {0x665B5001, 0, 0, 0x007A7000};
  const vl::ProcessorInfo info = vl::ProcessorInfoFrom(s);
  EXPECT_EQ(info.family, 6);
  // Only bits 4 to 7 count here. The 3 in the extended model field of 0x000306A9 is not added.
  EXPECT_EQ(info.model, 10);
  EXPECT_EQ(info.stepping, 9);
  EXPECT_EQ(info.featureWord, static_cast<int32_t>(s.leaf1.edx));
  EXPECT_EQ(info.cacheDescriptorsA, 0x665B5001);
  EXPECT_EQ(info.cacheDescriptorsD, 0x007A7000);
  EXPECT_EQ(info.mmx, 1);
  EXPECT_EQ(info.sse, 1);
  EXPECT_EQ(info.sse2, 1);
  EXPECT_EQ(info.sse3, 1);
  EXPECT_EQ(info.ssse3, 0);
  EXPECT_EQ(info.longMode, 1);
  EXPECT_EQ(info.multipleLogicalProcessors, 1);
  EXPECT_EQ(info.coresPerPackage, 6);

  s.leaf1.ebx = 1u << 16;  // one logical processor despite the flag
  EXPECT_EQ(vl::ProcessorInfoFrom(s).multipleLogicalProcessors, 0);
  s.leaf1.ebx = 4u << 16;
  s.leaf1.edx &= ~(1u << 28);
  EXPECT_EQ(vl::ProcessorInfoFrom(s).multipleLogicalProcessors, 0);
  s.extended0.eax = 0x80000000;  // leaf 0x80000001 absent: its stale bits do not count
  EXPECT_EQ(vl::ProcessorInfoFrom(s).longMode, 0);
}

TEST(ProcessorInfoTest, CacheDescriptorLookUp) {
  // Pairs of descriptor and value, closed by 0, 0. The entry for 0x01 would return 111 if the
  // count byte in EAX were looked up by mistake.
  const int32_t table[] = {0x01, 111, 0x2C, 32, 0x149, 4096, 0x7A, 256, 0x30, 64, 0, 0};
  struct DescriptorCase {
    vl::CpuidRegisters leaf2;
    int32_t expected;
  };
  // In the case with 0x30 in EBX and 0x2C in EDX both descriptors are in the table. The answer is
  // 32 and not 64 because the pair for 0x2C comes first there, although EBX comes before EDX.
  const DescriptorCase cases[] = {
      {{0x00002C01, 0, 0, 0}, 32},             // EAX byte 1
      {{0x00000001, 0, 0, 0x49000000}, 4096},  // only the key's low byte is compared
      {{0x00000001, 0x7A, 0, 0}, 256},
      {{0x00000001, 0, 0, 0}, -1},           // the count byte 01 is no descriptor
      {{0x00000002, 0x2C, 0, 0}, -1},        // count other than 1
      {{0x00000001, 0x8000002C, 0, 0}, -1},  // bit 31 set: register ignored
      {{0x80002C01, 0, 0, 0}, -1},
      {{0x00000001, 0x30, 0, 0x2C}, 32},  // table order decides
      {{0x00000001, 0x11223344, 0x55667788, 0}, -1},
  };
  for (const DescriptorCase& c : cases) {
    EXPECT_EQ(vl::CacheDescriptorFrom(c.leaf2, table), c.expected) << std::hex << c.leaf2.eax << " " << c.leaf2.ebx;
  }
}

TEST(DenormalsAreZeroTest, UnavailableLeavesTheRegisterAlone) {
  const uint32_t saved = vl::ReadSseControl();
  const CpuidSnapshot withSse = Snapshot({kAmd, true, true, true, true, true, 4});
  const CpuidSnapshot withoutSse = Snapshot({kAmd, false, false, false, false, true, 4});
  // 0x1F80 is the register's power-on value, with denormals-are-zero (bit 6) clear.
  vl::LoadSseControl(0x1F80);
  EXPECT_EQ(vl::SetDenormalsAreZeroFrom(CpuidSnapshot{}, 0xFFFF, 1), vl::kStatusNoDenormalsAreZero);
  EXPECT_EQ(vl::SetDenormalsAreZeroFrom(withoutSse, 0xFFFF, 1), vl::kStatusNoDenormalsAreZero);
  EXPECT_EQ(vl::SetDenormalsAreZeroFrom(withSse, 0, 1), vl::kStatusNoDenormalsAreZero);  // default mask
  // 0xFFBF is 0xFFFF without bit 6, the mask's way of saying that the processor lacks the mode.
  EXPECT_EQ(vl::SetDenormalsAreZeroFrom(withSse, 0xFFBF, 1), vl::kStatusNoDenormalsAreZero);
  // One read covers the four refused calls: had any of them set the bit, it would still be set
  // here.
  EXPECT_EQ(vl::ReadSseControl(), 0x1F80u);
  EXPECT_EQ(vl::SetDenormalsAreZeroFrom(withSse, 0xFFFF, 1), vl::kStatusOk);
  // 0x1F80 with bit 6 (0x40) added gives 0x1FC0, so the other control bits are unchanged.
  EXPECT_EQ(vl::ReadSseControl(), 0x1FC0u);
  // The mode changes how later float operations on this thread treat denormals, so it must not
  // outlast the test.
  vl::LoadSseControl(saved);
}

}  // namespace
