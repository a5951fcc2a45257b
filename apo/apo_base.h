// CApoBase: what both system effects share of the audio engine's processing
// interfaces: output-format negotiation, the default format rule, the
// registration record, the input channel count and the lock protocol with
// its connection checks. The effect classes add the COM identity, Initialize,
// IsInputFormatSupported, GetLatency, Reset, the real-time interface and their
// own LockForProcess and UnlockForProcess around BaseLockForProcess and
// BaseUnlockForProcess.
#pragma once

#include <atomic>

#include "apo/portable/apo_format_rules.h"
#include "platform/audio_apo.h"

// Code the audio engine's real-time thread runs.
#define VL_RT_CODE __attribute__((section("RT_CODE")))

namespace vl {

class CApoBase : public IAudioProcessingObject,
                 public IAudioProcessingObjectRT,
                 public IAudioProcessingObjectConfiguration {
 public:
  // IAudioProcessingObject: the methods no effect changes.
  STDMETHODIMP GetRegistrationProperties(APO_REG_PROPERTIES** out) override;
  STDMETHODIMP IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                       IAudioMediaType** out) override;
  STDMETHODIMP GetInputChannelCount(UINT32* out) override;

  virtual ~CApoBase();

  // Reads the description of the first input's and then the first output's
  // format under baseLock, keeping neither: the first failure or S_OK.
  virtual HRESULT ProbeConnectionFormats(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                         APO_CONNECTION_DESCRIPTOR** outputs);

  // Moves a description onto 32-bit float with 1 to 4,096 channels at 10 Hz
  // to 384 kHz, in place: S_OK when nothing changed, S_FALSE when something did.
  virtual HRESULT ValidateDefaultFormat(UNCOMPRESSEDAUDIOFORMAT* description);

  // True when an input buffer overlaps an output buffer.
  bool CheckBufferOverlap(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                          APO_CONNECTION_DESCRIPTOR** outputs);

  // S_OK when the description carries the locked values the flags name,
  // else APOERR_INVALID_CONNECTION_FORMAT.
  HRESULT CheckConnectionFormat(const UNCOMPRESSEDAUDIOFORMAT* description);

  // The locked container size and channel count, for the real-time copies.
  UINT32 GetLockedBytesPerContainer() const;
  UINT32 GetLockedSamplesPerFrame() const;

 protected:
  // `regProperties` is the class's registration record; it must outlive the object.
  explicit CApoBase(const APO_REG_PROPERTIES* regProperties);
  CApoBase(const CApoBase&) = delete;
  CApoBase& operator=(const CApoBase&) = delete;

  // The negotiation rule: S_OK with the requested type, S_FALSE with a
  // suggested one, or an error with *out left null.
  HRESULT NegotiateFormat(IAudioMediaType* opposite, IAudioMediaType* requested, IAudioMediaType** out);

  // The lock protocol; the object is locked only when every check passes.
  HRESULT BaseLockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                             APO_CONNECTION_DESCRIPTOR** outputs);
  HRESULT BaseUnlockForProcess();

  std::atomic<uint8_t> isLocked{0};  // 1 between a successful lock and its unlock; read unlocked
  uint8_t isInitialized = 0;         // set by the effect class's successful Initialize
  const APO_REG_PROPERTIES* regProperties;
  CRITICAL_SECTION baseLock;           // guards lock, unlock and the connection-format probe
  UINT32 lockedSamplesPerFrame = 0;    // channels of the first connection at the last lock
  UINT32 lockedBytesPerContainer = 0;  // bytes
  UINT32 lockedValidBits = 0;          // bits
  float lockedFramesPerSecond = 0.0f;  // Hz

 private:
  HRESULT CheckConnectionPairs(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                               APO_CONNECTION_DESCRIPTOR** outputs);
  HRESULT CheckConnections(UINT32 count, APO_CONNECTION_DESCRIPTOR** connections);
  LockedFormat LockedValues() const;
  uint32_t ApoFlags() const;
};

}  // namespace vl
