// Every dispatch table holds, in its level-0, level-1 and level-2 slots, the
// build of that level, except where the level-1 build serves level 2 as well.
// The rows checked are generated from the list of primitives, so a primitive
// added to the list is checked too; which primitives share the level-1 build
// and the order of the tables are written out here, independently of it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "primitives/primitives_l0.h"
#include "primitives/primitives_tuned.h"
#include "primitives/vector_primitive_tables.h"

namespace {

using Address = std::uintptr_t;

template <typename Fn>
Address AddressOf(Fn* fn) {
  return reinterpret_cast<Address>(fn);
}

enum class Level2Slot { kOwnBuild, kLevel1Build };

struct Expected {
  const char* name;
  Level2Slot level2;
};

// The tables in their order, and what the level-2 slot of each must hold.
constexpr Expected kExpected[] = {
    {"ZeroFloatVector", Level2Slot::kOwnBuild},
    {"ThresholdBelowInPlace", Level2Slot::kOwnBuild},
    {"MultiplyByConstantInPlace", Level2Slot::kOwnBuild},
    {"FloatMinMax", Level2Slot::kOwnBuild},
    {"ThresholdAboveInPlace", Level2Slot::kOwnBuild},
    {"FirFilter", Level2Slot::kLevel1Build},
    {"DotProduct", Level2Slot::kOwnBuild},
    {"BartlettWindowInPlace", Level2Slot::kOwnBuild},
    {"MoveElements32", Level2Slot::kOwnBuild},
    {"DownSample", Level2Slot::kOwnBuild},
    {"CopyFloatVector", Level2Slot::kOwnBuild},
    {"SetFloatVector", Level2Slot::kOwnBuild},
    {"AddVectors", Level2Slot::kLevel1Build},
    {"AddProduct", Level2Slot::kLevel1Build},
    {"SubtractVectors", Level2Slot::kLevel1Build},
    {"AbsoluteValue", Level2Slot::kOwnBuild},
    {"SumVector", Level2Slot::kOwnBuild},
    {"MultiplyByConstant", Level2Slot::kOwnBuild},
    {"AddInPlace", Level2Slot::kLevel1Build},
    {"MaxWithIndex", Level2Slot::kOwnBuild},
    {"MultiplyInPlace", Level2Slot::kLevel1Build},
    {"DotProductFilter", Level2Slot::kOwnBuild},
};

// One table as the library holds it, next to the addresses of the builds of
// each level (0 where a level has no build of its own).
struct Row {
  const char* name;
  std::array<Address, 3> slots;
  std::array<Address, 3> builds;
};

#define VL_LEVEL2_BUILD_own(name) AddressOf(&vl::l2::name)
#define VL_LEVEL2_BUILD_copy(name) AddressOf(&vl::l2::name)
#define VL_LEVEL2_BUILD_none(name) \
  Address { 0 }

const Row kRows[] = {
#define VL_PRIMITIVE(name, parameters, arguments, level2)                                                  \
  {#name,                                                                                                  \
   {AddressOf(vl::k##name##Table[0]), AddressOf(vl::k##name##Table[1]), AddressOf(vl::k##name##Table[2])}, \
   {AddressOf(&vl::l0::name), AddressOf(&vl::l1::name), VL_LEVEL2_BUILD_##level2(name)}},
#include "primitives/primitive_list.inc"
};

TEST(DispatchTables, OneTablePerPrimitiveInTheirOrder) {
  std::vector<std::string> listed, expected;
  for (const Row& row : kRows)
    listed.push_back(row.name);
  for (const Expected& e : kExpected)
    expected.push_back(e.name);
  EXPECT_EQ(listed, expected);
}

TEST(DispatchTables, EachSlotHoldsItsLevelsBuild) {
  for (const Row& row : kRows) {
    const Expected* expected = nullptr;
    for (const Expected& e : kExpected) {
      if (std::string(e.name) == row.name) expected = &e;
    }
    ASSERT_NE(expected, nullptr) << row.name << " has a table but no expected row";
    EXPECT_EQ(row.slots[0], row.builds[0]) << row.name << " level 0";
    EXPECT_EQ(row.slots[1], row.builds[1]) << row.name << " level 1";
    if (expected->level2 == Level2Slot::kOwnBuild) {
      ASSERT_NE(row.builds[2], Address{0}) << row.name << " has no level-2 build";
      EXPECT_EQ(row.slots[2], row.builds[2]) << row.name << " level 2";
    } else {
      EXPECT_EQ(row.slots[2], row.builds[1]) << row.name << " level 2 takes the level-1 build";
    }
    // The builds are distinct functions: no level's slot can stand for another's.
    EXPECT_NE(row.builds[0], row.builds[1]) << row.name;
    if (row.builds[2] != 0) {
      EXPECT_NE(row.builds[2], row.builds[0]) << row.name;
      EXPECT_NE(row.builds[2], row.builds[1]) << row.name;
    }
  }
}

}  // namespace
