// The capture settings' rules: registry values and effect properties into
// the engine's parameter and switch blocks, and what a read hands the engine.
#include "apo/portable/capture_settings_rules.h"

namespace vl {
namespace {

// Only the low half counts and its top bit is the sign: 0x00010002 gives 2, 0x0000FFFF gives -1.
int16_t Low16Signed(uint32_t raw) { return static_cast<int16_t>(static_cast<uint16_t>(raw & 0xFFFFu)); }

}  // namespace

int16_t ResolveMicCount(const CaptureRegistryValues& registry, const EffectPropertyValue& fxMicCount) {
  int16_t m = kDefaultMicCount;
  if (registry.keyOpened && registry.numberMics.present) {
    m = Low16Signed(registry.numberMics.raw);
  }
  // Any count passes unclamped, 0 and negatives included; the rules below only ask whether it is 1
  // or 2.
  if (fxMicCount.present) {
    m = static_cast<int16_t>(fxMicCount.value);
  }
  return m;
}

uint16_t EffectiveEnableMode(const EffectPropertyValue& fxEnableMode) {
  // An out-of-range mode such as 3 counts as off, just like a missing property, rather than as the
  // nearest valid mode.
  if (!fxEnableMode.present || fxEnableMode.value > 2) {
    return 0;
  }
  return fxEnableMode.value;
}

uint16_t EffectiveBeamWidth(const EffectPropertyValue& fxBeamWidth, int16_t micCount) {
  uint16_t width = fxBeamWidth.present ? fxBeamWidth.value : kBeamOmni;
  // With one microphone even a narrow request becomes omnidirectional, so the steering angle ends
  // at 90 whatever the angles are.
  if (width > kBeamOmni || micCount == 1) {
    width = kBeamOmni;
  }
  return width;
}

int16_t EffectiveSuppressionMode(const EffectPropertyValue& fxSuppressionLevel) {
  // Only an exact 1 selects mild; a missing property, 0 or 7 all give 2.
  return (fxSuppressionLevel.present && fxSuppressionLevel.value == 1) ? 1 : 2;
}

bool AnglesStand(int16_t narrowAngle, int16_t wideAngle) {
  // The angles are signed 16-bit values; the sums are taken without
  // wrapping, so an angle near the 16-bit limit never passes as small.
  const int32_t narrow = narrowAngle;
  const int32_t wide = wideAngle;
  // The limits are inclusive: 60 and 75 stand (75 >= 75, 90 <= 90), while 61 and 76 fail because
  // 91 exceeds 90.
  return narrow >= kMinAngleStep && wide >= narrow + kMinAngleStep && wide + kMinAngleStep <= kSteerOmni;
}

void ApplyCaptureSettings(const CaptureRegistryValues& registry, const CaptureEffectProperties& properties,
                          EngineParameterBlock& block, EngineSwitchBlock& switches) {
  StoreLive(block.channelCount, kEngineChannels);

  const int16_t m = ResolveMicCount(registry, properties.fxMicCount);
  // Spacing restarts from the default on each call, so a value since removed from the registry
  // does not linger, unlike the angles below.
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

  // The hook reads channelCount and the switches while a read rewrites them.
  const bool enabled = mode != 0;
  StoreLive(switches.isEnabled, static_cast<uint8_t>(enabled ? 1 : 0));
  StoreLive(switches.isTwoMic, static_cast<uint8_t>(enabled && m == 2 ? 1 : 0));
  StoreLive(switches.isEchoCancel, static_cast<uint8_t>(mode == 1 ? 1 : 0));
  StoreLive(switches.isNoiseSuppress, static_cast<uint8_t>(enabled && noiseSuppressorOn ? 1 : 0));

  if (registry.keyOpened) {
    if (registry.angleNarrow.present) {
      block.narrowAngle = Low16Signed(registry.angleNarrow.raw);
    }
    if (registry.angleWide.present) {
      block.wideAngle = Low16Signed(registry.angleWide.raw);
    }
  }
  // The pair is judged after merging new and held values, and falls back as a pair: a registry
  // narrow of 30 with a held wide of 40 fails (40 < 45), so both defaults replace them.
  if (!AnglesStand(block.narrowAngle, block.wideAngle)) {
    block.narrowAngle = kDefaultNarrowAngle;
    block.wideAngle = kDefaultWideAngle;
  }

  // Chosen only after the validity rule, so a narrow or wide beam never steers by a rejected
  // angle.
  int16_t steer = kSteerOmni;
  if (width == kBeamNarrow) {
    steer = block.narrowAngle;
  } else if (width == kBeamWide) {
    steer = block.wideAngle;
  }
  block.activeAngleNeg = steer;
  block.activeAnglePos = steer;

  block.suppressionMode = EffectiveSuppressionMode(properties.fxSuppressionLevel);

  // All 32 bits are compared, so 0x00010001 is no bypass; the enable mode plays no part.
  const bool bypass = registry.keyOpened && registry.isBypass.present && registry.isBypass.raw == 1;
  StoreLive(switches.isBypass, static_cast<uint8_t>(bypass ? 1 : 0));
}

SettingsHandOver DecideSettingsHandOver(int32_t settingsPending, int32_t engineReady) {
  if (settingsPending != 0 && engineReady == 0) {
    return SettingsHandOver::kSetUpEngine;
  }
  // Also the answer when nothing is pending and the engine is not set up.
  return SettingsHandOver::kRefresh;
}

}  // namespace vl
