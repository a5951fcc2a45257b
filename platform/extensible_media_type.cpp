// The extensible media type of the host and the stand-in effects.
#include "platform/extensible_media_type.h"

#include <cstring>

namespace vl {
namespace {

// Holds one wave format and answers questions about it through IAudioMediaType. Create is where
// format_ gets its contents, before the pointer is handed out; the interface methods only read it,
// so they take no lock. Reference counting and QueryInterface come from the ComObject wrapper that
// CreateComObject builds around the class.
constexpr WORD kExtensibleExtraSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);  // 22
constexpr DWORD kMaxBlockAlign = 0xFFFF;  // bytes a frame, the largest nBlockAlign holds
constexpr DWORD kAllEqual =
    AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA | AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;

}  // namespace

std::span<const InterfaceEntry<CExtensibleMediaType>> CExtensibleMediaType::InterfaceMap() {
  static const InterfaceEntry<CExtensibleMediaType> kMap[] = {Entry<CExtensibleMediaType, IAudioMediaType>()};
  return kMap;
}

HRESULT CExtensibleMediaType::Create(WORD channels, DWORD sampleRate, DWORD channelMask, bool pcm16,
                                     IAudioMediaType** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const WORD bits = pcm16 ? 16 : 32;
  // The product is computed in 32 bits so that it cannot wrap before the check: 16383 float
  // channels give 65532 and pass, 16384 give 65536 and are refused.
  const DWORD blockAlign = DWORD{channels} * (bits / 8);
  if (channels == 0 || blockAlign > kMaxBlockAlign) return E_INVALIDARG;
  CExtensibleMediaType* type = nullptr;
  // The new object arrives with one reference, which passes to the caller through out. Nothing
  // after this point can fail, so no release is needed.
  const HRESULT hr = CreateComObject(&type);
  if (FAILED(hr)) return hr;
  // The 64-bit product can exceed the DWORD field: 96000 frames of 65532 bytes make 6291072000,
  // which is stored as 0xFFFFFFFF.
  const unsigned long long bytesPerSecond = 1ull * sampleRate * blockAlign;
  WAVEFORMATEXTENSIBLE& f = type->format_;
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = sampleRate;
  f.Format.nBlockAlign = static_cast<WORD>(blockAlign);
  f.Format.nAvgBytesPerSec = bytesPerSecond > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(bytesPerSecond);
  f.Format.wBitsPerSample = bits;
  f.Format.cbSize = kExtensibleExtraSize;
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = channelMask;
  f.SubFormat = pcm16 ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  *out = type;
  return S_OK;
}

STDMETHODIMP CExtensibleMediaType::IsCompressedFormat(BOOL* compressed) {
  if (compressed == nullptr) return E_POINTER;
  *compressed = FALSE;
  return S_OK;
}

// Compares in widening steps, tag, then 18-byte header, then all 40 bytes, and leaves the flags of
// the steps already passed. Two formats that differ only in channel mask give S_FALSE with the
// type and data flags set.
STDMETHODIMP CExtensibleMediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
  if (other == nullptr || flags == nullptr) return E_POINTER;
  *flags = 0;
  const WAVEFORMATEX* theirs = other->GetAudioFormat();
  if (theirs == nullptr) return S_FALSE;
  if (theirs->wFormatTag != format_.Format.wFormatTag) return S_FALSE;
  *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
  // Equal headers carry the same cbSize, so the other format has its whole tail.
  if (std::memcmp(theirs, &format_.Format, sizeof(WAVEFORMATEX)) != 0) return S_FALSE;
  *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;
  if (std::memcmp(theirs, &format_, sizeof format_) != 0) return S_FALSE;
  *flags = kAllEqual;
  return S_OK;
}

// The pointer leads into this object, so it is valid only while the caller keeps a reference.
STDMETHODIMP_(const WAVEFORMATEX*) CExtensibleMediaType::GetAudioFormat() { return &format_.Format; }

STDMETHODIMP CExtensibleMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* description) {
  if (description == nullptr) return E_POINTER;
  description->guidFormatType = format_.SubFormat;
  description->dwSamplesPerFrame = format_.Format.nChannels;
  // The container size is in bytes, unlike the bit counts beside it: 32 bits give 4, 16 give 2.
  description->dwBytesPerSampleContainer = format_.Format.wBitsPerSample / 8;
  description->dwValidBitsPerSample = format_.Samples.wValidBitsPerSample;
  description->fFramesPerSecond = static_cast<float>(format_.Format.nSamplesPerSec);
  description->dwChannelMask = format_.dwChannelMask;
  return S_OK;
}

}  // namespace vl
