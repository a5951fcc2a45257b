// CExtensibleMediaType: an IAudioMediaType over one extensible wave format
// (32-bit float, or 16-bit PCM), as the audio engine describes a connection.
// The host offers these to the effects, and the stand-in effects suggest
// them. The module answers with its own media type (apo/media_type.h), so
// what the module is tested against is never built from its own rules.
#pragma once

#include "platform/audio_apo.h"
#include "platform/com_object.h"

namespace vl {

class CExtensibleMediaType : public IAudioMediaType, public ComObjectRoot {
 public:
  static std::span<const InterfaceEntry<CExtensibleMediaType>> InterfaceMap();

  // A media type of `channels` interleaved samples a frame at `sampleRate`
  // with the speaker mask `channelMask`: 32-bit float, or 16-bit PCM when
  // `pcm16`; every container bit valid. It holds one reference. E_POINTER for
  // a null `out`; E_INVALIDARG for no channels or a frame too wide for the
  // format's 16-bit block alignment. The byte rate saturates at 32 bits.
  static HRESULT Create(WORD channels, DWORD sampleRate, DWORD channelMask, bool pcm16, IAudioMediaType** out);

  STDMETHODIMP IsCompressedFormat(BOOL* compressed) override;
  // S_OK with every flag when the other format is this one byte for byte;
  // otherwise S_FALSE with the format-type flag for the same tag and the
  // format-data flag too for the same header.
  STDMETHODIMP IsEqual(IAudioMediaType* other, DWORD* flags) override;
  STDMETHODIMP_(const WAVEFORMATEX*) GetAudioFormat() override;
  STDMETHODIMP GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* description) override;

 protected:
  CExtensibleMediaType() = default;
  ~CExtensibleMediaType() = default;

 private:
  WAVEFORMATEXTENSIBLE format_{};
};

}  // namespace vl
