// The level fixtures of the primitive tests. AtLevel runs a test at one
// processor level through the dispatch entries; TunedLevel runs a test of
// tuned kernels at level 1 or 2, called directly. Both skip where this
// processor lacks the level's instructions, and both pick a kernel's build of
// the level under test with Pick(level-1 build, level-2 build).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "primitives/primitive_status.h"
#include "primitives/processor_identification.h"
#include "primitives/processor_level.h"

namespace vl_test {

constexpr int32_t kLevels[] = {0, 1, 2};
constexpr int32_t kCodeForLevel[] = {0, vl::kTypeSse3, vl::kTypeSsse3};

inline bool LevelRunsHere(int32_t level) {
  if (level == 1) return vl::HasSse3() != 0;
  if (level == 2) return vl::HasSsse3() != 0;
  return true;
}

// The level-1 or level-2 build of a kernel, for a tuned level.
template <typename F>
F PickLevel(int32_t level, F l1, F l2) {
  return level == 1 ? l1 : l2;
}

// Forces the level through the explicit setter, checks that the entries will
// read the forced level, and restores the level after. Param is the level
// itself or a tuple whose first element is the level.
template <typename Param = int32_t>
class AtLevel : public ::testing::TestWithParam<Param> {
 protected:
  int32_t Level() const {
    if constexpr (std::is_same_v<Param, int32_t>) {
      return this->GetParam();
    } else {
      return std::get<0>(this->GetParam());
    }
  }

  void SetUp() override {
    saved_ = vl::ProcessorLevel.load(std::memory_order_relaxed);
    if (!LevelRunsHere(Level())) GTEST_SKIP() << "processor lacks level " << Level();
    ASSERT_EQ(vl::SetProcessorLevelFromCode(kCodeForLevel[Level()]), vl::kStatusOk);
    ASSERT_EQ(vl::CurrentProcessorLevel(), Level());
  }

  void TearDown() override { vl::ProcessorLevel.store(saved_, std::memory_order_relaxed); }

  template <typename F>
  F Pick(F l1, F l2) const {
    return PickLevel(Level(), l1, l2);
  }

 private:
  int32_t saved_ = 0;
};

// Parameterised over the tuned levels 1 and 2; the level is not forced, the
// test calls the level's kernels itself.
class TunedLevel : public ::testing::TestWithParam<int32_t> {
 protected:
  int32_t Level() const { return GetParam(); }

  void SetUp() override {
    if (!LevelRunsHere(Level())) GTEST_SKIP() << "processor lacks level " << Level();
  }

  template <typename F>
  F Pick(F l1, F l2) const {
    return PickLevel(Level(), l1, l2);
  }
};

inline std::string LevelName(const ::testing::TestParamInfo<int32_t>& info) {
  return "Level" + std::to_string(info.param);
}

}  // namespace vl_test
