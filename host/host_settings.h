// The settings the host hands to the effects: the endpoint and system-effects
// property stores, the registry's bypass switch, and the thread that changes
// settings (and re-negotiates formats) while the real-time thread processes.
#pragma once

#include <windows.h>
#include <propsys.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/effect_stream.h"
#include "host/host_options.h"
#include "platform/memory_property_store.h"

namespace vl::host {

// EffectPropertySet {E7B077F7-597B-4694-91F4-B1E23D6BD1D4}, pids 1 to 6.
inline constexpr GUID kEffectPropertySet = {
    0xe7b077f7, 0x597b, 0x4694, {0x91, 0xf4, 0xb1, 0xe2, 0x3d, 0x6b, 0xd1, 0xd4}};
enum EffectProperty : DWORD {
  kFxEnableMode = 1,
  kFxBeamWidth = 2,
  kFxSuppressionLevel = 3,
  kFxNoiseSuppression = 4,
  kFxMicSpacing = 5,
  kFxMicCount = 6,
};
PROPERTYKEY EffectKey(EffectProperty pid);

// PKEY_AudioEndpoint_Supports_EventDriven_Mode.
inline constexpr PROPERTYKEY kEventDrivenModeKey = {
    {0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 7};

// Stores a 32-bit unsigned value under `key`.
HRESULT SetNumber(IPropertyStore* store, const PROPERTYKEY& key, ULONG value);

// The capture endpoint's store (the event-driven property when asked) and its
// system-effects store with the six effect properties.
std::string BuildCaptureStores(const HostOptions& options, unsigned micChannels, MemoryPropertyStore** endpoint,
                               MemoryPropertyStore** effects);

// IsBypass under HKEY_LOCAL_MACHINE\Software\Vorlane\APO for one run: Apply
// writes the requested value, Restore puts back what was there (or removes it).
class RegistryBypass {
 public:
  ~RegistryBypass() { Restore(); }
  std::string Apply(BypassRequest request);
  void Restore();
  // IsBypass as it stands now: 0 or 1 when readable, -1 when absent.
  static long Current();

 private:
  bool applied_ = false;
  bool hadValue_ = false;
  DWORD previous_ = 0;
  DWORD previousType_ = REG_DWORD;
};

// Runs on its own thread until stopped: every interval changes one effect
// property (cycling the enable mode, beam width, suppression level and
// noise-suppressor switch) and tells the capture object through
// IMMNotificationClient::OnPropertyValueChanged; with re-negotiation it also
// asks both objects about their locked formats and probes the capture and
// render objects with a mono and a 16-bit format.
// Each change is logged with the tick the real-time thread had reached, so
// the summary can say which setting was in force for what share of the audio.
struct SettingChange {
  size_t tick;
  EffectProperty pid;
  ULONG value;
};

class SettingsChanger {
 public:
  SettingsChanger(MemoryPropertyStore* effects, EffectStream* capture, EffectStream* render, bool changes,
                  bool renegotiate, unsigned intervalMs, const std::atomic<size_t>* ticksDone);
  ~SettingsChanger() { Stop(); }
  void Start();
  void Stop();

  unsigned long Changes() const { return changes_; }
  unsigned long ChangeFailures() const { return changeFailures_; }
  unsigned long Negotiations() const { return negotiations_; }
  unsigned long NegotiationFailures() const { return negotiationFailures_; }
  // Probes of other formats made on the capture object.
  unsigned long CaptureProbes() const { return captureProbes_; }
  // Read only after Stop.
  const std::vector<SettingChange>& Log() const { return log_; }

 private:
  void Run();
  void ChangeOne(unsigned step);
  void Renegotiate(unsigned step);

  MemoryPropertyStore* effects_;
  EffectStream* capture_;
  EffectStream* render_;
  bool changes_on_;
  bool renegotiate_;
  unsigned intervalMs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<unsigned long> changes_{0};
  std::atomic<unsigned long> changeFailures_{0};
  std::atomic<unsigned long> negotiations_{0};
  std::atomic<unsigned long> negotiationFailures_{0};
  std::atomic<unsigned long> captureProbes_{0};
  const std::atomic<size_t>* ticksDone_;
  std::vector<SettingChange> log_;
};

}  // namespace vl::host
