// CVorlaneAPOLFX: the capture-side effect's COM shell around its inner
// standard local effect, the format acceptance that sets the engine up, the
// lock that fixes what the real-time hook moves, and the hook itself.
#include "apo/capture_effect.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "apo/capture_settings.h"
#include "apo/critical_section_guard.h"
#include "apo/effect_setup.h"
#include "apo/media_type.h"
#include "apo/portable/stream_format_record.h"
#include "apo/reference_ring.h"
#include "engine/engine_driver.h"

namespace vl {
namespace {

// Runs the capture effect: it wraps an inner effect, accepts and records stream formats, and moves
// each buffer through the inner effect and then its own hook. Accepting a format marks the
// settings as pending and reads them, which has to wait when the question comes from the object's
// own lock checks. Locking fixes the layout the hook uses, so the real-time path asks no format
// object. The switches and the engine's ready flag are shared between threads through atomic
// access, and the accepted format is guarded by formatLock.
constexpr wchar_t kWindowsVersionKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kWindowsVersionValue[] = L"CurrentVersion";
// The value is read into a buffer one character longer than this, which leaves room for a
// terminator.
constexpr DWORD kVersionChars = 32;  // "major.minor" with room to spare

constexpr float kMinCaptureRate = 44100.0f;   // Hz: the engine's converters start here
// One buffer holds a hundredth of a second: 192,000 / 100 = 1,920 frames.
constexpr float kMaxCaptureRate = 192000.0f;  // Hz: 10 ms fill the 1,920-frame channel buffers
constexpr int32_t kMinCaptureRateInt = 44100;
constexpr int32_t kMaxCaptureRateInt = 192000;

// A capture rate the engine's buffers hold and its converters start from.
// Written so that a NaN rate, which compares false both ways, is out of range.
bool CaptureRateInRange(float descriptionRate, DWORD waveRate) {
  if (!(descriptionRate >= kMinCaptureRate && descriptionRate <= kMaxCaptureRate)) {
    return false;
  }
  return waveRate >= static_cast<DWORD>(kMinCaptureRateInt) && waveRate <= static_cast<DWORD>(kMaxCaptureRateInt);
}

// The object whose lock checks this thread runs (they hold its baseLock).
thread_local const void* tLockChecking = nullptr;

// Marks the current thread as running one object's lock checks for the length of a scope. The
// former mark is put back on exit, so nested scopes work. AcceptForProcessing reads the mark.
class LockCheckScope {
 public:
  explicit LockCheckScope(const void* object) : previous_(tLockChecking) { tLockChecking = object; }
  ~LockCheckScope() { tLockChecking = previous_; }
  LockCheckScope(const LockCheckScope&) = delete;
  LockCheckScope& operator=(const LockCheckScope&) = delete;

 private:
  const void* previous_;
};

// What the real-time hook calls outside itself.
class CaptureEnvironment final : public CaptureHookEnvironment {
 public:
  CaptureEnvironment(ReferenceRingControl* ring, EngineStorage& engine) : ring_(ring), engine_(engine) {}

  void FinishRead(const RingRead& read) override {
    if (ring_ != nullptr) {
      FinishReferenceRead(*ring_, read);
    }
  }
  void RunEngine() override {
    if (LoadLive(engine_.engineReady) == 1) {
      ProcessEngineBuffer(engine_.frameState, engine_.control);
    }
  }

 private:
  ReferenceRingControl* ring_;
  EngineStorage& engine_;
};

}  // namespace

// Splits the text in place, as wcstok_s overwrites the dots it finds. "6.3" gives major 6 and
// minor 3; "10" sets major to 10 and leaves minor as it was. A null or empty text changes neither.
void ParseWindowsVersion(wchar_t* text, int16_t& major, int16_t& minor) {
  if (text == nullptr) {
    return;
  }
  wchar_t* context = nullptr;
  const wchar_t* first = wcstok_s(text, L".", &context);
  if (first == nullptr) {
    return;
  }
  major = static_cast<int16_t>(_wtoi(first));
  const wchar_t* second = wcstok_s(nullptr, L".", &context);
  if (second != nullptr) {
    minor = static_cast<int16_t>(_wtoi(second));
  }
}

HRESULT CreateCaptureEffect(IUnknown* outer, REFIID iid, void** out) {
  return CreateComInstance<CVorlaneAPOLFX>(outer, iid, out);
}

std::span<const InterfaceEntry<CVorlaneAPOLFX>> CVorlaneAPOLFX::InterfaceMap() {
  static const InterfaceEntry<CVorlaneAPOLFX> kMap[] = {
      Entry<CVorlaneAPOLFX, IVorlaneAPOLFX>(),         Entry<CVorlaneAPOLFX, IAudioSystemEffects>(),
      Entry<CVorlaneAPOLFX, IMMNotificationClient>(),  Entry<CVorlaneAPOLFX, IAudioProcessingObjectRT>(),
      Entry<CVorlaneAPOLFX, IAudioProcessingObject>(), Entry<CVorlaneAPOLFX, IAudioProcessingObjectConfiguration>(),
  };
  return kMap;
}

// A constructor cannot return an HRESULT, so allocations do not throw and a failed one stays null
// for FinalConstruct to find.
CVorlaneAPOLFX::CVorlaneAPOLFX() : CApoBase(&CaptureRegistrationProperties()) {
  InitializeCriticalSection(&settingsLock);
  parameterBlock = new (std::nothrow) EngineParameterBlock{};
  switchBlock = new (std::nothrow) EngineSwitchBlock{};
  for (SplineResampler*& resampler : engine.resamplers) {
    resampler = new (std::nothrow) SplineResampler{};
  }
}

// Must succeed before other methods are used: they dereference both blocks without testing them.
HRESULT CVorlaneAPOLFX::FinalConstruct() {
  if (parameterBlock == nullptr || switchBlock == nullptr) {
    return E_OUTOFMEMORY;
  }
  for (SplineResampler* resampler : engine.resamplers) {
    if (resampler == nullptr) {
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

CVorlaneAPOLFX::~CVorlaneAPOLFX() {
  inner.Release();
  UnregisterEndpointNotifications(deviceEnumerator, notificationsRegistered, this);
  if (ring != nullptr) {
    if (readingRing.exchange(false)) {
      LeaveReferenceReaders();
    }
    ResetRingPositions(*ring);
    LowerLiveFlag(ring->readerLive);
    DetachReferenceRing(false);
    ring = nullptr;
  }
  ReleaseEngineHeap(engine);
  delete parameterBlock;
  delete switchBlock;
  for (SplineResampler*& resampler : engine.resamplers) {
    delete resampler;
    resampler = nullptr;
  }
  ReleaseAndClear(deviceEnumerator);
  ReleaseAndClear(effectsStore);
  ReleaseAndClear(endpointStore);
  DeleteCriticalSection(&settingsLock);
}

// Returns a copy made under the shared lock, so a reader cannot see half of a record that
// IsInputFormatSupported is replacing.
StreamFormatRecord CVorlaneAPOLFX::GetAcceptedFormat() const {
  AcquireSRWLockShared(&formatLock);
  const StreamFormatRecord copy = acceptedFormat;
  ReleaseSRWLockShared(&formatLock);
  return copy;
}

STDMETHODIMP CVorlaneAPOLFX::Reset() { return S_OK; }

STDMETHODIMP CVorlaneAPOLFX::GetLatency(HNSTIME* time) { return inner.ReportLatency(isLocked.load() != 0, time); }

void CVorlaneAPOLFX::ReadWindowsVersion() {
  HKEY key = nullptr;
  // Without the key or a text value the version fields keep what they held before.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWindowsVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return;
  }
  wchar_t text[kVersionChars + 1] = {};
  DWORD type = 0;
  // The size passed is 32 * 2 = 64 bytes, while the buffer holds 33 characters. A value filling
  // all 64 bytes is ended at index 32, the last element.
  DWORD size = kVersionChars * sizeof(wchar_t);
  const LSTATUS status =
      RegQueryValueExW(key, kWindowsVersionValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) {
    return;
  }
  // The stored text need not be terminated: end it after the bytes read.
  text[size / sizeof(wchar_t)] = L'\0';
  ParseWindowsVersion(text, parameterBlock->osMajorVersion, parameterBlock->osMinorVersion);
}

// Takes the property stores, creates the inner effect, attaches the ring and registers for
// notifications, in that order. isInitialized is raised last, when all of it has worked.
STDMETHODIMP CVorlaneAPOLFX::Initialize(UINT32 size, BYTE* data) {
  const HRESULT checked = CheckInitializeArguments(size, data);
  if (FAILED(checked)) {
    return checked;
  }
  // The exchange lets one caller through when two arrive together, while isInitialized is still 0.
  // The loser gets the same answer as a call on a finished object.
  if (isInitialized != 0 || initializeClaimed.exchange(true)) {
    return APOERR_ALREADY_INITIALIZED;
  }

  TakeInitializeStores(data, endpointStore, effectsStore);
  HRESULT hr = inner.Create(kStandardLocalEffectClsid, size, data);
  // The ring is kept when a later step fails, so a repeated Initialize finds it attached and does
  // not attach a second time.
  if (SUCCEEDED(hr) && ring == nullptr) {
    ring = AttachReferenceRing(false);
    if (ring == nullptr) {
      hr = E_POINTER;
    }
  }
  if (SUCCEEDED(hr)) {
    hr = RegisterEndpointNotifications(deviceEnumerator, notificationsRegistered, this);
  }
  if (FAILED(hr)) {
    inner.Release();
    // Gives the claim back so that Initialize can be tried again after a failure.
    initializeClaimed.store(false);
    return hr;
  }

  // The minor version read here is needed by ReadEventDrivenMode when a format is asked about.
  ReadWindowsVersion();
  isInitialized = 1;
  return S_OK;
}

uint8_t CVorlaneAPOLFX::ReadEventDrivenMode() const {
  uint8_t mode = 0;
  if (endpointStore != nullptr) {
    EffectPropertyValue value;
    ReadStoreNumber(endpointStore, kEventDrivenModeKey, value);
    if (value.present && value.value == 1 && parameterBlock->osMinorVersion != 0) {
      mode = 1;
    }
  }
  return mode;
}

bool CVorlaneAPOLFX::RecordQuestionedFormat(uint8_t is448Mode, const WAVEFORMATEX& wave,
                                            const UNCOMPRESSEDAUDIOFORMAT& description) {
  // baseLock orders the question against a lock: either the lock's own
  // checks come later and record the locked format again, or the stream is
  // locked by now and the question records nothing.
  CriticalSectionGuard base(baseLock);
  const bool streamLocked = isLocked.load() != 0;
  if (!streamLocked) {
    StoreLive(switchBlock->is448Mode, is448Mode);
  }
  const StreamFormatRecord record =
      MakeCaptureFormat(PortableWaveFormat(wave), PortableDescription(description), is448Mode);
  AcquireSRWLockExclusive(&formatLock);
  const bool recorded = RecordCaptureFormat(streamLocked, record, acceptedFormat, *parameterBlock);
  ReleaseSRWLockExclusive(&formatLock);
  return recorded;
}

void CVorlaneAPOLFX::AcceptForProcessing() {
  settingsPending.store(1);
  if (LoadLive(engine.engineReady) == 0) {
    if (tLockChecking == this) {
      // This object's lock checks hold baseLock: the read waits until they end.
      settingsDeferred.store(true);
    } else {
      ReadCaptureSettings();
    }
  }
  if (LoadLive(switchBlock->isEnabled) == 1 && LoadLive(engine.engineReady) == 1 && ring != nullptr) {
    ResynchroniseRing(*ring);
  }
}

STDMETHODIMP CVorlaneAPOLFX::IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                    IAudioMediaType** out) {
  if (out != nullptr) {
    *out = nullptr;
  }
  if (requested == nullptr || out == nullptr) {
    return E_POINTER;
  }

  const uint8_t is448Mode = ReadEventDrivenMode();

  UNCOMPRESSEDAUDIOFORMAT description;
  HRESULT hr = requested->GetUncompressedAudioFormat(&description);
  if (FAILED(hr)) {
    return hr;
  }
  const bool adjusted = ValidateDefaultFormat(&description) == S_FALSE;

  const WAVEFORMATEX* wave = requested->GetAudioFormat();
  if (wave == nullptr || !CaptureRateInRange(description.fFramesPerSecond, wave->nSamplesPerSec)) {
    return APOERR_FORMAT_NOT_SUPPORTED;
  }

  // A locked stream keeps its format, its 448-frame switch, its ring position
  // and its echo state: the question is answered as always and changes nothing.
  const bool recorded = RecordQuestionedFormat(is448Mode, *wave, description);

  bool oppositeDiffers = false;
  UNCOMPRESSEDAUDIOFORMAT oppositeDescription;
  if (opposite != nullptr) {
    hr = opposite->GetUncompressedAudioFormat(&oppositeDescription);
    if (FAILED(hr)) {
      return hr;
    }
    ValidateDefaultFormat(&oppositeDescription);
    oppositeDiffers = oppositeDescription.dwSamplesPerFrame != description.dwSamplesPerFrame ||
                      !(oppositeDescription.fFramesPerSecond == description.fFramesPerSecond);
  }

  IAudioMediaType* answer = nullptr;
  HRESULT answerResult = S_OK;
  if (oppositeDiffers) {
    hr = CreateApoMediaTypeFromUncompressed(&oppositeDescription, &answer);
    answerResult = S_FALSE;
  } else if (adjusted) {
    hr = CreateApoMediaTypeFromUncompressed(&description, &answer);
    answerResult = S_FALSE;
  } else {
    requested->AddRef();
    answer = requested;
    hr = S_OK;
  }
  if (FAILED(hr)) {
    return hr;
  }
  *out = answer;

  const bool floatTag = wave->wFormatTag == WAVE_FORMAT_IEEE_FLOAT || wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
  if (floatTag && !adjusted && !oppositeDiffers) {
    if (recorded) {
      AcceptForProcessing();
    }
    return S_OK;
  }
  return answerResult;
}

void CVorlaneAPOLFX::RecordLockedLayout(APO_CONNECTION_DESCRIPTOR* first) {
  lockedLayout = CaptureStreamLayout{};
  if (first == nullptr || first->pFormat == nullptr) {
    return;
  }
  UNCOMPRESSEDAUDIOFORMAT description;
  const WAVEFORMATEX* wave = first->pFormat->GetAudioFormat();
  if (wave == nullptr || FAILED(first->pFormat->GetUncompressedAudioFormat(&description))) {
    return;
  }
  const StreamFormatRecord locked =
      MakeCaptureFormat(PortableWaveFormat(*wave), PortableDescription(description), LoadLive(switchBlock->is448Mode));
  lockedLayout.channelMask = locked.waveFormat.channelMask;
  lockedLayout.framesPerBuffer = locked.framesPerBuffer;
  lockedLayout.bytesPerContainer = GetLockedBytesPerContainer();
  lockedLayout.samplesPerFrame = GetLockedSamplesPerFrame();
}

STDMETHODIMP CVorlaneAPOLFX::LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                            APO_CONNECTION_DESCRIPTOR** outputs) {
  HRESULT hr;
  {
    LockCheckScope scope(this);
    hr = BaseLockForProcess(inputCount, inputs, outputCount, outputs);
  }

  // A format the lock checks accepted first sets the engine up now, outside
  // baseLock, and only when the lock holds: a refused lock sets nothing up
  // (the next lock checks accept the format again).
  const bool deferred = settingsDeferred.exchange(false);
  if (FAILED(hr)) {
    return hr;
  }
  if (deferred && LoadLive(engine.engineReady) == 0) {
    settingsPending.store(1);
    ReadCaptureSettings();
    if (LoadLive(switchBlock->isEnabled) == 1 && LoadLive(engine.engineReady) == 1 && ring != nullptr) {
      ResynchroniseRing(*ring);
    }
  }

  APO_CONNECTION_DESCRIPTOR* first = nullptr;
  if (inputCount > 0 && inputs != nullptr) {
    first = inputs[0];
  } else if (outputCount > 0 && outputs != nullptr) {
    first = outputs[0];
  }
  RecordLockedLayout(first);
  inner.Lock(inputCount, inputs, outputCount, outputs);
  if (ring != nullptr && !readingRing.exchange(true)) {
    ClearRingReader(ringReader);
    JoinReferenceReaders();
  }
  return hr;
}

STDMETHODIMP CVorlaneAPOLFX::UnlockForProcess() {
  inner.Unlock();
  const HRESULT hr = BaseUnlockForProcess();
  if (SUCCEEDED(hr) && readingRing.exchange(false)) {
    LeaveReferenceReaders();
  }
  return hr;
}

VL_RT_CODE STDMETHODIMP_(void) CVorlaneAPOLFX::APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs,
                                                          UINT32 outputCount, APO_CONNECTION_PROPERTY** outputs) {
  if (inputCount == 0 || outputCount == 0 || inputs == nullptr || outputs == nullptr || inputs[0] == nullptr ||
      outputs[0] == nullptr) {
    return;
  }
  APO_CONNECTION_PROPERTY* input = inputs[0];
  APO_CONNECTION_PROPERTY* output = outputs[0];
  switch (input->u32BufferFlags) {
    case BUFFER_VALID: {
      if (inner.innerApoRt != nullptr) {
        inner.innerApoRt->APOProcess(inputCount, inputs, outputCount, outputs);
      }
      ProcessCaptureBuffer(input, output);
      if (bufferEnabled == 0 && input->pBuffer != output->pBuffer && input->pBuffer != 0 && output->pBuffer != 0) {
        const size_t bytes =
            static_cast<size_t>(GetLockedBytesPerContainer()) * GetLockedSamplesPerFrame() * input->u32ValidFrameCount;
        std::memcpy(reinterpret_cast<void*>(output->pBuffer), reinterpret_cast<const void*>(input->pBuffer), bytes);
      }
      output->u32ValidFrameCount = input->u32ValidFrameCount;
      output->u32BufferFlags = input->u32BufferFlags;
      break;
    }
    case BUFFER_SILENT:
      output->u32ValidFrameCount = input->u32ValidFrameCount;
      output->u32BufferFlags = input->u32BufferFlags;
      break;
    default:
      break;
  }
}

VL_RT_CODE void CVorlaneAPOLFX::ProcessCaptureBuffer(APO_CONNECTION_PROPERTY* input, APO_CONNECTION_PROPERTY* output) {
  bufferEnabled = LoadLive(switchBlock->isEnabled);
  if (input == nullptr || output == nullptr) {
    return;
  }
  CaptureHookArgs args;
  args.layout = lockedLayout;
  args.isEnabled = bufferEnabled;
  args.is448Mode = LoadLive(switchBlock->is448Mode);
  args.ring = ring;
  args.reader = &ringReader;
  CaptureEnvironment environment(ring, engine);
  RunCaptureHook(args, *parameterBlock, reinterpret_cast<const void*>(input->pBuffer),
                 reinterpret_cast<void*>(output->pBuffer), input->u32ValidFrameCount, environment);
}

// Frames go through one to one, so the engine's request needs no conversion in either direction.
VL_RT_CODE STDMETHODIMP_(UINT32) CVorlaneAPOLFX::CalcInputFrames(UINT32 outputFrames) { return outputFrames; }

VL_RT_CODE STDMETHODIMP_(UINT32) CVorlaneAPOLFX::CalcOutputFrames(UINT32 inputFrames) { return inputFrames; }

STDMETHODIMP CVorlaneAPOLFX::OnDeviceStateChanged(LPCWSTR, DWORD) { return S_OK; }
STDMETHODIMP CVorlaneAPOLFX::OnDeviceAdded(LPCWSTR) { return S_OK; }
STDMETHODIMP CVorlaneAPOLFX::OnDeviceRemoved(LPCWSTR) { return S_OK; }
STDMETHODIMP CVorlaneAPOLFX::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) { return S_OK; }

STDMETHODIMP CVorlaneAPOLFX::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) {
  const bool triggers =
      IsEqualGUID(key.fmtid, kEffectPropertySet) && key.pid >= kPidFxEnableMode && key.pid <= kPidFxNoiseSuppression;
  if (triggers && ring != nullptr && ring->readerLive.load() != 0) {
    return ReadCaptureSettings();
  }
  return S_OK;
}

}  // namespace vl
