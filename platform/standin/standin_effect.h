// The stand-in system effect: a plain in-place APO that passes audio through
// unchanged (see standin_control.h for its behaviour and failure injection).
#pragma once

#include <atomic>

#include "platform/audio_apo.h"
#include "platform/com_object.h"
#include "platform/standin/standin_control.h"

namespace vl::standin {

class CStandinEffect : public IAudioProcessingObject,
                       public IAudioProcessingObjectRT,
                       public IAudioProcessingObjectConfiguration,
                       public IAudioSystemEffects,
                       public ComObjectRoot {
 public:
  static std::span<const InterfaceEntry<CStandinEffect>> InterfaceMap();

  // IAudioProcessingObject
  STDMETHODIMP Reset() override;
  STDMETHODIMP GetLatency(HNSTIME* time) override;
  STDMETHODIMP GetRegistrationProperties(APO_REG_PROPERTIES** properties) override;
  STDMETHODIMP Initialize(UINT32 size, BYTE* data) override;
  STDMETHODIMP IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                      IAudioMediaType** supported) override;
  STDMETHODIMP IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                       IAudioMediaType** supported) override;
  STDMETHODIMP GetInputChannelCount(UINT32* count) override;

  // IAudioProcessingObjectRT
  STDMETHODIMP_(void)
  APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs, UINT32 outputCount,
             APO_CONNECTION_PROPERTY** outputs) override;
  STDMETHODIMP_(UINT32) CalcInputFrames(UINT32 outputFrames) override;
  STDMETHODIMP_(UINT32) CalcOutputFrames(UINT32 inputFrames) override;

  // IAudioProcessingObjectConfiguration
  STDMETHODIMP LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                              APO_CONNECTION_DESCRIPTOR** outputs) override;
  STDMETHODIMP UnlockForProcess() override;

 protected:
  CStandinEffect(Scope scope, const APO_REG_PROPERTIES& properties);
  ~CStandinEffect();

 private:
  HRESULT SupportFormat(IAudioMediaType* requested, IAudioMediaType** supported);

  const Scope scope_;
  const APO_REG_PROPERTIES& properties_;
  CRITICAL_SECTION lock_;  // guards initialisation and the lock state
  bool initialized_ = false;
  std::atomic<bool> locked_ = false;  // also read by the real-time path, without the lock
  UINT32 lockedChannels_ = 0;         // samples per frame of the locked connections
  UINT32 lockedMaxFrames_ = 0;        // smaller of the two connections' maximum frame counts
};

class CStandinLocalEffect : public CStandinEffect {
 protected:
  CStandinLocalEffect();
};

class CStandinGlobalEffect : public CStandinEffect {
 protected:
  CStandinGlobalEffect();
};

// Class-factory creators, with the creation failure injection.
HRESULT CreateLocalEffect(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateGlobalEffect(IUnknown* outer, REFIID iid, void** out);

// The injected failure for `stage` of the class of `scope`, S_OK when none.
HRESULT InjectedFailure(Stage stage, Scope scope);

}  // namespace vl::standin
