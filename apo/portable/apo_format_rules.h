// The format rules an effect applies while the audio engine negotiates and
// locks its connections: the default format, matching a requested format to
// the opposite side, the connection limits and the values a lock records.
// Portable: the Windows shell copies the platform's records into these.
#pragma once

#include <cstdint>

#include "apo/portable/wave_format.h"

namespace vl {

// APO_FLAG values, as the platform numbers them.
constexpr uint32_t kApoFlagInplace = 0x1;
constexpr uint32_t kApoFlagSamplesPerFrameMustMatch = 0x2;
constexpr uint32_t kApoFlagFramesPerSecondMustMatch = 0x4;
constexpr uint32_t kApoFlagBitsPerSampleMustMatch = 0x8;

// "SDCA" in memory order: the signature of every connection descriptor.
constexpr uint32_t kConnectionSignature = 0x41434453;

// The effects process 32-bit float with 1 to 4,096 channels at 10 Hz to 384 kHz.
constexpr uint32_t kDefaultMaxSamplesPerFrame = 4096;
constexpr uint32_t kDefaultBytesPerContainer = 4;
constexpr uint32_t kDefaultValidBits = 32;
constexpr float kDefaultMinFramesPerSecond = 10.0f;
constexpr float kDefaultMaxFramesPerSecond = 384000.0f;

// Moves a description onto the default format: IEEE float in full 32-bit
// containers, the channel count and rate clamped (a NaN rate is left alone,
// the channel mask is not looked at). True when it changed anything.
bool ApplyDefaultFormatRule(UncompressedAudioFormat& d);

// Copies from the opposite side's description what the registration flags
// say must match: channels with their mask, valid bits with the container
// size, the frame rate (a NaN never matches). True when it changed anything.
bool MatchOppositeFormat(uint32_t apoFlags, const UncompressedAudioFormat& opposite,
                         UncompressedAudioFormat& requested);

// The connection limits of a registration record.
struct ConnectionLimits {
  uint32_t minInputs;
  uint32_t maxInputs;
  uint32_t minOutputs;
  uint32_t maxOutputs;
};

bool ConnectionCountsValid(const ConnectionLimits& limits, uint32_t inputCount, uint32_t outputCount);

// The first input may not offer more frames than the first output takes when
// the two run at one rate.
bool MaxFrameCountsValid(uint32_t apoFlags, uint32_t firstInputMaxFrames, uint32_t firstOutputMaxFrames);

// What a lock records of its first connection, by the registration flags.
struct LockedFormat {
  uint32_t samplesPerFrame;    // channels; with kApoFlagSamplesPerFrameMustMatch
  uint32_t bytesPerContainer;  // bytes; with kApoFlagBitsPerSampleMustMatch
  uint32_t validBits;          // bits; with kApoFlagBitsPerSampleMustMatch
  float framesPerSecond;       // Hz; with kApoFlagFramesPerSecondMustMatch
};

void RecordLockedFormat(uint32_t apoFlags, const UncompressedAudioFormat& d, LockedFormat& locked);

// True when every value the flags name equals the locked one (a NaN rate never does).
bool MatchesLockedFormat(uint32_t apoFlags, const LockedFormat& locked, const UncompressedAudioFormat& d);

}  // namespace vl
