// What the media-type and APO base tests share: the out-pointer sentinel and
// an uncompressed description built field by field.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/audio_apo.h"

namespace vl::test {

// Pre-filled into out-parameters, to show whether a call clears or keeps them.
inline IAudioMediaType* const kSentinelType = reinterpret_cast<IAudioMediaType*>(static_cast<uintptr_t>(0xdeadbeef));

inline UNCOMPRESSEDAUDIOFORMAT Description(const GUID& type, DWORD channels, DWORD container, DWORD validBits,
                                           float rate, DWORD mask) {
  UNCOMPRESSEDAUDIOFORMAT d{};
  d.guidFormatType = type;
  d.dwSamplesPerFrame = channels;
  d.dwBytesPerSampleContainer = container;
  d.dwValidBitsPerSample = validBits;
  d.fFramesPerSecond = rate;
  d.dwChannelMask = mask;
  return d;
}

}  // namespace vl::test
