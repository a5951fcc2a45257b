// The media-type helpers every effect test shares: the out-pointer sentinel,
// uncompressed descriptions and wave formats built field by field, media
// types made from them, and an owner that releases one reference.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "apo/media_type.h"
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

// A wave format header with the block alignment and byte rate its fields imply.
inline WAVEFORMATEX WaveHeader(WORD tag, WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX w{};
  w.wFormatTag = tag;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = bits;
  w.nBlockAlign = static_cast<WORD>(bits / 8 * channels);
  w.nAvgBytesPerSec = rate * w.nBlockAlign;
  return w;
}

inline WAVEFORMATEXTENSIBLE ExtensibleFormat(WORD channels, DWORD rate, WORD bits, WORD validBits, const GUID& sub,
                                             DWORD mask) {
  WAVEFORMATEXTENSIBLE x{};
  x.Format = WaveHeader(WAVE_FORMAT_EXTENSIBLE, channels, rate, bits);
  x.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  x.Samples.wValidBitsPerSample = validBits;
  x.dwChannelMask = mask;
  x.SubFormat = sub;
  return x;
}

// A media type of a plain wave format; `rateOverride`, when not 0, is the
// description's frame rate in place of the wave format's.
inline IAudioMediaType* MakeType(WORD tag, WORD channels, DWORD rate, WORD bits, float rateOverride = 0.0f) {
  const WAVEFORMATEX w = WaveHeader(tag, channels, rate, bits);
  IAudioMediaType* type = nullptr;
  EXPECT_EQ(CreateApoMediaType(&w, sizeof w, &type, rateOverride), S_OK);
  return type;
}

inline IAudioMediaType* Float(WORD channels, DWORD rate) {
  return MakeType(WAVE_FORMAT_IEEE_FLOAT, channels, rate, 32);
}
inline IAudioMediaType* Pcm16(WORD channels, DWORD rate) { return MakeType(WAVE_FORMAT_PCM, channels, rate, 16); }

inline UNCOMPRESSEDAUDIOFORMAT Describe(IAudioMediaType* type) {
  UNCOMPRESSEDAUDIOFORMAT d{};
  EXPECT_EQ(type->GetUncompressedAudioFormat(&d), S_OK);
  return d;
}

// Owns one reference and releases it.
struct TypeRef {
  IAudioMediaType* p = nullptr;
  TypeRef() = default;
  explicit TypeRef(IAudioMediaType* type) : p(type) {}
  explicit TypeRef(const WAVEFORMATEXTENSIBLE& w) {
    EXPECT_EQ(CreateApoMediaType(&w.Format, sizeof(w), &p, 0.0f), S_OK);
  }
  ~TypeRef() {
    if (p != nullptr) p->Release();
  }
  TypeRef(const TypeRef&) = delete;
  TypeRef& operator=(const TypeRef&) = delete;
  IAudioMediaType* Get() const { return p; }
};

}  // namespace vl::test
