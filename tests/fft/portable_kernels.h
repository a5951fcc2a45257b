// Inputs and tables of the portable kernel tests.
#pragma once

#include <cstdint>
#include <vector>

#include "fft/bit_reverse/bit_reverse_l0.h"
#include "tests/fft/fft_reference.h"

namespace vl::test {

// Interleaved complex values of the given count, seeded.
inline std::vector<float> RandomComplex(int64_t points, uint32_t seed) { return test::RandomFloats(2 * points, seed); }

// The swap-pair table of order m, exactly its M/4 + 1 entries.
inline std::vector<int32_t> BitReverseTableOf(int32_t m) {
  std::vector<int32_t> table((1 << m) / 4 + 1 + 8, -1);
  l0::BuildBitReverseTable(m, table.data());
  table.resize((1 << m) / 4 + 1);
  return table;
}

}  // namespace vl::test
