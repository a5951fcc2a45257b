// Where the capture settings come from: the registry key Software\Vorlane\APO
// under HKEY_LOCAL_MACHINE and the six effect properties of EffectPropertySet
// in the system-effects property store. The rules that turn them into the
// engine's blocks are portable (capture_settings_rules.h); the reader itself
// is CVorlaneAPOLFX::ReadCaptureSettings.
#pragma once

#include <windows.h>
#include <propsys.h>

#include "apo/portable/capture_settings_rules.h"

namespace vl {

inline constexpr wchar_t kCaptureSettingsKey[] = L"Software\\Vorlane\\APO";
inline constexpr wchar_t kValueNumberMics[] = L"NumberMics";
inline constexpr wchar_t kValueDisBetMic[] = L"DisBetMic";
inline constexpr wchar_t kValueAngleNarrow[] = L"AngleNarrow";
inline constexpr wchar_t kValueAngleWide[] = L"AngleWide";
inline constexpr wchar_t kValueIsBypass[] = L"IsBypass";

// {E7B077F7-597B-4694-91F4-B1E23D6BD1D4}: the module's effect property set.
inline constexpr GUID kEffectPropertySet = {
    0xe7b077f7, 0x597b, 0x4694, {0x91, 0xf4, 0xb1, 0xe2, 0x3d, 0x6b, 0xd1, 0xd4}};

// The endpoint's published event-driven-mode property (the 448-frame mode at 44.1 kHz).
inline constexpr PROPERTYKEY kEventDrivenModeKey = {
    {0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 7};

inline PROPERTYKEY EffectPropertyKey(uint32_t pid) { return PROPERTYKEY{kEffectPropertySet, pid}; }

// The low 16 bits of a property's number; false for an empty value or one
// that holds no integer.
bool PropertyNumber(const PROPVARIANT& value, uint16_t& number);

// Reads one property of `store` (null: absent). It counts when GetValue
// returns S_OK and the value holds a number; the value is cleared after the
// read. Returns GetValue's result (S_OK for a null store).
HRESULT ReadStoreNumber(IPropertyStore* store, const PROPERTYKEY& key, EffectPropertyValue& out);

// The five registry values, each into a zeroed 4-byte buffer whatever its type.
void ReadCaptureRegistry(CaptureRegistryValues& out);

// The six effect properties; FxMicSpacing only when `micCount` (after
// FxMicCount) is 2. Returns the FxNoiseSuppression read's result.
HRESULT ReadEffectProperties(IPropertyStore* store, const CaptureRegistryValues& registry,
                             CaptureEffectProperties& out);

}  // namespace vl
