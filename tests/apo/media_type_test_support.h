// The media-type helpers every effect test shares: the out-pointer sentinel,
// uncompressed descriptions and wave formats built field by field, media
// types made from them, and an owner that releases one reference.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "apo/media_type.h"
#include "platform/audio_apo.h"
#include "tests/apo/portable/format_test_support.h"

namespace vl::test {

// Pre-filled into out-parameters, to show whether a call clears or keeps them.
inline IAudioMediaType* const kSentinelType = reinterpret_cast<IAudioMediaType*>(static_cast<uintptr_t>(0xdeadbeef));

// The portable helpers' records in the platform's types (the same bytes).
inline UNCOMPRESSEDAUDIOFORMAT Description(const GUID& type, DWORD channels, DWORD container, DWORD validBits,
                                           float rate, DWORD mask) {
  Guid portable;
  std::memcpy(&portable, &type, sizeof portable);
  return PlatformDescription(Description(portable, channels, container, validBits, rate, mask));
}

inline WAVEFORMATEX WaveHeader(WORD tag, WORD channels, DWORD rate, WORD bits) {
  const WaveFormatEx portable = Header(tag, channels, rate, bits);
  WAVEFORMATEX w;
  std::memcpy(&w, &portable, sizeof w);
  return w;
}

inline WAVEFORMATEXTENSIBLE ExtensibleFormat(WORD channels, DWORD rate, WORD bits, WORD validBits, const GUID& sub,
                                             DWORD mask) {
  Guid portableSub;
  std::memcpy(&portableSub, &sub, sizeof portableSub);
  const WaveFormatExtensible portable = Extensible(channels, rate, bits, validBits, portableSub, mask);
  WAVEFORMATEXTENSIBLE x;
  std::memcpy(&x, &portable, sizeof x);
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
