// What the format tests share: uncompressed descriptions and wave formats
// built field by field.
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

// A wave format header with the block alignment and byte rate its fields imply.
inline WaveFormatEx Header(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  WaveFormatEx w{};
  w.wFormatTag = tag;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = bits;
  w.nBlockAlign = static_cast<uint16_t>(bits / 8 * channels);
  w.nAvgBytesPerSec = rate * w.nBlockAlign;
  return w;
}

inline WaveFormatExtensible Extensible(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t validBits,
                                       const Guid& sub, uint32_t mask = 0x3) {
  WaveFormatExtensible x{};
  x.Format = Header(kWaveFormatExtensible, channels, rate, bits);
  x.Format.cbSize = kExtensibleExtraSize;
  x.wValidBitsPerSample = validBits;
  x.dwChannelMask = mask;
  x.SubFormat = sub;
  return x;
}

}  // namespace vl::test
