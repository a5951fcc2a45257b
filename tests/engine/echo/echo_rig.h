// The echo canceller as the engine runs it (2,560-sample tail at 16 kHz),
// owned by a unique pointer, and a run of a scene frame by frame.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/echo/echo_canceller.h"
#include "tests/engine/stage_signals.h"

namespace vl::echo_scene {

constexpr int32_t kF = 160;
constexpr int32_t kN = 320;
constexpr int32_t kTail = 2560;
constexpr double kPi = test::kPiD;

struct Destroy {
  void operator()(EchoCancellerState* st) const { vl::DestroyEchoCanceller(st); }
};
using Canceller = std::unique_ptr<EchoCancellerState, Destroy>;

// A canceller as the engine runs it: 2,560-sample tail at 16 kHz.
inline Canceller MakeEngineCanceller() {
  Canceller st(vl::CreateEchoCanceller(kF, kTail, 1, 1));
  if (st) vl::SetEchoCancellerRate(st.get(), 16000);
  return st;
}

struct RunResult {
  std::vector<int16_t> out;
  float minLeak = 2.0f, maxLeak = -1.0f;
  bool reset = false;  // the frame counter fell back
};

inline RunResult RunScene(EchoCancellerState* st, const std::vector<int16_t>& nearEnd,
                          const std::vector<int16_t>& farEnd) {
  RunResult r;
  r.out.resize(nearEnd.size());
  for (size_t f = 0; f + kF <= nearEnd.size(); f += kF) {
    const int32_t before = st->frameCounter;
    float leak = -1.0f;
    vl::CancelEcho(st, nearEnd.data() + f, farEnd.data() + f, r.out.data() + f, &leak);
    if (static_cast<uint32_t>(st->frameCounter) != static_cast<uint32_t>(before) + 1u) r.reset = true;
    r.minLeak = std::min(r.minLeak, leak);
    r.maxLeak = std::max(r.maxLeak, leak);
  }
  return r;
}

inline bool AllZero(const float* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0.0f) return false;
  }
  return true;
}

}  // namespace vl::echo_scene
