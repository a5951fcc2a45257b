// Engine set-up: the geometry derived from spacing and beam angles, and the
// records SetUpEngine links and fills.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/engine_driver.h"
#include "tests/engine/engine_fixture.h"

namespace vl {
namespace {

using test::EngineFixture;
using test::EngineSettings;

// Checks what engine set-up leaves in the control and frame records, and how later setting changes
// reach a running engine. Geometry cases put a spacing and an angle through a fresh EngineFixture
// and compare the resulting delays with ReferenceDelays or with literal values. The refresh cases
// follow a two-step path: settings are first published, where PublishedSettings can read them, and
// TakeBufferSnapshot then moves them into the fields the engine runs on. The order of those calls
// matters, because the checks between them rely on the running fields still holding their old
// values.
struct Delays {
  int maxNeg, maxPos, steerNeg, steerPos;
};

// Independent reference: truncation toward zero of the double-precision
// delay, k sixteenths per sample for the fine-steering spacings.
Delays ReferenceDelays(int spacing, int angle) {
  // The literal is rounded to float before it is widened, giving about 3.14159274. The sine shifts
  // by less than one part in ten million, which matters only for a product right beside a whole
  // number.
  const double pi = static_cast<double>(3.14159265358979f);
  // Both ends are inclusive: 45 and 100 mm count in sixteenths of a sample, 44 and 101 mm in whole
  // samples.
  const double k = (spacing >= 45 && spacing <= 100) ? 16.0 : 1.0;
  // About 0.047 samples per mm, or 0.753 sixteenths with fine steering.
  const double perMm = 16000.0 / 340000.0 * k;
  const double s = std::sin(angle * pi / 180.0);
  // Truncation keeps the two sides mirror images: 45 mm gives 33.88 sixteenths, hence -33 and 33,
  // where rounding down would give -34 and 33.
  return {static_cast<int>(std::trunc(-spacing * perMm)), static_cast<int>(std::trunc(spacing * perMm)),
          static_cast<int>(std::trunc(-s * spacing * perMm)), static_cast<int>(std::trunc(s * spacing * perMm))};
}

// Uses one angle for both sides, which is why ReferenceDelays needs only one. The spacing must fit
// in int16_t or the cast changes it. The returned reference is f itself, so calls can be chained.
EngineFixture& SetUpWith(EngineFixture& f, int spacing, int angle) {
  EngineSettings s;
  s.micSpacing = static_cast<int16_t>(spacing);
  s.angleNeg = s.anglePos = static_cast<int16_t>(angle);
  f.SetUp(s);
  return f;
}

TEST(EngineGeometry, FlagsRatesAndDelaysFollowSpacingAndAngle) {
  // 44/45 and 100/101 straddle the two mode limits, so a comparison off by one mm fails here.
  for (int spacing : {30, 44, 45, 50, 100, 101, 120}) {
    for (int angle : {20, 40, 90}) {
      SCOPED_TRACE(testing::Message() << spacing << " mm, " << angle << " degrees");
      EngineFixture f;
      SetUpWith(f, spacing, angle);
      const EngineControl& c = f.Control();
      const EngineFrameState& fs = f.Frame();
      const bool closePair = spacing < 45;
      EXPECT_EQ(c.closePair, closePair ? 1 : 0);
      EXPECT_EQ(c.fineSteering, (spacing >= 45 && spacing <= 100) ? 1 : 0);
      EXPECT_EQ(fs.frontEndRate, closePair ? 48000 : 16000);
      // Either way the frame lasts 10 ms: 480 samples at 48000 or 160 at 16000.
      EXPECT_EQ(fs.frontEndSamples, closePair ? 480 : 160);
      const Delays d = ReferenceDelays(spacing, angle);
      EXPECT_EQ(c.maxDelayNeg, d.maxNeg);
      EXPECT_EQ(c.maxDelayPos, d.maxPos);
      EXPECT_EQ(c.steerDelayNeg, d.steerNeg);
      EXPECT_EQ(c.steerDelayPos, d.steerPos);
    }
  }
}

TEST(EngineGeometry, SpacingOutsideTheTablesIsClamped) {
  // The spacing arrives unchecked; the geometry works within 0 to 340 mm.
  struct Case {
    int given, used;
  };
  // Includes both extremes of int16_t. A negative spacing becomes 0, which still counts as a close
  // pair and makes all four delays 0.
  for (const Case& k : {Case{341, 340}, Case{5000, 340}, Case{32767, 340}, Case{-1, 0}, Case{-32768, 0}}) {
    SCOPED_TRACE(testing::Message() << k.given << " mm");
    EngineFixture f;
    SetUpWith(f, k.given, 40);
    const EngineControl& c = f.Control();
    const Delays d = ReferenceDelays(k.used, 40);
    EXPECT_EQ(c.closePair, k.used < 45 ? 1 : 0);
    EXPECT_EQ(c.maxDelayNeg, d.maxNeg);
    EXPECT_EQ(c.maxDelayPos, d.maxPos);
    EXPECT_EQ(c.steerDelayNeg, d.steerNeg);
    EXPECT_EQ(c.steerDelayPos, d.steerPos);
  }
}
TEST(EngineGeometry, KnownDelaysTruncateTowardZero) {
  struct Case {
    int spacing, angle;
    Delays expected;
  };
  // Literal results do not depend on ReferenceDelays, so a mistake shared by it and the engine
  // would still show. For 120 mm at 20 degrees, 5.65 samples become 5, and 5.65 times 0.342 is
  // 1.93, which becomes 1.
  const std::vector<Case> cases = {
      {45, 20, {-33, 33, -11, 11}},  {50, 20, {-37, 37, -12, 12}}, {50, 90, {-37, 37, -37, 37}},
      {100, 90, {-75, 75, -75, 75}}, {120, 20, {-5, 5, -1, 1}},    {30, 20, {-1, 1, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.spacing << " mm, " << k.angle << " degrees");
    EngineFixture f;
    const EngineControl& c = SetUpWith(f, k.spacing, k.angle).Control();
    EXPECT_EQ(c.maxDelayNeg, k.expected.maxNeg);
    EXPECT_EQ(c.maxDelayPos, k.expected.maxPos);
    EXPECT_EQ(c.steerDelayNeg, k.expected.steerNeg);
    EXPECT_EQ(c.steerDelayPos, k.expected.steerPos);
  }
}

TEST(EngineSetUp, LinksRecordsAndCopiesSettings) {
  EngineFixture f;
  EngineSettings s;
  s.captureRate = 44100;
  s.is448Mode = 1;
  s.suppressionMode = 2;
  s.isEchoCancel = 0;
  // Unequal angles, so that swapping the two sides would fail the checks below.
  s.angleNeg = 30;
  s.anglePos = 60;
  f.SetUp(s);
  const EngineStorage& st = f.Storage();
  const EngineControl& c = st.control;
  const EngineFrameState& fs = st.frameState;
  // The control record points into the storage that holds it, so a copied or moved storage would
  // still refer to the old place.
  EXPECT_EQ(c.rateConverter, &st.rateConverter);
  EXPECT_EQ(c.noiseSuppressor, &st.noiseSuppressor);
  EXPECT_EQ(c.beamformer, &st.beamformer);
  // Required even though isEchoCancel is 0 here: creation does not depend on the switch.
  EXPECT_NE(c.echoCanceller, nullptr);  // made once at set-up, never on the real-time path
  EXPECT_EQ(fs.ch0Frame, fs.ch0Buffer);
  EXPECT_EQ(fs.ch1Frame, fs.ch1Buffer);
  EXPECT_EQ(fs.refFrame, fs.refBuffer);
  EXPECT_EQ(c.isEnabled, 1);
  EXPECT_EQ(c.isEchoCancel, 0);
  EXPECT_EQ(c.is448Mode, 1);
  EXPECT_EQ(c.suppressionMode, 2);
  EXPECT_EQ(c.steerAngleNeg, 30);
  EXPECT_EQ(c.steerAnglePos, 60);
  EXPECT_EQ(c.micCount, 2);
  EXPECT_EQ(c.processRate, 16000);
  EXPECT_EQ(c.frameHop, 160);
  EXPECT_EQ(c.framesPerPass, 1);
  EXPECT_EQ(c.echoTail, 2560);
  EXPECT_EQ(c.frameCount, 0);
  EXPECT_EQ(st.rateConverter.echoReady, 0);
  // 448-frame mode: the channels' resamplers take 448 samples, the output one gives 448.
  EXPECT_EQ(st.resamplers[0]->resInCount, 448);
  EXPECT_EQ(st.resamplers[0]->resOutCount, 480);
  EXPECT_EQ(st.resamplers[3]->resInCount, 480);
  EXPECT_EQ(st.resamplers[3]->resOutCount, 448);
}

// A refresh publishes the live fields; the running engine takes them at its
// next buffer, and nothing set-up fixed moves.
TEST(EngineRefresh, LiveFieldsReachTheNextBufferOnly) {
  EngineFixture f;
  f.SetUp(EngineSettings{});
  EngineControl& c = f.Control();
  // Kept for the last check. The delay is -12 for 50 mm at 20 degrees; recomputing it from the
  // block's 35 mm and 40 degrees would give -1.
  const int16_t delayNeg = c.steerDelayNeg;
  EngineParameterBlock block{};
  block.activeAngleNeg = 40;
  block.activeAnglePos = 41;
  block.suppressionMode = 2;
  block.micSpacing = 35;
  // Filled by position, so the values depend on the field order of EngineSwitchBlock. Three are 1,
  // yet the published switches must equal kLiveEnabled alone.
  EngineSwitchBlock switches{1, 0, 0, 0, 1, 1};

  RefreshEngineControl(block, switches, c);
  EXPECT_EQ(c.isTwoMic, 1) << "a buffer already running keeps what it took";
  EXPECT_EQ(c.steerAngleNeg, 20);
  const LiveSettings published = PublishedSettings(c);
  EXPECT_EQ(published.switches, kLiveEnabled);
  EXPECT_EQ(published.steerAngleNeg, 40);
  EXPECT_EQ(published.steerAnglePos, 41);
  EXPECT_EQ(published.suppressionMode, 2);

  // Stands in for the start of the next buffer; the same fields that held old values above must
  // now show the published ones.
  TakeBufferSnapshot(c);
  EXPECT_EQ(c.isEnabled, 1);
  EXPECT_EQ(c.isTwoMic, 0);
  EXPECT_EQ(c.isEchoCancel, 0);
  EXPECT_EQ(c.isNoiseSuppress, 0);
  EXPECT_EQ(c.steerAngleNeg, 40);
  EXPECT_EQ(c.steerAnglePos, 41);
  EXPECT_EQ(c.suppressionMode, 2);
  // Set-up values stay.
  EXPECT_EQ(c.isBypass, 0);
  EXPECT_EQ(c.is448Mode, 0);
  EXPECT_EQ(c.micSpacing, 50);
  EXPECT_EQ(c.steerDelayNeg, delayNeg);
}

// Set-up publishes what it copied, so the first buffer's snapshot keeps it.
TEST(EngineRefresh, SetUpPublishesItsCopy) {
  EngineFixture f;
  EngineSettings s;
  s.isTwoMic = 0;
  s.isEchoCancel = 0;
  s.angleNeg = 30;
  s.anglePos = 60;
  s.suppressionMode = 2;
  f.SetUp(s);
  const LiveSettings published = PublishedSettings(f.Control());
  // Exact equality also proves that the two-microphone and echo switches, set to 0 above, were not
  // published as on.
  EXPECT_EQ(published.switches, kLiveEnabled | kLiveNoiseSuppress);
  EXPECT_EQ(published.steerAngleNeg, 30);
  EXPECT_EQ(published.steerAnglePos, 60);
  EXPECT_EQ(published.suppressionMode, 2);
  // Set-up also fills the buffer format, here from the default settings: 480 frames at 48000, or
  // 10 ms.
  EXPECT_EQ(f.Control().bufferCaptureRate, 48000);
  EXPECT_EQ(f.Control().bufferCaptureFrames, 480);
}

}  // namespace
}  // namespace vl
