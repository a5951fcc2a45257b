// The capture settings as rules: what the registry values and the effect
// properties found by the settings reader make of the engine's parameter and
// switch blocks, and which hand-over a read makes (the refresh itself lives
// beside the engine's set-up). Portable: the Windows shell reads the
// registry and the property store into these.
#pragma once

#include <cstdint>

#include "engine/engine_records.h"

namespace vl {

// A registry value as read into a 4-byte buffer (zeroed first); `present`
// only when the read succeeded with at most 4 bytes.
struct SettingsRegistryValue {
  bool present;
  uint32_t raw;
};

struct CaptureRegistryValues {
  bool keyOpened;                     // Software\Vorlane\APO could be opened
  SettingsRegistryValue numberMics;   // low 16 bits, signed
  SettingsRegistryValue disBetMic;    // low 16 bits, mm
  SettingsRegistryValue angleNarrow;  // low 16 bits, degrees
  SettingsRegistryValue angleWide;    // low 16 bits, degrees
  SettingsRegistryValue isBypass;     // 32 bits, 1 means bypass
};

// An effect property that counts: read with success and not empty; its value
// is the low 16 bits of the stored number.
struct EffectPropertyValue {
  bool present;
  uint16_t value;
};

// The six effect properties of EffectPropertySet, by pid.
constexpr uint32_t kPidFxEnableMode = 1;        // 0 off, 1 on with echo canceller, 2 on without
constexpr uint32_t kPidFxBeamWidth = 2;         // 0 narrow, 1 wide, 2 omnidirectional
constexpr uint32_t kPidFxSuppressionLevel = 3;  // 1 mild, 2 strong
constexpr uint32_t kPidFxNoiseSuppression = 4;  // 1 noise suppressor on
constexpr uint32_t kPidFxMicSpacing = 5;        // mm, with two microphones
constexpr uint32_t kPidFxMicCount = 6;          // microphones
constexpr uint32_t kEffectPropertyCount = 6;

struct CaptureEffectProperties {
  EffectPropertyValue fxEnableMode;
  EffectPropertyValue fxBeamWidth;
  EffectPropertyValue fxSuppressionLevel;
  EffectPropertyValue fxNoiseSuppression;
  EffectPropertyValue fxMicSpacing;  // counts only with two microphones
  EffectPropertyValue fxMicCount;
};

// Defaults and limits of the rules.
constexpr int16_t kDefaultMicCount = 1;
constexpr int16_t kDefaultMicSpacing = 50;   // mm: the laptop pair the beamformer is tuned for
constexpr int16_t kEngineChannels = 2;       // the engine always gets two channels
constexpr int16_t kDefaultNarrowAngle = 20;  // degrees, when the registry angles do not stand
constexpr int16_t kDefaultWideAngle = 40;    // degrees
constexpr int16_t kMinAngleStep = 15;        // degrees: narrow at least this, wide this far above it
constexpr int16_t kSteerOmni = 90;           // degrees: both beam edges at the side
constexpr uint16_t kBeamNarrow = 0;
constexpr uint16_t kBeamWide = 1;
constexpr uint16_t kBeamOmni = 2;

// The microphone count of steps 3 and 4: NumberMics (default 1), replaced by
// FxMicCount when present.
int16_t ResolveMicCount(const CaptureRegistryValues& registry, const EffectPropertyValue& fxMicCount);

// Beam width, enable mode and suppression level after their rules.
uint16_t EffectiveEnableMode(const EffectPropertyValue& fxEnableMode);
uint16_t EffectiveBeamWidth(const EffectPropertyValue& fxBeamWidth, int16_t micCount);
int16_t EffectiveSuppressionMode(const EffectPropertyValue& fxSuppressionLevel);

// The angle validity rule on the signed 16-bit angles: true when narrow is at
// least 15, wide at least 15 above it and at most 75.
bool AnglesStand(int16_t narrowAngle, int16_t wideAngle);

// Steps 1 to 11 of a settings read without the format copies: rewrites the
// blocks from what was read. The angle fields keep what they held when the
// key was not opened (then pass through the validity rule); is448Mode is not
// touched.
void ApplyCaptureSettings(const CaptureRegistryValues& registry, const CaptureEffectProperties& properties,
                          EngineParameterBlock& block, EngineSwitchBlock& switches);

// What a settings read hands to the engine.
enum class SettingsHandOver {
  kSetUpEngine,  // first read after a format acceptance: set the engine up
  kRefresh,      // any other read: refresh the live fields
};

// The hand-over from the pending mark the read found (and cleared) and
// whether the engine is set up. A read that finds the mark set on a running
// engine refreshes it like any other: every lock accepts its format again, so
// keeping the engine's values there would lose the first settings change
// after each lock (and leave the hook's enable switch and the engine's apart).
SettingsHandOver DecideSettingsHandOver(int32_t settingsPending, int32_t engineReady);

}  // namespace vl
