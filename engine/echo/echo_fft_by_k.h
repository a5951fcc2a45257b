// Stages of the echo transform whose sub-transforms are short (ido of 1, or
// 5 for radix 4): there the entries of neighbouring k are independent, so
// four k run side by side in the lanes, each lane doing the scalar pass's
// operations on its own k; k left over run alone through the same code.
#pragma once

#include <cstdint>

namespace vl {

constexpr int32_t kEchoFftMaxUnitRadix = 11;  // largest radix the ido = 1 stages take
constexpr int32_t kEchoFftShortRadix4 = 5;    // the ido of the radix-4 stages run by k

// Whether the ido = 1 stages take radix ip: odd, 3 to kEchoFftMaxUnitRadix.
inline bool EchoFftUnitStageTakes(int32_t ip) { return ip >= 3 && ip <= kEchoFftMaxUnitRadix && ip % 2 == 1; }

// Radix ip that EchoFftUnitStageTakes, ido = 1. Forward: branch entries
// cc[k + l1 j] into bins ch[q + ip k]; inverse: the other way.
void EchoFftForwardUnitStage(int32_t ip, int32_t l1, const float* cc, float* ch);
void EchoFftInverseUnitStage(int32_t ip, int32_t l1, const float* ch, float* cc);
// Radix 4 with ido = kEchoFftShortRadix4, the views and twiddle rows of the
// radix-4 passes.
void EchoFftForwardShortRadix4(int32_t l1, const float* cc, float* ch, const float* wa1, const float* wa2,
                               const float* wa3);
void EchoFftInverseShortRadix4(int32_t l1, const float* ch, float* cc, const float* wa1, const float* wa2,
                               const float* wa3);

}  // namespace vl
