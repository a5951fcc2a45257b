// Test buffers for the tuned builds: byte arenas whose data start a chosen
// number of bytes past a 16-byte boundary, and a level skip helper.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/primitives/level_fixture.h"

namespace vl_test {

// Floats placed `offsetBytes` past a 16-byte boundary (any offset, so the
// kernels' head, body and tail paths and unaligned loads are all reached).
class PlacedFloats {
 public:
  PlacedFloats(const std::vector<float>& values, int offsetBytes)
      : storage_(values.size() * sizeof(float) + 64, 0xA5), count_(values.size()) {
    const auto raw = reinterpret_cast<uintptr_t>(storage_.data());
    start_ = static_cast<size_t>((16 - raw % 16) % 16 + 16 + offsetBytes);
    std::memcpy(storage_.data() + start_, values.data(), values.size() * sizeof(float));
  }
  float* data() { return reinterpret_cast<float*>(storage_.data() + start_); }
  std::vector<uint32_t> Bits() const {
    std::vector<uint32_t> out(count_);
    std::memcpy(out.data(), storage_.data() + start_, count_ * sizeof(float));
    return out;
  }
  std::vector<float> Values() const {
    std::vector<float> out(count_);
    std::memcpy(out.data(), storage_.data() + start_, count_ * sizeof(float));
    return out;
  }

 private:
  std::vector<unsigned char> storage_;
  size_t count_;
  size_t start_ = 0;
};

// Parameterised over the tuned levels 1 and 2; skips where the processor lacks one.
class TunedLevel : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    if (!LevelRunsHere(GetParam())) GTEST_SKIP() << "processor lacks level " << GetParam();
  }
};

inline std::string TunedLevelName(const ::testing::TestParamInfo<int32_t>& info) {
  return "Level" + std::to_string(info.param);
}

}  // namespace vl_test
