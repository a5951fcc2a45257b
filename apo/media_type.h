// CApoMediaType: the module's IAudioMediaType, a reference-counted object
// owning one wave format, handed out whenever an effect suggests a format
// other than the one requested. It takes any format and compares with
// wildcards, by the portable wave-format rules; the host and the stand-in
// effects, which the module is tested against, keep their own fixed
// extensible type (platform/extensible_media_type.h).
#pragma once

#include <cstring>

#include "apo/portable/wave_format.h"
#include "platform/audio_apo.h"

namespace vl {

// The portable records are the platform's byte for byte.
static_assert(sizeof(UncompressedAudioFormat) == sizeof(UNCOMPRESSEDAUDIOFORMAT));
static_assert(offsetof(UncompressedAudioFormat, fFramesPerSecond) ==
              offsetof(UNCOMPRESSEDAUDIOFORMAT, fFramesPerSecond));
static_assert(offsetof(UncompressedAudioFormat, dwChannelMask) == offsetof(UNCOMPRESSEDAUDIOFORMAT, dwChannelMask));
static_assert(sizeof(WaveFormatEx) == sizeof(WAVEFORMATEX));
static_assert(sizeof(WaveFormatExtensible) == sizeof(WAVEFORMATEXTENSIBLE));
static_assert(offsetof(WaveFormatExtensible, SubFormat) == offsetof(WAVEFORMATEXTENSIBLE, SubFormat));
static_assert(offsetof(WaveFormatExtensible, dwChannelMask) == offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask));
// And the comparison's agreement flags are the platform's numbers.
static_assert(kEqualFormatTypes == AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES);
static_assert(kEqualFormatData == AUDIOMEDIATYPE_EQUAL_FORMAT_DATA);
static_assert(kEqualFormatUserData == AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA);

inline UncompressedAudioFormat PortableDescription(const UNCOMPRESSEDAUDIOFORMAT& d) {
  UncompressedAudioFormat p;
  std::memcpy(&p, &d, sizeof p);
  return p;
}

inline WaveFormatEx PortableWaveFormat(const WAVEFORMATEX& w) {
  WaveFormatEx p;
  std::memcpy(&p, &w, sizeof p);
  return p;
}

inline UNCOMPRESSEDAUDIOFORMAT PlatformDescription(const UncompressedAudioFormat& p) {
  UNCOMPRESSEDAUDIOFORMAT d;
  std::memcpy(&d, &p, sizeof d);
  return d;
}

class CApoMediaType final : public IAudioMediaType {
 public:
  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IAudioMediaType
  STDMETHODIMP IsCompressedFormat(BOOL* out) override;
  STDMETHODIMP IsEqual(IAudioMediaType* other, DWORD* flags) override;
  STDMETHODIMP_(const WAVEFORMATEX*) GetAudioFormat() override;
  STDMETHODIMP GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* out) override;

  virtual ~CApoMediaType();

 private:
  friend HRESULT CreateApoMediaType(const WAVEFORMATEX* waveFormat, UINT32 size, IAudioMediaType** out,
                                    float framesPerSecond);

  CApoMediaType() = default;
  CApoMediaType(const CApoMediaType&) = delete;
  CApoMediaType& operator=(const CApoMediaType&) = delete;

  // Takes a copy of a valid format of `size` bytes; E_INVALIDARG otherwise.
  HRESULT SetWaveFormat(const WAVEFORMATEX* waveFormat, UINT32 size);

  LONG refCount = 0;
  INT32 isCompressed = 0;             // 1 when neither PCM nor IEEE float
  BYTE* ownedFormat = nullptr;        // 18 bytes for PCM, else 18 + cbSize
  float framesPerSecondOverride = 0;  // Hz; reported instead of the format's rate when not 0
};

// Makes a media type with one reference, from `size` bytes of `waveFormat`
// (or without a format when it is null); reports `framesPerSecond`, when not
// 0, as its frame rate. On failure *out is null.
HRESULT CreateApoMediaType(const WAVEFORMATEX* waveFormat, UINT32 size, IAudioMediaType** out, float framesPerSecond);

// Makes a media type from an uncompressed description, keeping the
// description's exact (possibly fractional) frame rate.
HRESULT CreateApoMediaTypeFromUncompressed(const UNCOMPRESSEDAUDIOFORMAT* description, IAudioMediaType** out);

}  // namespace vl
