// The reference ring and the settings hand-over under concurrent use, as the
// audio engine drives them: a render thread writing every buffer, capture
// threads running the capture hook, and a configuration thread attaching and
// detaching readers, resynchronising, resetting slots and storing writer
// formats, all at once. Run under ThreadSanitizer as well, where any
// unordered access is a failure; here every reference the hook calls valid
// must be one whole render buffer.
#include <gtest/gtest.h>

#include <atomic>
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
#include "engine/engine_storage.h"
#include "tests/apo/portable/mutex_ring_lock.h"

namespace vl {
namespace {

using test::MutexLock;

constexpr uint32_t kFrames = 480;         // 10 ms at 48 kHz on both sides
constexpr uint32_t kBufferStride = 2048;  // buffer k holds (k mod 8,000) * 2048 + i: exact in float
constexpr uint32_t kDistinctBuffers = 8000;
constexpr int kRenderBuffers = 6000;  // at least this many, and on until the readers took enough
constexpr int kMinValidReads = 200;
constexpr int kMaxRenderBuffers = 400000;  // a bound, so a broken ring fails rather than hangs

StreamFormatRecord RenderFormat(int32_t rate) {
  StreamFormatRecord f{};
  f.sampleRate = rate;
  f.framesPerBuffer = rate / 100;
  f.waveFormat.samplesPerSec = static_cast<uint32_t>(rate);
  f.waveFormat.channels = 2;
  return f;
}

// True when `reference` holds one render buffer: sample i is base + i with
// base a multiple of the stride.
bool WholeBuffer(const float* reference) {
  const double base = reference[0];
  if (base < 0.0 || static_cast<uint64_t>(base) % kBufferStride != 0) {
    return false;
  }
  for (uint32_t i = 1; i < kFrames; ++i) {
    if (static_cast<double>(reference[i]) != base + i) {
      return false;
    }
  }
  return true;
}

// One capture stream: its own parameter block; the engine stand-in checks
// the reference it is handed.
class CaptureReader final : public CaptureHookEnvironment {
 public:
  CaptureReader(ReferenceRingControl& ring, ReaderCycle& cycle, RingCounterLock& lock, std::atomic<int>& valid)
      : valid_(valid), ring_(ring), cycle_(cycle), lock_(lock), block_(std::make_unique<EngineParameterBlock>()) {
    block_->channelCount = 2;
  }
  void FinishRead(const RingRead& read) override { FinishRingRead(ring_, read, cycle_, lock_); }
  void RunEngine() override {
    if (block_->referenceValid == 1) {
      valid_.fetch_add(1);
      if (!WholeBuffer(block_->reference)) ++torn;
    }
  }
  void Buffer(const std::vector<float>& input, std::vector<float>& output) {
    CaptureHookArgs args;
    args.layout = {kMaskStereo, static_cast<int32_t>(kFrames), 4, 2};
    args.isEnabled = 1;
    args.is448Mode = 0;
    args.ring = &ring_;
    RunCaptureHook(args, *block_, input.data(), output.data(), kFrames, *this);
  }
  int torn = 0;

 private:
  std::atomic<int>& valid_;
  ReferenceRingControl& ring_;
  ReaderCycle& cycle_;
  RingCounterLock& lock_;
  std::unique_ptr<EngineParameterBlock> block_;
};

TEST(RingConcurrency, WriterReadersAndConfigurationAtOnce) {
  auto slots = std::make_unique<ReferenceRingSlot[]>(kRingSlotCount);
  auto ring = std::make_unique<ReferenceRingControl>();
  ClearRingControl(*ring);
  ASSERT_TRUE(ConnectRingView(*ring, slots.get(), kRingSectionBytes));
  StoreWriterFormat(*ring, RenderFormat(48000));
  ReaderCycle cycle{};
  MutexLock lock;
  constexpr int kReaders = 2;
  for (int r = 0; r < kReaders; ++r)
    RegisterRingReader(cycle, lock);
  RaiseLiveFlag(ring->readerLive);

  std::atomic<bool> done{false};
  std::atomic<int> valid{0};
  std::vector<std::thread> threads;
  // The render thread: buffer k is (k mod 8,000) * stride + i in both
  // channels, so the downmix (L + R) / 2 gives it back exactly.
  threads.emplace_back([&] {
    const RenderStreamLayout layout = {kMaskStereo, 2, 4};
    std::vector<float> stereo(2 * kFrames);
    for (int k = 0; k < kMaxRenderBuffers && (k < kRenderBuffers || valid.load() < kMinValidReads); ++k) {
      const uint32_t base = static_cast<uint32_t>(k) % kDistinctBuffers * kBufferStride;
      for (uint32_t i = 0; i < kFrames; ++i) {
        stereo[2 * i] = stereo[2 * i + 1] = static_cast<float>(base + i);
      }
      TapRenderBufferIntoRing(*ring, layout, stereo.data(), kFrames);
      std::this_thread::yield();
    }
    done.store(true);
  });
  std::vector<std::unique_ptr<CaptureReader>> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.push_back(std::make_unique<CaptureReader>(*ring, cycle, lock, valid));
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::vector<float> input(2 * kFrames, 0.25f);
      std::vector<float> output(2 * kFrames);
      while (!done.load())
        readers[r]->Buffer(input, output);
    });
  }
  // The configuration thread: a reader joins and leaves, the render side
  // renegotiates (a new writer format, fresh slots, a resynchronisation).
  threads.emplace_back([&] {
    for (int step = 0; !done.load(); ++step) {
      RegisterRingReader(cycle, lock);
      UnregisterRingUser(*ring, false, cycle, lock);
      StoreWriterFormat(*ring, RenderFormat(step % 2 == 0 ? 48000 : 96000));
      StoreWriterFormat(*ring, RenderFormat(48000));
      if (step % 64 == 0) {
        ResynchroniseRing(*ring);
        ResetRingSlots(*ring);
      }
      std::this_thread::yield();
    }
  });
  for (std::thread& t : threads)
    t.join();

  for (const auto& reader : readers) {
    EXPECT_EQ(reader->torn, 0) << "a reference the hook called valid mixed two render buffers";
  }
  EXPECT_GE(valid.load(), kMinValidReads) << "the readers took whole buffers while the writer ran";
}

// The live fields reach a running engine from a notification thread while
// the real-time thread takes them at each buffer: every value it sees is one a
// settings read wrote, and the two steering angles always agree.
TEST(SettingsConcurrency, RefreshWhileTheEngineReads) {
  auto block = std::make_unique<EngineParameterBlock>();
  auto switches = std::make_unique<EngineSwitchBlock>();
  auto control = std::make_unique<EngineControl>();
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};

  std::thread notifier([&] {
    CaptureRegistryValues registry{};
    registry.keyOpened = true;
    registry.numberMics = {true, 2};
    registry.angleNarrow = {true, 20};
    registry.angleWide = {true, 50};
    for (uint16_t step = 0; step < 4000; ++step) {
      CaptureEffectProperties properties{};
      properties.fxEnableMode = {true, static_cast<uint16_t>(step % 3)};
      properties.fxBeamWidth = {true, static_cast<uint16_t>(step % 3)};
      properties.fxSuppressionLevel = {true, static_cast<uint16_t>(1 + step % 2)};
      properties.fxNoiseSuppression = {true, static_cast<uint16_t>(step % 2)};
      ApplyCaptureSettings(registry, properties, *block, *switches);
      RefreshEngineControl(*block, *switches, *control);
    }
    done.store(true);
  });
  std::thread realTime([&] {
    while (!done.load()) {
      TakeBufferSnapshot(*control);
      const uint8_t enabled = control->isEnabled;
      const uint8_t echo = control->isEchoCancel;
      const int16_t steer = control->steerAngleNeg;
      const int16_t mode = control->suppressionMode;
      const uint8_t hookSwitch = LoadLive(switches->isEnabled);
      if (enabled > 1 || echo > 1 || hookSwitch > 1 || (mode != 0 && mode != 1 && mode != 2) ||
          (steer != 0 && steer != 20 && steer != 50 && steer != 90) || control->steerAnglePos != steer) {
        wrong.fetch_add(1);
      }
    }
  });
  notifier.join();
  realTime.join();
  TakeBufferSnapshot(*control);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(control->isEnabled, switches->isEnabled) << "the hook's switch and the engine's agree";
}

}  // namespace
}  // namespace vl
