// The host's media type.
#include "host/host_media_type.h"

#include <cstring>

namespace vl::host {
namespace {

// Describes one wave format as a COM media type: Create fills the extensible structure once and
// the other methods only read it. IsEqual compares another type with it in steps from coarse to
// exact, and the getters hand out the stored structure or a summary of it.
constexpr WORD kExtensibleExtraSize = 22;  // cbSize of WAVEFORMATEXTENSIBLE
constexpr DWORD kAllEqual =
    AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA | AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;

}  // namespace

std::span<const InterfaceEntry<HostMediaType>> HostMediaType::InterfaceMap() {
  static const InterfaceEntry<HostMediaType> kMap[] = {Entry<HostMediaType, IAudioMediaType>()};
  return kMap;
}

HRESULT HostMediaType::Create(WORD channels, DWORD sampleRate, DWORD channelMask, bool pcm16, IAudioMediaType** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (channels == 0) return E_INVALIDARG;
  HostMediaType* type = nullptr;
  const HRESULT hr = CreateComObject(&type);
  if (FAILED(hr)) return hr;
  const WORD bits = pcm16 ? 16 : 32;
  WAVEFORMATEXTENSIBLE& f = type->format_;
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = sampleRate;
  // Bytes per frame: two float channels give 2 * 32 / 8 = 8, and at 48000 Hz the next line then
  // gives 384000 bytes per second.
  f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.Format.nAvgBytesPerSec = sampleRate * f.Format.nBlockAlign;
  f.Format.wBitsPerSample = bits;
  f.Format.cbSize = kExtensibleExtraSize;
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = channelMask;
  f.SubFormat = pcm16 ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  *out = type;
  return S_OK;
}

STDMETHODIMP HostMediaType::IsCompressedFormat(BOOL* compressed) {
  if (compressed == nullptr) return E_POINTER;
  *compressed = FALSE;
  return S_OK;
}

// The flags tell how far the match got even when the result is S_FALSE: types that differ only in
// speaker mask report equal format types and data, but not equal user data.
STDMETHODIMP HostMediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
  if (other == nullptr || flags == nullptr) return E_POINTER;
  *flags = 0;
  const WAVEFORMATEX* theirs = other->GetAudioFormat();
  if (theirs == nullptr) return S_FALSE;
  if (theirs->wFormatTag != format_.Format.wFormatTag) return S_FALSE;
  *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
  if (std::memcmp(theirs, &format_.Format, sizeof(WAVEFORMATEX)) != 0) return S_FALSE;
  *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;
  // Reading all 40 bytes is in bounds only after the check above, which matched cbSize too, so the
  // other format also declares the 22 extra bytes.
  if (std::memcmp(theirs, &format_, sizeof format_) != 0) return S_FALSE;
  *flags = kAllEqual;
  return S_OK;
}

// The pointer leads into this object, so it is valid only while the caller holds a reference.
STDMETHODIMP_(const WAVEFORMATEX*) HostMediaType::GetAudioFormat() { return &format_.Format; }

STDMETHODIMP HostMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* description) {
  if (description == nullptr) return E_POINTER;
  description->guidFormatType = format_.SubFormat;
  description->dwSamplesPerFrame = format_.Format.nChannels;
  description->dwBytesPerSampleContainer = format_.Format.wBitsPerSample / 8;
  description->dwValidBitsPerSample = format_.Samples.wValidBitsPerSample;
  description->fFramesPerSecond = static_cast<float>(format_.Format.nSamplesPerSec);
  description->dwChannelMask = format_.dwChannelMask;
  return S_OK;
}

}  // namespace vl::host
