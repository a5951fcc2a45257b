// What the portable format tests share: an uncompressed description built
// field by field.
#pragma once

#include "apo/portable/wave_format.h"

namespace vl::test {

inline UncompressedAudioFormat Description(const Guid& type, uint32_t channels, uint32_t container, uint32_t validBits,
                                           float rate, uint32_t mask) {
  UncompressedAudioFormat d{};
  d.guidFormatType = type;
  d.dwSamplesPerFrame = channels;
  d.dwBytesPerSampleContainer = container;
  d.dwValidBitsPerSample = validBits;
  d.fFramesPerSecond = rate;
  d.dwChannelMask = mask;
  return d;
}

}  // namespace vl::test
