// The echo canceller's own real-input FFT: a mixed-radix transform of any
// length, factored into radix-4, radix-2, radix-3 and general odd-radix passes
// that work on real data in the half-complex packed layout. The canceller runs
// it at 320 = 4 x 4 x 4 x 5 points.
//
// Packed spectrum of N floats: entry 0 is Re X_0, entries 2k-1 and 2k hold
// Re X_k and Im X_k, and for even N entry N-1 is Re X_(N/2). The forward
// transform is scaled by 1/N, the inverse is not.
#pragma once

#include <cstdint>

namespace vl {

constexpr int32_t kEchoFftMaxFactors = 30;  // fftFactors holds N, the count and up to 30 factors

struct EcFftTable {
  int32_t fftLength;    // N
  float* fftWork;       // float[3N]: entries 0..N-1 work buffer, from entry N the twiddle factors
  int32_t* fftFactors;  // int32[32]: N, the factor count nf, then the nf factors in pass order
};

// Factors n (radix 4 first, a single 2 moved to the front, then 3, 5, 7, ...)
// and fills the twiddle rows of every stage but the last. twiddles needs 2n
// floats; factors needs 32 int32.
void InitEchoFft(int32_t n, float* twiddles, int32_t* factors);

// output = (1/N) x the transform of input, packed. output may be input.
void EchoFftForward(const EcFftTable* table, const float* input, float* output);
// Unscaled inverse of a packed spectrum. output may be input.
void EchoFftInverse(const EcFftTable* table, const float* input, float* output);

// The pass sequences in place on data, with work as the second array.
void EchoFftForwardPasses(int32_t n, float* data, float* work, const float* twiddles, const int32_t* factors);
void EchoFftInversePasses(int32_t n, float* data, float* work, const float* twiddles, const int32_t* factors);

// One pass of one stage between the two index views of a stage: the forward
// pass reads cc(i, k, j) = cc[i + ido (k + l1 j)] and writes
// ch(i, j, k) = ch[i + ido (j + ip k)]; the inverse pass the other way. Each
// pass leaves its result in its destination array. The odd-radix passes need
// odd ido, which the factor order guarantees (radix 4 and 2 come first).
void EchoFftForwardRadix2(int32_t ido, int32_t l1, const float* cc, float* ch, const float* wa1);
void EchoFftForwardRadix4(int32_t ido, int32_t l1, const float* cc, float* ch, const float* wa1, const float* wa2,
                          const float* wa3);
// cc is used as scratch: the twiddled inputs are formed in place.
void EchoFftForwardGeneral(int32_t ido, int32_t ip, int32_t l1, int32_t idl1, float* cc, float* ch, const float* wa);
void EchoFftInverseRadix2(int32_t ido, int32_t l1, const float* ch, float* cc, const float* wa1);
void EchoFftInverseRadix3(int32_t ido, int32_t l1, const float* ch, float* cc, const float* wa1, const float* wa2);
void EchoFftInverseRadix4(int32_t ido, int32_t l1, const float* ch, float* cc, const float* wa1, const float* wa2,
                          const float* wa3);
void EchoFftInverseGeneral(int32_t ido, int32_t ip, int32_t l1, int32_t idl1, const float* ch, float* cc,
                           const float* wa);

}  // namespace vl
