// The host's IAudioMediaType for the formats it offers the effects: an
// extensible wave format (32-bit float, or 16-bit PCM for probes) with the
// stream's speaker mask, as the audio engine describes a connection.
#pragma once

#include "platform/audio_apo.h"
#include "platform/com_object.h"

namespace vl::host {

class HostMediaType : public IAudioMediaType, public ComObjectRoot {
 public:
  static std::span<const InterfaceEntry<HostMediaType>> InterfaceMap();

  // A float (or 16-bit PCM) media type with one reference.
  static HRESULT Create(WORD channels, DWORD sampleRate, DWORD channelMask, bool pcm16, IAudioMediaType** out);

  STDMETHODIMP IsCompressedFormat(BOOL* compressed) override;
  STDMETHODIMP IsEqual(IAudioMediaType* other, DWORD* flags) override;
  STDMETHODIMP_(const WAVEFORMATEX*) GetAudioFormat() override;
  STDMETHODIMP GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* description) override;

 protected:
  HostMediaType() = default;
  ~HostMediaType() = default;

 private:
  WAVEFORMATEXTENSIBLE format_{};
};

}  // namespace vl::host
