// The capture settings' rules as one table: registry values and effect
// properties in, parameter and switch blocks out; then the engine hand-over
// decision and the refresh of the live fields.
#include "apo/portable/capture_settings_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/apo/portable/test_case_names.h"

namespace vl {
namespace {

// Turns registry values and effect properties into the engine's parameter and switch blocks and
// compares them with a table of expected results. Each row of kCases supplies both sources, the
// angles the block held before and the outcome, and BlocksFromValues runs it through
// ApplyCaptureSettings. The other tests cover the steps around it: how the microphone count is
// resolved, whether filled blocks lead to engine set-up, a refresh or nothing, and which fields a
// refresh copies into the running engine's control.
SettingsRegistryValue Reg(uint32_t raw) { return {true, raw}; }
constexpr SettingsRegistryValue kNoReg = {false, 0};
EffectPropertyValue Prop(uint16_t v) { return {true, v}; }
// An absent property is not the same as a property of 0: beam width 0 steers to the narrow angle,
// while a missing one gives 90.
constexpr EffectPropertyValue kNoProp = {false, 0};

// "2" as REG_SZ: the characters '2' and the terminator, read into 4 bytes.
constexpr uint32_t kRegSzTwo = 0x00000032;

// Rows fill this by position, so the order of the members must not change without the table. {50,
// 1, 1, 1, 0, 0, 15, 30, 15, 2} means spacing 50, enabled, two microphones and echo cancelling on,
// angles 15 and 30, steering 15, mode 2.
struct Expected {
  // 50 unless the registry gives a spacing. The effect property overrides both, but only with two
  // microphones: registry 60 and property 35 give 35 with two and 60 with one.
  int16_t micSpacing;
  // Mode 1 enables the effect with echo cancelling, mode 2 without it. In another mode these
  // switches are 0 even when two microphones or noise suppression are asked for; only bypass is
  // independent of the mode.
  uint8_t isEnabled, isTwoMic, isEchoCancel, isNoiseSuppress, isBypass;
  int16_t narrowAngle, wideAngle;
  // Beam width 0 picks the narrow angle, 1 the wide one, and 7 or no value gives 90. A microphone
  // count of 1 forces 90 whatever the width; a count of 50 does not, although it is not two
  // microphones either.
  int16_t steer;  // both steering angles
  // Level 1 gives 1; level 0 or no level gives 2.
  int16_t suppressionMode;
};

struct Case {
  const char* name;
  CaptureRegistryValues registry;
  CaptureEffectProperties properties;
  // These matter when the registry has no key: 30 and 60 are then kept. They pass the same check
  // as registry angles, so 30 and 40 fall back to 20 and 40.
  int16_t heldNarrow, heldWide;  // angles the block held before the read
  Expected expected;
};

CaptureRegistryValues NoKey() { return {false, kNoReg, kNoReg, kNoReg, kNoReg, kNoReg}; }
// The key exists, but each value in it may still be missing. Arguments follow the member order of
// CaptureRegistryValues after the leading flag.
CaptureRegistryValues Key(SettingsRegistryValue mics, SettingsRegistryValue spacing, SettingsRegistryValue narrow,
                          SettingsRegistryValue wide, SettingsRegistryValue bypass) {
  return {true, mics, spacing, narrow, wide, bypass};
}
// Arguments go straight into the struct by position: mode, width, level, noise suppression,
// spacing, count.
CaptureEffectProperties Props(EffectPropertyValue mode, EffectPropertyValue width, EffectPropertyValue level,
                              EffectPropertyValue ns, EffectPropertyValue spacing, EffectPropertyValue count) {
  return {mode, width, level, ns, spacing, count};
}
CaptureEffectProperties NoProps() { return Props(kNoProp, kNoProp, kNoProp, kNoProp, kNoProp, kNoProp); }

const Case kCases[] = {
    {"nothing at all", NoKey(), NoProps(), 0, 0, {50, 0, 0, 0, 0, 0, 20, 40, 90, 2}},
    {"empty key", Key(kNoReg, kNoReg, kNoReg, kNoReg, kNoReg), NoProps(), 0, 0, {50, 0, 0, 0, 0, 0, 20, 40, 90, 2}},
    {"angles 15 and 30 stand, narrow beam",
     Key(Reg(2), kNoReg, Reg(15), Reg(30), kNoReg),
     Props(Prop(1), Prop(0), kNoProp, kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 1, 1, 0, 0, 15, 30, 15, 2}},
    {"angles 15 and 29 reset",
     Key(Reg(2), kNoReg, Reg(15), Reg(29), kNoReg),
     Props(Prop(1), Prop(0), kNoProp, kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 1, 1, 0, 0, 20, 40, 20, 2}},
    {"wide 76 resets",
     Key(Reg(2), kNoReg, Reg(20), Reg(76), kNoReg),
     Props(Prop(1), Prop(1), kNoProp, kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 1, 1, 0, 0, 20, 40, 40, 2}},
    {"wide 75 stands, wide beam",
     Key(Reg(2), kNoReg, Reg(20), Reg(75), kNoReg),
     Props(Prop(1), Prop(1), kNoProp, kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 1, 1, 0, 0, 20, 75, 75, 2}},
    {"narrow -1 (0xFFFF) resets",
     Key(Reg(2), kNoReg, Reg(0xFFFF), Reg(40), kNoReg),
     Props(Prop(1), Prop(0), kNoProp, kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 1, 1, 0, 0, 20, 40, 20, 2}},
    {"wide near the 16-bit limit resets",
     Key(Reg(2), kNoReg, Reg(20), Reg(0x7FFF), kNoReg),
     Props(Prop(1), Prop(1), kNoProp, kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 1, 1, 0, 0, 20, 40, 40, 2}},
    {"narrow near the 16-bit limit resets",
     Key(Reg(2), kNoReg, Reg(0x7FF8), Reg(60), kNoReg),
     Props(Prop(1), Prop(0), kNoProp, kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 1, 1, 0, 0, 20, 40, 20, 2}},
    {"angles low 16 bits",
     Key(Reg(2), kNoReg, Reg(0x50019), Reg(0x10032), kNoReg),
     Props(Prop(1), Prop(0), kNoProp, kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 1, 1, 0, 0, 25, 50, 25, 2}},
    {"no key keeps the held angles",
     NoKey(),
     Props(Prop(1), Prop(1), kNoProp, kNoProp, kNoProp, Prop(2)),
     30,
     60,
     {50, 1, 1, 1, 0, 0, 30, 60, 60, 2}},
    {"no key, held angles that do not stand",
     NoKey(),
     Props(Prop(1), Prop(1), kNoProp, kNoProp, kNoProp, Prop(2)),
     30,
     40,
     {50, 1, 1, 1, 0, 0, 20, 40, 40, 2}},
    {"one mic forces omni in mode 1",
     NoKey(),
     Props(Prop(1), Prop(0), kNoProp, kNoProp, kNoProp, Prop(1)),
     0,
     0,
     {50, 1, 0, 1, 0, 0, 20, 40, 90, 2}},
    {"one mic forces omni in mode 2",
     NoKey(),
     Props(Prop(2), Prop(0), kNoProp, kNoProp, kNoProp, Prop(1)),
     0,
     0,
     {50, 1, 0, 0, 0, 0, 20, 40, 90, 2}},
    {"FxMicSpacing with two mics",
     Key(kNoReg, Reg(60), kNoReg, kNoReg, kNoReg),
     Props(Prop(1), kNoProp, kNoProp, kNoProp, Prop(35), Prop(2)),
     0,
     0,
     {35, 1, 1, 1, 0, 0, 20, 40, 90, 2}},
    {"FxMicSpacing ignored with one mic",
     Key(kNoReg, Reg(60), kNoReg, kNoReg, kNoReg),
     Props(Prop(1), kNoProp, kNoProp, kNoProp, Prop(35), Prop(1)),
     0,
     0,
     {60, 1, 0, 1, 0, 0, 20, 40, 90, 2}},
    {"DisBetMic low 16 bits",
     Key(kNoReg, Reg(0x20078), kNoReg, kNoReg, kNoReg),
     NoProps(),
     0,
     0,
     {120, 0, 0, 0, 0, 0, 20, 40, 90, 2}},
    {"FxEnableMode 3 counts as 0",
     Key(Reg(2), kNoReg, kNoReg, kNoReg, kNoReg),
     Props(Prop(3), Prop(0), Prop(1), Prop(1), kNoProp, kNoProp),
     0,
     0,
     {50, 0, 0, 0, 0, 0, 20, 40, 20, 1}},
    {"FxEnableMode 2: no echo canceller",
     Key(Reg(2), kNoReg, kNoReg, kNoReg, kNoReg),
     Props(Prop(2), kNoProp, kNoProp, Prop(1), kNoProp, kNoProp),
     0,
     0,
     {50, 1, 1, 0, 1, 0, 20, 40, 90, 2}},
    {"FxSuppressionLevel 0 gives 2",
     NoKey(),
     Props(Prop(1), kNoProp, Prop(0), kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 0, 1, 0, 0, 20, 40, 90, 2}},
    {"FxSuppressionLevel 1 gives 1",
     NoKey(),
     Props(Prop(1), kNoProp, Prop(1), kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 0, 1, 0, 0, 20, 40, 90, 1}},
    {"FxNoiseSuppression 2 is off",
     NoKey(),
     Props(Prop(1), kNoProp, kNoProp, Prop(2), kNoProp, kNoProp),
     0,
     0,
     {50, 1, 0, 1, 0, 0, 20, 40, 90, 2}},
    {"FxBeamWidth above 2 is omni",
     Key(Reg(2), kNoReg, Reg(20), Reg(50), kNoReg),
     Props(Prop(1), Prop(7), kNoProp, kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 1, 1, 0, 0, 20, 50, 90, 2}},
    {"IsBypass 2 is not bypass",
     Key(kNoReg, kNoReg, kNoReg, kNoReg, Reg(2)),
     NoProps(),
     0,
     0,
     {50, 0, 0, 0, 0, 0, 20, 40, 90, 2}},
    {"IsBypass 1 is bypass",
     Key(kNoReg, kNoReg, kNoReg, kNoReg, Reg(1)),
     NoProps(),
     0,
     0,
     {50, 0, 0, 0, 0, 1, 20, 40, 90, 2}},
    {"IsBypass compares all 32 bits",
     Key(kNoReg, kNoReg, kNoReg, kNoReg, Reg(0x10001)),
     NoProps(),
     0,
     0,
     {50, 0, 0, 0, 0, 0, 20, 40, 90, 2}},
    {"NumberMics 0x10002 counts as 2",
     Key(Reg(0x10002), kNoReg, kNoReg, kNoReg, kNoReg),
     Props(Prop(1), Prop(0), kNoProp, kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 1, 1, 0, 0, 20, 40, 20, 2}},
    {"NumberMics as REG_SZ \"2\" reads as 50",
     Key(Reg(kRegSzTwo), kNoReg, kNoReg, kNoReg, kNoReg),
     Props(Prop(1), Prop(0), kNoProp, kNoProp, kNoProp, kNoProp),
     0,
     0,
     {50, 1, 0, 1, 0, 0, 20, 40, 20, 2}},
    {"FxMicCount replaces NumberMics",
     Key(Reg(2), kNoReg, kNoReg, kNoReg, kNoReg),
     Props(Prop(1), Prop(0), kNoProp, kNoProp, kNoProp, Prop(1)),
     0,
     0,
     {50, 1, 0, 1, 0, 0, 20, 40, 90, 2}},
};

class CaptureSettingsRulesTest : public ::testing::TestWithParam<Case> {};

// Starts from blocks filled with values that must either change or survive, so a field the
// settings forget to write is noticed as well as one they should leave alone.
TEST_P(CaptureSettingsRulesTest, BlocksFromValues) {
  const Case& c = GetParam();
  EngineParameterBlock block{};
  block.narrowAngle = c.heldNarrow;
  block.wideAngle = c.heldWide;
  // Has to become 2 in each row, even with one microphone: the engine's channel count does not
  // follow the microphone count.
  block.channelCount = 7;
  // Not one of the settings, so it must come through unchanged.
  block.osMinorVersion = 3;
  EngineSwitchBlock switches{1, 1, 1, 1, 1, 1};  // every switch but is448Mode must be rewritten

  ApplyCaptureSettings(c.registry, c.properties, block, switches);

  const Expected& e = c.expected;
  EXPECT_EQ(block.channelCount, 2);
  EXPECT_EQ(block.micSpacing, e.micSpacing);
  EXPECT_EQ(switches.isEnabled, e.isEnabled);
  EXPECT_EQ(switches.isTwoMic, e.isTwoMic);
  EXPECT_EQ(switches.isEchoCancel, e.isEchoCancel);
  EXPECT_EQ(switches.isNoiseSuppress, e.isNoiseSuppress);
  EXPECT_EQ(switches.isBypass, e.isBypass);
  EXPECT_EQ(switches.is448Mode, 1) << "the settings never touch switch 5";
  EXPECT_EQ(block.narrowAngle, e.narrowAngle);
  EXPECT_EQ(block.wideAngle, e.wideAngle);
  // Both sides are compared with the same value, since the beam is steered evenly to either side.
  EXPECT_EQ(block.activeAngleNeg, e.steer);
  EXPECT_EQ(block.activeAnglePos, e.steer);
  EXPECT_EQ(block.suppressionMode, e.suppressionMode);
  EXPECT_EQ(block.osMinorVersion, 3);
}

INSTANTIATE_TEST_SUITE_P(Table, CaptureSettingsRulesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // The index keeps the names unique, as the framework requires, even if
                           // two descriptions turn into the same identifier.
                           return test::CaseName(info.param.name) + "_" + std::to_string(info.index);
                         });

TEST(CaptureSettingsHandOver, ByPendingMarkAndEngineState) {
  struct Row {
    int32_t pending, ready;
    SettingsHandOver expected;
  };
  const Row rows[] = {
      {1, 0, SettingsHandOver::kSetUpEngine},
      {1, 1, SettingsHandOver::kRefresh},  // a later lock's acceptance must not drop a change
      {0, 0, SettingsHandOver::kRefresh},
      {0, 1, SettingsHandOver::kRefresh},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(DecideSettingsHandOver(r.pending, r.ready), r.expected) << r.pending << "," << r.ready;
  }
}

// The property wins over the registry, and with neither the count is 1. Just the low 16 bits of
// the registry number are used, so 0xFFFF0002 gives 2.
TEST(CaptureSettingsMicCount, RegistryThenProperty) {
  CaptureRegistryValues registry = Key(Reg(0xFFFF0002), kNoReg, kNoReg, kNoReg, kNoReg);
  EXPECT_EQ(ResolveMicCount(registry, kNoProp), 2);
  EXPECT_EQ(ResolveMicCount(registry, Prop(1)), 1);
  // All 16 low bits set. Read as signed this is -1, where an unsigned reading would give 65,535.
  registry.numberMics = Reg(0xFFFF);
  EXPECT_EQ(ResolveMicCount(registry, kNoProp), -1) << "NumberMics is signed";
  EXPECT_EQ(ResolveMicCount(NoKey(), kNoProp), 1);
}

}  // namespace
}  // namespace vl
