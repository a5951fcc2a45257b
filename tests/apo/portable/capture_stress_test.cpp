// One locked capture stream through the real hook and the real engine while
// everything a host may do from outside happens at once: a render thread
// writing the reference ring, a thread asking about capture formats of every
// rate and layout, a notification thread reading settings in and out of
// range, and a configuration thread resetting the ring. Run under
// ThreadSanitizer as well, where any unordered access is a failure. The run
// is a fixed count of capture buffers; every one of them must come out
// processed and within full scale.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "apo/portable/capture_hook.h"
#include "apo/portable/capture_settings_rules.h"
#include "apo/portable/reference_ring_protocol.h"
#include "apo/portable/render_downmix.h"
#include "engine/engine_driver.h"
#include "tests/apo/portable/mutex_ring_lock.h"
#include "tests/engine/engine_fixture.h"

namespace vl {
namespace {

using test::MutexLock;

constexpr uint32_t kFrames = 480;      // 10 ms at 48 kHz, the locked stream
constexpr int kCaptureBuffers = 1500;  // the run: 15 s of audio
constexpr int kTailBuffers = 20;       // render and capture in turn afterwards
constexpr int32_t kAskedRates[] = {44100, 48000, 96000, 192000};
constexpr float kFullScale = 1.0f;

StreamFormatRecord Format(int32_t rate, uint16_t channels) {
  StreamFormatRecord f{};
  f.sampleRate = rate;
  f.framesPerBuffer = rate / 100;
  f.waveFormat.formatTag = 3;
  f.waveFormat.channels = channels;
  f.waveFormat.samplesPerSec = static_cast<uint32_t>(rate);
  f.waveFormat.channelMask = channels == 1 ? kMaskMono : kMaskStereo;
  return f;
}

// Buffer k of a talker-like test signal: two tones whose level moves.
void FillCapture(int k, std::vector<float>& stereo) {
  for (uint32_t i = 0; i < kFrames; ++i) {
    const double t = (static_cast<double>(k) * kFrames + i) / 48000.0;
    const double level = 0.2 + 0.15 * std::sin(2.0 * 3.141592653589793 * 0.7 * t);
    const float s = static_cast<float>(
        level * (std::sin(2.0 * 3.141592653589793 * 440.0 * t) + 0.5 * std::sin(2.0 * 3.141592653589793 * 1250.0 * t)));
    stereo[2 * i] = s;
    stereo[2 * i + 1] = 0.9f * s;
  }
}

// The capture object's part as the Windows shell plays it: the ring lock
// around the slot count, the engine run once set up.
class StressEnvironment final : public CaptureHookEnvironment {
 public:
  StressEnvironment(ReferenceRingControl& ring, ReaderCycle& cycle, RingCounterLock& lock, test::EngineFixture& engine)
      : ring_(ring), cycle_(cycle), lock_(lock), engine_(engine) {}
  void FinishRead(const RingRead& read) override { FinishRingRead(ring_, read, cycle_, lock_); }
  void RunEngine() override {
    if (LoadLive(engine_.Storage().engineReady) == 1) {
      ProcessEngineBuffer(engine_.Frame(), engine_.Control());
    }
  }

 private:
  ReferenceRingControl& ring_;
  ReaderCycle& cycle_;
  RingCounterLock& lock_;
  test::EngineFixture& engine_;
};

TEST(CaptureStress, LockedStreamKeepsProcessingWhateverHappensOutside) {
  auto slots = std::make_unique<ReferenceRingSlot[]>(kRingSlotCount);
  auto ring = std::make_unique<ReferenceRingControl>();
  ClearRingControl(*ring);
  ASSERT_TRUE(ConnectRingView(*ring, slots.get(), kRingSectionBytes));
  StoreWriterFormat(*ring, Format(48000, 2));
  ReaderCycle cycle{};
  MutexLock ringLock;
  RegisterRingReader(cycle, ringLock);
  RaiseLiveFlag(ring->readerLive);

  // The stream as accepted and locked: 48 kHz stereo, echo canceller on.
  test::EngineFixture engine;
  engine.SetUp(test::EngineSettings{});
  EngineParameterBlock& block = engine.Block();
  EngineSwitchBlock& switches = engine.Switches();
  StreamFormatRecord accepted = Format(48000, 2);
  block.captureFormat = accepted;
  std::mutex formatLock;    // the object's lock around its capture format writers
  std::mutex settingsLock;  // one settings read at a time
  const bool streamLocked = true;

  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  // The render side: a 48 kHz stereo stream tapped into the ring.
  threads.emplace_back([&] {
    const RenderStreamLayout layout = {kMaskStereo, 2, 4};
    std::vector<float> stereo(2 * kFrames);
    for (int k = 0; !done.load(); ++k) {
      for (uint32_t i = 0; i < kFrames; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = 0.3f * static_cast<float>(std::sin(0.05 * (k * kFrames + i)));
      TapRenderBufferIntoRing(*ring, layout, stereo.data(), kFrames);
      std::this_thread::yield();
    }
  });
  // Format questions of every rate and layout, and of the locked format.
  threads.emplace_back([&] {
    for (int step = 0; !done.load(); ++step) {
      const int32_t rate = kAskedRates[step % 4];
      const uint16_t channels = static_cast<uint16_t>(1 + (step / 4) % 2);
      std::lock_guard<std::mutex> hold(formatLock);
      RecordCaptureFormat(streamLocked, Format(rate, channels), accepted, block);
      std::this_thread::yield();
    }
  });
  // Settings reads: properties and registry values in and out of range (the
  // enable mode stays on, so every buffer must be processed).
  threads.emplace_back([&] {
    for (uint16_t step = 0; !done.load(); ++step) {
      CaptureRegistryValues registry{};
      registry.keyOpened = step % 5 != 0;
      registry.numberMics = {true, static_cast<uint32_t>(step % 3 == 0 ? 1 : 2)};
      registry.angleNarrow = {true, static_cast<uint32_t>(step % 7 == 0 ? 0xFFF0u : 15u + step % 20)};
      registry.angleWide = {true, static_cast<uint32_t>(30u + step % 60)};
      registry.isBypass = {true, static_cast<uint32_t>(step % 2)};
      CaptureEffectProperties properties{};
      properties.fxEnableMode = {true, static_cast<uint16_t>(1 + step % 2)};
      properties.fxBeamWidth = {step % 11 != 0, static_cast<uint16_t>(step % 5)};
      properties.fxSuppressionLevel = {true, static_cast<uint16_t>(step % 4)};
      properties.fxNoiseSuppression = {true, static_cast<uint16_t>(step % 3)};
      properties.fxMicCount = {step % 13 == 0, static_cast<uint16_t>(step % 4)};
      properties.fxMicSpacing = {true, static_cast<uint16_t>(20 + step % 200)};
      std::lock_guard<std::mutex> read(settingsLock);
      ApplyCaptureSettings(registry, properties, block, switches);
      {
        std::lock_guard<std::mutex> hold(formatLock);
        PublishCaptureFormat(block, accepted);
      }
      RefreshEngineControl(block, switches, engine.Control());
      std::this_thread::yield();
    }
  });
  // The render side renegotiating: fresh slots and a resynchronisation.
  threads.emplace_back([&] {
    for (int step = 0; !done.load(); ++step) {
      StoreWriterFormat(*ring, Format(48000, 2));
      if (step % 16 == 0) {
        ResetRingSlots(*ring);
        ResynchroniseRing(*ring);
      }
      std::this_thread::yield();
    }
  });

  int passedThrough = 0;
  int beyondFullScale = 0;
  StressEnvironment environment(*ring, cycle, ringLock, engine);
  std::vector<float> input(2 * kFrames);
  std::vector<float> output(2 * kFrames);
  // One capture buffer through the hook; returns whether it had a reference.
  const auto runBuffer = [&](int k) {
    FillCapture(k, input);
    CaptureHookArgs args;
    args.layout = {kMaskStereo, static_cast<int32_t>(kFrames), 4, 2};
    args.isEnabled = LoadLive(switches.isEnabled);
    args.is448Mode = LoadLive(switches.is448Mode);
    args.ring = ring.get();
    RunCaptureHook(args, block, input.data(), output.data(), kFrames, environment);
    bool same = true;
    for (uint32_t i = 0; i < kFrames; ++i) {
      same = same && output[2 * i] == input[2 * i];
      if (!(std::fabs(output[2 * i]) <= kFullScale) || !(std::fabs(output[2 * i + 1]) <= kFullScale)) ++beyondFullScale;
    }
    if (same) ++passedThrough;
    return block.referenceValid != 0;
  };
  for (int k = 0; k < kCaptureBuffers; ++k)
    runBuffer(k);
  done.store(true);
  for (std::thread& t : threads)
    t.join();

  // Once the outside calls stop, render and capture buffers in turn: the
  // reference reaches the engine again, whatever the stress left behind
  // (how many references arrived during the stress depends on scheduling).
  const RenderStreamLayout renderLayout = {kMaskStereo, 2, 4};
  const std::vector<float> played(2 * kFrames, 0.25f);
  int withReference = 0;
  for (int k = 0; k < kTailBuffers; ++k) {
    TapRenderBufferIntoRing(*ring, renderLayout, played.data(), kFrames);
    withReference += runBuffer(kCaptureBuffers + k) ? 1 : 0;
  }

  EXPECT_EQ(passedThrough, 0) << "buffers the engine passed through unprocessed";
  EXPECT_EQ(beyondFullScale, 0) << "samples beyond full scale";
  EXPECT_GT(withReference, kTailBuffers / 2) << "the reference reaches the engine after the stress";
  EXPECT_EQ(engine.Control().frameCount, kCaptureBuffers + kTailBuffers) << "one frame per buffer, every buffer";
  EXPECT_EQ(accepted.sampleRate, 48000) << "the locked stream kept its format";
}

}  // namespace
}  // namespace vl
