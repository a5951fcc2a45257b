// The capture settings reader: the registry values and effect properties
// through the portable rules into the engine's blocks, then the engine
// hand-over. One read at a time per object, so the engine is set up once.
#include "apo/capture_settings.h"

#include "apo/capture_effect.h"
#include "apo/critical_section_guard.h"
#include "apo/reference_ring.h"

namespace vl {
namespace {

// A value that fits the 4-byte buffer; a missing, unreadable or longer one is ignored.
SettingsRegistryValue ReadRegistryValue(HKEY key, const wchar_t* name) {
  // Starting from zero matters for a value shorter than four bytes: a single stored byte 02 fills
  // only the low byte and reads as 2.
  uint32_t raw = 0;
  DWORD size = sizeof(raw);
  // The size goes in as the buffer's capacity and comes back as the value's length; a value longer
  // than four bytes fails with ERROR_MORE_DATA.
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&raw), &size);
  if (status != ERROR_SUCCESS || size > sizeof(raw)) {
    return {false, 0};
  }
  return {true, raw};
}

}  // namespace

// Keeps the low 16 bits of whatever integer is held, so signed and unsigned types of one width can
// share a case. `number` is left untouched when the result is false.
bool PropertyNumber(const PROPVARIANT& value, uint16_t& number) {
  switch (value.vt) {
    case VT_I1:
      // Widening through int16_t keeps the sign: -1 becomes 0xFFFF, the same as a VT_I2 holding
      // -1.
      number = static_cast<uint16_t>(static_cast<int16_t>(value.cVal));
      return true;
    case VT_UI1:
      number = value.bVal;
      return true;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      // VARIANT_TRUE is -1 in 16 bits, so a true VT_BOOL comes out as 0xFFFF, not 1.
      number = value.uiVal;
      return true;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      // The upper half is dropped without a range check: 0x00010002 yields 2.
      number = static_cast<uint16_t>(value.ulVal & 0xFFFFu);
      return true;
    case VT_I8:
    case VT_UI8:
      number = static_cast<uint16_t>(value.uhVal.QuadPart & 0xFFFFu);
      return true;
    default:
      return false;
  }
}

HRESULT ReadStoreNumber(IPropertyStore* store, const PROPERTYKEY& key, EffectPropertyValue& out) {
  // Cleared first, so that a null store, a failed read and a value without a number all leave the
  // property absent.
  out = {false, 0};
  if (store == nullptr) {
    return S_OK;
  }
  PROPVARIANT value;
  PropVariantInit(&value);
  const HRESULT hr = store->GetValue(key, &value);
  uint16_t number = 0;
  if (hr == S_OK && PropertyNumber(value, number)) {
    out = {true, number};
  }
  // Needed even when the value was not a number, because a string or blob in it owns memory.
  PropVariantClear(&value);
  return hr;
}

void ReadCaptureRegistry(CaptureRegistryValues& out) {
  out = CaptureRegistryValues{};
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCaptureSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return;
  }
  out.keyOpened = true;
  out.numberMics = ReadRegistryValue(key, kValueNumberMics);
  out.disBetMic = ReadRegistryValue(key, kValueDisBetMic);
  out.angleNarrow = ReadRegistryValue(key, kValueAngleNarrow);
  out.angleWide = ReadRegistryValue(key, kValueAngleWide);
  out.isBypass = ReadRegistryValue(key, kValueIsBypass);
  RegCloseKey(key);
}

HRESULT ReadEffectProperties(IPropertyStore* store, const CaptureRegistryValues& registry,
                             CaptureEffectProperties& out) {
  out = CaptureEffectProperties{};
  ReadStoreNumber(store, EffectPropertyKey(kPidFxMicCount), out.fxMicCount);
  // The count has to be read before this point, since together with the registry values it decides
  // whether the spacing is asked for at all. Otherwise fxMicSpacing keeps its reset value.
  if (ResolveMicCount(registry, out.fxMicCount) == 2) {
    ReadStoreNumber(store, EffectPropertyKey(kPidFxMicSpacing), out.fxMicSpacing);
  }
  ReadStoreNumber(store, EffectPropertyKey(kPidFxEnableMode), out.fxEnableMode);
  ReadStoreNumber(store, EffectPropertyKey(kPidFxBeamWidth), out.fxBeamWidth);
  ReadStoreNumber(store, EffectPropertyKey(kPidFxSuppressionLevel), out.fxSuppressionLevel);
  // Only this last result reaches the caller; a failure of an earlier read shows only as an absent
  // property.
  return ReadStoreNumber(store, EffectPropertyKey(kPidFxNoiseSuppression), out.fxNoiseSuppression);
}

HRESULT CVorlaneAPOLFX::ReadCaptureSettings() {
  // Both blocks are dereferenced without a further check once the lock is held.
  if (parameterBlock == nullptr || switchBlock == nullptr) {
    return E_OUTOFMEMORY;
  }
  CriticalSectionGuard guard(settingsLock);
  return ReadSettingsLocked();
}

HRESULT CVorlaneAPOLFX::ReadSettingsLocked() {
  EngineParameterBlock& block = *parameterBlock;
  EngineSwitchBlock& switches = *switchBlock;

  // The render format reaches the block only in the real-time hook, which
  // refreshes it from the ring on every usable slot with the frame count the
  // slot is checked against; a copy made here would race with the engine
  // reading it and could hand it the writer's raw count (0 at 44.1 kHz).
  CaptureRegistryValues registry;
  ReadCaptureRegistry(registry);
  CaptureEffectProperties properties;
  const HRESULT result = ReadEffectProperties(effectsStore, registry, properties);
  ApplyCaptureSettings(registry, properties, block, switches);

  // The capture format goes in with the block's other writers of it held off
  // (format questions on other threads), and set-up reads it under the same lock.
  AcquireSRWLockExclusive(&formatLock);
  PublishCaptureFormat(block, acceptedFormat);
  const int32_t pending = settingsPending.exchange(0);
  const SettingsHandOver handOver = DecideSettingsHandOver(pending, LoadLive(engine.engineReady));
  if (handOver == SettingsHandOver::kSetUpEngine) {
    SetUpEngine(engine, block, switches);
    StoreLive(engine.engineReady, 1);
  }
  ReleaseSRWLockExclusive(&formatLock);

  if (handOver == SettingsHandOver::kRefresh) {
    RefreshEngineControl(block, switches, engine.control);
  }
  return result;
}

}  // namespace vl
