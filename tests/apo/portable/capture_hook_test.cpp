// The capture hook's data movement on a ring in plain memory: the channel
// split and the output for masks 3 and 4 (in place and with separate
// buffers), buffers longer than accepted, the reference slot's usability and
// frame-count rules, a disabled effect, and two readers sharing the ring.
#include "apo/portable/capture_hook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vl {
namespace {

// Runs RunCaptureHook on plain memory and checks what reaches the engine's channels, the output,
// the reference and the ring. The fixture owns the slots, ring control, reader cycle and parameter
// block; PlaceWriter puts a filled slot and a writer into the ring, and Args describes the call.
// During the call the hook reaches back through FakeEnvironment to run the engine and to finish
// the ring read. FakeEnvironment works on the fixture's own objects, so the tests can inspect them
// afterwards. PlaceWriter has to come after SetUp, which resets the ring.
constexpr uint32_t kFrames = 480;  // 10 ms at 48 kHz

// The tests call the hook from one thread, so there is nothing to exclude and Acquire merely
// counts.
class NoLock final : public RingCounterLock {
 public:
  void Acquire() override { ++acquired; }
  void Release() override {}
  int acquired = 0;
};

// The engine stand-in halves channel 0, so the output shows it ran.
class FakeEnvironment final : public CaptureHookEnvironment {
 public:
  FakeEnvironment(ReferenceRingControl& ring, ReaderCycle& cycle, EngineParameterBlock& block)
      : ring_(ring), cycle_(cycle), block_(block) {}
  void FinishRead(const RingRead& read) override {
    ++finished;
    FinishRingRead(ring_, read, cycle_, lock_);
  }
  void RunEngine() override {
    ++engineRuns;
    referenceValidSeen = block_.referenceValid;
    for (int32_t i = 0; i < kMaxBufferFrames; ++i)
      block_.channel0[i] *= 0.5f;
  }
  int finished = 0;
  int engineRuns = 0;
  uint8_t referenceValidSeen = 0xFF;

 private:
  ReferenceRingControl& ring_;
  ReaderCycle& cycle_;
  EngineParameterBlock& block_;
  NoLock lock_;
};

// Rate and frame count are set independently so that they can disagree, as in 96,000 Hz with 123
// frames. Fields not named here stay zero.
StreamFormatRecord RenderFormat(int32_t rate, int32_t frames) {
  StreamFormatRecord f{};
  f.sampleRate = rate;
  f.framesPerBuffer = frames;
  f.waveFormat.samplesPerSec = static_cast<uint32_t>(rate);
  f.waveFormat.channels = 2;
  return f;
}

class CaptureHookTest : public ::testing::Test {
 protected:
  // Runs before each test, and once more per row in the reference table, so it has to rebuild all
  // shared state and leave nothing from an earlier run.
  void SetUp() override {
    slots_ = std::make_unique<ReferenceRingSlot[]>(kRingSlotCount);
    ClearRingControl(ring_);
    // The ring control points into memory that slots_ owns, so the slots must stay alive as long
    // as the ring is used.
    ASSERT_TRUE(ConnectRingView(ring_, slots_.get(), kRingSectionBytes));
    // One reader and a full countdown: each finished read closes the cycle and moves the slot on.
    cycle_ = {1, 1};
    block_ = std::make_unique<EngineParameterBlock>();
    // With two engine channels the hook fills channel1 as well; a test that wants it left alone
    // lowers this.
    block_->channelCount = 2;
  }

  // Writer live and `ahead` slots in front of the reader at slot 0, whose
  // slot holds `frames` samples 1000 + i.
  void PlaceWriter(uint32_t ahead, uint32_t frames, const StreamFormatRecord& format) {
    ring_.writerLive.store(1);
    ring_.writeSlot.store(&slots_[ahead]);
    slots_[0].validFrames = frames;
    for (uint32_t i = 0; i < kRingSlotFrames; ++i)
      slots_[0].samples[i] = 1000.0f + static_cast<float>(i);
    StoreWriterFormat(ring_, format);
  }

  // Describes float samples in 4-byte containers. framesPerBuffer is the longest buffer the hook
  // accepts, separate from the count passed to the call.
  CaptureHookArgs Args(uint32_t mask, uint32_t channels, int32_t framesPerBuffer = kFrames, uint8_t enabled = 1) {
    CaptureHookArgs a;
    a.layout = {mask, framesPerBuffer, 4, channels};
    a.isEnabled = enabled;
    a.is448Mode = 0;
    a.ring = &ring_;
    return a;
  }

  std::unique_ptr<ReferenceRingSlot[]> slots_;
  ReferenceRingControl ring_;
  ReaderCycle cycle_{};
  std::unique_ptr<EngineParameterBlock> block_;
};

std::vector<float> Interleaved(uint32_t frames, uint32_t channels) {
  std::vector<float> v(static_cast<size_t>(frames) * channels);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<float>(i + 1) / 4096.0f;
  return v;
}

struct LayoutCase {
  uint32_t mask;
  uint32_t channels;
  bool inPlace;
};

class CaptureHookLayoutTest : public CaptureHookTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(CaptureHookLayoutTest, SplitsChannelsAndWritesOutput) {
  const LayoutCase c = GetParam();
  const std::vector<float> original = Interleaved(kFrames, c.channels);
  // When the hook works in place it overwrites this copy, so expected values are taken from the
  // original.
  std::vector<float> input = original;
  // No input sample is negative, so -7 marks output that was never written.
  std::vector<float> separate(original.size(), -7.0f);
  float* output = c.inPlace ? input.data() : separate.data();
  FakeEnvironment env(ring_, cycle_, *block_);

  RunCaptureHook(Args(c.mask, c.channels), *block_, input.data(), output, kFrames, env);

  ASSERT_EQ(env.engineRuns, 1);
  for (uint32_t i = 0; i < kFrames; ++i) {
    const float mic0 = original[static_cast<size_t>(i) * c.channels];
    // The last channel of the frame. In stereo, frame 3 gives samples 6 and 7; in mono both
    // indexes are 3, so the single microphone feeds both engine channels.
    const float mic1 = original[static_cast<size_t>(i) * c.channels + c.channels - 1];
    // The engine's channels as the hook filled them (channel 0 then halved).
    ASSERT_EQ(block_->channel0[i], mic0 * 0.5f) << i;
    ASSERT_EQ(block_->channel1[i], mic1) << i;
    // The second output channel repeats the first microphone as it came in, not the second one.
    // For frame 0 with inputs 1/4096 and 2/4096 the output is 0.5/4096 and 1/4096. In place, this
    // holds only if a frame's samples are read before they are overwritten.
    if (c.channels == 2) {
      ASSERT_EQ(output[2 * i], mic0 * 0.5f) << i;
      ASSERT_EQ(output[2 * i + 1], mic0) << "second channel carries the unprocessed first microphone, frame " << i;
    } else {
      ASSERT_EQ(output[i], mic0 * 0.5f) << i;
    }
  }
  if (!c.inPlace) {
    EXPECT_EQ(input, original) << "the input buffer is only read";
  }
  EXPECT_EQ(block_->channel0[kFrames], 0.0f) << "nothing beyond the buffer";
}

INSTANTIATE_TEST_SUITE_P(Masks, CaptureHookLayoutTest,
                         ::testing::Values(LayoutCase{kMaskStereo, 2, false}, LayoutCase{kMaskStereo, 2, true},
                                           LayoutCase{kMaskMono, 1, false}, LayoutCase{kMaskMono, 1, true}));

// With one engine channel the second microphone is dropped. Frame 1 of a stereo input starts at
// sample 2, hence input[2].
TEST_F(CaptureHookTest, OneEngineChannelFillsOnlyChannelZero) {
  block_->channelCount = 1;
  std::vector<float> input = Interleaved(kFrames, 2);
  std::vector<float> output(input.size());
  FakeEnvironment env(ring_, cycle_, *block_);
  RunCaptureHook(Args(kMaskStereo, 2), *block_, input.data(), output.data(), kFrames, env);
  EXPECT_EQ(block_->channel0[1], input[2] * 0.5f);
  EXPECT_EQ(block_->channel1[1], 0.0f);
}

// Mask, channel count and container size have to fit together; one misfit stops the move. The
// engine then does not run, and both its channel and the output keep their markers.
TEST_F(CaptureHookTest, LayoutsTheHookDoesNotMove) {
  struct Row {
    uint32_t mask, channels, container;
  };
  const Row rows[] = {{0x3F, 6, 4}, {kMaskStereo, 1, 4}, {kMaskMono, 2, 4}, {kMaskStereo, 2, 2}, {0, 2, 4}};
  for (const Row& r : rows) {
    std::vector<float> input = Interleaved(kFrames, r.channels);
    std::vector<float> output(input.size(), -7.0f);
    // A marker that both a copy and the engine's halving would change, to 49.5 in the latter case.
    block_->channel0[0] = 99.0f;
    FakeEnvironment env(ring_, cycle_, *block_);
    CaptureHookArgs args = Args(r.mask, r.channels);
    args.layout.bytesPerContainer = r.container;
    RunCaptureHook(args, *block_, input.data(), output.data(), kFrames, env);
    EXPECT_EQ(env.engineRuns, 0) << r.mask;
    EXPECT_EQ(block_->channel0[0], 99.0f) << r.mask;
    EXPECT_EQ(output, std::vector<float>(input.size(), -7.0f)) << r.mask;
  }
}

TEST_F(CaptureHookTest, BufferLongerThanAcceptedIsLeftUntouched) {
  // Two slots ahead with a matching count is a usable reference, so only the buffer length can
  // explain why it is not copied.
  PlaceWriter(2, kFrames, RenderFormat(48000, 480));
  // One frame over the accepted 480, the smallest count that must be refused.
  const uint32_t frames = kFrames + 1;
  std::vector<float> input = Interleaved(frames, 2);
  std::vector<float> output(input.size(), -7.0f);
  block_->channel0[0] = 99.0f;
  block_->reference[0] = 55.0f;
  FakeEnvironment env(ring_, cycle_, *block_);

  RunCaptureHook(Args(kMaskStereo, 2), *block_, input.data(), output.data(), frames, env);

  EXPECT_EQ(env.engineRuns, 0);
  EXPECT_EQ(block_->channel0[0], 99.0f);
  EXPECT_EQ(output, std::vector<float>(input.size(), -7.0f));
  EXPECT_EQ(block_->reference[0], 55.0f) << "no reference copy for a buffer the engine does not run";
  EXPECT_EQ(env.finished, 1);
  EXPECT_EQ(ring_.readSlot.load(), &slots_[1]) << "the slot still counts as taken";
}

// The accepted count is twice the channel buffers' size, so the check against it lets this buffer
// pass and only the check against the buffers themselves can stop it.
TEST_F(CaptureHookTest, NoPathCopiesMoreThanTheChannelBuffersHold) {
  // An accepted frame count beyond the buffers (never accepted by the
  // effect, but the hook holds the line itself).
  const uint32_t frames = kMaxBufferFrames + 1;
  std::vector<float> input = Interleaved(frames, 1);
  std::vector<float> output(input.size(), -7.0f);
  FakeEnvironment env(ring_, cycle_, *block_);
  RunCaptureHook(Args(kMaskMono, 1, 2 * kMaxBufferFrames), *block_, input.data(), output.data(), frames, env);
  EXPECT_EQ(env.engineRuns, 0);
  EXPECT_EQ(output[0], -7.0f);
}

TEST_F(CaptureHookTest, ReferenceByDistanceAndFrameCount) {
  struct Row {
    const char* name;
    uint32_t ahead;
    bool writerLive;
    uint32_t slotFrames;
    StreamFormatRecord writer;
    uint8_t is448Mode;
    uint8_t expectValid;
    bool expectAdvance;
    int32_t expectFrames;           // renderFormat.framesPerBuffer afterwards (when a slot was used)
    bool slotBeingWritten = false;  // a lapping writer holds the read slot during the read
  };
  const Row rows[] = {
      {"one slot ahead", 1, true, 480, RenderFormat(48000, 480), 0, 0, false, 0},
      {"writer not live", 3, false, 480, RenderFormat(48000, 480), 0, 0, false, 0},
      {"two ahead, 48 kHz", 2, true, 480, RenderFormat(48000, 480), 0, 1, true, 480},
      {"nine ahead", 9, true, 480, RenderFormat(48000, 480), 0, 1, true, 480},
      {"count from the rate, not the writer", 2, true, 960, RenderFormat(96000, 123), 0, 1, true, 960},
      {"count mismatch", 2, true, 470, RenderFormat(48000, 480), 0, 0, true, 480},
      {"441 in the 448-frame mode", 2, true, 441, RenderFormat(44100, 448), 1, 0, true, 448},
      {"448 in the 448-frame mode", 2, true, 448, RenderFormat(44100, 441), 1, 1, true, 448},
      {"441 without the 448-frame mode", 2, true, 441, RenderFormat(44100, 448), 0, 1, true, 441},
      {"448 without the 448-frame mode", 2, true, 448, RenderFormat(44100, 448), 0, 0, true, 441},
      {"slot being rewritten: no reference, still taken", 2, true, 480, RenderFormat(48000, 480), 0, 0, true, 480,
       true},
  };
  for (const Row& r : rows) {
    SetUp();
    PlaceWriter(r.ahead, r.slotFrames, r.writer);
    ring_.writerLive.store(r.writerLive ? 1 : 0);
    block_->reference[kMaxBufferFrames - 1] = 77.0f;
    block_->referenceValid = 9;
    std::vector<float> input = Interleaved(kFrames, 2);
    std::vector<float> output(input.size());
    FakeEnvironment env(ring_, cycle_, *block_);
    CaptureHookArgs args = Args(kMaskStereo, 2);
    args.is448Mode = r.is448Mode;
    if (r.slotBeingWritten) ring_.slotSequence[0].fetch_add(1);

    RunCaptureHook(args, *block_, input.data(), output.data(), kFrames, env);

    EXPECT_EQ(block_->referenceValid, r.expectValid) << r.name;
    EXPECT_EQ(env.referenceValidSeen, r.expectValid) << r.name;
    EXPECT_EQ(ring_.readSlot.load(), r.expectAdvance ? &slots_[1] : &slots_[0]) << r.name;
    if (r.expectValid) {
      EXPECT_EQ(block_->reference[0], 1000.0f) << r.name;
      EXPECT_EQ(block_->reference[r.slotFrames - 1], 1000.0f + static_cast<float>(r.slotFrames - 1)) << r.name;
      EXPECT_EQ(block_->reference[kMaxBufferFrames - 1], 77.0f) << r.name << ": only the slot's frames are copied";
      EXPECT_EQ(block_->renderFormat.sampleRate, r.writer.sampleRate) << r.name;
    } else {
      for (int32_t i = 0; i < kMaxBufferFrames; ++i)
        ASSERT_EQ(block_->reference[i], 0.0f) << r.name << " " << i;
    }
    if (r.expectAdvance) {
      EXPECT_EQ(block_->renderFormat.framesPerBuffer, r.expectFrames) << r.name;
    }
    EXPECT_EQ(ring_.readerLive.load(), 1) << r.name;
  }
}

// Disabling stops the microphones, the engine and the output, but the reference is still copied
// and the slot taken, so the reader keeps its place in the ring.
TEST_F(CaptureHookTest, DisabledEffectMovesNothingButStillReadsTheRing) {
  PlaceWriter(2, kFrames, RenderFormat(48000, 480));
  std::vector<float> input = Interleaved(kFrames, 2);
  std::vector<float> output(input.size(), -7.0f);
  block_->channel0[0] = 99.0f;
  FakeEnvironment env(ring_, cycle_, *block_);

  RunCaptureHook(Args(kMaskStereo, 2, kFrames, 0), *block_, input.data(), output.data(), kFrames, env);

  EXPECT_EQ(env.engineRuns, 0);
  EXPECT_EQ(block_->channel0[0], 99.0f);
  EXPECT_EQ(output[0], -7.0f);
  EXPECT_EQ(block_->referenceValid, 1);
  EXPECT_EQ(ring_.readSlot.load(), &slots_[1]);
  EXPECT_EQ(ring_.readerLive.load(), 1);
}

TEST_F(CaptureHookTest, TwoReadersTakeEachSlotOnce) {
  cycle_ = {2, 2};
  PlaceWriter(3, kFrames, RenderFormat(48000, 480));
  std::vector<float> input = Interleaved(kFrames, 2);
  std::vector<float> output(input.size());
  FakeEnvironment first(ring_, cycle_, *block_);
  FakeEnvironment second(ring_, cycle_, *block_);
  CaptureHookArgs args = Args(kMaskStereo, 2);

  RunCaptureHook(args, *block_, input.data(), output.data(), kFrames, first);
  EXPECT_EQ(ring_.readSlot.load(), &slots_[0]) << "the first reader of the cycle leaves the slot to the second";
  EXPECT_EQ(cycle_.cycleCountdown, 1);

  RunCaptureHook(args, *block_, input.data(), output.data(), kFrames, second);
  EXPECT_EQ(ring_.readSlot.load(), &slots_[1]) << "the last reader of the cycle moves it on";
  EXPECT_EQ(cycle_.cycleCountdown, 2);
}

TEST_F(CaptureHookTest, WithoutARingTheReferenceIsZero) {
  std::vector<float> input = Interleaved(kFrames, 2);
  std::vector<float> output(input.size());
  // Old reference data and a set flag, both of which the hook has to clear although there is no
  // ring to read.
  block_->reference[3] = 5.0f;
  block_->referenceValid = 1;
  FakeEnvironment env(ring_, cycle_, *block_);
  CaptureHookArgs args = Args(kMaskStereo, 2);
  args.ring = nullptr;
  RunCaptureHook(args, *block_, input.data(), output.data(), kFrames, env);
  EXPECT_EQ(block_->referenceValid, 0);
  EXPECT_EQ(block_->reference[3], 0.0f);
  EXPECT_EQ(env.engineRuns, 1);
  // No read was begun, so there is none to finish, while the engine still runs on the microphones
  // alone.
  EXPECT_EQ(env.finished, 0);
}

// A question while the stream is locked records nothing: the accepted
// format and the engine's stay the locked ones, whatever was asked.
TEST(CaptureFormatRecord, OnlyWhileUnlocked) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    auto block = std::make_unique<EngineParameterBlock>();
    StreamFormatRecord accepted = RenderFormat(48000, 480);
    block->captureFormat = accepted;
    const StreamFormatRecord before = accepted;
    StreamFormatRecord f = RenderFormat(44100, 448);
    f.waveFormat.channelMask = 3;
    EXPECT_EQ(RecordCaptureFormat(locked, f, accepted, *block), !locked);
    const StreamFormatRecord& expected = locked ? before : f;
    EXPECT_EQ(std::memcmp(&block->captureFormat, &expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(&accepted, &expected, sizeof expected), 0);
    EXPECT_EQ(block->captureFormatSequence, locked ? 0u : 2u) << "one rewrite, finished";
  }
}

}  // namespace
}  // namespace vl
