// Acoustic echo canceller: a multidelay block frequency-domain adaptive filter
// with a background filter that learns every frame and a foreground filter
// whose output is used, swapped in only when it is shown to cancel better. It
// works on 160-sample int16 frames at 16 kHz with 320-point transforms, and
// reports how much echo it believes it leaves behind (the leak estimate).
#pragma once

#include <cstdint>

#include "engine/echo/echo_fft.h"

namespace vl {

constexpr int32_t kEchoFrameSize = 160;                       // 10 ms at 16 kHz
constexpr int32_t kEchoWindowSize = 2 * kEchoFrameSize;       // one frame of history plus the frame
constexpr int32_t kEchoBins = kEchoFrameSize + 1;             // bins 0..160 of the 320-point spectrum
constexpr int32_t kEchoMinFilterLength = kEchoFrameSize + 1;  // at least two partitions
constexpr float kEchoPreEmphasis = 0.9f;                      // the canceller's own pre-emphasis

struct EchoCancellerState {
  int32_t frameSize;        // samples per frame, 160
  int32_t windowSize;       // transform length, 320
  int32_t partitionCount;   // M = (filter length + 159) / 160
  int32_t frameCounter;     // frames since creation or reset
  int32_t isAdapted;        // 1 once the initial adaptation phase is over
  int32_t saturationHold;   // frames of weight update still to skip
  int32_t divergenceCount;  // divergence score; 50 resets the canceller
  int32_t micChannels;      // 1
  int32_t speakerChannels;  // 1
  int32_t ecRate;           // Hz, rate of the last rate set-up
  float spectrumSmoothing;  // F / rate
  float corrRateBase;       // 2 F / rate
  float corrRateMax;        // 0.5 F / rate
  float adaptationSum;      // sum of the step rates used before adaptation
  float leakEstimate;       // fraction of echo left behind, 0.005..1
  float* errorTime;         // float[N]: foreground echo and errors
  float* farTime;           // float[N]: previous and current far-end frame, pre-emphasised
  float* farSpectra;        // float[(M+1) N]: far-end spectra, block 0 the newest
  float* nearTime;          // float[F]: near-end frame, pre-emphasised
  float* echoTime;          // float[N]: background echo
  float* echoSpec;          // float[N]: spectrum work buffer
  float* errorSpec;         // float[N]: spectrum of the last background error
  float* gradient;          // float[N]: weight update of one partition
  float* backgroundFilter;  // float[M N]: adaptive filter, one spectrum per partition
  float* foregroundFilter;  // float[M N]: filter whose output is used
  float diffMeanFast;       // smoothed foreground minus background error energy
  float diffMeanSlow;       // the same, slower
  float diffVarFast;        // variance estimate of the fast mean
  float diffVarSlow;        // variance estimate of the slow mean
  float* farPowerSmooth;    // float[B]: smoothed far-end power
  float* stepSize;          // float[B]: per-bin adaptation step
  float* workTime;          // float[N]: work buffer of the filter constraint
  float* errorPower;        // float[B]: error power spectrum of this frame
  float* echoPower;         // float[B]: background echo power spectrum of this frame
  float* farPower;          // float[B]: far-end power spectrum of this frame
  float* errorPowerAvg;     // float[B]: recursive average of errorPower
  float* echoPowerAvg;      // float[B]: recursive average of echoPower
  float corrErrorEcho;      // smoothed correlation of error and echo power deviations
  float corrEchoEcho;       // smoothed energy of echo power deviations
  float* hannWindow;        // float[N]: 0.5 - 0.5 cos(2 pi i / N)
  float* partitionWeights;  // float[M]: step weight of each partition
  EcFftTable* fftTable;     // 320-point transform tables
  float farPreMem;          // last raw far-end sample
  float nearPreMem;         // last raw near-end sample
  float outDeMem;           // last output value before rounding
  float preEmphasis;        // 0.9
};

// A complete canceller for filterLength samples of echo path, or null when
// filterLength is 160 or less or memory runs out. Frame size 160 and one
// channel each are fixed; the other arguments are not used. The rate
// parameters start as for 8,000 Hz.
EchoCancellerState* CreateEchoCanceller(int32_t frameSize, int32_t filterLength, int32_t micCount,
                                        int32_t speakerCount);
// The rate-dependent parameters. False, and nothing changed, for a null state
// or a rate that is not positive.
bool SetEchoCancellerRate(EchoCancellerState* st, int32_t rate);
// Back to the start state; the leak estimate, weights, window, tables and rate
// parameters are kept.
void ResetEchoCanceller(EchoCancellerState* st);
// One frame: nearFrame and farFrame are the microphone and reference frames (160
// samples each), out receives the echo-free frame, leak the leak estimate.
void CancelEcho(EchoCancellerState* st, const int16_t* nearFrame, const int16_t* farFrame, int16_t* out, float* leak);
// Frees every array, the tables and the record; null is ignored.
void DestroyEchoCanceller(EchoCancellerState* st);

// bins[k] += |X_k|^2 for the packed spectrum x of n entries (n/2 + 1 bins).
void AccumulatePowerSpectrum(const float* x, float* bins, int32_t n);
// result = sum over the blocks of farSpec x filter, bin by bin (packed spectra of
// n entries, both advancing by n per block).
void AccumulateSpectralProducts(const float* farSpec, const float* filter, float* result, int32_t n, int32_t blocks);
// energy[j] = start + the sum of the squares of block j's n entries, in entry
// order, for count blocks stored one after another.
void PartitionEnergies(const float* blocks, int32_t count, int32_t n, float start, float* energy);

}  // namespace vl
