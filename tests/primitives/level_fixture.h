// Runs a test at one processor level: forces the level through the explicit
// setter, skips where this processor lacks the level's instructions, checks
// that the entries will read the forced level, and restores the level after.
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

// Param is the level itself or a tuple whose first element is the level.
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

 private:
  int32_t saved_ = 0;
};

inline std::string LevelName(const ::testing::TestParamInfo<int32_t>& info) {
  return "Level" + std::to_string(info.param);
}

}  // namespace vl_test
