// Property stores, the registry bypass switch and the settings-change thread.
#include "host/host_settings.h"

#include <objbase.h>
#include <propvarutil.h>

#include <chrono>

#include "platform/extensible_media_type.h"

namespace vl::host {
namespace {

// Prepares the settings the effects start with and can keep changing them during a run.
// BuildCaptureStores fills the capture side's property stores before the effects are initialised,
// while RegistryBypass writes one machine-wide value and remembers what it replaced.
// SettingsChanger works on a thread of its own: a step can write one property, notify the capture
// object and ask both effects about formats. It borrows the store and the streams, so Stop has to
// come before they are released. Its counters are atomic because that thread writes them and
// another one reads them.
constexpr wchar_t kSettingsKey[] = L"Software\\Vorlane\\APO";
constexpr wchar_t kBypassValue[] = L"IsBypass";
constexpr wchar_t kDeviceId[] = L"{0.0.1.00000000}.{vorlane-host-capture}";  // the endpoint the host pretends to be

// What the change thread cycles through: the effect properties 1 to 4 with their
// values, and a spacing change, which must not trigger a settings read.
struct Change {
  EffectProperty pid;
  ULONG value;
};
constexpr Change kChangeCycle[] = {
    {kFxBeamWidth, 0}, {kFxSuppressionLevel, 1}, {kFxNoiseSuppression, 0}, {kFxEnableMode, 2},
    {kFxBeamWidth, 1}, {kFxSuppressionLevel, 2}, {kFxNoiseSuppression, 1}, {kFxEnableMode, 0},
    {kFxBeamWidth, 2}, {kFxEnableMode, 1},       {kFxMicSpacing, 50},
};

}  // namespace

PROPERTYKEY EffectKey(EffectProperty pid) { return {kEffectPropertySet, pid}; }

HRESULT SetNumber(IPropertyStore* store, const PROPERTYKEY& key, ULONG value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  const HRESULT hr = store->SetValue(key, v);
  PropVariantClear(&v);
  return hr;
}

std::string BuildCaptureStores(const HostOptions& options, unsigned micChannels, MemoryPropertyStore** endpoint,
                               MemoryPropertyStore** effects) {
  *endpoint = nullptr;
  *effects = nullptr;
  // If the second creation fails, the first store stays in the caller's pointer, and the caller
  // releases it.
  if (FAILED(MemoryPropertyStore::Create(endpoint)) || FAILED(MemoryPropertyStore::Create(effects))) {
    return "cannot create the property stores";
  }
  HRESULT hr = S_OK;
  if (options.eventDriven) hr = SetNumber(*endpoint, kEventDrivenModeKey, 1);
  // A count of 0 in the options means the real number of microphone channels is used.
  const unsigned micCount = options.micCount != 0 ? options.micCount : micChannels;
  const Change settings[] = {
      {kFxEnableMode, options.enableMode},
      {kFxBeamWidth, options.beamWidth},
      {kFxSuppressionLevel, options.suppressionLevel},
      {kFxNoiseSuppression, options.noiseSuppression ? 1u : 0u},
      {kFxMicSpacing, options.micSpacingMm},
      {kFxMicCount, micCount},
  };
  // The first failure stops further writes and decides the result.
  for (const Change& c : settings) {
    if (SUCCEEDED(hr)) hr = SetNumber(*effects, EffectKey(c.pid), c.value);
  }
  return SUCCEEDED(hr) ? "" : "cannot fill the property stores";
}

std::string RegistryBypass::Apply(BypassRequest request) {
  if (request == BypassRequest::kUntouched) return "";
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    return "cannot open HKLM\\Software\\Vorlane\\APO for writing (error " + std::to_string(status) +
           "; an administrator account is needed)";
  }
  DWORD size = sizeof previous_;
  hadValue_ = RegQueryValueExW(key, kBypassValue, nullptr, &previousType_, reinterpret_cast<BYTE*>(&previous_),
                               &size) == ERROR_SUCCESS &&
              size == sizeof previous_;
  const DWORD value = request == BypassRequest::kOn ? 1 : 0;
  status = RegSetValueExW(key, kBypassValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return "cannot write IsBypass (error " + std::to_string(status) + ")";
  // Set only after a successful write, so Restore leaves the registry alone when Apply had nothing
  // to do or failed.
  applied_ = true;
  return "";
}

void RegistryBypass::Restore() {
  if (!applied_) return;
  // Cleared first, so an explicit Restore followed by the one in the destructor acts only once.
  applied_ = false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  if (hadValue_) {
    RegSetValueExW(key, kBypassValue, 0, previousType_, reinterpret_cast<const BYTE*>(&previous_), sizeof previous_);
  } else {
    RegDeleteValueW(key, kBypassValue);
  }
  RegCloseKey(key);
}

long RegistryBypass::Current() {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, kBypassValue, RRF_RT_ANY, nullptr, &value, &size) !=
          ERROR_SUCCESS ||
      size != sizeof value) {
    return -1;
  }
  // Values other than 1 are reported as 0, so a stored 2 reads as not bypassed.
  return value == 1 ? 1 : 0;
}

SettingsChanger::SettingsChanger(MemoryPropertyStore* effects, EffectStream* capture, EffectStream* render,
                                 bool changes, bool renegotiate, unsigned intervalMs,
                                 const std::atomic<size_t>* ticksDone)
    : effects_(effects),
      capture_(capture),
      render_(render),
      changes_on_(changes),
      renegotiate_(renegotiate),
      intervalMs_(intervalMs),
      ticksDone_(ticksDone) {}

void SettingsChanger::Start() {
  if (!changes_on_ && !renegotiate_) return;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void SettingsChanger::Stop() {
  // The thread looks at the flag only between steps, so Stop can wait for a full interval plus the
  // step in progress. Without a started thread there is nothing to join.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void SettingsChanger::Run() {
  // Remembers whether initialisation worked, because only a successful call may be balanced by
  // CoUninitialize.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  for (unsigned step = 0; !stop_; ++step) {
    if (changes_on_) ChangeOne(step);
    if (renegotiate_) Renegotiate(step);
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs_));
  }
  if (com) CoUninitialize();
}

void SettingsChanger::ChangeOne(unsigned step) {
  const Change& c = kChangeCycle[step % (sizeof kChangeCycle / sizeof kChangeCycle[0])];
  const PROPERTYKEY key = EffectKey(c.pid);
  HRESULT hr = SetNumber(effects_, key, c.value);
  IMMNotificationClient* notify = capture_->Notifications();
  if (SUCCEEDED(hr) && notify != nullptr) hr = notify->OnPropertyValueChanged(kDeviceId, key);
  ++changes_;
  if (FAILED(hr)) ++changeFailures_;
  log_.push_back({ticksDone_ != nullptr ? ticksDone_->load(std::memory_order_relaxed) : 0, c.pid, c.value});
}

void SettingsChanger::Renegotiate(unsigned step) {
  // The locked formats must still be accepted as they are.
  for (EffectStream* s : {capture_, render_}) {
    IAudioMediaType* supported = nullptr;
    HRESULT hr = s->Apo()->IsOutputFormatSupported(s->InputType(), s->OutputType(), &supported);
    if (supported != nullptr) supported->Release();
    supported = nullptr;
    if (hr == S_OK) hr = s->Apo()->IsInputFormatSupported(s->OutputType(), s->InputType(), &supported);
    if (supported != nullptr) supported->Release();
    ++negotiations_;
    if (hr != S_OK) ++negotiationFailures_;
  }
  // Probes of other formats: whatever they answer, the running streams keep their locked formats.
  EffectStream* probed = (step & 1) != 0 ? render_ : capture_;
  UNCOMPRESSEDAUDIOFORMAT locked{};
  if (FAILED(probed->InputType()->GetUncompressedAudioFormat(&locked))) return;
  const DWORD rate = static_cast<DWORD>(locked.fFramesPerSecond);
  IAudioMediaType* probe = nullptr;
  const bool pcm = (step & 2) != 0;
  if (FAILED(CExtensibleMediaType::Create(pcm ? probed->Channels() : 1, rate, pcm ? locked.dwChannelMask : 4, pcm,
                                          &probe))) {
    return;
  }
  IAudioMediaType* supported = nullptr;
  probed->Apo()->IsInputFormatSupported(nullptr, probe, &supported);
  if (supported != nullptr) supported->Release();
  probe->Release();
  ++negotiations_;
  if (probed == capture_) ++captureProbes_;
}

}  // namespace vl::host
