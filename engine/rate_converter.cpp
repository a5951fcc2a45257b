// Per-buffer conversion of the microphone channels and the reference from the
// device rates to 48 kHz and the 16 kHz frames, and of channel 0 back. The
// capture path is the one chosen at set-up; the reference path follows the
// render rate of each buffer.
#include "engine/rate_converter.h"

#include "engine/lanes.h"
#include "primitives/vector_primitives.h"

namespace vl {
namespace {

using lanes::Add;
using lanes::Lanes;
using lanes::Load;
using lanes::Mul;
using lanes::Splat;
using lanes::Store;
using lanes::Zero;

// Each buffer passes through ConvertInputRate before processing and ConvertOutputRate after it,
// with 48 kHz as the meeting point: 44.1 kHz blocks reach it by spline, 96 and 192 kHz blocks by
// down-sampling, and a 69-tap filter then brings 480 samples to 160. InitRateConverters has to run
// first, because it binds the block and frame pointers that the later calls dereference. Both
// conversions do nothing unless the live capture format still equals the latched one. Filter tails
// and spline points stay in the converter state between calls, so buffers must arrive in order and
// be converted once each.
constexpr int32_t kRate44k = 44100;
constexpr int32_t kRate96k = 96000;
constexpr int32_t kRate192k = 192000;
constexpr int32_t kDecimateCarry = kDecimateHistory - kWideFrameLength;  // 66

// Clamps the count to 0..2, because the per-channel pointer arrays have two entries: -1 gives 0
// and 4 gives 2.
int32_t ChannelsToConvert(const RateConverterState& conv) {
  if (conv.convChannelCount < 0) return 0;
  return conv.convChannelCount > 2 ? 2 : conv.convChannelCount;
}

// Reads 480 samples from src whatever the device's buffer size, and writes 160 to dst. Each stream
// needs its own history row, since the row is updated on every call.
bool Decimate(const float* src, float* dst, float* history) {
  return DecimateByThree(src, kWideFrameLength, dst, history, 3, Decimate69Taps.data(), kDecimateTaps);
}

// 44.1 kHz block into the resampler, 480 samples at 48 kHz into wide.
bool SplineUp(SplineResampler* res, const float* src, int32_t frames, float* wide) {
  // The upper limit of 448 keeps the copy inside resBufferB, which has 4 guard points, 5 carried
  // points and 448 new ones.
  if (res == nullptr || res->resIn == nullptr || frames <= 0 || frames > kSplineMaxShort) return false;
  // Points 0 to 4 still hold the end of the previous block, so new samples start at point 5 and
  // the spline runs on across the block boundary.
  CopyFloatVector(src, res->resIn + kSplineCarried, frames);
  RunSplineResampler(*res);
  // A resampler set up for the opposite direction yields 441 or 448 outputs and is rejected here.
  if (res->resOutCount != kWideFrameLength) return false;
  CopyFloatVector(res->resOut, wide, kWideFrameLength);
  return true;
}

// 96 or 192 kHz block down to 480 samples at 48 kHz; the count is checked
// before anything is written.
bool DownToWide(const float* src, int32_t frames, int32_t factor, float* wide) {
  // The division rounds up, matching a down-sampler that keeps the first sample: 960 frames at
  // factor 2 give 961 / 2 = 480, and 1920 at factor 4 give 1923 / 4 = 480.
  if (frames <= 0 || (frames + factor - 1) / factor != kWideFrameLength) return false;
  int32_t count = 0;
  // The phase is local and starts at 0 for every buffer, so no sampling offset carries over from
  // the last one.
  int32_t phase = 0;
  DownSample(src, frames, wide, &count, factor, &phase);
  return count == kWideFrameLength;
}

// Takes one microphone channel from its block to 48 kHz and, unless the close-pair stage needs it
// there, on to its 16 kHz frame. It switches on the latched rate, which is 0 when set-up found
// resamplers missing, so that case ends in the default branch.
bool ConvertChannel(EngineFrameState& frame, RateConverterState& conv, int32_t c) {
  const int32_t frames = conv.convCaptureFrames;
  float* const frame16 = c == 0 ? frame.ch0Frame : frame.ch1Frame;
  switch (conv.convCaptureRate) {
    case kRate44k:
      if (!SplineUp(conv.resamplers[c], conv.blockChannel[c], frames, conv.wideChannel[c])) return false;
      break;
    case kWideRate:
      if (conv.convClosePair) {
        if (frames > kWideFrameLength) return false;
        CopyFloatVector(conv.blockChannel[c], conv.wideChannel[c], frames);
        return true;
      }
      // Decimates straight from the block, so wideChannel is not filled on this path.
      return Decimate(conv.blockChannel[c], frame16, conv.decimatorHistory[c]);
    case kRate96k:
    case kRate192k:
      if (!DownToWide(conv.blockChannel[c], frames, conv.convCaptureRate / kWideRate, conv.wideChannel[c]))
        return false;
      break;
    default:
      return false;
  }
  // Reached only from 44.1, 96 and 192 kHz, where wideChannel now holds 480 samples.
  return conv.convClosePair ? true : Decimate(conv.wideChannel[c], frame16, conv.decimatorHistory[c]);
}

// Unlike the microphones, the reference follows the live render format, so its rate may differ
// from the capture rate and change between buffers.
bool ConvertReference(EngineFrameState& frame, RateConverterState& conv) {
  const int32_t rate = *conv.renderRateRef;
  const int32_t frames = *conv.renderFramesRef;
  // Any other rate drops the resampler's readiness, so a return to 44.1 kHz starts from zeroed
  // points instead of joining onto samples from before the change.
  if (rate != kRate44k) conv.refResamplerReady = 0;
  if (frames <= 0 || frames > kMaxBufferFrames) return false;

  const float* source = conv.wideReference;
  switch (rate) {
    case kRate44k: {
      SplineResampler* res = conv.resamplers[kResamplerReference];
      if (res == nullptr) return false;
      // The render rate may turn to 44.1 kHz within a run of references.
      if (!conv.refResamplerReady) {
        InitSplineResampler(*res, 2, conv.convIs448Mode);
        conv.refResamplerReady = 1;
      }
      if (!SplineUp(res, conv.blockReference, frames, conv.wideReference)) return false;
      break;
    }
    case kWideRate:
      // A 48 kHz block needs no intermediate copy; the other rates leave source on wideReference.
      source = conv.blockReference;
      break;
    case kRate96k:
    case kRate192k:
      if (!DownToWide(conv.blockReference, frames, rate / kWideRate, conv.wideReference)) return false;
      break;
    default:
      return false;
  }
  return Decimate(source, frame.refFrame, conv.decimatorHistory[kReferenceHistory]);
}

}  // namespace

bool CaptureFormatMatches(const RateConverterState& conv) {
  if (conv.captureRateRef == nullptr || conv.captureFramesRef == nullptr) return false;
  return *conv.captureRateRef == conv.convCaptureRate && *conv.captureFramesRef == conv.convCaptureFrames;
}

void InitRateConverters(EngineParameterBlock& block, EngineFrameState& frame, RateConverterState& conv,
                        uint8_t closePair, uint8_t is448Mode) {
  conv.convClosePair = closePair;
  conv.convChannelCount = block.channelCount;
  conv.blockReference = block.reference;
  conv.renderRateRef = &block.renderFormat.sampleRate;
  conv.renderFramesRef = &block.renderFormat.framesPerBuffer;
  conv.referenceValidRef = &block.referenceValid;
  conv.captureRateRef = &block.captureFormat.sampleRate;
  conv.captureFramesRef = &block.captureFormat.framesPerBuffer;
  conv.frameReference = frame.refFrame;
  conv.wideReference = frame.wideRefBuffer;
  ZeroFloatVector(conv.upHistory16k, kUpHistory16k);

  // Latch the capture geometry: later format changes in the block never
  // reach a converter that was not set up for them.
  conv.convCaptureRate = block.captureFormat.sampleRate;
  conv.convCaptureFrames = block.captureFormat.framesPerBuffer;
  conv.convIs448Mode = is448Mode;
  conv.refResamplerReady = 0;
  conv.referenceConverted = 0;

  // Both channels are bound so the driver's level and output stages can reach them.
  conv.blockChannel[0] = block.channel0;
  conv.blockChannel[1] = block.channel1;
  conv.frameChannel[0] = frame.ch0Frame;
  conv.frameChannel[1] = frame.ch1Frame;
  conv.wideChannel[0] = frame.wideBuffer[0];
  conv.wideChannel[1] = frame.wideBuffer[1];
  const int32_t channels = ChannelsToConvert(conv);
  for (int32_t c = 0; c < channels; ++c) {
    ZeroFloatVector(conv.wideChannel[c], kWideFrameLength);
    ZeroFloatVector(conv.decimatorHistory[c], kDecimateHistory);
  }

  for (int32_t r = 0; r < 4; ++r)
    conv.upRows[r] = nullptr;
  switch (conv.convCaptureRate) {
    case kRate44k: {
      bool complete = conv.resamplers[kResamplerOutput] != nullptr;
      for (int32_t c = 0; c < channels; ++c)
        complete = complete && conv.resamplers[c] != nullptr;
      if (!complete) {
        conv.convCaptureRate = 0;  // no resamplers: the buffers pass unconverted
        break;
      }
      for (int32_t c = 0; c < channels; ++c)
        InitSplineResampler(*conv.resamplers[c], 2, is448Mode);
      InitSplineResampler(*conv.resamplers[kResamplerOutput], 1, is448Mode);
      break;
    }
    case kRate96k:
      ZeroFloatVector(conv.upHistory96k, kUpHistoryWide);
      conv.upRows[0] = kInterp24Rows[0];
      conv.upRows[1] = kInterp24Rows[1];
      break;
    case kRate192k:
      ZeroFloatVector(conv.upHistory192k, kUpHistoryWide);
      for (int32_t r = 0; r < 4; ++r)
        conv.upRows[r] = kInterp48Rows[r];
      break;
    default:
      break;
  }
}

// Returns false if a channel or a valid reference could not be converted; an absent reference is
// still a success. After a channel failure refFrame is not updated, and channel 0 may already have
// been converted with its history advanced.
bool ConvertInputRate(EngineFrameState& frame, RateConverterState& conv) {
  // Cleared first so that every early return leaves the reference marked as unconverted.
  conv.referenceConverted = 0;
  if (!CaptureFormatMatches(conv)) return false;
  const int32_t channels = ChannelsToConvert(conv);
  for (int32_t c = 0; c < channels; ++c)
    if (!ConvertChannel(frame, conv, c)) return false;

  if (conv.referenceValidRef == nullptr || *conv.referenceValidRef == 0) {
    ZeroFloatVector(frame.refFrame, kFrameLength);
    return true;
  }
  if (!ConvertReference(frame, conv)) {
    // An unconverted reference counts as absent for this buffer.
    ZeroFloatVector(frame.refFrame, kFrameLength);
    return false;
  }
  conv.referenceConverted = 1;
  return true;
}

void ConvertOutputRate(EngineFrameState& frame, RateConverterState& conv) {
  if (!CaptureFormatMatches(conv)) return;
  float* const wide = conv.wideChannel[0];
  if (frame.frontEndRate == kProcessRate)
    InterpolatePolyphase(frame.ch0Frame, kFrameLength, wide, conv.upHistory16k, 3, kDecimate69Rows, kInterp16kRowTaps);

  const int32_t frames = conv.convCaptureFrames;
  float* const out = conv.blockChannel[0];
  switch (conv.convCaptureRate) {
    case kRate44k: {
      SplineResampler& res = *conv.resamplers[kResamplerOutput];
      CopyFloatVector(wide, res.resIn + kSplineCarried, kWideFrameLength);
      RunSplineResampler(res);
      if (res.resOutCount == frames) CopyFloatVector(res.resOut, out, frames);
      break;
    }
    case kWideRate:
      if (frames > 0 && frames <= kWideFrameLength) CopyFloatVector(wide, out, frames);
      break;
    case kRate96k:
      InterpolatePolyphase(wide, kWideFrameLength, out, conv.upHistory96k, 2, conv.upRows, kInterpWideRowTaps);
      break;
    case kRate192k:
      InterpolatePolyphase(wide, kWideFrameLength, out, conv.upHistory192k, 4, conv.upRows, kInterpWideRowTaps);
      break;
    default:
      break;
  }
}

bool DecimateByThree(const float* src, int32_t len, float* dst, float* history, int32_t factor, const float* taps,
                     int32_t tapCount) {
  // The routine is built for the one geometry every caller uses.
  if (src == nullptr || dst == nullptr || history == nullptr || taps == nullptr) return false;
  if (len != kWideFrameLength || factor != 3 || tapCount != kDecimateTaps) return false;

  CopyFloatVector(src, history + kDecimateCarry, kWideFrameLength);
  // Output j is the sum over i of history[3j + i] * taps[i], added in the
  // order of i. Split by phase, history[3j + 3q + r] = phase[r][j + q], so
  // four neighbouring outputs read four neighbouring elements of one phase:
  // each lane keeps its own output's order of taps.
  constexpr int32_t kPhaseLength = kDecimateHistory / 3;
  static_assert(kDecimateHistory % 3 == 0 && kDecimateTaps % 3 == 0 && kFrameLength % 16 == 0);
  alignas(16) float phase[3][kPhaseLength];
  for (int32_t m = 0; m < kPhaseLength; ++m) {
    phase[0][m] = history[3 * m];
    phase[1][m] = history[3 * m + 1];
    phase[2][m] = history[3 * m + 2];
  }
  for (int32_t j = 0; j < kFrameLength; j += 16) {
    Lanes s0 = Zero();
    Lanes s1 = Zero();
    Lanes s2 = Zero();
    Lanes s3 = Zero();
    for (int32_t q = 0; q < kDecimateTaps / 3; ++q) {
      for (int32_t r = 0; r < 3; ++r) {
        const Lanes t = Splat(taps[3 * q + r]);
        const float* h = phase[r] + j + q;
        s0 = Add(s0, Mul(Load(h), t));
        s1 = Add(s1, Mul(Load(h + 4), t));
        s2 = Add(s2, Mul(Load(h + 8), t));
        s3 = Add(s3, Mul(Load(h + 12), t));
      }
    }
    Store(dst + j, s0);
    Store(dst + j + 4, s1);
    Store(dst + j + 8, s2);
    Store(dst + j + 12, s3);
  }
  MoveElements32(history + kWideFrameLength, history, kDecimateCarry);
  return true;
}

bool InterpolatePolyphase(const float* src, int32_t n, float* dst, float* history, int16_t factor,
                          const float* const* rows, int16_t tapsPerRow) {
  if (src == nullptr || dst == nullptr || history == nullptr || rows == nullptr) return false;
  if (n <= 0 || factor <= 0 || tapsPerRow <= 0) return false;
  for (int32_t j = 0; j < factor; ++j)
    if (rows[j] == nullptr) return false;

  const int32_t carry = tapsPerRow - 1;
  CopyFloatVector(src, history + carry, n);
  const float gain = static_cast<float>(factor);
  // Output (i, j) is gain times the sum over k of rows[j][k] * history[i +
  // carry - k], added in the order of k. Four neighbouring inputs i read four
  // neighbouring history elements, so the lanes carry four outputs of one
  // row, each in its own order of taps.
  const Lanes g = Splat(gain);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const float* newest = history + i + carry;
    for (int32_t j = 0; j < factor; ++j) {
      const float* row = rows[j];
      Lanes sum = Zero();
      for (int32_t k = 0; k < tapsPerRow; ++k)
        sum = Add(sum, Mul(Splat(row[k]), Load(newest - k)));
      float out[4];
      Store(out, Mul(g, sum));
      for (int32_t l = 0; l < 4; ++l)
        dst[(i + l) * factor + j] = out[l];
    }
  }
  for (; i < n; ++i) {
    const float* newest = history + i + carry;
    for (int32_t j = 0; j < factor; ++j) {
      const float* row = rows[j];
      float sum = 0.0f;
      for (int32_t k = 0; k < tapsPerRow; ++k)
        sum += row[k] * newest[-k];
      dst[i * factor + j] = gain * sum;
    }
  }
  if (carry > 0) MoveElements32(history + n, history, carry);
  return true;
}

}  // namespace vl
