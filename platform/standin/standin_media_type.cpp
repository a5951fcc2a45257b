// Float media type of the stand-in effects.
#include "platform/standin/standin_media_type.h"

#include <cstring>

namespace vl::standin {
namespace {

constexpr DWORD kFloatBytes = 4;           // one 32-bit float sample
constexpr WORD kExtensibleExtraSize = 22;  // bytes after the WAVEFORMATEX header
constexpr DWORD kMaxChannels = 4096;       // widest frame the audio engine negotiates
constexpr float kMinRate = 10.0f;          // frames per second, the engine's range
constexpr float kMaxRate = 384000.0f;
constexpr DWORD kAllFormatFlags =
    AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA | AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;

}  // namespace

std::span<const InterfaceEntry<CStandinMediaType>> CStandinMediaType::InterfaceMap() {
  static const InterfaceEntry<CStandinMediaType> kMap[] = {Entry<CStandinMediaType, IAudioMediaType>()};
  return kMap;
}

HRESULT CStandinMediaType::CreateFloat(const UNCOMPRESSEDAUDIOFORMAT& description, IAudioMediaType** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CStandinMediaType* type = nullptr;
  const HRESULT hr = CreateComObject(&type);
  if (FAILED(hr)) return hr;
  // Clamped to the ranges the audio engine negotiates (1 to 4,096 channels, 10 to 384,000 Hz).
  const DWORD channels = description.dwSamplesPerFrame == 0             ? 1
                         : description.dwSamplesPerFrame > kMaxChannels ? kMaxChannels
                                                                        : description.dwSamplesPerFrame;
  const float rate = description.fFramesPerSecond;
  const DWORD samplesPerSecond = !(rate >= kMinRate) ? static_cast<DWORD>(kMinRate)
                                 : rate > kMaxRate   ? static_cast<DWORD>(kMaxRate)
                                                     : static_cast<DWORD>(rate);
  const unsigned long long bytesPerSecond = 1ull * samplesPerSecond * channels * kFloatBytes;
  WAVEFORMATEXTENSIBLE& f = type->format_;
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = static_cast<WORD>(channels);
  f.Format.nSamplesPerSec = samplesPerSecond;
  f.Format.nBlockAlign = static_cast<WORD>(channels * kFloatBytes);
  f.Format.nAvgBytesPerSec = bytesPerSecond > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(bytesPerSecond);
  f.Format.wBitsPerSample = 32;
  f.Format.cbSize = kExtensibleExtraSize;
  f.Samples.wValidBitsPerSample = 32;
  f.dwChannelMask = description.dwChannelMask;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  *out = type;
  return S_OK;
}

STDMETHODIMP CStandinMediaType::IsCompressedFormat(BOOL* compressed) {
  if (compressed == nullptr) return E_POINTER;
  *compressed = FALSE;
  return S_OK;
}

// All or nothing: either the formats match byte for byte, channel mask included, and the three
// flags are set, or the result is S_FALSE with no flags.
STDMETHODIMP CStandinMediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
  if (other == nullptr || flags == nullptr) return E_INVALIDARG;
  *flags = 0;
  const WAVEFORMATEX* theirs = other->GetAudioFormat();
  // This must precede the comparison, which reads 40 bytes: a plain WAVEFORMATEX with cbSize 0 has
  // only 18.
  if (theirs == nullptr || theirs->cbSize != format_.Format.cbSize) return S_FALSE;
  if (memcmp(theirs, &format_, sizeof(format_)) != 0) return S_FALSE;
  *flags = kAllFormatFlags;
  return S_OK;
}

// The pointer leads into this object, so it is valid only while the caller holds a reference, and
// must not be freed.
STDMETHODIMP_(const WAVEFORMATEX*) CStandinMediaType::GetAudioFormat() { return &format_.Format; }

STDMETHODIMP CStandinMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* description) {
  if (description == nullptr) return E_POINTER;
  description->guidFormatType = format_.SubFormat;
  description->dwSamplesPerFrame = format_.Format.nChannels;
  // 32 / 8 gives the 4-byte container that IsFloat32 expects, so a suggested type is accepted when
  // it is offered back.
  description->dwBytesPerSampleContainer = format_.Format.wBitsPerSample / 8;
  description->dwValidBitsPerSample = format_.Samples.wValidBitsPerSample;
  description->fFramesPerSecond = static_cast<float>(format_.Format.nSamplesPerSec);
  description->dwChannelMask = format_.dwChannelMask;
  return S_OK;
}

// All three conditions are needed: 24 valid bits in a 4-byte container, or a 32-bit integer
// format, is not a match.
bool IsFloat32(const UNCOMPRESSEDAUDIOFORMAT& description) {
  return IsEqualGUID(description.guidFormatType, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) &&
         description.dwBytesPerSampleContainer == kFloatBytes && description.dwValidBitsPerSample == 32;
}

}  // namespace vl::standin
