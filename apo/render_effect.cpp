// CVorlaneAPOGFX: the COM shell around the render tap: inner effect, writer
// attachment to the reference ring, format recording and the real-time tap.
#include "apo/render_effect.h"

#include "apo/critical_section_guard.h"
#include "apo/effect_setup.h"
#include "apo/media_type.h"
#include "apo/portable/stream_format_record.h"
#include "apo/reference_ring.h"

namespace vl {

// Wraps an inner effect around the render stream and hands the samples of valid input buffers to
// the process-wide reference ring for the capture side. Initialize creates the inner effect,
// attaches to the ring as writer and registers for endpoint notifications. Accepted formats are
// then stored in the ring, LockForProcess fixes the layout the tap works with, and APOProcess runs
// the inner effect followed by the tap. The real-time path reads the ring pointer and the locked
// layout without taking a lock, so both must be settled before processing starts.
HRESULT CreateRenderEffect(IUnknown* outer, REFIID iid, void** out) {
  return CreateComInstance<CVorlaneAPOGFX>(outer, iid, out);
}

std::span<const InterfaceEntry<CVorlaneAPOGFX>> CVorlaneAPOGFX::InterfaceMap() {
  static const InterfaceEntry<CVorlaneAPOGFX> kMap[] = {
      Entry<CVorlaneAPOGFX, IVorlaneAPOGFX>(),         Entry<CVorlaneAPOGFX, IAudioSystemEffects>(),
      Entry<CVorlaneAPOGFX, IMMNotificationClient>(),  Entry<CVorlaneAPOGFX, IAudioProcessingObjectRT>(),
      Entry<CVorlaneAPOGFX, IAudioProcessingObject>(), Entry<CVorlaneAPOGFX, IAudioProcessingObjectConfiguration>(),
  };
  return kMap;
}

CVorlaneAPOGFX::CVorlaneAPOGFX() : CApoBase(&RenderRegistrationProperties()) {
  InitializeCriticalSection(&initializeLock);
}

CVorlaneAPOGFX::~CVorlaneAPOGFX() {
  // An object that never attached must not detach, or it would take away another object's count.
  // The positions and the live flag are dealt with first, because the last detach frees the
  // control object they live in.
  if (ring != nullptr) {
    ResetRingPositions(*ring);
    LowerLiveFlag(ring->writerLive);
    DetachReferenceRing(true);
    ring = nullptr;
  }
  inner.Release();
  // Unregistering needs the enumerator, so it comes before the enumerator's release.
  UnregisterEndpointNotifications(deviceEnumerator, notificationsRegistered, this);
  ReleaseAndClear(deviceEnumerator);
  ReleaseAndClear(effectsStore);
  ReleaseAndClear(endpointStore);
  DeleteCriticalSection(&initializeLock);
}

STDMETHODIMP CVorlaneAPOGFX::Reset() { return S_OK; }

STDMETHODIMP CVorlaneAPOGFX::GetLatency(HNSTIME* time) { return inner.ReportLatency(isLocked.load() != 0, time); }

STDMETHODIMP CVorlaneAPOGFX::Initialize(UINT32 size, BYTE* data) {
  const HRESULT checked = CheckInitializeArguments(size, data);
  if (FAILED(checked)) {
    return checked;
  }
  // Two concurrent calls could otherwise both find isInitialized at zero and each build an inner
  // effect.
  CriticalSectionGuard guard(initializeLock);
  // A second Initialize would create a second inner effect and attach again.
  if (isInitialized != 0) {
    return APOERR_ALREADY_INITIALIZED;
  }
  return InitializeLocked(size, data);
}

// Runs with initializeLock held. isInitialized is set only after the last step has succeeded, so a
// failure at any step leaves the object open to another Initialize.
HRESULT CVorlaneAPOGFX::InitializeLocked(UINT32 size, BYTE* data) {
  TakeInitializeStores(data, endpointStore, effectsStore);
  // Created before the ring is touched, so a failure here has no new attachment to account for.
  HRESULT hr = inner.Create(kStandardGlobalEffectClsid, size, data);
  if (FAILED(hr)) {
    return hr;
  }
  // A retry after a failed Initialize keeps the attachment it already has.
  if (ring == nullptr) {
    ring = AttachReferenceRing(true);
    // Null means the control object could not be allocated. A ring whose section could not be
    // mapped is not null, so Initialize carries on with it.
    if (ring == nullptr) {
      inner.Release();
      return E_POINTER;
    }
  }
  // A capture stream is already running: it waits for fresh slots from here.
  if (ring->readerLive.load() != 0) {
    ResynchroniseRing(*ring);
    ResetRingSlots(*ring);
  }
  hr = RegisterEndpointNotifications(deviceEnumerator, notificationsRegistered, this);
  // Only the inner effect is undone. The ring attachment stays for a retry, or for the destructor
  // to give back.
  if (FAILED(hr)) {
    inner.Release();
    return hr;
  }
  isInitialized = 1;
  return S_OK;
}

STDMETHODIMP CVorlaneAPOGFX::IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                    IAudioMediaType** out) {
  if (requested == nullptr || out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  UNCOMPRESSEDAUDIOFORMAT adjusted;
  const bool described = SUCCEEDED(requested->GetUncompressedAudioFormat(&adjusted));
  if (described) {
    ValidateDefaultFormat(&adjusted);
  }
  // The inner effect decides; an object that runs without one (never
  // initialised, or dropped after a failed lock) negotiates by its own rule.
  const HRESULT hr = inner.innerApo != nullptr ? inner.innerApo->IsInputFormatSupported(opposite, requested, out)
                                               : NegotiateFormat(opposite, requested, out);
  // Only an accepted format describes what the slots will hold, and a
  // running stream keeps the format it was locked with.
  if (hr == S_OK && described && isLocked.load() == 0) {
    RecordWriterFormat(requested, adjusted);
  }
  return hr;
}

void CVorlaneAPOGFX::RecordWriterFormat(IAudioMediaType* requested, const UNCOMPRESSEDAUDIOFORMAT& adjusted) {
  if (ring == nullptr) {
    return;
  }
  const WAVEFORMATEX* waveFormat = requested->GetAudioFormat();
  if (waveFormat == nullptr) {
    return;
  }
  StoreWriterFormat(*ring, MakeRenderWriterFormat(PortableWaveFormat(*waveFormat), PortableDescription(adjusted)));
}

STDMETHODIMP CVorlaneAPOGFX::LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                            APO_CONNECTION_DESCRIPTOR** outputs) {
  // The base class goes first, and its refusal leaves both the recorded layout and the inner
  // effect untouched. Its code is also the one returned; the outcome of inner.Lock is not passed
  // on, and APOProcess copes with a missing inner effect by testing innerApoRt.
  const HRESULT hr = BaseLockForProcess(inputCount, inputs, outputCount, outputs);
  if (FAILED(hr)) {
    return hr;
  }
  RecordLockedLayout(inputCount != 0 ? inputs[0] : nullptr);
  inner.Lock(inputCount, inputs, outputCount, outputs);
  return hr;
}

// Builds the layout from zeros and assigns it whole, so nothing of an earlier lock survives.
// Without a first input or a readable format, the tap gets an all-zero layout.
void CVorlaneAPOGFX::RecordLockedLayout(APO_CONNECTION_DESCRIPTOR* firstInput) {
  RenderStreamLayout layout{};
  UNCOMPRESSEDAUDIOFORMAT d;
  if (firstInput != nullptr && firstInput->pFormat != nullptr &&
      SUCCEEDED(firstInput->pFormat->GetUncompressedAudioFormat(&d))) {
    layout.channelMask = d.dwChannelMask;
    layout.samplesPerFrame = GetLockedSamplesPerFrame();
    layout.bytesPerContainer = GetLockedBytesPerContainer();
  }
  lockedLayout = layout;
}

STDMETHODIMP CVorlaneAPOGFX::UnlockForProcess() {
  // Undone in the reverse order of LockForProcess: the inner effect first, then the base.
  inner.Unlock();
  return BaseUnlockForProcess();
}

VL_RT_CODE STDMETHODIMP_(void) CVorlaneAPOGFX::APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs,
                                                          UINT32 outputCount, APO_CONNECTION_PROPERTY** outputs) {
  if (inputCount == 0 || outputCount == 0 || inputs == nullptr || outputs == nullptr || inputs[0] == nullptr ||
      outputs[0] == nullptr) {
    return;
  }
  APO_CONNECTION_PROPERTY* input = inputs[0];
  APO_CONNECTION_PROPERTY* output = outputs[0];
  switch (input->u32BufferFlags) {
    case BUFFER_VALID:
      // The inner effect receives every connection, while the tap and the flags below deal with
      // the first input and output alone.
      if (inner.innerApoRt != nullptr) {
        inner.innerApoRt->APOProcess(inputCount, inputs, outputCount, outputs);
      }
      // The tap reads the input after the inner effect has run, so when input and output share one
      // buffer it sees processed samples.
      TapRenderBuffer(input, output);
      // Count and flags are taken from the input again, replacing whatever the inner effect wrote
      // there.
      output->u32ValidFrameCount = input->u32ValidFrameCount;
      output->u32BufferFlags = input->u32BufferFlags;
      break;
    // Silence reaches neither the inner effect nor the ring; only the count and the flag travel
    // on.
    case BUFFER_SILENT:
      output->u32ValidFrameCount = input->u32ValidFrameCount;
      output->u32BufferFlags = input->u32BufferFlags;
      break;
    // Any other flag leaves the output property as it was.
    default:
      break;
  }
}

// Frames map one to one in both directions: 480 requested output frames need 480 input frames.
VL_RT_CODE STDMETHODIMP_(UINT32) CVorlaneAPOGFX::CalcInputFrames(UINT32 outputFrames) { return outputFrames; }

VL_RT_CODE STDMETHODIMP_(UINT32) CVorlaneAPOGFX::CalcOutputFrames(UINT32 inputFrames) { return inputFrames; }

VL_RT_CODE void CVorlaneAPOGFX::TapRenderBuffer(APO_CONNECTION_PROPERTY* input, APO_CONNECTION_PROPERTY*) {
  if (ring == nullptr || input == nullptr) {
    return;
  }
  // pBuffer is an integer address, hence the cast; the samples are taken as 32-bit floats.
  TapRenderBufferIntoRing(*ring, lockedLayout, reinterpret_cast<const float*>(input->pBuffer),
                          input->u32ValidFrameCount);
}

HRESULT CVorlaneAPOGFX::ReadRenderSettings() { return S_OK; }

// The object registers for these notifications but acts on none of them; each handler just reports
// success.
STDMETHODIMP CVorlaneAPOGFX::OnDeviceStateChanged(LPCWSTR, DWORD) { return S_OK; }

STDMETHODIMP CVorlaneAPOGFX::OnDeviceAdded(LPCWSTR) { return S_OK; }

STDMETHODIMP CVorlaneAPOGFX::OnDeviceRemoved(LPCWSTR) { return S_OK; }

STDMETHODIMP CVorlaneAPOGFX::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) { return S_OK; }

STDMETHODIMP CVorlaneAPOGFX::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }

}  // namespace vl
