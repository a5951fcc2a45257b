// Format rules of format negotiation and connection locking.
#include "apo/portable/apo_format_rules.h"

namespace vl {

// Each field is tested on its own, so one call can change several. An integer format with 0
// channels of 16 bits in 2 bytes at 8 Hz becomes float with 1 channel of 32 bits in 4 bytes at 10
// Hz. A second call on the result returns false.
bool ApplyDefaultFormatRule(UncompressedAudioFormat& d) {
  bool changed = false;
  if (!(d.guidFormatType == kSubFormatIeeeFloat)) {
    d.guidFormatType = kSubFormatIeeeFloat;
    changed = true;
  }
  if (d.dwSamplesPerFrame == 0) {
    d.dwSamplesPerFrame = 1;
    changed = true;
  } else if (d.dwSamplesPerFrame > kDefaultMaxSamplesPerFrame) {
    d.dwSamplesPerFrame = kDefaultMaxSamplesPerFrame;
    changed = true;
  }
  if (d.dwBytesPerSampleContainer != kDefaultBytesPerContainer) {
    d.dwBytesPerSampleContainer = kDefaultBytesPerContainer;
    changed = true;
  }
  if (d.dwValidBitsPerSample != kDefaultValidBits) {
    d.dwValidBitsPerSample = kDefaultValidBits;
    changed = true;
  }
  // Ordered comparisons: both are false for a NaN, which stays.
  if (d.fFramesPerSecond < kDefaultMinFramesPerSecond) {
    d.fFramesPerSecond = kDefaultMinFramesPerSecond;
    changed = true;
  } else if (d.fFramesPerSecond > kDefaultMaxFramesPerSecond) {
    d.fFramesPerSecond = kDefaultMaxFramesPerSecond;
    changed = true;
  }
  return changed;
}

bool MatchOppositeFormat(uint32_t apoFlags, const UncompressedAudioFormat& opposite,
                         UncompressedAudioFormat& requested) {
  bool changed = false;
  // The mask follows only when the channel counts differ. Two stereo descriptions with different
  // masks are left as they are and don't count as a change.
  if ((apoFlags & kApoFlagSamplesPerFrameMustMatch) != 0 && requested.dwSamplesPerFrame != opposite.dwSamplesPerFrame) {
    requested.dwSamplesPerFrame = opposite.dwSamplesPerFrame;
    requested.dwChannelMask = opposite.dwChannelMask;
    changed = true;
  }
  // Valid bits and container size move as a pair, so the request never ends up with one side's
  // bits in the other side's container.
  if ((apoFlags & kApoFlagBitsPerSampleMustMatch) != 0 &&
      (requested.dwValidBitsPerSample != opposite.dwValidBitsPerSample ||
       requested.dwBytesPerSampleContainer != opposite.dwBytesPerSampleContainer)) {
    requested.dwValidBitsPerSample = opposite.dwValidBitsPerSample;
    requested.dwBytesPerSampleContainer = opposite.dwBytesPerSampleContainer;
    changed = true;
  }
  // The negated equality also holds for a NaN on either side. If the opposite rate is NaN, it is
  // copied and each call reports a change, however often it is repeated.
  if ((apoFlags & kApoFlagFramesPerSecondMustMatch) != 0 &&
      !(requested.fFramesPerSecond == opposite.fFramesPerSecond)) {
    requested.fFramesPerSecond = opposite.fFramesPerSecond;
    changed = true;
  }
  return changed;
}

// The limits are inclusive at both ends: with a minimum and maximum of 1, exactly one connection
// passes.
bool ConnectionCountsValid(const ConnectionLimits& limits, uint32_t inputCount, uint32_t outputCount) {
  return inputCount >= limits.minInputs && inputCount <= limits.maxInputs && outputCount >= limits.minOutputs &&
         outputCount <= limits.maxOutputs;
}

// Without the frame rate flag any two counts pass, since the rates may differ. With it, 480 frames
// into 480 pass and 481 into 480 fail.
bool MaxFrameCountsValid(uint32_t apoFlags, uint32_t firstInputMaxFrames, uint32_t firstOutputMaxFrames) {
  return (apoFlags & kApoFlagFramesPerSecondMustMatch) == 0 || firstInputMaxFrames <= firstOutputMaxFrames;
}

// A field whose flag is clear isn't written and keeps its earlier content, so MatchesLockedFormat
// must be called with the same flags that were used here.
void RecordLockedFormat(uint32_t apoFlags, const UncompressedAudioFormat& d, LockedFormat& locked) {
  if ((apoFlags & kApoFlagSamplesPerFrameMustMatch) != 0) {
    locked.samplesPerFrame = d.dwSamplesPerFrame;
  }
  if ((apoFlags & kApoFlagBitsPerSampleMustMatch) != 0) {
    locked.validBits = d.dwValidBitsPerSample;
    locked.bytesPerContainer = d.dwBytesPerSampleContainer;
  }
  if ((apoFlags & kApoFlagFramesPerSecondMustMatch) != 0) {
    locked.framesPerSecond = d.fFramesPerSecond;
  }
}

// The channel mask and the format type aren't compared, and with none of the three flags set every
// description matches.
bool MatchesLockedFormat(uint32_t apoFlags, const LockedFormat& locked, const UncompressedAudioFormat& d) {
  if ((apoFlags & kApoFlagSamplesPerFrameMustMatch) != 0 && d.dwSamplesPerFrame != locked.samplesPerFrame) {
    return false;
  }
  if ((apoFlags & kApoFlagBitsPerSampleMustMatch) != 0 &&
      (d.dwValidBitsPerSample != locked.validBits || d.dwBytesPerSampleContainer != locked.bytesPerContainer)) {
    return false;
  }
  // Writing this as a negated equality makes a NaN fail, even when the locked rate is a NaN too; a
  // plain less-or-greater test would let it through.
  if ((apoFlags & kApoFlagFramesPerSecondMustMatch) != 0 && !(d.fFramesPerSecond == locked.framesPerSecond)) {
    return false;
  }
  return true;
}

}  // namespace vl
