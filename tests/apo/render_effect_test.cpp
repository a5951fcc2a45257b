// CVorlaneAPOGFX over the stand-in global effect: Initialize by size and
// record, the writer format recorded only for accepted formats, the tap of
// every layout through APOProcess, buffers longer than a slot, the ring left
// alone before any capture buffer, Initialize while a capture stream runs,
// running on after the inner effect fails, and the destructor's ring reset.
#include "apo/render_effect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "apo/media_type.h"
#include "apo/reference_ring.h"
#include "platform/memory_property_store.h"
#include "platform/standin/standin_control.h"
#include "tests/apo/media_type_test_support.h"

namespace vl {
namespace {

constexpr UINT32 kSignature = 0x41434453;
// The pattern of FillInput stays between -488/512 and 488/512, so this value can't come from
// played samples. An output that still holds it was written by neither the inner effect nor the
// object.
constexpr float kUntouched = -3.5f;

class ComEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(standin::RegisterStandinEffects(), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
};
// Registration runs during static initialisation, before the tests start. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may free it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// The one `bits` value goes in as both bit counts, so a container wider than its valid bits can't
// be described with this helper.
WAVEFORMATEXTENSIBLE FloatFormat(WORD channels, DWORD rate, DWORD mask, WORD bits = 32, bool isFloat = true) {
  return test::ExtensibleFormat(channels, rate, bits, bits,
                                isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM, mask);
}

using MediaType = test::TypeRef;

// The object's primary identity (the class derives IUnknown through each interface).
IUnknown* Identity(CVorlaneAPOGFX* effect) { return static_cast<IVorlaneAPOGFX*>(effect); }

// Each test drives one effect in the order Initialize, Lock, FillInput, Process, then looks at the
// shared ring directly. No capture object exists here: a test plays that part by storing 1 in
// readerLive and moving the slot pointers itself. The ring belongs to the whole process, so these
// tests can't run at the same time as each other in one process.
class RenderEffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::ClearFailures();
    // The test's own attachment keeps the ring alive across objects.
    ring_ = AttachReferenceRing(true);
    ASSERT_NE(ring_, nullptr);
    ASSERT_NE(ring_->view, nullptr);
    // The tests name slots by number, counting from write slot 0 with both live flags down, so
    // this state has to be in place before the effect is made.
    ResetRingPositions(*ring_);
    ResetRingSlots(*ring_);
    ring_->readerLive.store(0);
    ring_->writerLive.store(0);
    ASSERT_EQ(MemoryPropertyStore::Create(&endpointStore_), S_OK);
    ASSERT_EQ(MemoryPropertyStore::Create(&effectsStore_), S_OK);
    record_.APOInit.cbSize = sizeof(record_);
    record_.APOInit.clsid = kRenderEffectClsid;
    record_.pAPOEndpointProperties = endpointStore_;
    record_.pAPOSystemEffectsProperties = effectsStore_;
    effect_ = NewEffect();
    ASSERT_NE(effect_, nullptr);
  }
  // The effect goes first because its destructor still touches the ring, and the fixture's own
  // attachment is given up last. A test that releases the effect itself must set effect_ to null,
  // or it would be released twice here.
  void TearDown() override {
    if (effect_ != nullptr) Identity(effect_)->Release();
    endpointStore_->Release();
    effectsStore_->Release();
    standin::ClearFailures();
    DetachReferenceRing(true);
  }

  // The caller owns the reference it gets back and gives it up through Identity. The check is
  // EXPECT because a fatal assertion can't be used in a function that returns a value.
  static CVorlaneAPOGFX* NewEffect() {
    CVorlaneAPOGFX* effect = nullptr;
    EXPECT_EQ(CreateComObject(&effect), S_OK);
    return effect;
  }

  HRESULT Initialize(CVorlaneAPOGFX* effect) {
    return effect->Initialize(sizeof(record_), reinterpret_cast<BYTE*>(&record_));
  }

  // Locks `effect_` on one input and one output of `format`.
  HRESULT Lock(const WAVEFORMATEXTENSIBLE& format, UINT32 maxFrames) {
    // The descriptors keep the raw pointer from Get, so the media type lives in a member and
    // outlasts this call.
    lockType_ = std::make_unique<MediaType>(format);
    channels_ = format.Format.nChannels;
    // Room for maxFrames whole frames: 480 stereo frames make 960 floats. Assigning also wipes any
    // earlier pattern, so FillInput has to come after Lock, and Process may not ask for more
    // frames than were locked.
    input_.assign(static_cast<size_t>(maxFrames) * channels_, 0.0f);
    output_.assign(input_.size(), kUntouched);
    inDescriptor_ = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(input_.data()), maxFrames,
                     lockType_->Get(), kSignature};
    outDescriptor_ = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(output_.data()), maxFrames,
                      lockType_->Get(), kSignature};
    APO_CONNECTION_DESCRIPTOR* in[] = {&inDescriptor_};
    APO_CONNECTION_DESCRIPTOR* out[] = {&outDescriptor_};
    return effect_->LockForProcess(1, in, 1, out);
  }

  // The buffers are those of the last Lock. The output property starts at zero frames and
  // BUFFER_INVALID, so a count or flag that a test finds afterwards was put there by APOProcess.
  void Process(UINT32 frames, APO_BUFFER_FLAGS flags = BUFFER_VALID) {
    inProperty_ = {reinterpret_cast<UINT_PTR>(input_.data()), frames, flags, kSignature};
    outProperty_ = {reinterpret_cast<UINT_PTR>(output_.data()), 0, BUFFER_INVALID, kSignature};
    APO_CONNECTION_PROPERTY* in[] = {&inProperty_};
    APO_CONNECTION_PROPERTY* out[] = {&outProperty_};
    effect_->APOProcess(1, in, 1, out);
  }

  // A ramp from -488/512 up to 488/512 that starts again after 977 samples. Neighbouring samples
  // differ, so a downmix from the wrong channel or frame shows. Dividing by a power of two keeps
  // each value, and the mean of two of them, exact in float, which allows the tests to compare
  // with equality.
  void FillInput() {
    for (size_t i = 0; i < input_.size(); ++i) {
      input_[i] = static_cast<float>(static_cast<int>(i % 977) - 488) / 512.0f;
    }
  }

  int32_t WriteIndex() const { return RingSlotIndex(*ring_, ring_->writeSlot.load()); }
  int32_t ReadIndex() const { return RingSlotIndex(*ring_, ring_->readSlot.load()); }
  StreamFormatRecord WriterFormat() const {
    StreamFormatRecord r{};
    EXPECT_TRUE(LoadWriterFormat(*ring_, r));
    return r;
  }

  ReferenceRingControl* ring_ = nullptr;
  MemoryPropertyStore* endpointStore_ = nullptr;
  MemoryPropertyStore* effectsStore_ = nullptr;
  APOInitSystemEffects record_{};
  CVorlaneAPOGFX* effect_ = nullptr;
  std::unique_ptr<MediaType> lockType_;
  UINT32 channels_ = 0;
  std::vector<float> input_;
  std::vector<float> output_;
  APO_CONNECTION_DESCRIPTOR inDescriptor_{};
  APO_CONNECTION_DESCRIPTOR outDescriptor_{};
  APO_CONNECTION_PROPERTY inProperty_{};
  APO_CONNECTION_PROPERTY outProperty_{};
};

TEST_F(RenderEffectTest, InitializeBySizeAndRecord) {
  // The fixture's own attachment is already counted, so the test compares with this starting value
  // instead of a fixed number.
  const int32_t users = GetReferenceRingCounts().ringUserCount;
  BYTE* record = reinterpret_cast<BYTE*>(&record_);
  const struct {
    BYTE* data;
    UINT32 size;
    HRESULT expected;
  } refused[] = {{nullptr, 0, E_INVALIDARG},
                 {nullptr, 56, E_INVALIDARG},
                 {record, 48, E_INVALIDARG},
                 {record, 0, E_POINTER},
                 {record, 57, E_INVALIDARG}};
  for (const auto& c : refused) {
    EXPECT_EQ(effect_->Initialize(c.size, c.data), c.expected) << c.size;
  }
  // A refused call must leave nothing half done: no inner effect, no ring pointer and no extra
  // ring user that a later release would have to balance.
  EXPECT_FALSE(effect_->HasInnerEffect());
  EXPECT_EQ(effect_->GetRing(), nullptr);
  EXPECT_EQ(GetReferenceRingCounts().ringUserCount, users);
  UINT32 channels = 0;
  EXPECT_EQ(effect_->GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED);

  ASSERT_EQ(Initialize(effect_), S_OK);
  EXPECT_TRUE(effect_->HasInnerEffect());
  EXPECT_EQ(effect_->GetRing(), ring_);
  EXPECT_EQ(GetReferenceRingCounts().ringUserCount, users + 1);
  EXPECT_EQ(effect_->GetInputChannelCount(&channels), S_OK);

  // A second Initialize is refused and takes nothing.
  EXPECT_EQ(Initialize(effect_), APOERR_ALREADY_INITIALIZED);
  EXPECT_EQ(GetReferenceRingCounts().ringUserCount, users + 1);
}

TEST_F(RenderEffectTest, InnerEffectFailuresEndInitializeWithTheirResult) {
  const struct {
    standin::Stage stage;
    HRESULT injected;
  } cases[] = {{standin::Stage::kCreate, E_ACCESSDENIED}, {standin::Stage::kInitialize, E_UNEXPECTED}};
  for (const auto& c : cases) {
    // Each case needs its own object, since the successful Initialize at the end of the case would
    // make the next one answer APOERR_ALREADY_INITIALIZED.
    CVorlaneAPOGFX* effect = NewEffect();
    ASSERT_TRUE(standin::SetFailure(c.stage, standin::Scope::kGlobal, c.injected));
    const HRESULT hr = Initialize(effect);
    EXPECT_TRUE(FAILED(hr));
    // Only a failure of the inner Initialize is required to come back unchanged; for a failed
    // creation the test asks for no more than some failing result.
    if (c.stage == standin::Stage::kInitialize) {
      EXPECT_EQ(hr, c.injected);
    }
    EXPECT_FALSE(effect->HasInnerEffect());
    HNSTIME latency = 1;
    EXPECT_EQ(effect->GetLatency(&latency), APOERR_ALREADY_UNLOCKED);
    standin::ClearFailures();
    // Nothing was refused for good: a later Initialize succeeds.
    EXPECT_EQ(Initialize(effect), S_OK);
    EXPECT_TRUE(effect->HasInnerEffect());
    Identity(effect)->Release();
  }
}

// The cases share one effect and their order matters, because each row gives the record as it
// stands after all the calls so far. The refused 16-bit row therefore repeats the numbers of the
// 44.1 kHz row before it. Frames per buffer are a hundredth of the rate at 48 kHz (480) and 192
// kHz (1920), but 0 at 44.1 kHz.
TEST_F(RenderEffectTest, WriterFormatIsRecordedOnlyForAcceptedFormats) {
  ASSERT_EQ(Initialize(effect_), S_OK);
  const struct {
    const char* name;
    WAVEFORMATEXTENSIBLE format;
    HRESULT expected;
    int32_t framesPerBuffer;  // of the writer format afterwards
    int32_t sampleRate;
    DWORD mask;
  } cases[] = {
      {"48 kHz stereo float", FloatFormat(2, 48000, 3), S_OK, 480, 48000, 3},
      {"44.1 kHz mono float", FloatFormat(1, 44100, 4), S_OK, 0, 44100, 4},
      {"16-bit PCM is refused by the inner effect", FloatFormat(2, 96000, 3, 16, false), S_FALSE, 0, 44100, 4},
      {"192 kHz 5.1 float", FloatFormat(6, 192000, 0x3F), S_OK, 1920, 192000, 0x3F},
  };
  for (const auto& c : cases) {
    MediaType requested(c.format);
    // Starts as a junk pointer, so the call has to store a real one: releasing a value left as it
    // was would crash. Even the S_FALSE answer must carry a media type, whose reference the caller
    // gives up.
    IAudioMediaType* answer = reinterpret_cast<IAudioMediaType*>(static_cast<uintptr_t>(0xdeadbeef));
    EXPECT_EQ(effect_->IsInputFormatSupported(nullptr, requested.Get(), &answer), c.expected) << c.name;
    ASSERT_NE(answer, nullptr) << c.name;
    answer->Release();
    const StreamFormatRecord w = WriterFormat();
    EXPECT_EQ(w.framesPerBuffer, c.framesPerBuffer) << c.name;
    EXPECT_EQ(w.sampleRate, c.sampleRate) << c.name;
    EXPECT_EQ(w.waveFormat.channelMask, c.mask) << c.name;
    // Holds for the refused row too, because its 16 valid bits never reach the record.
    EXPECT_EQ(w.waveFormat.validBitsPerSample, 32) << c.name;
  }
  MediaType requested(FloatFormat(2, 48000, 3));
  IAudioMediaType* answer = nullptr;
  EXPECT_EQ(effect_->IsInputFormatSupported(nullptr, nullptr, &answer), E_POINTER);
  EXPECT_EQ(effect_->IsInputFormatSupported(nullptr, requested.Get(), nullptr), E_POINTER);
}

TEST_F(RenderEffectTest, BeforeAnyCaptureBufferTheRingIsLeftAlone) {
  ASSERT_EQ(Initialize(effect_), S_OK);
  ASSERT_EQ(Lock(FloatFormat(2, 48000, 3), 480), S_OK);
  FillInput();
  Process(480);
  EXPECT_EQ(WriteIndex(), 0);
  EXPECT_EQ(ring_->writerLive.load(), 0);
  // A reset slot counts as a full slot of zeros, so a tap that had run would show here as 480
  // frames.
  EXPECT_EQ(ring_->view[0].validFrames, kRingSlotFrames);
  EXPECT_EQ(ring_->view[0].samples[0], 0.0f);
  // The output is the inner effect's (identity), counted and flagged as the input.
  EXPECT_EQ(outProperty_.u32ValidFrameCount, 480u);
  EXPECT_EQ(outProperty_.u32BufferFlags, BUFFER_VALID);
  EXPECT_EQ(output_, input_);
  EXPECT_EQ(effect_->UnlockForProcess(), S_OK);
}

// One speaker layout. `written` is false for a layout that gets no downmix, although the writer
// still steps past its slot.
struct TapCase {
  const char* name;
  WORD channels;
  DWORD mask;
  bool written;
};

class RenderTapLayoutTest : public RenderEffectTest, public ::testing::WithParamInterface<TapCase> {};

TEST_P(RenderTapLayoutTest, DownmixGoesIntoTheWriteSlotAndTheWriterAdvances) {
  const TapCase c = GetParam();
  ASSERT_EQ(Initialize(effect_), S_OK);
  ASSERT_EQ(Lock(FloatFormat(c.channels, 48000, c.mask), 480), S_OK);
  // A marker that no 480-frame write would leave, so the cases without a downmix can prove that
  // the slot was skipped.
  ring_->view[0].validFrames = 77;
  // Stands for a running capture stream; with this flag down the tap would leave the ring alone.
  ring_->readerLive.store(1);
  FillInput();
  // Kept from before the call, to show that the tap only reads the input and to work out the
  // expected downmix from it.
  const std::vector<float> played = input_;
  Process(480);
  EXPECT_EQ(WriteIndex(), 1);
  EXPECT_EQ(ring_->writerLive.load(), 1);
  EXPECT_EQ(input_, played);
  const ReferenceRingSlot& slot = ring_->view[0];
  if (!c.written) {
    EXPECT_EQ(slot.validFrames, 77u);
    EXPECT_EQ(slot.samples[0], 0.0f);
    return;
  }
  ASSERT_EQ(slot.validFrames, 480u);
  for (UINT32 i = 0; i < 480; ++i) {
    const float* frame = &played[static_cast<size_t>(i) * c.channels];
    // Mono passes through, stereo is the mean of both channels, and the layouts with more channels
    // use the mean of the first three only. Frame 0 of 5.1 holds -488, -487 and -486 over 512,
    // which gives -487/512; the LFE and the channels after it add nothing.
    double expected = frame[0];
    if (c.mask == 3) expected = (static_cast<double>(frame[0]) + frame[1]) * 0.5;
    if (c.channels >= 4) expected = (static_cast<double>(frame[0]) + frame[1] + frame[2]) / 3.0;
    ASSERT_EQ(slot.samples[i], static_cast<float>(expected)) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RenderTapLayoutTest,
                         ::testing::Values(TapCase{"stereo", 2, 0x3, true}, TapCase{"mono", 1, 0x4, true},
                                           TapCase{"quad with LFE", 4, 0xF, true}, TapCase{"5.1", 6, 0x3F, true},
                                           TapCase{"7.1", 8, 0xFF, true}, TapCase{"quadraphonic", 4, 0x33, false},
                                           TapCase{"stereo without a mask", 2, 0x0, false}),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // and they must stay distinct: "5.1" becomes "5_1".
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST_F(RenderEffectTest, BuffersLongerThanASlotWriteNothingButAdvance) {
  ASSERT_EQ(Initialize(effect_), S_OK);
  ASSERT_EQ(Lock(FloatFormat(2, 192000, 3), 2048), S_OK);
  ring_->readerLive.store(1);
  FillInput();
  ring_->view[0].validFrames = 55;
  // One frame more than a slot holds, though within the 2048 frames that were locked. The slot
  // keeps its marker and the writer still moves on, so the next buffer lands in slot 1.
  Process(1921);
  EXPECT_EQ(ring_->view[0].validFrames, 55u);
  EXPECT_EQ(ring_->view[0].samples[0], 0.0f);
  EXPECT_EQ(WriteIndex(), 1);
  Process(1920);
  EXPECT_EQ(ring_->view[1].validFrames, 1920u);
  // The longest buffer that fits is written to its very end: frame 1919 is the pair at 2 * 1919 =
  // 3838 and 3839.
  EXPECT_EQ(ring_->view[1].samples[1919], (input_[3838] + input_[3839]) * 0.5f);
  EXPECT_EQ(WriteIndex(), 2);
}

TEST_F(RenderEffectTest, SilentAndInvalidBuffersLeaveTheRingAlone) {
  ASSERT_EQ(Initialize(effect_), S_OK);
  ASSERT_EQ(Lock(FloatFormat(2, 48000, 3), 480), S_OK);
  ring_->readerLive.store(1);
  Process(480, BUFFER_SILENT);
  EXPECT_EQ(outProperty_.u32ValidFrameCount, 480u);
  EXPECT_EQ(outProperty_.u32BufferFlags, BUFFER_SILENT);
  EXPECT_EQ(WriteIndex(), 0);
  Process(480, BUFFER_INVALID);
  EXPECT_EQ(outProperty_.u32ValidFrameCount, 0u);
  EXPECT_EQ(WriteIndex(), 0);
  // Covers both calls above, since the output is not filled again between them: neither the silent
  // nor the invalid buffer wrote a sample.
  EXPECT_EQ(output_[0], kUntouched);
  // Missing connections are ignored.
  effect_->APOProcess(0, nullptr, 0, nullptr);
  APO_CONNECTION_PROPERTY* none[] = {nullptr};
  effect_->APOProcess(1, none, 1, none);
}

TEST_F(RenderEffectTest, ProbeWhileLockedChangesNeitherLayoutNorWriterFormat) {
  ASSERT_EQ(Initialize(effect_), S_OK);
  ASSERT_EQ(Lock(FloatFormat(2, 48000, 3), 480), S_OK);
  MediaType probe(FloatFormat(1, 44100, 4));
  IAudioMediaType* answer = nullptr;
  EXPECT_EQ(effect_->IsInputFormatSupported(nullptr, probe.Get(), &answer), S_OK);
  if (answer != nullptr) answer->Release();
  // No probe came before the lock, so it was LockForProcess that recorded the 480 frames and the
  // stereo mask, and the accepted mono probe has not replaced them.
  EXPECT_EQ(WriterFormat().framesPerBuffer, 480);
  EXPECT_EQ(WriterFormat().waveFormat.channelMask, 3u);
  const RenderStreamLayout layout = effect_->GetLockedLayout();
  EXPECT_EQ(layout.channelMask, 3u);
  EXPECT_EQ(layout.samplesPerFrame, 2u);
  ring_->readerLive.store(1);
  FillInput();
  Process(480);
  EXPECT_EQ(ring_->view[0].validFrames, 480u);
  // Tells the two layouts apart: stereo takes the mean of samples 10 and 11, while a switch to the
  // probed mono layout would have stored input_[5].
  EXPECT_EQ(ring_->view[0].samples[5], (input_[10] + input_[11]) * 0.5f);
}

TEST_F(RenderEffectTest, InitializeWhileACaptureStreamRunsResetsPositionsAndSlots) {
  // The raised flag is what makes Initialize reset the ring; the next test leaves it down and the
  // positions stay.
  ring_->readerLive.store(1);
  ring_->readSlot.store(&ring_->view[3]);
  ring_->writeSlot.store(&ring_->view[6]);
  for (uint32_t i = 0; i < kRingSlotCount; ++i) {
    ring_->view[i].validFrames = 480;
    // Marks a different sample in each slot, so the check below shows that every slot was cleared
    // and not just the first.
    ring_->view[i].samples[i] = 1.0f;
  }
  ASSERT_EQ(Initialize(effect_), S_OK);
  EXPECT_EQ(ReadIndex(), 0);
  // The writer restarts one slot ahead of the reader, unlike after the destructor, which puts both
  // at slot 0.
  EXPECT_EQ(WriteIndex(), 1);
  for (uint32_t i = 0; i < kRingSlotCount; ++i) {
    EXPECT_EQ(ring_->view[i].validFrames, kRingSlotFrames);
    EXPECT_EQ(ring_->view[i].samples[i], 0.0f);
    EXPECT_EQ(ring_->view[i].slotIndex, i);
  }
}

TEST_F(RenderEffectTest, InitializeWithoutACaptureStreamKeepsPositions) {
  ring_->writeSlot.store(&ring_->view[4]);
  ring_->view[4].validFrames = 480;
  ASSERT_EQ(Initialize(effect_), S_OK);
  EXPECT_EQ(WriteIndex(), 4);
  EXPECT_EQ(ring_->view[4].validFrames, 480u);
}

TEST_F(RenderEffectTest, AfterAnInnerLockFailureTheObjectRunsAlone) {
  ASSERT_EQ(Initialize(effect_), S_OK);
  ASSERT_TRUE(standin::SetFailure(standin::Stage::kLock, standin::Scope::kGlobal, E_FAIL));
  // The inner failure doesn't reach the caller: the lock succeeds, the inner effect is dropped and
  // the object carries on without it.
  ASSERT_EQ(Lock(FloatFormat(2, 48000, 3), 480), S_OK);
  EXPECT_FALSE(effect_->HasInnerEffect());
  HNSTIME latency = 99;
  EXPECT_EQ(effect_->GetLatency(&latency), S_OK);
  EXPECT_EQ(latency, 0);
  ring_->readerLive.store(1);
  FillInput();
  Process(480);
  EXPECT_EQ(ring_->view[0].validFrames, 480u);
  EXPECT_EQ(output_[0], kUntouched);  // no inner effect wrote it, nor did the object
  // The object sets the count itself, though no one has filled the output samples.
  EXPECT_EQ(outProperty_.u32ValidFrameCount, 480u);
  EXPECT_EQ(effect_->UnlockForProcess(), S_OK);
  // Negotiation and locking go on by the object's own rule.
  ASSERT_EQ(Lock(FloatFormat(1, 48000, 4), 480), S_OK);
  EXPECT_EQ(WriterFormat().waveFormat.channelMask, 4u);
  EXPECT_EQ(effect_->UnlockForProcess(), S_OK);
  EXPECT_EQ(effect_->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
}

TEST_F(RenderEffectTest, GetLatencyNeedsALockAndAPointer) {
  ASSERT_EQ(Initialize(effect_), S_OK);
  HNSTIME latency = 5;
  // The pointer is checked before the lock state, so null gives E_POINTER even while unlocked. The
  // refused call after it must leave the caller's value at 5.
  EXPECT_EQ(effect_->GetLatency(nullptr), E_POINTER);
  EXPECT_EQ(effect_->GetLatency(&latency), APOERR_ALREADY_UNLOCKED);
  EXPECT_EQ(latency, 5);
  ASSERT_EQ(Lock(FloatFormat(2, 48000, 3), 480), S_OK);
  EXPECT_EQ(effect_->GetLatency(&latency), S_OK);
  EXPECT_EQ(latency, 0);
  EXPECT_EQ(effect_->CalcInputFrames(441), 441u);
  EXPECT_EQ(effect_->CalcOutputFrames(448), 448u);
  EXPECT_EQ(effect_->Reset(), S_OK);
  EXPECT_EQ(effect_->UnlockForProcess(), S_OK);
}

TEST_F(RenderEffectTest, ReleaseResetsPositionsLowersTheWriterFlagAndDetaches) {
  ASSERT_EQ(Initialize(effect_), S_OK);
  ASSERT_EQ(Lock(FloatFormat(2, 48000, 3), 480), S_OK);
  ring_->readerLive.store(1);
  Process(480);
  Process(480);
  // Two buffers have moved the writer to slot 2, and the reader is put on slot 1, so the zeros
  // checked at the end can only come from the reset.
  ring_->readSlot.store(&ring_->view[1]);
  ASSERT_EQ(ring_->writerLive.load(), 1);
  ASSERT_EQ(effect_->UnlockForProcess(), S_OK);
  const int32_t users = GetReferenceRingCounts().ringUserCount;
  Identity(effect_)->Release();
  // The reference is already given up; null keeps TearDown from releasing it again.
  effect_ = nullptr;
  EXPECT_EQ(GetReferenceRingCounts().ringUserCount, users - 1);
  EXPECT_EQ(ring_->writerLive.load(), 0);
  EXPECT_EQ(ReadIndex(), 0);
  EXPECT_EQ(WriteIndex(), 0);
}

TEST_F(RenderEffectTest, InterfaceMapAnswersInOrder) {
  IUnknown* unknown = nullptr;
  ASSERT_EQ(Identity(effect_)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  IVorlaneAPOGFX* own = nullptr;
  ASSERT_EQ(Identity(effect_)->QueryInterface(__uuidof(IVorlaneAPOGFX), reinterpret_cast<void**>(&own)), S_OK);
  // COM tells objects apart by their IUnknown pointer. The class reaches IUnknown through several
  // bases, so this fixes the IVorlaneAPOGFX one as the identity, the same base that Identity uses.
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(own));
  own->Release();
  unknown->Release();
  const IID interfaces[] = {__uuidof(IAudioSystemEffects), __uuidof(IMMNotificationClient),
                            __uuidof(IAudioProcessingObjectRT), __uuidof(IAudioProcessingObject),
                            __uuidof(IAudioProcessingObjectConfiguration)};
  for (const IID& iid : interfaces) {
    IUnknown* found = nullptr;
    EXPECT_EQ(Identity(effect_)->QueryInterface(iid, reinterpret_cast<void**>(&found)), S_OK);
    if (found != nullptr) found->Release();
  }
  // Starts as junk to show that a refused query clears the pointer, as COM requires.
  IUnknown* none = reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(0xdeadbeef));
  EXPECT_EQ(Identity(effect_)->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // A plain conversion that takes no reference, so there is nothing to release.
  IMMNotificationClient* client = effect_;
  const PROPERTYKEY key = {};
  EXPECT_EQ(client->OnPropertyValueChanged(L"device", key), S_OK);
  EXPECT_EQ(client->OnDefaultDeviceChanged(eRender, eConsole, L"device"), S_OK);
}

}  // namespace
}  // namespace vl
