// CApoMediaType: the COM shell around the portable wave-format rules.
#include "apo/media_type.h"

#include <algorithm>
#include <new>

namespace vl {

CApoMediaType::~CApoMediaType() { delete[] ownedFormat; }

STDMETHODIMP CApoMediaType::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) {
    return E_INVALIDARG;
  }
  *out = nullptr;
  // Both interface ids yield the same pointer, which keeps COM's rule that an object has one
  // IUnknown identity.
  if (IsEqualIID(iid, __uuidof(IAudioMediaType)) || IsEqualIID(iid, IID_IUnknown)) {
    *out = static_cast<IAudioMediaType*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CApoMediaType::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount)); }

STDMETHODIMP_(ULONG) CApoMediaType::Release() {
  // The decremented value is kept in a local because the object may be gone afterwards; refCount
  // must not be read again after this line.
  const LONG count = InterlockedDecrement(&refCount);
  if (count == 0) {
    delete this;
  }
  return static_cast<ULONG>(count);
}

STDMETHODIMP CApoMediaType::IsCompressedFormat(BOOL* out) {
  if (out == nullptr) {
    return E_INVALIDARG;
  }
  *out = isCompressed;
  return S_OK;
}

// The object keeps ownership: the pointer is valid until the last Release or until SetWaveFormat
// replaces the buffer. It is null for a type made without a format.
STDMETHODIMP_(const WAVEFORMATEX*) CApoMediaType::GetAudioFormat() {
  return reinterpret_cast<const WAVEFORMATEX*>(ownedFormat);
}

STDMETHODIMP CApoMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* out) {
  if (out == nullptr || ownedFormat == nullptr) {
    return E_POINTER;
  }
  WaveFormatEx header;
  std::memcpy(&header, ownedFormat, sizeof header);
  WaveFormatExtensible stored{};
  // The stored buffer may be shorter or longer than the 40-byte extensible record. A PCM format
  // fills 18 bytes and the rest stays zero; a longer format is cut at 40.
  std::memcpy(&stored, ownedFormat, std::min<uint32_t>(StoredWaveFormatSize(header), sizeof stored));
  UncompressedAudioFormat d = DescriptionFromWaveFormat(stored);
  // A NaN override counts as set.
  if (framesPerSecondOverride != 0.0f) {
    d.fFramesPerSecond = framesPerSecondOverride;
  }
  *out = PlatformDescription(d);
  return S_OK;
}

STDMETHODIMP CApoMediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
  if (other == nullptr || flags == nullptr) {
    return E_INVALIDARG;
  }
  *flags = 0;
  if (other == static_cast<IAudioMediaType*>(this)) {
    *flags = kEqualEverything;
    return S_OK;
  }
  const WAVEFORMATEX* otherFormat = other->GetAudioFormat();
  if (otherFormat == nullptr) {
    // Two types without a format count as equal in everything. If just one lacks a format, the
    // flags stay 0 and the answer is S_FALSE.
    if (ownedFormat == nullptr) {
      *flags = kEqualEverything;
      return S_OK;
    }
    return S_FALSE;
  }
  if (ownedFormat == nullptr) {
    return S_FALSE;
  }
  uint32_t agreement = 0;
  // The flags are handed back even when the formats differ, so a caller that gets S_FALSE can
  // still see which parts agree.
  const bool equal = CompareWaveFormats(ownedFormat, reinterpret_cast<const uint8_t*>(otherFormat), agreement);
  *flags = agreement;
  return equal ? S_OK : S_FALSE;
}

HRESULT CApoMediaType::SetWaveFormat(const WAVEFORMATEX* waveFormat, UINT32 size) {
  // Validation reads nothing beyond `size`: the header only once 18 bytes are
  // there, the extensible tail only once cbSize says it is whole.
  if (!ValidateWaveFormat(waveFormat, size)) {
    return E_INVALIDARG;
  }
  WaveFormatEx header;
  std::memcpy(&header, waveFormat, sizeof header);
  const uint32_t length = StoredWaveFormatSize(header);
  // The copy is allocated and filled before the old buffer is deleted. A failed allocation
  // therefore leaves the previous format and its flag in place, and `waveFormat` may even point
  // into the old buffer.
  BYTE* copy = new (std::nothrow) BYTE[length];
  if (copy == nullptr) {
    return E_OUTOFMEMORY;
  }
  std::memcpy(copy, waveFormat, length);
  if (header.wFormatTag == kWaveFormatPcm) {
    const uint16_t noExtra = 0;
    // Only 18 bytes of a PCM format are stored, so a source cbSize of 22 would promise 22 bytes
    // that the copy doesn't hold.
    std::memcpy(copy + offsetof(WaveFormatEx, cbSize), &noExtra, sizeof noExtra);
  }
  delete[] ownedFormat;
  ownedFormat = copy;

  WaveFormatExtensible stored{};
  std::memcpy(&stored, copy, std::min<uint32_t>(length, sizeof stored));
  isCompressed = CompressedFlagForFormat(stored, isCompressed);
  return S_OK;
}

HRESULT CreateApoMediaType(const WAVEFORMATEX* waveFormat, UINT32 size, IAudioMediaType** out, float framesPerSecond) {
  if (out == nullptr) {
    return E_INVALIDARG;
  }
  *out = nullptr;
  // The object starts with a count of 0. Until QueryInterface succeeds nobody else holds it, so
  // the failure paths delete it directly; the AddRef inside QueryInterface then makes the caller's
  // single reference.
  CApoMediaType* object = new (std::nothrow) CApoMediaType();
  if (object == nullptr) {
    return E_OUTOFMEMORY;
  }
  if (waveFormat != nullptr) {
    const HRESULT hr = object->SetWaveFormat(waveFormat, size);
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
  }
  object->framesPerSecondOverride = framesPerSecond;
  const HRESULT hr = object->QueryInterface(__uuidof(IAudioMediaType), reinterpret_cast<void**>(out));
  if (FAILED(hr)) {
    delete object;
    *out = nullptr;
  }
  return hr;
}

HRESULT CreateApoMediaTypeFromUncompressed(const UNCOMPRESSEDAUDIOFORMAT* description, IAudioMediaType** out) {
  // This test only guards the write. A null `out` with a valid description goes on to
  // CreateApoMediaType, which returns E_INVALIDARG.
  if (out != nullptr) {
    *out = nullptr;
  }
  if (description == nullptr) {
    return E_POINTER;
  }
  const UncompressedAudioFormat d = PortableDescription(*description);
  WaveFormatExtensible built;
  const uint32_t size = WaveFormatFromDescription(d, built);
  WAVEFORMATEXTENSIBLE format;
  std::memcpy(&format, &built, sizeof format);
  // The wave format holds its rate as an integer, so the float rate travels beside it as the
  // override: 44100.5 Hz comes back as 44100.5 from GetUncompressedAudioFormat. A rate of 0 means
  // no override.
  return CreateApoMediaType(&format.Format, size, out, d.fFramesPerSecond);
}

}  // namespace vl
