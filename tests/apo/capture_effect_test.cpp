// The capture-side effect under Wine's COM runtime with the stand-in inner
// effect: Initialize by size and record, the format answers as a table, the
// locked stream's processing (masks 3 and 4, in place and out of place), a
// buffer longer than accepted, the disabled effect's copy, two objects on one
// ring, the inner effect's failures and the notification triggers.
#include "apo/capture_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "tests/apo/capture_test_support.h"
#include "tests/apo/portable/test_case_names.h"

namespace vl {
namespace {

using test::CaptureObject;
using test::CaptureStream;
using test::Float;
using test::Pcm16;

using test::kSentinelType;
constexpr UINT32 kFrames = 480;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::CaptureEnvironment);

class CaptureEffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::DeleteSettingsKey();
    standin::ClearFailures();
    readersAtStart_ = GetReferenceRingCounts().registeredReaders;
    usersAtStart_ = GetReferenceRingCounts().ringUserCount;
  }
  void TearDown() override {
    standin::ClearFailures();
    test::DeleteSettingsKey();
    EXPECT_EQ(Readers(), 0) << "every capture object was destroyed and left the ring";
  }
  int32_t Readers() const { return GetReferenceRingCounts().registeredReaders - readersAtStart_; }
  int32_t Users() const { return GetReferenceRingCounts().ringUserCount - usersAtStart_; }

  int32_t readersAtStart_ = 0;
  int32_t usersAtStart_ = 0;
};

TEST_F(CaptureEffectTest, InitializeBySizeAndRecord) {
  struct Row {
    bool record;
    UINT32 size;
    HRESULT expected;
  };
  // Without a record each size is refused as an invalid argument. With one, size 0 gives E_POINTER
  // and the size must match exactly: 48 and 57 are refused and only 56 passes, which is the size
  // of APOInitSystemEffects with 8-byte pointers.
  const Row rows[] = {
      {false, 0, E_INVALIDARG}, {false, 56, E_INVALIDARG}, {true, 48, E_INVALIDARG},
      {true, 0, E_POINTER},     {true, 57, E_INVALIDARG},  {true, 56, S_OK},
  };
  for (const Row& r : rows) {
    // Each row needs a fresh object, because an object that was initialized once refuses a further
    // call whatever the record holds.
    CaptureObject o;
    APOInitSystemEffects record = o.Record();
    EXPECT_EQ(o.apo->Initialize(r.size, r.record ? reinterpret_cast<BYTE*>(&record) : nullptr), r.expected)
        << r.record << " " << r.size;
    const bool ok = r.expected == S_OK;
    EXPECT_EQ(o.apo->HasInnerEffect(), ok);
    EXPECT_EQ(o.apo->GetRing() != nullptr, ok) << "nothing is taken on a refused record";
    UINT32 channels = 0;
    // The channel count serves as a probe of the base state: it can be asked only once Initialize
    // has succeeded.
    EXPECT_EQ(o.apo->GetInputChannelCount(&channels), ok ? S_OK : APOERR_NOT_INITIALIZED);
  }
}

TEST_F(CaptureEffectTest, SecondInitializeIsRefusedAndTakesNothing) {
  CaptureObject o;
  ASSERT_EQ(o.Initialize(), S_OK);
  EXPECT_EQ(Users(), 1);
  EXPECT_EQ(Readers(), 0) << "a reader only once its stream is locked";
  const int16_t major = o.apo->GetParameterBlock()->osMajorVersion;
  EXPECT_GT(major, 0) << "the prefix's CurrentVersion was read";

  MemoryPropertyStore* other = nullptr;
  ASSERT_EQ(MemoryPropertyStore::Create(&other), S_OK);
  APOInitSystemEffects record = o.Record();
  record.pAPOSystemEffectsProperties = other;
  EXPECT_EQ(o.apo->Initialize(sizeof record, reinterpret_cast<BYTE*>(&record)), APOERR_ALREADY_INITIALIZED);
  EXPECT_EQ(Users(), 1) << "no second ring attachment";

  // The first store still serves the settings.
  EXPECT_EQ(o.Ask(Float(2, 48000)), S_OK);
  EXPECT_EQ(other->GetValueCalls(EffectPropertyKey(kPidFxEnableMode)), 0u);
  EXPECT_EQ(o.effects->GetValueCalls(EffectPropertyKey(kPidFxEnableMode)), 1u);
  other->Release();
}

TEST_F(CaptureEffectTest, InnerEffectFailuresEndInitializeWithTheirResult) {
  const HRESULT injected = static_cast<HRESULT>(0x80070005);
  for (standin::Stage stage : {standin::Stage::kCreate, standin::Stage::kInitialize}) {
    CaptureObject o;
    standin::SetFailure(stage, standin::Scope::kLocal, injected);
    EXPECT_EQ(o.Initialize(), injected);
    EXPECT_FALSE(o.apo->HasInnerEffect());
    standin::ClearFailures();
    // A later attempt may succeed; the ring is attached once.
    EXPECT_EQ(o.Initialize(), S_OK);
    EXPECT_TRUE(o.apo->HasInnerEffect());
    EXPECT_EQ(Users(), 1);
  }
}

TEST_F(CaptureEffectTest, InterfaceMapInOrder) {
  CaptureObject o;
  IUnknown* unknown = nullptr;
  ASSERT_EQ(o.apo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(static_cast<IVorlaneAPOLFX*>(o.apo)));
  unknown->Release();
  const IID* iids[] = {&__uuidof(IVorlaneAPOLFX),         &__uuidof(IAudioSystemEffects),
                       &__uuidof(IMMNotificationClient),  &__uuidof(IAudioProcessingObjectRT),
                       &__uuidof(IAudioProcessingObject), &__uuidof(IAudioProcessingObjectConfiguration)};
  for (const IID* iid : iids) {
    void* p = nullptr;
    EXPECT_EQ(o.apo->QueryInterface(*iid, &p), S_OK);
    if (p != nullptr) static_cast<IUnknown*>(p)->Release();
  }
  void* p = kSentinelType;
  EXPECT_EQ(o.apo->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
}

TEST_F(CaptureEffectTest, CreatorAggregatesOnlyForIUnknown) {
  IUnknown* plain = nullptr;
  ASSERT_EQ(CreateCaptureEffect(nullptr, __uuidof(IAudioProcessingObject), reinterpret_cast<void**>(&plain)), S_OK);
  void* p = kSentinelType;
  // With an outer object, a creator may hand out only the inner IUnknown. A request for another
  // interface is refused and the out pointer is cleared.
  EXPECT_EQ(CreateCaptureEffect(plain, __uuidof(IAudioProcessingObject), &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  IUnknown* inner = nullptr;
  ASSERT_EQ(CreateCaptureEffect(plain, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  IAudioProcessingObject* apo = nullptr;
  ASSERT_EQ(inner->QueryInterface(__uuidof(IAudioProcessingObject), reinterpret_cast<void**>(&apo)), S_OK);
  apo->Release();  // counted on the outer object
  // The plain object serves only as the outer and does not own the inner one, so both are released
  // here. The inner goes first because an aggregated object keeps an uncounted pointer to its
  // outer.
  inner->Release();
  plain->Release();
}

struct FormatCase {
  const char* name;
  WORD tag;
  WORD channels;
  DWORD rate;
  WORD bits;
  DWORD oppositeRate;  // 0: no opposite
  bool eventDriven;
  int16_t osMinor;
  HRESULT expected;
  bool answerIsRequest;     // S_OK answers with the requested type itself
  float answerRate;         // frame rate of the answer, when there is one
  int32_t framesPerBuffer;  // recorded, 0 when nothing is recorded
  uint32_t mask;
  bool setsUpEngine;
  float rateOverride = 0.0f;  // the description's frame rate, when not the wave format's
};

const FormatCase kFormats[] = {
    {"float 48 kHz stereo", WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32, 0, false, 3, S_OK, true, 48000, 480, 3, true},
    {"float 48 kHz mono", WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 32, 0, false, 3, S_OK, true, 48000, 480, 4, true},
    {"16-bit PCM 48 kHz", WAVE_FORMAT_PCM, 2, 48000, 16, 0, false, 3, S_FALSE, false, 48000, 480, 3, false},
    {"44.1 kHz, 448-frame mode", WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32, 0, true, 1, S_OK, true, 44100, 448, 3, true},
    {"44.1 kHz, mode but minor 0", WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32, 0, true, 0, S_OK, true, 44100, 441, 3, true},
    {"44.1 kHz without the mode", WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32, 0, false, 1, S_OK, true, 44100, 441, 3, true},
    {"opposite of another rate", WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32, 44100, false, 3, S_FALSE, false, 44100, 480, 3,
     false},
    {"opposite of the same rate", WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32, 48000, false, 3, S_OK, true, 48000, 480, 3,
     true},
    {"below 44.1 kHz", WAVE_FORMAT_IEEE_FLOAT, 2, 32000, 32, 0, false, 3, APOERR_FORMAT_NOT_SUPPORTED, false, 0, 0, 0,
     false},
    {"192 kHz", WAVE_FORMAT_IEEE_FLOAT, 2, 192000, 32, 0, false, 3, S_OK, true, 192000, 1920, 3, true},
    {"above 192 kHz", WAVE_FORMAT_IEEE_FLOAT, 2, 384000, 32, 0, false, 3, APOERR_FORMAT_NOT_SUPPORTED, false, 0, 0, 0,
     false},
    {"NaN description rate", WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32, 0, false, 3, APOERR_FORMAT_NOT_SUPPORTED, false, 0,
     0, 0, false, std::numeric_limits<float>::quiet_NaN()},
    {"description rate just below 44.1 kHz", WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32, 0, false, 3,
     APOERR_FORMAT_NOT_SUPPORTED, false, 0, 0, 0, false, 44099.996f},
    {"description rate just above 192 kHz", WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32, 0, false, 3,
     APOERR_FORMAT_NOT_SUPPORTED, false, 0, 0, 0, false, 192000.02f},
};

class CaptureFormatTest : public CaptureEffectTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(CaptureFormatTest, AnswerRecordAndEngine) {
  const FormatCase& c = GetParam();
  CaptureObject o;
  if (c.eventDriven) {
    ASSERT_EQ(test::SetNumber(o.endpoint, kEventDrivenModeKey, 1), S_OK);
  }
  ASSERT_EQ(o.Initialize(), S_OK);
  o.apo->GetParameterBlock()->osMinorVersion = c.osMinor;

  IAudioMediaType* requested = test::MakeType(c.tag, c.channels, c.rate, c.bits, c.rateOverride);
  IAudioMediaType* opposite = c.oppositeRate != 0 ? Float(c.channels, c.oppositeRate) : nullptr;
  IAudioMediaType* answer = kSentinelType;
  EXPECT_EQ(o.apo->IsInputFormatSupported(opposite, requested, &answer), c.expected) << c.name;

  if (FAILED(c.expected)) {
    EXPECT_EQ(answer, nullptr) << c.name;
  } else {
    ASSERT_NE(answer, nullptr) << c.name;
    EXPECT_EQ(answer == requested, c.answerIsRequest) << c.name;
    const UNCOMPRESSEDAUDIOFORMAT d = test::Describe(answer);
    EXPECT_TRUE(IsEqualGUID(d.guidFormatType, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) << c.name;
    EXPECT_EQ(d.dwBytesPerSampleContainer, 4u) << c.name;
    EXPECT_EQ(d.dwValidBitsPerSample, 32u) << c.name;
    EXPECT_EQ(d.fFramesPerSecond, c.answerRate) << c.name;
    answer->Release();
  }
  const StreamFormatRecord accepted = o.apo->GetAcceptedFormat();
  EXPECT_EQ(accepted.framesPerBuffer, c.framesPerBuffer) << c.name;
  EXPECT_EQ(accepted.waveFormat.channelMask, c.mask) << c.name;
  if (c.framesPerBuffer != 0) {
    EXPECT_EQ(accepted.sampleRate, static_cast<int32_t>(c.rate)) << c.name;
    EXPECT_EQ(accepted.waveFormat.validBitsPerSample, 32) << c.name;
    EXPECT_EQ(o.apo->GetParameterBlock()->captureFormat.framesPerBuffer, c.framesPerBuffer) << c.name;
  }
  EXPECT_EQ(o.apo->GetSwitchBlock()->is448Mode, c.framesPerBuffer == 448 ? 1 : 0) << c.name;
  EXPECT_EQ(o.apo->GetEngine().engineReady, c.setsUpEngine ? 1 : 0) << c.name;
  EXPECT_EQ(o.apo->GetEngine().control.is448Mode, c.setsUpEngine && c.framesPerBuffer == 448 ? 1 : 0) << c.name;
  requested->Release();
  if (opposite != nullptr) opposite->Release();
}

INSTANTIATE_TEST_SUITE_P(Table, CaptureFormatTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           return test::CaseName(info.param.name);
                         });

TEST_F(CaptureEffectTest, FormatArgumentsAndTheFirstSetUpOnly) {
  CaptureObject o;
  ASSERT_EQ(o.Initialize(), S_OK);
  IAudioMediaType* type = Float(2, 48000);
  IAudioMediaType* answer = kSentinelType;
  // A missing request is an error that still clears the answer. Below, a missing answer pointer is
  // refused as well, even with a valid request.
  EXPECT_EQ(o.apo->IsInputFormatSupported(nullptr, nullptr, &answer), E_POINTER);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(o.apo->IsInputFormatSupported(nullptr, type, nullptr), E_POINTER);

  ASSERT_EQ(o.Ask(type), S_OK);
  EXPECT_EQ(o.apo->GetSettingsPending(), 0) << "the first read took the mark";
  // A later format with another rate keeps the converters of the first.
  IAudioMediaType* other = Float(2, 96000);
  EXPECT_EQ(o.Ask(other), S_OK);
  // Unlike the first acceptance, a later one leaves the settings marked as pending. The accepted
  // record already shows 96000 while the converters stay at 48000, so the two may differ from here
  // on.
  EXPECT_EQ(o.apo->GetSettingsPending(), 1);
  EXPECT_EQ(o.apo->GetEngine().rateConverter.convCaptureRate, 48000);
  EXPECT_EQ(o.apo->GetAcceptedFormat().sampleRate, 96000);
  other->Release();
  type->Release();
}

// A locked, enabled stream: FxEnableMode 1 in the effects store.
class CaptureStreamTest : public CaptureEffectTest {
 protected:
  // The mode must be stored before the first format question, because that question reads it. Lock
  // comes last, as it needs an initialized object. The function returns void because the ASSERT
  // macros require it.
  void Start(CaptureObject& o, CaptureStream& s, ULONG enableMode) {
    ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxEnableMode), enableMode), S_OK);
    ASSERT_EQ(o.Initialize(), S_OK);
    ASSERT_EQ(o.Ask(s.type), S_OK);
    ASSERT_EQ(s.Lock(o.apo), S_OK);
  }
};

struct StreamCase {
  UINT32 channels;
  bool inPlace;
};

class CaptureProcessTest : public CaptureStreamTest, public ::testing::WithParamInterface<StreamCase> {};

// Checks each output frame over five buffers. In stereo, frame 3 must hold the enhanced sample
// channel0[3] at index 6 and the untouched input sample 6 at index 7. In mono, only the enhanced
// sample is left.
TEST_P(CaptureProcessTest, EnhancedFirstChannelAndTheMicrophoneInTheSecond) {
  const StreamCase c = GetParam();
  CaptureObject o;
  CaptureStream s(c.channels, 48000, kFrames, c.inPlace);
  Start(o, s, 1);
  ASSERT_EQ(o.apo->GetLockedLayout().channelMask, c.channels == 2 ? kMaskStereo : kMaskMono);

  for (UINT32 buffer = 0; buffer < 5; ++buffer) {
    s.FillInput(buffer);
    // Copied before processing, because an in-place stream writes its output over s.in and the
    // original microphone samples would be lost.
    const std::vector<float> input = s.in;
    s.Process(o.apo, kFrames);
    EXPECT_EQ(s.outProp.u32ValidFrameCount, kFrames);
    EXPECT_EQ(s.outProp.u32BufferFlags, BUFFER_VALID);
    const float* out = s.Output();
    for (UINT32 i = 0; i < kFrames; ++i) {
      // The parameter block holds the enhanced channel of the latest buffer only, so it has to be
      // compared before the next Process call.
      const float enhanced = o.apo->GetParameterBlock()->channel0[i];
      if (c.channels == 2) {
        ASSERT_EQ(out[2 * i], enhanced) << buffer << " " << i;
        ASSERT_EQ(out[2 * i + 1], input[2 * i]) << "unprocessed first microphone, frame " << i;
      } else {
        ASSERT_EQ(out[i], enhanced) << buffer << " " << i;
      }
      ASSERT_TRUE(std::isfinite(out[i]));
    }
  }
  EXPECT_EQ(o.apo->GetEngine().control.frameCount, 5) << "one 10 ms frame per buffer";
  EXPECT_EQ(o.apo->GetRing()->readerLive.load(), 1);
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
}

// Both channel layouts, each with separate buffers and with one shared buffer.
INSTANTIATE_TEST_SUITE_P(Layouts, CaptureProcessTest,
                         ::testing::Values(StreamCase{2, false}, StreamCase{2, true}, StreamCase{1, false},
                                           StreamCase{1, true}));

TEST_F(CaptureStreamTest, LockWithoutNegotiationSetsTheEngineUpAfterItsChecks) {
  CaptureObject o;
  CaptureStream s(2, 48000, kFrames, true);
  ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxEnableMode), 1), S_OK);
  ASSERT_EQ(o.Initialize(), S_OK);
  // No format was negotiated, so the lock itself has to set up the engine and read the settings,
  // which clears the pending mark.
  ASSERT_EQ(s.Lock(o.apo), S_OK);
  EXPECT_EQ(o.apo->GetEngine().engineReady, 1);
  EXPECT_EQ(o.apo->GetSettingsPending(), 0);
  EXPECT_EQ(o.apo->GetEngine().rateConverter.convCaptureRate, 48000);
  s.FillInput(5);
  const std::vector<float> input = s.in;
  s.Process(o.apo, kFrames);
  // The stream runs in place, so the output is found in s.in: the second channel of frame 0 now
  // holds what the first microphone had before.
  EXPECT_EQ(s.in[1], input[0]);
  EXPECT_EQ(o.apo->GetEngine().control.frameCount, 1);
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
}

// A lock the base checks refuse after the format checks accepted the input
// sets nothing up; the next lock that holds does.
TEST_F(CaptureStreamTest, RefusedLockLeavesTheEngineAlone) {
  CaptureObject o;
  CaptureStream s(2, 48000, kFrames, false);
  ASSERT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxEnableMode), 1), S_OK);
  ASSERT_EQ(o.Initialize(), S_OK);
  s.outDesc.u32MaxFrameCount = kFrames - 1;  // the input offers more than the output takes
  EXPECT_EQ(s.Lock(o.apo), APOERR_INVALID_OUTPUT_MAXFRAMECOUNT);
  EXPECT_EQ(o.apo->GetEngine().engineReady, 0);
  EXPECT_EQ(o.apo->GetEngine().control.isEnabled, 0);

  s.outDesc.u32MaxFrameCount = kFrames;
  ASSERT_EQ(s.Lock(o.apo), S_OK);
  EXPECT_EQ(o.apo->GetEngine().engineReady, 1);
  EXPECT_EQ(o.apo->GetEngine().control.isEnabled, 1);
  EXPECT_EQ(o.apo->GetSettingsPending(), 0);
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
}

// The render format reaches the engine only from the hook: a settings read
// between two buffers leaves what the hook gave it (at 44.1 kHz the writer's
// own record holds no frame count).
TEST_F(CaptureStreamTest, SettingsReadLeavesTheHooksRenderFormat) {
  CaptureObject o;
  CaptureStream s(2, 48000, kFrames, false);
  Start(o, s, 1);
  ReferenceRingControl* ring = o.apo->GetRing();
  test::AlignReaderCycle(o.apo, s);
  test::PlaceRingWriter(ring, 4, 44100, 441);
  StreamFormatRecord writer{};
  ASSERT_TRUE(LoadWriterFormat(*ring, writer));
  writer.framesPerBuffer = 0;
  StoreWriterFormat(*ring, writer);

  s.Process(o.apo, kFrames);
  const StreamFormatRecord& render = o.apo->GetParameterBlock()->renderFormat;
  ASSERT_EQ(o.apo->GetParameterBlock()->referenceValid, 1);
  ASSERT_EQ(render.framesPerBuffer, 441);
  ring->readerLive.store(1);
  EXPECT_EQ(o.apo->OnPropertyValueChanged(L"device", EffectPropertyKey(kPidFxEnableMode)), S_OK);
  EXPECT_EQ(render.framesPerBuffer, 441);
  EXPECT_EQ(render.sampleRate, 44100);
  s.Process(o.apo, kFrames);
  EXPECT_EQ(o.apo->GetParameterBlock()->referenceValid, 1);
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
}

TEST_F(CaptureStreamTest, MonoProbeDoesNotChangeTheRunningStereoStream) {
  CaptureObject o;
  CaptureStream s(2, 48000, kFrames, false);
  Start(o, s, 1);
  IAudioMediaType* mono = Float(1, 48000);
  EXPECT_EQ(o.Ask(mono), S_OK);
  mono->Release();
  EXPECT_EQ(o.apo->GetAcceptedFormat().waveFormat.channelMask, kMaskStereo) << "the locked format stays";

  s.FillInput(3);
  s.Process(o.apo, kFrames);
  for (UINT32 i = 0; i < kFrames; ++i) {
    ASSERT_EQ(s.out[2 * i + 1], s.in[2 * i]) << i;
    ASSERT_EQ(s.out[2 * i], o.apo->GetParameterBlock()->channel0[i]) << i;
  }
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
}

TEST_F(CaptureStreamTest, BufferLongerThanAcceptedKeepsTheInnerEffectsOutput) {
  CaptureObject o;
  // 481 frames, one more than the 480 accepted for 48 kHz, the smallest length that goes over the
  // limit.
  CaptureStream s(2, 48000, kFrames + 1, false);
  Start(o, s, 1);
  // The cycle is aligned first so that the next buffer is the one that advances the read slot.
  // Only then is the writer placed, which gives the slot checks a known position.
  test::AlignReaderCycle(o.apo, s);
  test::PlaceRingWriter(o.apo->GetRing(), 2, 48000, 480);
  // Taken right before the long buffer, so that frames run earlier do not count.
  const int32_t framesBefore = o.apo->GetEngine().control.frameCount;
  s.FillInput(1);
  s.Process(o.apo, kFrames + 1);
  EXPECT_EQ(s.out, s.in) << "the stand-in's identity copy, untouched by the hook";
  EXPECT_EQ(o.apo->GetEngine().control.frameCount, framesBefore) << "engine not run";
  ReferenceRingControl* ring = o.apo->GetRing();
  EXPECT_EQ(ring->readSlot.load(), ring->view + 1) << "the read slot still advances";
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
}

TEST_F(CaptureStreamTest, DisabledEffectCopiesInputWhileTheRingAdvances) {
  CaptureObject o;
  CaptureStream s(2, 48000, kFrames, false);
  Start(o, s, 0);
  // The inner effect's copy would hide ours: run without it.
  standin::SetFailure(standin::Stage::kLock, standin::Scope::kLocal, E_FAIL);
  // The stream has to be unlocked and locked again, because the injected failure takes effect only
  // when the inner effect is locked. The outer lock still succeeds.
  ASSERT_EQ(o.apo->UnlockForProcess(), S_OK);
  ASSERT_EQ(s.Lock(o.apo), S_OK);
  EXPECT_FALSE(o.apo->HasInnerEffect()) << "a failed inner lock drops the inner effect";

  ReferenceRingControl* ring = o.apo->GetRing();
  test::AlignReaderCycle(o.apo, s);
  test::PlaceRingWriter(ring, 3, 48000, 480);
  s.FillInput(2);
  // A value that the input check would reject, so a copy that did not happen cannot pass as one
  // that did.
  std::fill(s.out.begin(), s.out.end(), -9.0f);
  s.Process(o.apo, kFrames);
  EXPECT_EQ(std::memcmp(s.out.data(), s.in.data(), s.in.size() * sizeof(float)), 0);
  EXPECT_EQ(ring->readSlot.load(), ring->view + 1);
  // The reference is still fetched while the effect is disabled, so the ring keeps its pace; only
  // the engine stays idle.
  EXPECT_EQ(o.apo->GetParameterBlock()->referenceValid, 1);
  EXPECT_EQ(o.apo->GetEngine().control.frameCount, 0);

  HNSTIME latency = -1;
  EXPECT_EQ(o.apo->GetLatency(&latency), S_OK) << "no inner effect to ask";
  EXPECT_EQ(latency, 0);
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
  EXPECT_EQ(o.apo->GetLatency(&latency), APOERR_ALREADY_UNLOCKED);
  // The object is unlocked by now, yet the result is E_POINTER: the pointer is checked before the
  // lock state.
  EXPECT_EQ(o.apo->GetLatency(nullptr), E_POINTER);
}

TEST_F(CaptureStreamTest, SilentBufferPassesItsCountAndFlags) {
  CaptureObject o;
  CaptureStream s(2, 48000, kFrames, false);
  Start(o, s, 1);
  s.inProp.u32BufferFlags = BUFFER_SILENT;
  // A count other than the stream's 480, so the value seen at the output can only come from the
  // input property.
  s.inProp.u32ValidFrameCount = 100;
  APO_CONNECTION_PROPERTY* ins[] = {&s.inProp};
  APO_CONNECTION_PROPERTY* outs[] = {&s.outProp};
  // Called directly with the stream's own properties, since the test chooses the flags and the
  // count itself.
  o.apo->APOProcess(1, ins, 1, outs);
  EXPECT_EQ(s.outProp.u32BufferFlags, BUFFER_SILENT);
  EXPECT_EQ(s.outProp.u32ValidFrameCount, 100u);
  EXPECT_EQ(o.apo->GetEngine().control.frameCount, 0);
  o.apo->APOProcess(0, nullptr, 0, nullptr);  // nothing to do, no crash
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
}

TEST_F(CaptureStreamTest, TwoCaptureObjectsShareTheRing) {
  CaptureObject a;
  CaptureObject b;
  CaptureStream sa(2, 48000, kFrames, false);
  CaptureStream sb(2, 48000, kFrames, false);
  Start(a, sa, 1);
  Start(b, sb, 1);
  ASSERT_EQ(a.apo->GetRing(), b.apo->GetRing());
  EXPECT_EQ(Readers(), 2);
  ReferenceRingControl* ring = a.apo->GetRing();
  test::AlignReaderCycle(a.apo, sa);
  test::PlaceRingWriter(ring, 4, 48000, 480);
  const int32_t countdown = GetReferenceRingCounts().cycleCountdown;

  sa.Process(a.apo, kFrames);
  EXPECT_EQ(ring->readSlot.load(), ring->view) << "the slot waits for the second reader of the cycle";
  EXPECT_EQ(GetReferenceRingCounts().cycleCountdown, countdown - 1);
  sb.Process(b.apo, kFrames);
  EXPECT_EQ(ring->readSlot.load(), ring->view + 1) << "the last of the cycle advances";
  EXPECT_EQ(GetReferenceRingCounts().cycleCountdown, countdown);
  EXPECT_EQ(a.apo->GetParameterBlock()->referenceValid, 1);
  EXPECT_EQ(b.apo->GetParameterBlock()->referenceValid, 1);
  EXPECT_EQ(a.apo->UnlockForProcess(), S_OK);
  EXPECT_EQ(b.apo->UnlockForProcess(), S_OK);
}

// Capture objects that only negotiate do not hold the ring back: the one
// reading stream advances one slot per buffer, whatever the idle objects
// around it; after it leaves, a new reader starts cleanly.
TEST_F(CaptureStreamTest, IdleCaptureObjectsDoNotHoldTheReaderBack) {
  for (int idle : {0, 1, 3}) {
    std::vector<std::unique_ptr<CaptureObject>> idlers;
    for (int i = 0; i < idle; ++i) {
      idlers.push_back(std::make_unique<CaptureObject>());
      ASSERT_EQ(idlers.back()->Initialize(), S_OK);
      IAudioMediaType* type = Float(2, 48000);
      EXPECT_EQ(idlers.back()->Ask(type), S_OK);
      type->Release();
    }
    for (int run = 0; run < 2; ++run) {
      CaptureObject o;
      CaptureStream s(2, 48000, kFrames, false);
      Start(o, s, 1);
      EXPECT_EQ(Readers(), 1) << idle << " idle objects";
      ReferenceRingControl* ring = o.apo->GetRing();
      test::PlaceRingWriter(ring, 6, 48000, 480);
      for (uint32_t buffer = 0; buffer < 4; ++buffer) {
        s.Process(o.apo, kFrames);
        EXPECT_EQ(ring->readSlot.load(), ring->view + buffer + 1)
            << idle << " idle, run " << run << ", buffer " << buffer;
        EXPECT_EQ(o.apo->GetParameterBlock()->referenceValid, 1);
      }
      EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
      EXPECT_EQ(Readers(), 0);
    }
  }
}

// An acceptance resynchronises the ring only while the stream is not
// locked: a running stream keeps its ring position.
TEST_F(CaptureStreamTest, AcceptanceResynchronisesTheRingOnlyWhileUnlocked) {
  CaptureObject o;
  CaptureStream s(2, 48000, kFrames, false);
  Start(o, s, 1);
  ReferenceRingControl* ring = o.apo->GetRing();
  test::PlaceRingWriter(ring, 5, 48000, 480);
  ASSERT_EQ(o.Ask(s.type), S_OK);
  EXPECT_EQ(ring->readSlot.load(), ring->view) << "locked: where it was";
  EXPECT_EQ(ring->writeSlot.load(), ring->view + 5);

  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
  ASSERT_EQ(o.Ask(s.type), S_OK);
  EXPECT_EQ(ring->readSlot.load(), ring->view);
  EXPECT_EQ(ring->writeSlot.load(), ring->view + 1);
}

// Every format a host may ask about, with the answer it gets whether or not
// the stream is locked.
struct AskedFormat {
  bool pcm;
  WORD channels;
  DWORD rate;
  HRESULT answer;
};
constexpr AskedFormat kAskedFormats[] = {
    {false, 2, 48000, S_OK},
    {false, 1, 44100, S_OK},
    {false, 2, 44100, S_OK},
    {false, 1, 48000, S_OK},
    {false, 1, 96000, S_OK},
    {false, 2, 96000, S_OK},
    {false, 1, 192000, S_OK},
    {false, 2, 192000, S_OK},
    {true, 2, 48000, S_FALSE},
    {true, 1, 44100, S_FALSE},
    {false, 2, 22050, APOERR_FORMAT_NOT_SUPPORTED},
};

// Asks about every format once; returns how many answers differed from the table.
int AskEveryFormat(CaptureObject& o) {
  int wrong = 0;
  for (const AskedFormat& f : kAskedFormats) {
    IAudioMediaType* type = f.pcm ? Pcm16(f.channels, f.rate) : Float(f.channels, f.rate);
    if (o.Ask(type) != f.answer) ++wrong;
    type->Release();
  }
  return wrong;
}

enum class Questions { kNone, kBetweenBuffers, kFromAnotherThread };

// A locked 48 kHz stereo stream with echo: a far end written into the ring
// ahead of each buffer and a microphone that hears it. Returns the output.
std::vector<float> RunEchoStream(Questions questions, int& wrongAnswers) {
  constexpr UINT32 kBuffers = 120;
  CaptureObject o;
  CaptureStream s(2, 48000, kFrames, false);
  EXPECT_EQ(test::SetNumber(o.effects, EffectPropertyKey(kPidFxEnableMode), 1), S_OK);
  EXPECT_EQ(o.Initialize(), S_OK);
  EXPECT_EQ(o.Ask(s.type), S_OK);
  EXPECT_EQ(s.Lock(o.apo), S_OK);
  ReferenceRingControl* ring = o.apo->GetRing();
  s.Process(o.apo, kFrames);  // the reader is live: the writer may fill slots
  test::PlaceRingWriter(ring, 0, 48000, 480);
  auto farEnd = [](UINT32 buffer, std::vector<float>& mono) {
    for (UINT32 i = 0; i < kFrames; ++i)
      mono[i] = 0.4f * static_cast<float>(std::sin(0.031 * (buffer * kFrames + i)) * std::sin(0.0007 * i + buffer));
  };
  std::vector<float> mono(kFrames);
  for (UINT32 ahead = 0; ahead < 2; ++ahead) {
    farEnd(ahead, mono);
    WriteRingBuffer(*ring, mono.data(), kFrames);
  }

  std::atomic<bool> done{false};
  std::atomic<int> threadWrong{0};
  std::thread asker;
  if (questions == Questions::kFromAnotherThread) {
    asker = std::thread([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      while (!done.load())
        threadWrong.fetch_add(AskEveryFormat(o));
      CoUninitialize();
    });
  }
  std::vector<float> output;
  for (UINT32 buffer = 0; buffer < kBuffers; ++buffer) {
    farEnd(buffer + 2, mono);
    WriteRingBuffer(*ring, mono.data(), kFrames);
    farEnd(buffer, mono);
    s.FillInput(buffer);
    for (UINT32 i = 0; i < kFrames; ++i)
      s.in[2 * i] += 0.5f * mono[i];
    s.Process(o.apo, kFrames);
    output.insert(output.end(), s.out.begin(), s.out.end());
    if (questions == Questions::kBetweenBuffers) wrongAnswers += AskEveryFormat(o);
  }
  done.store(true);
  if (asker.joinable()) asker.join();
  wrongAnswers += threadWrong.load();
  EXPECT_EQ(o.apo->GetEngine().control.frameCount, static_cast<int32_t>(kBuffers + 1));
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
  return output;
}

// Samples where two runs' outputs differ bit for bit (all, when the lengths differ).
size_t DifferingSamples(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i)
    count += std::memcmp(&a[i], &b[i], sizeof(float)) != 0 ? 1 : 0;
  return count;
}

// Format questions to a locked, running stream are answered as always and
// change nothing it uses: its output is bit-identical to an unasked run's.
TEST_F(CaptureStreamTest, FormatQuestionsLeaveTheRunningStreamAlone) {
  {
    CaptureObject unlocked;
    ASSERT_EQ(unlocked.Initialize(), S_OK);
    ASSERT_EQ(AskEveryFormat(unlocked), 0) << "the table holds an unlocked object's answers";
  }
  int wrong = 0;
  const std::vector<float> plain = RunEchoStream(Questions::kNone, wrong);
  ASSERT_EQ(DifferingSamples(RunEchoStream(Questions::kNone, wrong), plain), 0u) << "an unasked run repeats itself";
  EXPECT_EQ(DifferingSamples(RunEchoStream(Questions::kBetweenBuffers, wrong), plain), 0u) << "asked between buffers";
  EXPECT_EQ(DifferingSamples(RunEchoStream(Questions::kFromAnotherThread, wrong), plain), 0u)
      << "asked while buffers run";
  EXPECT_EQ(wrong, 0) << "answers that differ from an unlocked object's";
  for (float x : plain)
    ASSERT_LE(std::fabs(x), 1.0f);
}

TEST_F(CaptureStreamTest, InnerUnlockFailureLeavesTheObjectUsable) {
  CaptureObject o;
  CaptureStream s(2, 48000, kFrames, false);
  Start(o, s, 1);
  ASSERT_TRUE(o.apo->HasInnerEffect());
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
  // The second unlock drops the inner effect because it refused. The caller still sees the base's
  // own answer, and the next lock has to work without an inner effect.
  EXPECT_EQ(o.apo->UnlockForProcess(), APOERR_ALREADY_UNLOCKED) << "the stand-in refuses; the base answers";
  EXPECT_FALSE(o.apo->HasInnerEffect());
  ASSERT_EQ(s.Lock(o.apo), S_OK);
  HNSTIME latency = -1;
  EXPECT_EQ(o.apo->GetLatency(&latency), S_OK);
  s.FillInput(4);
  s.Process(o.apo, kFrames);
  // With the inner effect gone, the first microphone in the second channel can only come from the
  // object's own processing.
  EXPECT_EQ(s.out[1], s.in[0]);
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
}

TEST_F(CaptureStreamTest, PropertyChangesThatReadTheSettings) {
  CaptureObject o;
  CaptureStream s(2, 48000, kFrames, false);
  ASSERT_EQ(o.Initialize(), S_OK);
  ASSERT_EQ(o.Ask(s.type), S_OK);
  ASSERT_EQ(s.Lock(o.apo), S_OK);
  const PROPERTYKEY mode = EffectPropertyKey(kPidFxEnableMode);
  const unsigned before = o.effects->GetValueCalls(mode);
  ReferenceRingControl* ring = o.apo->GetRing();
  // The ring outlives single objects, so the mark may still be set from an earlier stream.
  // Clearing it forces the state before the first capture buffer.
  ring->readerLive.store(0);

  EXPECT_EQ(o.apo->OnPropertyValueChanged(L"device", mode), S_OK);
  EXPECT_EQ(o.effects->GetValueCalls(mode), before) << "no capture buffer has marked the ring yet";

  // Processing a buffer sets the mark again; from here on a property change may reach the
  // settings.
  s.Process(o.apo, kFrames);
  ASSERT_EQ(ring->readerLive.load(), 1);
  // None of these four may cause a read: two microphone properties, another id in the effect's own
  // set and an id from a foreign set.
  EXPECT_EQ(o.apo->OnPropertyValueChanged(L"device", EffectPropertyKey(kPidFxMicSpacing)), S_OK);
  EXPECT_EQ(o.apo->OnPropertyValueChanged(L"device", EffectPropertyKey(kPidFxMicCount)), S_OK);
  EXPECT_EQ(o.apo->OnPropertyValueChanged(L"device", PROPERTYKEY{kEffectPropertySet, 7}), S_OK);
  EXPECT_EQ(o.apo->OnPropertyValueChanged(L"device", PROPERTYKEY{__uuidof(IUnknown), 1}), S_OK);
  EXPECT_EQ(o.effects->GetValueCalls(mode), before);

  // The loop relies on the ids from enable mode to noise suppression being consecutive. A change
  // to another id in this range also rereads the mode, since the settings are read as a group.
  for (uint32_t pid = kPidFxEnableMode; pid <= kPidFxNoiseSuppression; ++pid) {
    EXPECT_EQ(o.apo->OnPropertyValueChanged(L"device", EffectPropertyKey(pid)), S_OK);
  }
  EXPECT_EQ(o.effects->GetValueCalls(mode), before + 4);

  // The change reported is that of the mode, yet the failing read of another setting decides the
  // result, so an error anywhere in the group read can reach the caller.
  o.effects->FailGetValue(EffectPropertyKey(kPidFxNoiseSuppression), E_ACCESSDENIED);
  EXPECT_EQ(o.apo->OnPropertyValueChanged(L"device", mode), E_ACCESSDENIED) << "the pid-4 read's result";

  EXPECT_EQ(o.apo->OnDeviceStateChanged(L"device", 1), S_OK);
  EXPECT_EQ(o.apo->OnDeviceAdded(L"device"), S_OK);
  EXPECT_EQ(o.apo->OnDeviceRemoved(L"device"), S_OK);
  EXPECT_EQ(o.apo->OnDefaultDeviceChanged(eCapture, eConsole, L"device"), S_OK);
  // Frame counts pass through unchanged in both directions, as input and output run at the same
  // rate.
  EXPECT_EQ(o.apo->CalcInputFrames(123), 123u);
  EXPECT_EQ(o.apo->CalcOutputFrames(321), 321u);
  EXPECT_EQ(o.apo->Reset(), S_OK);
  EXPECT_EQ(o.apo->UnlockForProcess(), S_OK);
}

TEST(WindowsVersionText, PiecesAtTheDot) {
  struct Row {
    const wchar_t* text;
    int16_t major, minor;
  };
  const Row rows[] = {
      {L"6.3", 6, 3}, {L"10.0", 10, 0}, {L"6.1.7601", 6, 1}, {L"6", 6, -1},
      {L"", -1, -1},  {L"...", -1, -1}, {L".2", 2, -1},      {L"x.y", 0, 0},
  };
  for (const Row& r : rows) {
    wchar_t text[16];
    wcscpy(text, r.text);
    int16_t major = -1;
    int16_t minor = -1;
    ParseWindowsVersion(text, major, minor);
    EXPECT_EQ(major, r.major) << r.text;
    EXPECT_EQ(minor, r.minor) << r.text;
  }
}

}  // namespace
}  // namespace vl
