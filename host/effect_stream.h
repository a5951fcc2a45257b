// One effect driven the way the audio engine drives a system effect:
// initialised with its property stores, formats negotiated, locked with one
// input and one output connection, called once per tick on the real-time
// thread, unlocked and released.
#pragma once

#include <mmdeviceapi.h>

#include <string>
#include <vector>

#include "platform/audio_apo.h"

namespace vl::host {

// The audio engine's tag of a valid APO_CONNECTION_PROPERTY ("ACPR").
constexpr UINT32 kConnectionPropertySignature = 0x41435052;

class EffectStream {
 public:
  explicit EffectStream(const char* name) : name_(name) {}
  // The name in messages ("capture effect CVorlaneAPOLFX {...}").
  void SetName(const std::string& name) { name_ = name; }
  ~EffectStream();
  EffectStream(const EffectStream&) = delete;
  EffectStream& operator=(const EffectStream&) = delete;

  // Takes the object (one reference) and its other interfaces.
  std::string Attach(IAudioProcessingObject* apo);

  // APOInitSystemEffects (56 bytes) with the two stores.
  std::string Initialize(const CLSID& clsid, IPropertyStore* endpointStore, IPropertyStore* effectsStore);

  // Float connections of `channels` channels, `mask`, `rate`, `frames` per
  // buffer; one buffer for input and output when `inPlace`.
  std::string Configure(WORD channels, DWORD mask, DWORD rate, UINT32 frames, bool inPlace);

  // IsOutputFormatSupported then IsInputFormatSupported, each with the other
  // side as the opposite; anything but S_OK is refused with a message.
  std::string Negotiate();

  std::string Lock();
  std::string Unlock();

  // One buffer of `frames` frames (real-time thread): input() must hold them.
  void Process(UINT32 frames);

  float* Input() { return input_; }
  const float* Output() const { return output_; }
  bool OutputSilent() const { return outputProperty_.u32BufferFlags == BUFFER_SILENT; }
  UINT32 OutputFrames() const { return outputProperty_.u32ValidFrameCount; }
  WORD Channels() const { return channels_; }

  IAudioProcessingObject* Apo() const { return apo_; }
  IAudioMediaType* InputType() const { return inputType_; }
  IAudioMediaType* OutputType() const { return outputType_; }
  // The capture object's notification interface (null when the object has none).
  IMMNotificationClient* Notifications() const { return notify_; }

  // Releases every interface and media type.
  void Release();

 private:
  std::string Fail(const std::string& what, HRESULT hr) const;

  std::string name_;
  IAudioProcessingObject* apo_ = nullptr;
  IAudioProcessingObjectRT* rt_ = nullptr;
  IAudioProcessingObjectConfiguration* config_ = nullptr;
  IMMNotificationClient* notify_ = nullptr;
  IAudioMediaType* inputType_ = nullptr;
  IAudioMediaType* outputType_ = nullptr;
  WORD channels_ = 0;
  UINT32 maxFrames_ = 0;
  std::vector<float> inputBuffer_;
  std::vector<float> outputBuffer_;
  float* input_ = nullptr;
  float* output_ = nullptr;
  APO_CONNECTION_DESCRIPTOR inputDescriptor_{};
  APO_CONNECTION_DESCRIPTOR outputDescriptor_{};
  APO_CONNECTION_PROPERTY inputProperty_{};
  APO_CONNECTION_PROPERTY outputProperty_{};
  bool locked_ = false;
};

}  // namespace vl::host
