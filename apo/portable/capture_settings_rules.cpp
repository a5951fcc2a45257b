// The capture settings' rules: registry values and effect properties into
// the engine's parameter and switch blocks, and the refresh of a running engine.
#include "apo/portable/capture_settings_rules.h"

#include <atomic>

namespace vl {
namespace {

int16_t Low16Signed(uint32_t raw) { return static_cast<int16_t>(static_cast<uint16_t>(raw & 0xFFFFu)); }

// A field the real-time thread reads while a refresh writes it: stored whole.
template <class T>
void StoreWhole(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

}  // namespace

int16_t ResolveMicCount(const CaptureRegistryValues& registry, const EffectPropertyValue& fxMicCount) {
  int16_t m = kDefaultMicCount;
  if (registry.keyOpened && registry.numberMics.present) {
    m = Low16Signed(registry.numberMics.raw);
  }
  if (fxMicCount.present) {
    m = static_cast<int16_t>(fxMicCount.value);
  }
  return m;
}

uint16_t EffectiveEnableMode(const EffectPropertyValue& fxEnableMode) {
  if (!fxEnableMode.present || fxEnableMode.value > 2) {
    return 0;
  }
  return fxEnableMode.value;
}

uint16_t EffectiveBeamWidth(const EffectPropertyValue& fxBeamWidth, int16_t micCount) {
  uint16_t width = fxBeamWidth.present ? fxBeamWidth.value : kBeamOmni;
  if (width > kBeamOmni || micCount == 1) {
    width = kBeamOmni;
  }
  return width;
}

int16_t EffectiveSuppressionMode(const EffectPropertyValue& fxSuppressionLevel) {
  return (fxSuppressionLevel.present && fxSuppressionLevel.value == 1) ? 1 : 2;
}

bool AnglesStand(int16_t narrowAngle, int16_t wideAngle) {
  // The angles are signed 16-bit values; the sums are taken without
  // wrapping, so an angle near the 16-bit limit never passes as small.
  const int32_t narrow = narrowAngle;
  const int32_t wide = wideAngle;
  return narrow >= kMinAngleStep && wide >= narrow + kMinAngleStep && wide + kMinAngleStep <= kSteerOmni;
}

void ApplyCaptureSettings(const CaptureRegistryValues& registry, const CaptureEffectProperties& properties,
                          EngineParameterBlock& block, EngineSwitchBlock& switches) {
  StoreWhole(block.channelCount, kEngineChannels);

  const int16_t m = ResolveMicCount(registry, properties.fxMicCount);
  block.micSpacing = kDefaultMicSpacing;
  if (registry.keyOpened && registry.disBetMic.present) {
    block.micSpacing = Low16Signed(registry.disBetMic.raw);
  }
  if (m == 2 && properties.fxMicSpacing.present) {
    block.micSpacing = static_cast<int16_t>(properties.fxMicSpacing.value);
  }

  const uint16_t mode = EffectiveEnableMode(properties.fxEnableMode);
  const uint16_t width = EffectiveBeamWidth(properties.fxBeamWidth, m);
  const bool noiseSuppressorOn = properties.fxNoiseSuppression.present && properties.fxNoiseSuppression.value == 1;

  // The switches are read by the real-time thread: each is written whole.
  const bool enabled = mode != 0;
  StoreWhole(switches.isEnabled, static_cast<uint8_t>(enabled ? 1 : 0));
  StoreWhole(switches.isTwoMic, static_cast<uint8_t>(enabled && m == 2 ? 1 : 0));
  StoreWhole(switches.isEchoCancel, static_cast<uint8_t>(mode == 1 ? 1 : 0));
  StoreWhole(switches.isNoiseSuppress, static_cast<uint8_t>(enabled && noiseSuppressorOn ? 1 : 0));

  if (registry.keyOpened) {
    if (registry.angleNarrow.present) {
      block.narrowAngle = Low16Signed(registry.angleNarrow.raw);
    }
    if (registry.angleWide.present) {
      block.wideAngle = Low16Signed(registry.angleWide.raw);
    }
  }
  if (!AnglesStand(block.narrowAngle, block.wideAngle)) {
    block.narrowAngle = kDefaultNarrowAngle;
    block.wideAngle = kDefaultWideAngle;
  }

  int16_t steer = kSteerOmni;
  if (width == kBeamNarrow) {
    steer = block.narrowAngle;
  } else if (width == kBeamWide) {
    steer = block.wideAngle;
  }
  block.activeAngleNeg = steer;
  block.activeAnglePos = steer;

  block.suppressionMode = EffectiveSuppressionMode(properties.fxSuppressionLevel);

  const bool bypass = registry.keyOpened && registry.isBypass.present && registry.isBypass.raw == 1;
  StoreWhole(switches.isBypass, static_cast<uint8_t>(bypass ? 1 : 0));
}

SettingsHandOver DecideSettingsHandOver(int32_t settingsPending, int32_t engineReady) {
  if (settingsPending != 0 && engineReady == 0) {
    return SettingsHandOver::kSetUpEngine;
  }
  return SettingsHandOver::kRefresh;
}

void RefreshEngineControl(const EngineParameterBlock& block, const EngineSwitchBlock& switches,
                          EngineControl& control) {
  StoreWhole(control.isEnabled, switches.isEnabled);
  StoreWhole(control.isTwoMic, switches.isTwoMic);
  StoreWhole(control.isEchoCancel, switches.isEchoCancel);
  StoreWhole(control.isNoiseSuppress, switches.isNoiseSuppress);
  StoreWhole(control.steerAngleNeg, block.activeAngleNeg);
  StoreWhole(control.steerAnglePos, block.activeAnglePos);
  StoreWhole(control.suppressionMode, block.suppressionMode);
}

}  // namespace vl
