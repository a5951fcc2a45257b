// Odd-radix stages of the echo transform with ido = 1 (the last forward and
// first inverse stage of 320 points).
#pragma once

#include <cstdint>

namespace vl {

constexpr int32_t kEchoFftMaxUnitRadix = 11;  // largest radix the unit stages take

// Forward: branch entries cc[k + l1 j] into bins ch[q + ip k]. Inverse: the
// other way. Odd ip up to kEchoFftMaxUnitRadix; same bits as the general passes.
void EchoFftForwardUnitStage(int32_t ip, int32_t l1, const float* cc, float* ch);
void EchoFftInverseUnitStage(int32_t ip, int32_t l1, const float* ch, float* cc);

}  // namespace vl
