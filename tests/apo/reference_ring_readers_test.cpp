// Two capture objects on one reference ring, through their COM interfaces
// only, on the host's built-in scene (far-end speech echoed into two
// microphones): beside a second object locked on the same microphones that
// never processes, the running one cancels the echo as a lone object does,
// to the bit; one that stops and resumes gets a reference from its first
// buffer on, the very references of a lone object with the same pause, and
// the running one goes on undisturbed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "apo/render_effect.h"
#include "host/metrics.h"
#include "host/scene.h"
#include "tests/apo/capture_test_support.h"

namespace vl {
namespace {

using test::CaptureObject;
using test::CaptureStream;

constexpr UINT32 kRate = 48000;
constexpr UINT32 kTickFrames = kRate / 100;
constexpr size_t kConvergeTicks = 500;  // the echo canceller converges in the first 5 s
constexpr size_t kEchoGuardTicks = 10;  // the start of a far-end stretch still carries the previous one
constexpr double kToleranceDb = 1.0;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::CaptureEnvironment);

const host::Scene& TheScene() {
  static const host::Scene scene = host::SynthesiseScene(host::SceneConfig{});
  return scene;
}

// The render side: one stereo float stream at 48 kHz, its downmix the echo reference.
class RenderObject {
 public:
  RenderObject() {
    EXPECT_EQ(CreateComObject(&apo_), S_OK);
    EXPECT_EQ(MemoryPropertyStore::Create(&endpoint_), S_OK);
    EXPECT_EQ(MemoryPropertyStore::Create(&effects_), S_OK);
  }
  ~RenderObject() {
    if (apo_ != nullptr) {
      apo_->UnlockForProcess();
      static_cast<IVorlaneAPOGFX*>(apo_)->Release();
    }
    if (type_ != nullptr) type_->Release();
    if (endpoint_ != nullptr) endpoint_->Release();
    if (effects_ != nullptr) effects_->Release();
  }
  RenderObject(const RenderObject&) = delete;
  RenderObject& operator=(const RenderObject&) = delete;

  void Start() {
    APOInitSystemEffects record{};
    record.APOInit.cbSize = sizeof record;
    record.APOInit.clsid = kRenderEffectClsid;
    record.pAPOEndpointProperties = endpoint_;
    record.pAPOSystemEffectsProperties = effects_;
    ASSERT_EQ(apo_->Initialize(sizeof record, reinterpret_cast<BYTE*>(&record)), S_OK);
    const WAVEFORMATEXTENSIBLE format =
        test::ExtensibleFormat(2, kRate, 32, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, kMaskStereo);
    ASSERT_EQ(CreateApoMediaType(&format.Format, sizeof format, &type_, 0.0f), S_OK);
    IAudioMediaType* answer = nullptr;
    ASSERT_EQ(apo_->IsInputFormatSupported(type_, type_, &answer), S_OK);
    if (answer != nullptr) answer->Release();
    buffer_.assign(2 * kTickFrames, 0.0f);
    const UINT_PTR data = reinterpret_cast<UINT_PTR>(buffer_.data());
    inDesc_ = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, data, kTickFrames, type_, kConnectionDescriptorSignature};
    outDesc_ = inDesc_;
    APO_CONNECTION_DESCRIPTOR* ins[] = {&inDesc_};
    APO_CONNECTION_DESCRIPTOR* outs[] = {&outDesc_};
    ASSERT_EQ(apo_->LockForProcess(1, ins, 1, outs), S_OK);
  }

  // Plays tick `tick` of the scene's far end.
  void Play(size_t tick) {
    const host::Scene& scene = TheScene();
    const float* played = scene.farEnd.data() + tick * kTickFrames * scene.farChannels;
    std::copy(played, played + 2 * kTickFrames, buffer_.begin());
    const UINT_PTR data = reinterpret_cast<UINT_PTR>(buffer_.data());
    APO_CONNECTION_PROPERTY in = {data, kTickFrames, BUFFER_VALID, 0x50524F50};
    APO_CONNECTION_PROPERTY out = {data, 0, BUFFER_INVALID, 0x50524F50};
    APO_CONNECTION_PROPERTY* ins[] = {&in};
    APO_CONNECTION_PROPERTY* outs[] = {&out};
    apo_->APOProcess(1, ins, 1, outs);
  }

 private:
  CVorlaneAPOGFX* apo_ = nullptr;
  MemoryPropertyStore* endpoint_ = nullptr;
  MemoryPropertyStore* effects_ = nullptr;
  IAudioMediaType* type_ = nullptr;
  std::vector<float> buffer_;
  APO_CONNECTION_DESCRIPTOR inDesc_{};
  APO_CONNECTION_DESCRIPTOR outDesc_{};
};

// One capture object on the scene's two microphones, echo canceller on.
struct Capturer {
  CaptureObject object;
  CaptureStream stream{2, kRate, kTickFrames, false};
  std::function<bool(size_t)> processes;  // whether it processes tick t
  std::vector<float> out0;                // enhanced output of the ticks it processed
  size_t missingReferences = 0;           // processed ticks from the second on without a reference

  void Start() {
    // The host's defaults for a two-microphone recording.
    const struct {
      uint32_t pid;
      ULONG value;
    } settings[] = {{kPidFxEnableMode, 1},       {kPidFxBeamWidth, 2},   {kPidFxSuppressionLevel, 2},
                    {kPidFxNoiseSuppression, 1}, {kPidFxMicSpacing, 50}, {kPidFxMicCount, 2}};
    for (const auto& setting : settings) {
      ASSERT_EQ(test::SetNumber(object.effects, EffectPropertyKey(setting.pid), setting.value), S_OK);
    }
    ASSERT_EQ(object.Initialize(), S_OK);
    ASSERT_EQ(object.Ask(stream.type), S_OK);
    ASSERT_EQ(stream.Lock(object.apo), S_OK);
    out0.assign(TheScene().frames, 0.0f);
  }
  void Capture(size_t tick) {
    if (!processes(tick)) return;
    const host::Scene& scene = TheScene();
    const float* mic = scene.mic.data() + tick * kTickFrames * 2;
    std::copy(mic, mic + 2 * kTickFrames, stream.in.begin());
    stream.Process(object.apo, kTickFrames);
    const float* out = stream.Output();
    for (UINT32 i = 0; i < kTickFrames; ++i) {
      out0[tick * kTickFrames + i] = out[2 * i];
    }
    if (tick > 1 && object.apo->GetParameterBlock()->referenceValid != 1) ++missingReferences;
  }
};

// Runs the whole scene: each tick the render object plays, then the capture
// objects capture, their order changing every tick.
void RunScene(std::vector<std::unique_ptr<Capturer>>& capturers) {
  RenderObject render;
  render.Start();
  for (auto& c : capturers)
    c->Start();
  const size_t ticks = TheScene().frames / kTickFrames;
  for (size_t t = 0; t < ticks; ++t) {
    render.Play(t);
    if (t % 2 == 0) {
      for (auto& c : capturers)
        c->Capture(t);
    } else {
      for (auto it = capturers.rbegin(); it != capturers.rend(); ++it)
        (*it)->Capture(t);
    }
  }
  for (auto& c : capturers)
    EXPECT_EQ(c->stream.Unlock(c->object.apo), S_OK);
}

// Echo reduction over the far-end-only ticks from `firstTick` on.
host::Measurement EchoReduction(const std::vector<float>& out0, size_t firstTick) {
  const host::Scene& scene = TheScene();
  const std::vector<float> mic0 = host::Deinterleave(scene.mic, 2, 0);
  return host::LevelReduction(
      mic0, out0, host::SelectTicks(scene.tickKinds, host::SegmentKind::kFarEnd, firstTick, kEchoGuardTicks),
      kTickFrames);
}

std::unique_ptr<Capturer> MakeCapturer(std::function<bool(size_t)> processes) {
  auto c = std::make_unique<Capturer>();
  c->processes = std::move(processes);
  return c;
}

class ReferenceRingReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::DeleteSettingsKey();
    standin::ClearFailures();
    ASSERT_EQ(TheScene().farChannels, 2u);
  }
  void TearDown() override { test::DeleteSettingsKey(); }

  // The output of one capture object alone on the ring, processing the ticks
  // `processes` names.
  static std::vector<float> LoneOutput(std::function<bool(size_t)> processes) {
    std::vector<std::unique_ptr<Capturer>> lone;
    lone.push_back(MakeCapturer(std::move(processes)));
    RunScene(lone);
    EXPECT_EQ(lone[0]->missingReferences, 0u);
    return lone[0]->out0;
  }
};

bool Always(size_t) { return true; }

TEST_F(ReferenceRingReadersTest, AnObjectThatNeverProcessesDoesNotStarveTheRunningOne) {
  const std::vector<float> lone = LoneOutput(Always);
  std::vector<std::unique_ptr<Capturer>> pair;
  pair.push_back(MakeCapturer(Always));
  pair.push_back(MakeCapturer([](size_t) { return false; }));  // locked, never processing
  RunScene(pair);
  const host::Measurement alone = EchoReduction(lone, kConvergeTicks);
  const host::Measurement beside = EchoReduction(pair[0]->out0, kConvergeTicks);
  ASSERT_TRUE(alone.valid);
  ASSERT_TRUE(beside.valid);
  std::printf("echo reduction: alone %.1f dB, beside a stopped object %.1f dB\n", alone.db, beside.db);
  EXPECT_GT(alone.db, 20.0) << "the scene's echo is cancelled at all";
  EXPECT_NEAR(beside.db, alone.db, kToleranceDb);
  EXPECT_EQ(pair[0]->missingReferences, 0u) << "a reference every buffer";
  EXPECT_TRUE(host::BitEqual(pair[0]->out0, lone)) << "the very references a lone object gets";
}

// The pause is a whole number of ring turns, so that an object alone on the
// ring with the same pause finds the writer as far ahead as before it and
// serves as the measure of a clean resumption.
constexpr size_t kStopTick = 900;
constexpr size_t kResumeTick = 1350;
static_assert((kResumeTick - kStopTick) % kRingSlotCount == 0);

bool PausedObjectProcesses(size_t t) { return t < kStopTick || t >= kResumeTick; }

TEST_F(ReferenceRingReadersTest, AStoppedObjectThatResumesGetsItsReferenceCleanly) {
  const std::vector<float> lone = LoneOutput(Always);
  const std::vector<float> lonePaused = LoneOutput(PausedObjectProcesses);
  std::vector<std::unique_ptr<Capturer>> pair;
  pair.push_back(MakeCapturer(Always));
  pair.push_back(MakeCapturer(PausedObjectProcesses));
  RunScene(pair);
  const host::Measurement running = EchoReduction(pair[0]->out0, kResumeTick);
  const host::Measurement resumed = EchoReduction(pair[1]->out0, kResumeTick);
  const host::Measurement alone = EchoReduction(lonePaused, kResumeTick);
  ASSERT_TRUE(running.valid);
  ASSERT_TRUE(resumed.valid);
  ASSERT_TRUE(alone.valid);
  std::printf("echo reduction after the pause: resumed %.1f dB, resumed alone on the ring %.1f dB, running %.1f dB\n",
              resumed.db, alone.db, running.db);
  EXPECT_NEAR(resumed.db, alone.db, kToleranceDb);
  EXPECT_EQ(pair[1]->missingReferences, 0u) << "a reference from the first buffer after the pause";
  EXPECT_TRUE(host::BitEqual(pair[1]->out0, lonePaused)) << "the very references of a lone object with that pause";
  EXPECT_EQ(pair[0]->missingReferences, 0u);
  EXPECT_TRUE(host::BitEqual(pair[0]->out0, lone)) << "the running object is not disturbed";
}

}  // namespace
}  // namespace vl
