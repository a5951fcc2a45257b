// The capture settings read from the prefix's real registry and an in-memory
// effects store: one table of (registry values, property values) to the
// parameter and switch blocks and the engine set up from them, the refresh of
// a running engine against the first read, the reported result, and property
// changes delivered from another thread while the real-time thread processes.
#include "apo/capture_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/apo/capture_test_support.h"
#include "tests/apo/portable/test_case_names.h"

namespace vl {
namespace {

using test::CaptureObject;
using test::CaptureStream;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::CaptureEnvironment);

// One registry value kept as raw bytes next to its declared type, so a row can describe data whose
// type or size the reader does not expect, such as an 8-byte REG_QWORD or a 2-byte REG_BINARY.
struct RegValue {
  const wchar_t* name;
  DWORD type;
  std::vector<BYTE> data;
};

// Lays the number out low byte first, as the registry stores a REG_DWORD: 0x10002 becomes 02 00 01
// 00, whose low 16 bits are 2.
RegValue Dword(const wchar_t* name, DWORD v) {
  return {name, REG_DWORD, {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}};
}
// Lays the text out as UTF-16 with the low byte first and the terminator included. L"2" becomes 32
// 00 00 00, exactly 4 bytes, so it is not turned away as too long; its low 16 bits are 0x32, which
// is 50 and not 2.
RegValue Sz(const wchar_t* name, const wchar_t* text) {
  std::vector<BYTE> bytes;
  for (const wchar_t* p = text;; ++p) {
    bytes.push_back(BYTE(*p & 0xFF));
    bytes.push_back(BYTE((*p >> 8) & 0xFF));
    // The test comes after the two pushes, so the terminator is part of the data.
    if (*p == L'\0') break;
  }
  return {name, REG_SZ, bytes};
}

struct Prop {
  uint32_t pid;
  VARTYPE vt;  // VT_UI4, VT_UI2, VT_R4, VT_BOOL, VT_I8 (the value plus 2^40) or VT_LPWSTR (the number as text)
  ULONG value;
  HRESULT failure;  // injected GetValue result, S_OK for none
};
Prop Ui4(uint32_t pid, ULONG v) { return {pid, VT_UI4, v, S_OK}; }

// The rows fill this by position, so the order of the fields is part of the table: spacing, the
// five switches, the two angles, the steering angle, the suppression mode.
struct Expected {
  int16_t micSpacing;
  uint8_t isEnabled, isTwoMic, isEchoCancel, isNoiseSuppress, isBypass;
  int16_t narrowAngle, wideAngle, steer, suppressionMode;
};
// What a read gives when neither the registry nor the store says anything. Rows that should change
// nothing, such as an IsBypass of 2 or an overlong value, name this constant as their result.
constexpr Expected kDefaults = {50, 0, 0, 0, 0, 0, 20, 40, 90, 2};

struct Case {
  const char* name;
  std::vector<RegValue> registry;
  std::vector<Prop> properties;
  Expected expected;
  bool spacingRead;  // FxMicSpacing was asked for
};

const Case kCases[] = {
    {"no key, no properties", {}, {}, kDefaults, false},
    {"NumberMics as REG_SZ reads its characters",
     {Sz(kValueNumberMics, L"2")},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 0), Ui4(kPidFxMicSpacing, 35)},
     {50, 1, 0, 1, 0, 0, 20, 40, 20, 2},
     false},
    {"NumberMics low 16 bits",
     {Dword(kValueNumberMics, 0x10002)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 0)},
     {50, 1, 1, 1, 0, 0, 20, 40, 20, 2},
     true},
    {"angles 15 and 30 stand",
     {Dword(kValueNumberMics, 2), Dword(kValueAngleNarrow, 15), Dword(kValueAngleWide, 30)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 0)},
     {50, 1, 1, 1, 0, 0, 15, 30, 15, 2},
     true},
    {"angles 15 and 29 reset",
     {Dword(kValueNumberMics, 2), Dword(kValueAngleNarrow, 15), Dword(kValueAngleWide, 29)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 1)},
     {50, 1, 1, 1, 0, 0, 20, 40, 40, 2},
     true},
    {"IsBypass 2 is not bypass", {Dword(kValueIsBypass, 2)}, {}, kDefaults, false},
    {"IsBypass 1", {Dword(kValueIsBypass, 1)}, {}, {50, 0, 0, 0, 0, 1, 20, 40, 90, 2}, false},
    {"value longer than 4 bytes is ignored",
     {{kValueDisBetMic, REG_QWORD, {35, 0, 0, 0, 0, 0, 0, 0}}},
     {},
     kDefaults,
     false},
    {"2-byte value", {{kValueDisBetMic, REG_BINARY, {35, 0}}}, {}, {35, 0, 0, 0, 0, 0, 20, 40, 90, 2}, false},
    {"failing FxEnableMode read counts as absent",
     {},
     {{kPidFxEnableMode, VT_UI4, 1, E_ACCESSDENIED}, Ui4(kPidFxNoiseSuppression, 1)},
     kDefaults,
     false},
    {"FxEnableMode as text is not a number", {}, {{kPidFxEnableMode, VT_LPWSTR, 1, S_OK}}, kDefaults, false},
    {"FxEnableMode 2 as VT_UI2",
     {},
     {{kPidFxEnableMode, VT_UI2, 2, S_OK}, Ui4(kPidFxNoiseSuppression, 1)},
     {50, 1, 0, 0, 1, 0, 20, 40, 90, 2},
     false},
    {"FxEnableMode low 16 bits", {}, {Ui4(kPidFxEnableMode, 0x10001)}, {50, 1, 0, 1, 0, 0, 20, 40, 90, 2}, false},
    {"FxMicCount 2 reads FxMicSpacing",
     {Dword(kValueDisBetMic, 60)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxMicCount, 2), Ui4(kPidFxMicSpacing, 35)},
     {35, 1, 1, 1, 0, 0, 20, 40, 90, 2},
     true},
    {"FxMicCount 1 leaves FxMicSpacing unread",
     {Dword(kValueNumberMics, 2), Dword(kValueDisBetMic, 60)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 0), Ui4(kPidFxMicCount, 1), Ui4(kPidFxMicSpacing, 35)},
     {60, 1, 0, 1, 0, 0, 20, 40, 90, 2},
     false},
    {"FxSuppressionLevel 1", {}, {Ui4(kPidFxSuppressionLevel, 1)}, {50, 0, 0, 0, 0, 0, 20, 40, 90, 1}, false},
    // Out of range, of the wrong type, negative as int16 or huge: the rules
    // keep the value as read, the engine holds the spacing to 0..340 mm.
    {"key without values", {Dword(L"Unrelated", 7)}, {}, kDefaults, false},
    {"DisBetMic 0xFFFF is -1 mm", {Dword(kValueDisBetMic, 0xFFFF)}, {}, {-1, 0, 0, 0, 0, 0, 20, 40, 90, 2}, false},
    {"DisBetMic huge keeps its low 16 bits",
     {Dword(kValueDisBetMic, 0x00120400)},
     {},
     {1024, 0, 0, 0, 0, 0, 20, 40, 90, 2},
     false},
    {"DisBetMic 32767", {Dword(kValueDisBetMic, 0x7FFF)}, {}, {32767, 0, 0, 0, 0, 0, 20, 40, 90, 2}, false},
    {"DisBetMic 0", {Dword(kValueDisBetMic, 0)}, {}, {0, 0, 0, 0, 0, 0, 20, 40, 90, 2}, false},
    {"DisBetMic 44", {Dword(kValueDisBetMic, 44)}, {}, {44, 0, 0, 0, 0, 0, 20, 40, 90, 2}, false},
    {"DisBetMic 45", {Dword(kValueDisBetMic, 45)}, {}, {45, 0, 0, 0, 0, 0, 20, 40, 90, 2}, false},
    {"DisBetMic 100", {Dword(kValueDisBetMic, 100)}, {}, {100, 0, 0, 0, 0, 0, 20, 40, 90, 2}, false},
    {"DisBetMic 101", {Dword(kValueDisBetMic, 101)}, {}, {101, 0, 0, 0, 0, 0, 20, 40, 90, 2}, false},
    {"DisBetMic 340", {Dword(kValueDisBetMic, 340)}, {}, {340, 0, 0, 0, 0, 0, 20, 40, 90, 2}, false},
    {"DisBetMic 341", {Dword(kValueDisBetMic, 341)}, {}, {341, 0, 0, 0, 0, 0, 20, 40, 90, 2}, false},
    {"DisBetMic as text is longer than 4 bytes", {Sz(kValueDisBetMic, L"35")}, {}, kDefaults, false},
    {"IsBypass as text 1 reads 0x31", {Sz(kValueIsBypass, L"1")}, {}, kDefaults, false},
    {"NumberMics 0xFFFE is -2: not one microphone, not two",
     {Dword(kValueNumberMics, 0xFFFE)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 0), Ui4(kPidFxMicSpacing, 35)},
     {50, 1, 0, 1, 0, 0, 20, 40, 20, 2},
     false},
    {"FxMicSpacing huge VT_I8 keeps its low 16 bits",
     {},
     {Ui4(kPidFxMicCount, 2), {kPidFxMicSpacing, VT_I8, 35, S_OK}},
     {35, 0, 0, 0, 0, 0, 20, 40, 90, 2},
     true},
    {"FxMicSpacing 0xFFFF is -1 mm",
     {},
     {Ui4(kPidFxMicCount, 2), Ui4(kPidFxMicSpacing, 0xFFFF)},
     {-1, 0, 0, 0, 0, 0, 20, 40, 90, 2},
     true},
    {"FxMicCount huge VT_I8 keeps its low 16 bits",
     {},
     {Ui4(kPidFxEnableMode, 1), {kPidFxMicCount, VT_I8, 2, S_OK}, Ui4(kPidFxMicSpacing, 70)},
     {70, 1, 1, 1, 0, 0, 20, 40, 90, 2},
     true},
    {"FxEnableMode 0xFFFF counts as 0", {}, {Ui4(kPidFxEnableMode, 0xFFFF)}, kDefaults, false},
    {"FxEnableMode as a float is not a number", {}, {{kPidFxEnableMode, VT_R4, 1, S_OK}}, kDefaults, false},
    {"FxNoiseSuppression VT_BOOL true is 0xFFFF, not 1",
     {},
     {Ui4(kPidFxEnableMode, 2), {kPidFxNoiseSuppression, VT_BOOL, 1, S_OK}},
     {50, 1, 0, 0, 0, 0, 20, 40, 90, 2},
     false},
    {"FxBeamWidth 3 counts as omnidirectional",
     {Dword(kValueNumberMics, 2)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 3)},
     {50, 1, 1, 1, 0, 0, 20, 40, 90, 2},
     true},
    {"FxSuppressionLevel 0xFFFF counts as 2", {}, {Ui4(kPidFxSuppressionLevel, 0xFFFF)}, kDefaults, false},
    {"FxNoiseSuppression 0x10001 is 1",
     {},
     {Ui4(kPidFxEnableMode, 2), Ui4(kPidFxNoiseSuppression, 0x10001)},
     {50, 1, 0, 0, 1, 0, 20, 40, 90, 2},
     false},
    {"angles 60 and 75 stand",
     {Dword(kValueNumberMics, 2), Dword(kValueAngleNarrow, 60), Dword(kValueAngleWide, 75)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 1)},
     {50, 1, 1, 1, 0, 0, 60, 75, 75, 2},
     true},
    {"angles 61 and 76 reset",
     {Dword(kValueNumberMics, 2), Dword(kValueAngleNarrow, 61), Dword(kValueAngleWide, 76)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 1)},
     {50, 1, 1, 1, 0, 0, 20, 40, 40, 2},
     true},
    {"AngleNarrow 14 resets",
     {Dword(kValueNumberMics, 2), Dword(kValueAngleNarrow, 14), Dword(kValueAngleWide, 50)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 0)},
     {50, 1, 1, 1, 0, 0, 20, 40, 20, 2},
     true},
    {"AngleNarrow 0xFFF1 is -15 and resets",
     {Dword(kValueNumberMics, 2), Dword(kValueAngleNarrow, 0xFFF1), Dword(kValueAngleWide, 50)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 0)},
     {50, 1, 1, 1, 0, 0, 20, 40, 20, 2},
     true},
    {"AngleWide 0x7FFF never wraps into range",
     {Dword(kValueNumberMics, 2), Dword(kValueAngleNarrow, 20), Dword(kValueAngleWide, 0x7FFF)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 1)},
     {50, 1, 1, 1, 0, 0, 20, 40, 40, 2},
     true},
    {"AngleWide huge keeps its low 16 bits",
     {Dword(kValueNumberMics, 2), Dword(kValueAngleNarrow, 20), Dword(kValueAngleWide, 0x10032)},
     {Ui4(kPidFxEnableMode, 1), Ui4(kPidFxBeamWidth, 1)},
     {50, 1, 1, 1, 0, 0, 20, 50, 50, 2},
     true},
};

void WriteProperty(MemoryPropertyStore* store, const Prop& p) {
  const PROPERTYKEY key = EffectPropertyKey(p.pid);
  PROPVARIANT v;
  PropVariantInit(&v);
  std::wstring text = std::to_wstring(p.value);
  v.vt = p.vt;
  if (p.vt == VT_UI2) {
    v.uiVal = static_cast<USHORT>(p.value);
  } else if (p.vt == VT_R4) {
    v.fltVal = static_cast<float>(p.value);
  } else if (p.vt == VT_BOOL) {
    v.boolVal = p.value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (p.vt == VT_I8) {
    v.hVal.QuadPart = static_cast<LONGLONG>(p.value) + (LONGLONG{1} << 40);
  } else if (p.vt == VT_LPWSTR) {
    v.pwszVal = text.data();
  } else {
    v.ulVal = p.value;
  }
  ASSERT_EQ(store->SetValue(key, v), S_OK);
  if (p.failure != S_OK) store->FailGetValue(key, p.failure);
}

class CaptureSettingsTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { test::DeleteSettingsKey(); }
  void TearDown() override { test::DeleteSettingsKey(); }
};

TEST_P(CaptureSettingsTest, FirstReadFillsTheBlocksAndSetsTheEngineUp) {
  const Case& c = GetParam();
  for (const RegValue& r : c.registry) {
    test::WriteSettingsValue(r.name, r.type, r.data.data(), static_cast<DWORD>(r.data.size()));
  }
  CaptureObject o;
  for (const Prop& p : c.properties)
    WriteProperty(o.effects, p);
  ASSERT_EQ(o.Initialize(), S_OK);
  IAudioMediaType* type = test::Float(2, 48000);
  ASSERT_EQ(o.Ask(type), S_OK);
  type->Release();

  const EngineParameterBlock& block = *o.apo->GetParameterBlock();
  const EngineSwitchBlock& switches = *o.apo->GetSwitchBlock();
  const EngineControl& control = o.apo->GetEngine().control;
  const Expected& e = c.expected;
  EXPECT_EQ(block.channelCount, 2);
  EXPECT_EQ(block.micSpacing, e.micSpacing);
  EXPECT_EQ(switches.isEnabled, e.isEnabled);
  EXPECT_EQ(switches.isTwoMic, e.isTwoMic);
  EXPECT_EQ(switches.isEchoCancel, e.isEchoCancel);
  EXPECT_EQ(switches.isNoiseSuppress, e.isNoiseSuppress);
  EXPECT_EQ(switches.isBypass, e.isBypass);
  EXPECT_EQ(block.narrowAngle, e.narrowAngle);
  EXPECT_EQ(block.wideAngle, e.wideAngle);
  EXPECT_EQ(block.activeAngleNeg, e.steer);
  EXPECT_EQ(block.activeAnglePos, e.steer);
  EXPECT_EQ(block.suppressionMode, e.suppressionMode);
  EXPECT_EQ(block.captureFormat.sampleRate, 48000);
  EXPECT_EQ(o.effects->GetValueCalls(EffectPropertyKey(kPidFxMicSpacing)), c.spacingRead ? 1u : 0u);

  // The engine was set up from exactly these blocks.
  ASSERT_EQ(o.apo->GetEngine().engineReady, 1);
  EXPECT_EQ(control.micSpacing, e.micSpacing);
  EXPECT_EQ(control.isBypass, e.isBypass);
  EXPECT_EQ(control.isEnabled, e.isEnabled);
  EXPECT_EQ(control.isTwoMic, e.isTwoMic);
  EXPECT_EQ(control.isEchoCancel, e.isEchoCancel);
  EXPECT_EQ(control.isNoiseSuppress, e.isNoiseSuppress);
  EXPECT_EQ(control.steerAngleNeg, e.steer);
  EXPECT_EQ(control.suppressionMode, e.suppressionMode);
  // The geometry from the spacing held to the 0..340 mm the delay tables cover.
  const int spacing = std::min(std::max(static_cast<int>(e.micSpacing), 0), 340);
  EXPECT_EQ(control.closePair, spacing < 45 ? 1 : 0);
  EXPECT_EQ(control.fineSteering, spacing >= 45 && spacing <= 100 ? 1 : 0);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and wants each one
// unique, so the row names pass through CaseName.
INSTANTIATE_TEST_SUITE_P(Table, CaptureSettingsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return test::CaseName(info.param.name); });

class CaptureSettingsFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { test::DeleteSettingsKey(); }
  void TearDown() override { test::DeleteSettingsKey(); }
};

TEST_F(CaptureSettingsFlowTest, RefreshVersusFirstRead) {
  test::WriteSettingsDword(kValueNumberMics, 2);
  test::WriteSettingsDword(kValueDisBetMic, 60);
  CaptureObject o;
  ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxEnableMode), 1), S_OK);
  ASSERT_EQ(o.Initialize(), S_OK);
  IAudioMediaType* type = test::Float(2, 48000);
  ASSERT_EQ(o.Ask(type), S_OK);
  const EngineControl& control = o.apo->GetEngine().control;
  ASSERT_EQ(control.micSpacing, 60);
  ASSERT_EQ(control.isEchoCancel, 1);

  // A refresh: the live fields follow, the set-up fields stay.
  test::WriteSettingsDword(kValueDisBetMic, 80);
  test::WriteSettingsDword(kValueIsBypass, 1);
  test::WriteSettingsDword(kValueAngleNarrow, 20);
  test::WriteSettingsDword(kValueAngleWide, 50);
  ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxEnableMode), 2), S_OK);
  ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxBeamWidth), 1), S_OK);
  ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxSuppressionLevel), 1), S_OK);
  EXPECT_EQ(o.apo->ReadCaptureSettings(), S_OK);
  EXPECT_EQ(o.apo->GetParameterBlock()->micSpacing, 80);
  EXPECT_EQ(o.apo->GetSwitchBlock()->isBypass, 1);
  const EngineControl next = test::NextBufferControl(control);
  EXPECT_EQ(next.isEchoCancel, 0);
  EXPECT_EQ(next.steerAngleNeg, 50);
  EXPECT_EQ(next.steerAnglePos, 50);
  EXPECT_EQ(next.suppressionMode, 1);
  EXPECT_EQ(next.micSpacing, 60);
  EXPECT_EQ(next.isBypass, 0);

  // After a later acceptance (every lock makes one) the next read still
  // reaches the running engine, and sets nothing up again.
  ASSERT_EQ(o.Ask(type), S_OK);
  ASSERT_EQ(o.apo->GetSettingsPending(), 1);
  ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxEnableMode), 0), S_OK);
  EXPECT_EQ(o.apo->ReadCaptureSettings(), S_OK);
  EXPECT_EQ(o.apo->GetSettingsPending(), 0);
  EXPECT_EQ(o.apo->GetSwitchBlock()->isEnabled, 0);
  EXPECT_EQ(test::NextBufferControl(control).isEnabled, 0);
  EXPECT_EQ(control.micSpacing, 60);
  type->Release();
}

// The first change of each setting after a lock reaches the engine, and the
// hook's enable switch and the engine's agree after every change.
TEST_F(CaptureSettingsFlowTest, FirstChangeAfterEachLockReachesTheEngine) {
  struct Change {
    uint32_t pid;
    ULONG value;
    uint8_t isEnabled, isEchoCancel, isNoiseSuppress;
    int16_t steer, suppressionMode;
  };
  // Two microphones with angles 20 and 50; each row is the first change after a new lock.
  const Change changes[] = {
      {kPidFxEnableMode, 2, 1, 0, 0, 90, 2},       {kPidFxBeamWidth, 0, 1, 0, 0, 20, 2},
      {kPidFxSuppressionLevel, 1, 1, 0, 0, 20, 1}, {kPidFxNoiseSuppression, 1, 1, 0, 1, 20, 1},
      {kPidFxBeamWidth, 1, 1, 0, 1, 50, 1},        {kPidFxEnableMode, 0, 0, 0, 0, 50, 1},
      {kPidFxEnableMode, 1, 1, 1, 1, 50, 1},
  };
  test::WriteSettingsDword(kValueNumberMics, 2);
  test::WriteSettingsDword(kValueAngleNarrow, 20);
  test::WriteSettingsDword(kValueAngleWide, 50);
  CaptureObject o;
  CaptureStream s(2, 48000, 480, false);
  ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxEnableMode), 1), S_OK);
  ASSERT_EQ(o.Initialize(), S_OK);
  ASSERT_EQ(s.Lock(o.apo), S_OK);
  s.Process(o.apo, 480);  // marks the ring's reader live
  ASSERT_EQ(s.Unlock(o.apo), S_OK);
  const EngineControl& control = o.apo->GetEngine().control;
  for (const Change& c : changes) {
    ASSERT_EQ(s.Lock(o.apo), S_OK);
    ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(c.pid), c.value), S_OK);
    ASSERT_EQ(o.apo->OnPropertyValueChanged(L"device", EffectPropertyKey(c.pid)), S_OK);
    const std::string row = std::to_string(c.pid) + "=" + std::to_string(c.value);
    const EngineControl next = test::NextBufferControl(control);
    EXPECT_EQ(next.isEnabled, c.isEnabled) << row;
    EXPECT_EQ(o.apo->GetSwitchBlock()->isEnabled, c.isEnabled) << row;
    EXPECT_EQ(next.isEchoCancel, c.isEchoCancel) << row;
    EXPECT_EQ(next.isNoiseSuppress, c.isNoiseSuppress) << row;
    EXPECT_EQ(next.steerAngleNeg, c.steer) << row;
    EXPECT_EQ(next.steerAnglePos, c.steer) << row;
    EXPECT_EQ(next.suppressionMode, c.suppressionMode) << row;
    EXPECT_EQ(o.apo->GetSettingsPending(), 0) << row;
    ASSERT_EQ(s.Unlock(o.apo), S_OK);
  }
}

TEST_F(CaptureSettingsFlowTest, ReportsTheNoiseSuppressionRead) {
  CaptureObject o;
  ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxEnableMode), 1), S_OK);
  ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxNoiseSuppression), 1), S_OK);
  ASSERT_EQ(o.Initialize(), S_OK);
  IAudioMediaType* type = test::Float(1, 48000);
  ASSERT_EQ(o.Ask(type), S_OK);
  type->Release();
  EXPECT_EQ(o.apo->GetEngine().control.isNoiseSuppress, 1);

  o.effects->FailGetValue(EffectPropertyKey(kPidFxNoiseSuppression), E_OUTOFMEMORY);
  EXPECT_EQ(o.apo->ReadCaptureSettings(), E_OUTOFMEMORY);
  EXPECT_EQ(test::NextBufferControl(o.apo->GetEngine().control).isNoiseSuppress, 0) << "a failed read counts as absent";
  o.effects->FailGetValue(EffectPropertyKey(kPidFxEnableMode), E_FAIL);
  EXPECT_EQ(o.apo->ReadCaptureSettings(), E_OUTOFMEMORY) << "only the pid-4 read is reported";
  EXPECT_EQ(test::NextBufferControl(o.apo->GetEngine().control).isEnabled, 0);
}

// The main thread plays the real-time side and processes buffers while the notifier rewrites the
// properties and reports them. GoogleTest checks stay out of the notifier, which only counts its
// successes.
TEST_F(CaptureSettingsFlowTest, PropertyChangesFromAnotherThreadWhileProcessing) {
  test::WriteSettingsDword(kValueNumberMics, 2);
  test::WriteSettingsDword(kValueAngleNarrow, 20);
  test::WriteSettingsDword(kValueAngleWide, 50);
  CaptureObject o;
  // Input and output are separate buffers here, because the loop compares the output with an input
  // that must still be intact.
  CaptureStream s(2, 48000, 480, false);
  ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxEnableMode), 1), S_OK);
  ASSERT_EQ(o.Initialize(), S_OK);
  ASSERT_EQ(o.Ask(s.type), S_OK);
  ASSERT_EQ(s.Lock(o.apo), S_OK);
  s.Process(o.apo, 480);  // marks the ring's reader live
  ASSERT_EQ(o.apo->GetRing()->readerLive.load(), 1);

  constexpr int kBuffers = 300;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread notifier([&] {
    ULONG step = 0;
    while (!done.load()) {
      ++step;
      // The values cycle within small ranges: mode 1 or 2, beam width 0 to 2, suppression level 1
      // or 2, noise suppression 0 or 1. The engine is therefore never switched off during the run.
      test::SetNumber(o.effects, EffectPropertyKey(kPidFxEnableMode), 1 + step % 2);
      test::SetNumber(o.effects, EffectPropertyKey(kPidFxBeamWidth), step % 3);
      test::SetNumber(o.effects, EffectPropertyKey(kPidFxSuppressionLevel), 1 + step % 2);
      test::SetNumber(o.effects, EffectPropertyKey(kPidFxNoiseSuppression), step % 2);
      if (o.apo->OnPropertyValueChanged(L"device", EffectPropertyKey(1 + step % 4)) == S_OK) reads.fetch_add(1);
    }
  });
  // The results are gathered in two flags and checked once, since a check per frame could report
  // 300 times 480 failures.
  bool finite = true;
  bool microphoneKept = true;
  for (int b = 0; b < kBuffers; ++b) {
    s.FillInput(static_cast<UINT32>(b));
    s.Process(o.apo, 480);
    for (size_t i = 0; i < 480; ++i) {
      finite = finite && std::isfinite(s.out[2 * i]);
      // Output samples are interleaved: the even ones are the processed signal, and the odd ones
      // must equal the first input channel bit for bit.
      microphoneKept = microphoneKept && s.out[2 * i + 1] == s.in[2 * i];
    }
  }
  done.store(true);
  // The join comes before the checks, so the engine is read with no other thread touching it and
  // the captured locals outlive the lambda.
  notifier.join();

  EXPECT_TRUE(finite);
  EXPECT_TRUE(microphoneKept);
  EXPECT_GT(reads.load(), 0);
  // The 300 buffers of the loop plus the one processed before the notifier started.
  EXPECT_EQ(o.apo->GetEngine().control.frameCount, kBuffers + 1);
  EXPECT_EQ(o.apo->GetEngine().control.micSpacing, 50) << "the set-up value stays";
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
}

TEST_F(CaptureSettingsFlowTest, ConcurrentFirstAcceptancesSetTheEngineUpOnce) {
  CaptureObject o;
  ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxEnableMode), 1), S_OK);
  ASSERT_EQ(o.Initialize(), S_OK);
  IAudioMediaType* type = test::Float(2, 48000);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      if (o.Ask(type) == S_OK) ok.fetch_add(1);
    });
  }
  for (std::thread& t : threads)
    t.join();
  type->Release();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(o.apo->GetEngine().engineReady, 1);
  EXPECT_NE(o.apo->GetEngine().noiseSuppressor.fftSpec, nullptr);
  // One set-up took the pending mark; the reads that found the engine set up kept the engine's values.
  EXPECT_EQ(o.apo->GetEngine().control.isEchoCancel, 1);
}

}  // namespace
}  // namespace vl
