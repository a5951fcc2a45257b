// Stand-in system effect: plain in-place APO, 32-bit float, identity processing.
#include "platform/standin/standin_effect.h"

#include <cstring>
#include <cwchar>

#include "platform/extensible_media_type.h"

namespace vl::standin {
namespace {

constexpr UINT32 kFloatBytes = 4;     // bytes per sample container of 32-bit float
constexpr DWORD kMaxChannels = 4096;  // widest frame the audio engine negotiates
constexpr float kMinRate = 10.0f;     // frames per second, the engine's range
constexpr float kMaxRate = 384000.0f;

// True for a 32-bit float description (IEEE float, 4-byte container, 32 valid bits).
bool IsFloat32(const UNCOMPRESSEDAUDIOFORMAT& description) {
  return IsEqualGUID(description.guidFormatType, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) &&
         description.dwBytesPerSampleContainer == kFloatBytes && description.dwValidBitsPerSample == 32;
}

// The float format suggested for `description`: its channels, rate and mask,
// clamped to the ranges the audio engine negotiates (1 to 4,096 channels, 10
// to 384,000 Hz).
HRESULT SuggestFloat(const UNCOMPRESSEDAUDIOFORMAT& description, IAudioMediaType** out) {
  const DWORD channels = description.dwSamplesPerFrame == 0             ? 1
                         : description.dwSamplesPerFrame > kMaxChannels ? kMaxChannels
                                                                        : description.dwSamplesPerFrame;
  const float rate = description.fFramesPerSecond;
  const DWORD samplesPerSecond = !(rate >= kMinRate) ? static_cast<DWORD>(kMinRate)
                                 : rate > kMaxRate   ? static_cast<DWORD>(kMaxRate)
                                                     : static_cast<DWORD>(rate);
  return CExtensibleMediaType::Create(static_cast<WORD>(channels), samplesPerSecond, description.dwChannelMask, false,
                                      out);
}

// Builds the registration record of one class; the two classes differ only in identifier and
// friendly name.
APO_REG_PROPERTIES MakeProperties(const CLSID& clsid, const wchar_t* name) {
  APO_REG_PROPERTIES p{};
  p.clsid = clsid;
  p.Flags = static_cast<APO_FLAG>(APO_FLAG_INPLACE | APO_FLAG_DEFAULT);
  // At most 255 characters are copied into each text field of the zeroed record, so the last
  // character stays a terminator even for a longer name.
  wcsncpy(p.szFriendlyName, name, 255);
  wcsncpy(p.szCopyrightInfo, L"Vorlane test stand-in", 255);
  p.u32MajorVersion = 1;
  p.u32MinorVersion = 0;
  p.u32MinInputConnections = 1;
  p.u32MaxInputConnections = 1;
  p.u32MinOutputConnections = 1;
  p.u32MaxOutputConnections = 1;
  p.u32MaxInstances = 0xFFFFFFFF;
  p.u32NumAPOInterfaces = 1;
  p.iidAPOInterfaceList[0] = __uuidof(IAudioProcessingObject);
  return p;
}

// Built on the first call and then kept. An effect stores a reference to this record, not a copy,
// so the record has to outlive the effects.
const APO_REG_PROPERTIES& LocalProperties() {
  static const APO_REG_PROPERTIES properties =
      MakeProperties(kLocalEffectClsid, L"Vorlane stand-in local system effect");
  return properties;
}

const APO_REG_PROPERTIES& GlobalProperties() {
  static const APO_REG_PROPERTIES properties =
      MakeProperties(kGlobalEffectClsid, L"Vorlane stand-in global system effect");
  return properties;
}

// Value of an injection variable: 0 when unset or empty, else a failure code.
HRESULT ReadFailureVariable(Stage stage, Scope scope) {
  wchar_t value[32];
  const DWORD length = GetEnvironmentVariableW(FailureVariable(stage, scope).c_str(), value, 32);
  if (length == 0) return S_OK;
  // When the text does not fit, the call returns the size it needs (33 for a text of 32
  // characters) and value holds nothing usable, so this is caught before parsing.
  if (length >= 32) return E_FAIL;
  wchar_t* end = nullptr;
  const unsigned long code = wcstoul(value, &end, 0);
  const HRESULT hr = static_cast<HRESULT>(code);
  // The whole text must be one number that is a failure code: 0x80004005 is returned as it is,
  // while 5, 0x80004005x and plain words give E_FAIL. Base 0 lets the 0x prefix select
  // hexadecimal.
  return end != value && *end == L'\0' && FAILED(hr) ? hr : E_FAIL;
}

// Holds the critical section until the end of the enclosing scope, so the early returns in the
// methods below release it too.
class EffectLock {
 public:
  explicit EffectLock(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~EffectLock() { LeaveCriticalSection(section_); }

 private:
  CRITICAL_SECTION* section_;
};

// Samples per frame of a locked connection when its format is 32-bit float.
HRESULT CheckConnection(const APO_CONNECTION_DESCRIPTOR* connection, UINT32* channels) {
  // Checked before pFormat is used, so a structure of another kind is rejected without following
  // its pointer.
  if (connection->u32Signature != kConnectionDescriptorSignature) return E_INVALIDARG;
  if (connection->pFormat == nullptr) return E_POINTER;
  UNCOMPRESSEDAUDIOFORMAT description;
  const HRESULT hr = connection->pFormat->GetUncompressedAudioFormat(&description);
  if (FAILED(hr)) return hr;
  // Zero channels are refused too, so a locked effect has a nonzero frame size.
  if (!IsFloat32(description) || description.dwSamplesPerFrame == 0) return APOERR_FORMAT_NOT_SUPPORTED;
  *channels = description.dwSamplesPerFrame;
  return S_OK;
}

}  // namespace

HRESULT InjectedFailure(Stage stage, Scope scope) {
  const HRESULT own = ReadFailureVariable(stage, scope);
  return FAILED(own) ? own : ReadFailureVariable(stage, Scope::kBoth);
}

std::span<const InterfaceEntry<CStandinEffect>> CStandinEffect::InterfaceMap() {
  // Static because the returned span only points at the table.
  static const InterfaceEntry<CStandinEffect> kMap[] = {
      Entry<CStandinEffect, IAudioProcessingObject>(),
      Entry<CStandinEffect, IAudioProcessingObjectRT>(),
      Entry<CStandinEffect, IAudioProcessingObjectConfiguration>(),
      Entry<CStandinEffect, IAudioSystemEffects>(),
  };
  return kMap;
}

CStandinEffect::CStandinEffect(Scope scope, const APO_REG_PROPERTIES& properties)
    : scope_(scope), properties_(properties) {
  InitializeCriticalSection(&lock_);
}

CStandinEffect::~CStandinEffect() { DeleteCriticalSection(&lock_); }

CStandinLocalEffect::CStandinLocalEffect() : CStandinEffect(Scope::kLocal, LocalProperties()) {}

CStandinGlobalEffect::CStandinGlobalEffect() : CStandinEffect(Scope::kGlobal, GlobalProperties()) {}

// No audio is carried from one buffer to the next, so there is nothing to clear.
STDMETHODIMP CStandinEffect::Reset() { return S_OK; }

STDMETHODIMP CStandinEffect::GetLatency(HNSTIME* time) {
  if (time == nullptr) return E_POINTER;
  *time = 0;
  return S_OK;
}

STDMETHODIMP CStandinEffect::GetRegistrationProperties(APO_REG_PROPERTIES** properties) {
  if (properties == nullptr) return E_POINTER;
  *properties = static_cast<APO_REG_PROPERTIES*>(CoTaskMemAlloc(sizeof(APO_REG_PROPERTIES)));
  if (*properties == nullptr) return E_OUTOFMEMORY;
  // The caller owns this copy and frees it with CoTaskMemFree. The structure has room for one
  // interface identifier, matching u32NumAPOInterfaces; a longer list would need a larger block.
  memcpy(*properties, &properties_, sizeof(APO_REG_PROPERTIES));
  return S_OK;
}

STDMETHODIMP CStandinEffect::Initialize(UINT32 size, BYTE* data) {
  // Tested before any state changes: after an injected failure the object is still uninitialised
  // and a later call can succeed.
  const HRESULT injected = InjectedFailure(Stage::kInitialize, scope_);
  if (FAILED(injected)) return injected;
  if (data == nullptr) return E_POINTER;
  // Only the size tells the two accepted structures apart; the contents of data are not read.
  if (size != sizeof(APOInitSystemEffects) && size != sizeof(APOInitBaseStruct)) return E_INVALIDARG;
  EffectLock guard(&lock_);
  if (initialized_) return APOERR_ALREADY_INITIALIZED;
  initialized_ = true;
  return S_OK;
}

HRESULT CStandinEffect::SupportFormat(IAudioMediaType* requested, IAudioMediaType** supported) {
  if (requested == nullptr || supported == nullptr) return E_POINTER;
  *supported = nullptr;
  UNCOMPRESSEDAUDIOFORMAT description;
  const HRESULT hr = requested->GetUncompressedAudioFormat(&description);
  if (FAILED(hr)) return hr;
  if (IsFloat32(description) && description.dwSamplesPerFrame != 0) {
    requested->AddRef();
    *supported = requested;
    return S_OK;
  }
  const HRESULT created = SuggestFloat(description, supported);
  return FAILED(created) ? created : S_FALSE;
}

// The opposite side's format is ignored here; equal channel counts are enforced later, in
// LockForProcess.
STDMETHODIMP CStandinEffect::IsInputFormatSupported(IAudioMediaType*, IAudioMediaType* requested,
                                                    IAudioMediaType** supported) {
  return SupportFormat(requested, supported);
}

STDMETHODIMP CStandinEffect::IsOutputFormatSupported(IAudioMediaType*, IAudioMediaType* requested,
                                                     IAudioMediaType** supported) {
  return SupportFormat(requested, supported);
}

// Needs Initialize but not a lock: the count is 0 before the first lock and keeps its last value
// after an unlock.
STDMETHODIMP CStandinEffect::GetInputChannelCount(UINT32* count) {
  EffectLock guard(&lock_);
  if (!initialized_) return APOERR_NOT_INITIALIZED;
  if (count == nullptr) return E_POINTER;
  *count = lockedChannels_;
  return S_OK;
}

STDMETHODIMP_(void)
CStandinEffect::APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs, UINT32 outputCount,
                           APO_CONNECTION_PROPERTY** outputs) {
  if (inputCount == 0 || outputCount == 0 || inputs == nullptr || outputs == nullptr || inputs[0] == nullptr ||
      outputs[0] == nullptr || !locked_.load(std::memory_order_acquire)) {
    return;
  }
  APO_CONNECTION_PROPERTY* input = inputs[0];
  APO_CONNECTION_PROPERTY* output = outputs[0];
  if (input->u32BufferFlags == BUFFER_VALID) {
    // Identity: an out-of-place output receives the input, never more than the locked maximum.
    const UINT32 frames = input->u32ValidFrameCount < lockedMaxFrames_ ? input->u32ValidFrameCount : lockedMaxFrames_;
    if (input->pBuffer != 0 && output->pBuffer != 0 && input->pBuffer != output->pBuffer) {
      memmove(reinterpret_cast<void*>(output->pBuffer), reinterpret_cast<const void*>(input->pBuffer),
              static_cast<size_t>(frames) * lockedChannels_ * kFloatBytes);
    }
    output->u32ValidFrameCount = frames;
    output->u32BufferFlags = BUFFER_VALID;
  } else if (input->u32BufferFlags == BUFFER_SILENT) {
    output->u32ValidFrameCount = input->u32ValidFrameCount;
    output->u32BufferFlags = BUFFER_SILENT;
  }
}

STDMETHODIMP_(UINT32) CStandinEffect::CalcInputFrames(UINT32 outputFrames) { return outputFrames; }

STDMETHODIMP_(UINT32) CStandinEffect::CalcOutputFrames(UINT32 inputFrames) { return inputFrames; }

STDMETHODIMP CStandinEffect::LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                            APO_CONNECTION_DESCRIPTOR** outputs) {
  const HRESULT injected = InjectedFailure(Stage::kLock, scope_);
  if (FAILED(injected)) return injected;
  EffectLock guard(&lock_);
  if (!initialized_) return APOERR_NOT_INITIALIZED;
  if (locked_.load(std::memory_order_relaxed)) return APOERR_APO_LOCKED;
  if (inputCount != 1 || outputCount != 1) return APOERR_NUM_CONNECTIONS_INVALID;
  if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || outputs[0] == nullptr) return E_POINTER;
  UINT32 inputChannels = 0;
  UINT32 outputChannels = 0;
  HRESULT hr = CheckConnection(inputs[0], &inputChannels);
  if (SUCCEEDED(hr)) hr = CheckConnection(outputs[0], &outputChannels);
  if (FAILED(hr)) return hr;
  if (inputChannels != outputChannels) return APOERR_INVALID_CONNECTION_FORMAT;
  lockedChannels_ = inputChannels;
  lockedMaxFrames_ = inputs[0]->u32MaxFrameCount < outputs[0]->u32MaxFrameCount ? inputs[0]->u32MaxFrameCount
                                                                                : outputs[0]->u32MaxFrameCount;
  locked_.store(true, std::memory_order_release);
  return S_OK;
}

STDMETHODIMP CStandinEffect::UnlockForProcess() {
  EffectLock guard(&lock_);
  if (!locked_.load(std::memory_order_relaxed)) return APOERR_ALREADY_UNLOCKED;
  // initialized_ stays set, so the effect can be locked again, even with another format, without a
  // new Initialize.
  locked_.store(false, std::memory_order_release);
  return S_OK;
}

HRESULT CreateLocalEffect(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Comes before construction and after *out is cleared, so an injected failure creates no object
  // and leaves a null result.
  const HRESULT injected = InjectedFailure(Stage::kCreate, Scope::kLocal);
  if (FAILED(injected)) return injected;
  return CreateComInstance<CStandinLocalEffect>(outer, iid, out);
}

HRESULT CreateGlobalEffect(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const HRESULT injected = InjectedFailure(Stage::kCreate, Scope::kGlobal);
  if (FAILED(injected)) return injected;
  return CreateComInstance<CStandinGlobalEffect>(outer, iid, out);
}

}  // namespace vl::standin
