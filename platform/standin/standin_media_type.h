// The stand-in effects' own IAudioMediaType, for the 32-bit float format they
// suggest: an extensible wave format, IEEE float, 32 valid bits.
#pragma once

#include "platform/audio_apo.h"
#include "platform/com_object.h"

namespace vl::standin {

class CStandinMediaType : public IAudioMediaType, public ComObjectRoot {
 public:
  static std::span<const InterfaceEntry<CStandinMediaType>> InterfaceMap();

  // A float media type with the channels, rate and mask of `description`
  // (at least one channel), with one reference.
  static HRESULT CreateFloat(const UNCOMPRESSEDAUDIOFORMAT& description, IAudioMediaType** out);

  STDMETHODIMP IsCompressedFormat(BOOL* compressed) override;
  STDMETHODIMP IsEqual(IAudioMediaType* other, DWORD* flags) override;
  STDMETHODIMP_(const WAVEFORMATEX*) GetAudioFormat() override;
  STDMETHODIMP GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* description) override;

 protected:
  CStandinMediaType() = default;
  ~CStandinMediaType() = default;

 private:
  WAVEFORMATEXTENSIBLE format_{};
};

// True for a 32-bit float description (IEEE float, 4-byte container, 32 valid bits).
bool IsFloat32(const UNCOMPRESSEDAUDIOFORMAT& description);

}  // namespace vl::standin
