// CApoBase through a minimal effect class: the default format rule and
// output negotiation as tables, the registration copy, the lock state
// machine as a table of call sequences, and the overlap check on descriptors.
#include "apo/apo_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "apo/media_type.h"
#include "tests/apo/media_type_test_support.h"

namespace vl {
namespace {

using test::Description;
using test::kSentinelType;

// Starting value for out parameters: finding it again after a call shows that the call wrote
// nothing.
constexpr UINT32 kSentinel = 0xdeadbeef;
// Clearing one bit switches off one rule: the lock table uses 0xB where frame rates may differ and
// 0xE where in-place processing is not allowed.
constexpr UINT32 kAllFlags = 0xF;  // what both effect classes register
// The tables only need this to be a signature the base accepts; the rows with 0 in its place
// expect E_INVALIDARG.
constexpr UINT32 kSignature = 0x41434453;

// Builds a record for one input and one output unless told otherwise; minInputs = 0 is what lets a
// test lock without inputs. Zeroing the record first matters because a later test compares it byte
// by byte, including the unused ends of the strings.
APO_REG_PROPERTIES Registration(UINT32 flags, UINT32 maxInputs = 1, UINT32 maxOutputs = 1, UINT32 minInputs = 1) {
  APO_REG_PROPERTIES r{};
  r.clsid = {0x1234ABCD, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  r.Flags = static_cast<APO_FLAG>(flags);
  std::wcscpy(r.szFriendlyName, L"TestApo");
  std::wcscpy(r.szCopyrightInfo, L"Test");
  r.u32MajorVersion = 3;
  r.u32MinorVersion = 1;
  r.u32MinInputConnections = minInputs;
  r.u32MaxInputConnections = maxInputs;
  r.u32MinOutputConnections = 1;
  r.u32MaxOutputConnections = maxOutputs;
  r.u32MaxInstances = 0xFFFFFFFF;
  r.u32NumAPOInterfaces = 1;
  r.iidAPOInterfaceList[0] = __uuidof(IAudioProcessingObject);
  return r;
}

// The smallest effect class: no inner effect, knobs to refuse or fail.
class TestApo final : public CApoBase {
 public:
  explicit TestApo(const APO_REG_PROPERTIES* reg) : CApoBase(reg) {}

  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    if (out != nullptr) {
      *out = nullptr;
    }
    return E_NOINTERFACE;
  }
  // The tests keep this object on the stack, so the counts are constants and Release never deletes
  // anything.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP Reset() override { return S_OK; }
  STDMETHODIMP GetLatency(HNSTIME* time) override {
    if (time == nullptr) {
      return E_POINTER;
    }
    *time = 0;
    return isLocked.load() != 0 ? S_OK : APOERR_ALREADY_UNLOCKED;
  }
  // Sets the initialised flag and ignores its arguments, so the tests can pass 0 and nullptr.
  // Without this call GetInputChannelCount is expected to answer APOERR_NOT_INITIALIZED.
  STDMETHODIMP Initialize(UINT32, BYTE*) override {
    isInitialized = 1;
    return S_OK;
  }
  STDMETHODIMP IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                      IAudioMediaType** out) override {
    // Counted before any decision, so refused questions count too. acceptEverything takes
    // precedence over inputAnswer, and only when neither applies does the request go to
    // NegotiateFormat.
    ++inputQuestions;
    if (acceptEverything) {
      return AcceptAnything(requested, out);
    }
    // S_FALSE counts as a forced answer as well; the out pointer is then cleared, so the caller
    // gets no suggestion.
    if (inputAnswer != S_OK) {
      *out = nullptr;
      return inputAnswer;
    }
    return NegotiateFormat(opposite, requested, out);
  }
  STDMETHODIMP IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                       IAudioMediaType** out) override {
    ++outputQuestions;
    if (acceptEverything) {
      return AcceptAnything(requested, out);
    }
    return CApoBase::IsOutputFormatSupported(opposite, requested, out);
  }

  STDMETHODIMP_(void) APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32, APO_CONNECTION_PROPERTY**) override {}
  STDMETHODIMP_(UINT32) CalcInputFrames(UINT32 frames) override { return frames; }
  STDMETHODIMP_(UINT32) CalcOutputFrames(UINT32 frames) override { return frames; }

  STDMETHODIMP LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                              APO_CONNECTION_DESCRIPTOR** outputs) override {
    // Passes the call on unchanged. The lock comes back into this class through the two format
    // questions and the probe, which is where the knobs act.
    return BaseLockForProcess(inputCount, inputs, outputCount, outputs);
  }
  STDMETHODIMP UnlockForProcess() override { return BaseUnlockForProcess(); }

  HRESULT ProbeConnectionFormats(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                 APO_CONNECTION_DESCRIPTOR** outputs) override {
    ++probes;
    // Any result but S_OK replaces the base's probe, including S_FALSE, with which one table row
    // checks that a success code other than S_OK still leaves the effect locked.
    if (probeResult != S_OK) {
      return probeResult;
    }
    return CApoBase::ProbeConnectionFormats(inputCount, inputs, outputCount, outputs);
  }

  // Accepts any request, even a missing one, so that the later connection
  // checks of the lock are reached.
  static HRESULT AcceptAnything(IAudioMediaType* requested, IAudioMediaType** out) {
    if (requested != nullptr) {
      // The caller receives a reference of its own and must release it; a null request yields S_OK
      // with a null result.
      requested->AddRef();
    }
    *out = requested;
    return S_OK;
  }

  bool Locked() const { return isLocked.load() != 0; }
  float LockedRate() const { return lockedFramesPerSecond; }

  bool acceptEverything = false;
  HRESULT inputAnswer = S_OK;
  HRESULT probeResult = S_OK;
  int inputQuestions = 0;
  int outputQuestions = 0;
  int probes = 0;
};

// A media type whose description cannot be read.
class UnreadableMediaType final : public IAudioMediaType {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Held by value in MediaTypes and never deleted through its count, so fixed numbers are enough.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP IsCompressedFormat(BOOL*) override { return E_UNEXPECTED; }
  STDMETHODIMP IsEqual(IAudioMediaType*, DWORD*) override { return E_UNEXPECTED; }
  STDMETHODIMP_(const WAVEFORMATEX*) GetAudioFormat() override { return nullptr; }
  // The tests expect exactly this code to come back from negotiation, lock and probe, which shows
  // that the failure is passed on and not replaced.
  STDMETHODIMP GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT*) override { return E_UNEXPECTED; }
};

// The media types the tables use, one reference each.
class MediaTypes {
 public:
  // Each type departs from stereo48 in what a row needs to isolate: mono48 and six48 in channels
  // and mask, stereo44 and nanRate in rate, pcm48 in sample kind and size, float24 in valid bits.
  MediaTypes() {
    stereo48 = Make(Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 48000.0f, 3));
    mono48 = Make(Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 1, 4, 32, 48000.0f, 4));
    stereo44 = Make(Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 44100.0f, 3));
    six48 = Make(Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 6, 4, 32, 48000.0f, 0x3F));
    pcm48 = Make(Description(KSDATAFORMAT_SUBTYPE_PCM, 2, 2, 16, 48000.0f, 3));
    float24 = Make(Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 24, 48000.0f, 3));
    nanRate = Make(Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, std::nanf(""), 3));
  }
  ~MediaTypes() {
    for (IAudioMediaType* t : owned_) {
      t->Release();
    }
  }
  // A copy would hold the same pointers and release each of them twice.
  MediaTypes(const MediaTypes&) = delete;
  MediaTypes& operator=(const MediaTypes&) = delete;

  IAudioMediaType* stereo48;
  IAudioMediaType* mono48;
  IAudioMediaType* stereo44;
  IAudioMediaType* six48;
  IAudioMediaType* pcm48;
  IAudioMediaType* float24;
  IAudioMediaType* nanRate;
  UnreadableMediaType unreadable;

 private:
  IAudioMediaType* Make(const UNCOMPRESSEDAUDIOFORMAT& d) {
    IAudioMediaType* t = nullptr;
    EXPECT_EQ(CreateApoMediaTypeFromUncompressed(&d, &t), S_OK);
    owned_.push_back(t);
    return t;
  }
  std::vector<IAudioMediaType*> owned_;
};

UNCOMPRESSEDAUDIOFORMAT Read(IAudioMediaType* t) {
  UNCOMPRESSEDAUDIOFORMAT d{};
  EXPECT_EQ(t->GetUncompressedAudioFormat(&d), S_OK);
  return d;
}

TEST(ValidateDefaultFormat, Table) {
  const APO_REG_PROPERTIES reg = Registration(kAllFlags);
  TestApo apo(&reg);
  // Each row gives a description, the expected result and the description expected afterwards.
  // S_FALSE means it was rewritten and S_OK that it could stay. The rows pin the limits: 0
  // channels become 1, 5000 become 4096 and 5 Hz becomes 10 Hz, while 16-bit PCM becomes 32-bit
  // float.
  const struct {
    const char* name;
    UNCOMPRESSEDAUDIOFORMAT in;
    HRESULT hr;
    UNCOMPRESSEDAUDIOFORMAT out;
  } cases[] = {
      {"pcm16 stereo 48 kHz", Description(KSDATAFORMAT_SUBTYPE_PCM, 2, 2, 16, 48000.0f, 3), S_FALSE,
       Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 48000.0f, 3)},
      {"no channels at 5 Hz", Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0, 4, 32, 5.0f, 0), S_FALSE,
       Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 1, 4, 32, 10.0f, 0)},
      {"5,000 channels", Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 5000, 4, 32, 48000.0f, 0), S_FALSE,
       Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 4096, 4, 32, 48000.0f, 0)},
      {"float stereo stays", Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 48000.0f, 3), S_OK,
       Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 48000.0f, 3)},
  };
  for (const auto& c : cases) {
    UNCOMPRESSEDAUDIOFORMAT d = c.in;
    EXPECT_EQ(apo.ValidateDefaultFormat(&d), c.hr) << c.name;
    // Compares the whole structure, so a change to a field the rule should leave alone fails too.
    EXPECT_EQ(std::memcmp(&d, &c.out, sizeof d), 0) << c.name;
  }
  EXPECT_EQ(apo.ValidateDefaultFormat(nullptr), E_POINTER);
}

TEST(IsOutputFormatSupported, NegotiationTable) {
  MediaTypes types;
  struct Expect {
    DWORD channels;
    DWORD validBits;
    float rate;
    DWORD mask;
  };
  const struct {
    const char* name;
    UINT32 flags;
    IAudioMediaType* opposite;
    IAudioMediaType* requested;
    HRESULT hr;
    bool sameType;  // the requested type itself comes back
    Expect out;
  } cases[] = {
      {"stereo opposite, mono request", kAllFlags, types.stereo48, types.mono48, S_FALSE, false, {2, 32, 48000.0f, 3}},
      {"nothing must match", kApoFlagInplace, types.stereo48, types.mono48, S_OK, true, {}},
      {"no opposite, float request", kAllFlags, nullptr, types.stereo48, S_OK, true, {}},
      {"matching opposite", kAllFlags, types.stereo48, types.stereo48, S_OK, true, {}},
      {"no opposite, pcm request", kAllFlags, nullptr, types.pcm48, S_FALSE, false, {2, 32, 48000.0f, 3}},
      {"24 valid bits requested", kAllFlags, types.stereo48, types.float24, S_FALSE, false, {2, 32, 48000.0f, 3}},
      {"rate taken from the opposite", kAllFlags, types.stereo44, types.stereo48, S_FALSE, false, {2, 32, 44100.0f, 3}},
      {"pcm opposite", kAllFlags, types.pcm48, types.stereo48, APOERR_FORMAT_NOT_SUPPORTED, false, {}},
      {"NaN rates never match", kAllFlags, types.nanRate, types.nanRate, S_FALSE, false, {2, 32, std::nanf(""), 3}},
      {"unreadable opposite", kAllFlags, &types.unreadable, types.stereo48, E_UNEXPECTED, false, {}},
      {"unreadable request", kAllFlags, types.stereo48, &types.unreadable, E_UNEXPECTED, false, {}},
  };
  for (const auto& c : cases) {
    const APO_REG_PROPERTIES reg = Registration(c.flags);
    TestApo apo(&reg);
    IAudioMediaType* out = kSentinelType;
    EXPECT_EQ(apo.IsOutputFormatSupported(c.opposite, c.requested, &out), c.hr) << c.name;
    if (FAILED(c.hr)) {
      EXPECT_EQ(out, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(out, nullptr) << c.name;
    EXPECT_EQ(out == c.requested, c.sameType) << c.name;
    if (!c.sameType) {
      const UNCOMPRESSEDAUDIOFORMAT d = Read(out);
      EXPECT_TRUE(IsEqualGUID(d.guidFormatType, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) << c.name;
      EXPECT_EQ(d.dwSamplesPerFrame, c.out.channels) << c.name;
      EXPECT_EQ(d.dwBytesPerSampleContainer, 4u) << c.name;
      EXPECT_EQ(d.dwValidBitsPerSample, c.out.validBits) << c.name;
      if (std::isnan(c.out.rate)) {
        EXPECT_TRUE(std::isnan(d.fFramesPerSecond)) << c.name;
      } else {
        EXPECT_EQ(d.fFramesPerSecond, c.out.rate) << c.name;
      }
      // A plain stereo format carries no mask of its own; compare the mask
      // for extensible suggestions only.
      if (out->GetAudioFormat()->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        EXPECT_EQ(d.dwChannelMask, c.out.mask) << c.name;
      }
    }
    out->Release();
  }
}

TEST(IsOutputFormatSupported, SuggestionCarriesTheOppositeMask) {
  MediaTypes types;
  const APO_REG_PROPERTIES reg = Registration(kAllFlags);
  TestApo apo(&reg);
  IAudioMediaType* out = nullptr;
  // The mono request has one channel and mask 4, so the six channels and mask 0x3F can only come
  // from the opposite side.
  ASSERT_EQ(apo.IsOutputFormatSupported(types.six48, types.mono48, &out), S_FALSE);
  const UNCOMPRESSEDAUDIOFORMAT d = Read(out);
  EXPECT_EQ(d.dwSamplesPerFrame, 6u);
  EXPECT_EQ(d.dwChannelMask, 0x3Fu);
  out->Release();
}

TEST(IsOutputFormatSupported, NullArguments) {
  MediaTypes types;
  const APO_REG_PROPERTIES reg = Registration(kAllFlags);
  TestApo apo(&reg);
  IAudioMediaType* out = kSentinelType;
  EXPECT_EQ(apo.IsOutputFormatSupported(types.stereo48, nullptr, &out), E_POINTER);
  // A null request is expected to be refused before out is touched, unlike the unreadable types in
  // the table, where out ends up null.
  EXPECT_EQ(out, kSentinelType);
  EXPECT_EQ(apo.IsOutputFormatSupported(types.stereo48, types.stereo48, nullptr), E_POINTER);
}

TEST(GetRegistrationProperties, CopiesTheRecord) {
  const APO_REG_PROPERTIES reg = Registration(kAllFlags);
  TestApo apo(&reg);
  // Starts as an invalid address, so a call that failed to set the pointer could not pass
  // unnoticed.
  APO_REG_PROPERTIES* copy = reinterpret_cast<APO_REG_PROPERTIES*>(static_cast<uintptr_t>(0xdeadbeef));
  ASSERT_EQ(apo.GetRegistrationProperties(&copy), S_OK);
  // The result must be a separate allocation, since the test frees it with CoTaskMemFree while the
  // original lives on the stack.
  ASSERT_NE(copy, &reg);
  // 1092 bytes is the record with room for one interface identifier; a second one adds 16, which
  // makes 1108 for the record below.
  EXPECT_EQ(std::memcmp(copy, &reg, 1092), 0);
  CoTaskMemFree(copy);
  EXPECT_EQ(apo.GetRegistrationProperties(nullptr), E_POINTER);

  // A record with two interfaces is copied with its second identifier.
  struct TwoInterfaces {
    APO_REG_PROPERTIES head;
    IID second;
  } two{};
  two.head = Registration(kAllFlags);
  two.head.u32NumAPOInterfaces = 2;
  two.second = __uuidof(IAudioProcessingObjectRT);
  // Confirms that no padding lies between the record and the extra identifier, so second is where
  // the next entry of the interface list would be.
  static_assert(sizeof(TwoInterfaces) == 1092 + 16);
  TestApo apo2(&two.head);
  ASSERT_EQ(apo2.GetRegistrationProperties(&copy), S_OK);
  EXPECT_EQ(std::memcmp(copy, &two, sizeof two), 0);
  CoTaskMemFree(copy);
}

TEST(GetInputChannelCount, NeedsInitializeFirst) {
  const APO_REG_PROPERTIES reg = Registration(kAllFlags);
  TestApo apo(&reg);
  UINT32 count = kSentinel;
  EXPECT_EQ(apo.GetInputChannelCount(&count), APOERR_NOT_INITIALIZED);
  EXPECT_EQ(count, kSentinel);
  // The initialisation check comes before the null check; once initialised, the same call gives
  // E_POINTER.
  EXPECT_EQ(apo.GetInputChannelCount(nullptr), APOERR_NOT_INITIALIZED);
  ASSERT_EQ(apo.Initialize(0, nullptr), S_OK);
  EXPECT_EQ(apo.GetInputChannelCount(nullptr), E_POINTER);
  EXPECT_EQ(apo.GetInputChannelCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

// Addresses of connection buffers; the base never touches the memory.
alignas(16) float gBufferA[8192];
// Each buffer is 8192 floats, or 32768 bytes. Addresses are plain integers below, so kA + 8192 is
// a byte offset: it lies beyond the 3840 bytes of a 480-frame stereo buffer and still within the
// array.
alignas(16) float gBufferB[8192];
const UINT_PTR kA = reinterpret_cast<UINT_PTR>(gBufferA);
const UINT_PTR kB = reinterpret_cast<UINT_PTR>(gBufferB);
constexpr UINT32 kStereoBytes480 = 480 * 2 * 4;  // a 480-frame float stereo buffer

struct Connection {
  IAudioMediaType* format;
  UINT_PTR buffer;
  UINT32 maxFrames;
  UINT32 signature;
};

// Descriptors and the pointer arrays the lock call takes.
struct Connections {
  explicit Connections(const std::vector<Connection>& list) {
    for (const Connection& c : list) {
      APO_CONNECTION_DESCRIPTOR d{};
      d.Type = APO_CONNECTION_BUFFER_TYPE_EXTERNAL;
      d.pBuffer = c.buffer;
      d.u32MaxFrameCount = c.maxFrames;
      d.pFormat = c.format;
      d.u32Signature = c.signature;
      descriptors.push_back(d);
    }
    // A second loop, because adding to descriptors can move its elements; pointers taken during
    // the first loop could be left dangling.
    for (APO_CONNECTION_DESCRIPTOR& d : descriptors) {
      pointers.push_back(&d);
    }
  }
  UINT32 count() const { return static_cast<UINT32>(pointers.size()); }
  // An empty list is passed as a null array, so the rows without connections also show that the
  // count is judged first: they expect APOERR_NUM_CONNECTIONS_INVALID, not E_POINTER.
  APO_CONNECTION_DESCRIPTOR** list() { return pointers.empty() ? nullptr : pointers.data(); }

  std::vector<APO_CONNECTION_DESCRIPTOR> descriptors;
  std::vector<APO_CONNECTION_DESCRIPTOR*> pointers;
};

enum class Op { kLock, kUnlock, kInitialize, kChannelCount };

struct Step {
  Op op;
  HRESULT hr;
  bool lockedAfter;
  UINT32 channels = kSentinel;  // kChannelCount: the count read, or the sentinel kept
};

struct LockCase {
  const char* name;
  UINT32 flags;
  std::vector<Connection> inputs;
  std::vector<Connection> outputs;
  std::vector<Step> steps;
  // The remaining members are given by position, so a row that needs a later one must also write
  // those before it, as the row with a second input at another rate does to reach maxInputs.
  bool acceptEverything = false;
  HRESULT inputAnswer = S_OK;
  HRESULT probeResult = S_OK;
  UINT32 maxInputs = 1;
};

TEST(LockForProcess, StateMachineTable) {
  MediaTypes t;
  const Connection inS48 = {t.stereo48, kA, 480, kSignature};
  const Connection outS48 = {t.stereo48, kB, 480, kSignature};
  const Step lockOk = {Op::kLock, S_OK, true};
  const Step unlockOk = {Op::kUnlock, S_OK, false};
  const Step unlockAgain = {Op::kUnlock, APOERR_ALREADY_UNLOCKED, false};
  auto lockFails = [](HRESULT hr) { return Step{Op::kLock, hr, false}; };
  auto count = [](HRESULT hr, UINT32 channels) { return Step{Op::kChannelCount, hr, false, channels}; };
  const Step init = {Op::kInitialize, S_OK, false};

  const LockCase cases[] = {
      {"lock, unlock", kAllFlags, {inS48}, {outS48}, {lockOk, unlockOk}},
      {"lock twice", kAllFlags, {inS48}, {outS48}, {lockOk, {Op::kLock, APOERR_APO_LOCKED, true}, unlockOk}},
      {"unlock twice", kAllFlags, {inS48}, {outS48}, {lockOk, unlockOk, unlockAgain}},
      {"unlock before any lock", kAllFlags, {inS48}, {outS48}, {unlockAgain}},
      {"lock again after unlock", kAllFlags, {inS48}, {outS48}, {lockOk, unlockOk, lockOk}},
      {"two inputs, one registered", kAllFlags, {inS48, inS48}, {outS48}, {lockFails(APOERR_NUM_CONNECTIONS_INVALID)}},
      {"no output", kAllFlags, {inS48}, {}, {lockFails(APOERR_NUM_CONNECTIONS_INVALID)}},
      {"no connections", kAllFlags, {}, {}, {lockFails(APOERR_NUM_CONNECTIONS_INVALID)}},
      {"input signature 0", kAllFlags, {{t.stereo48, kA, 480, 0}}, {outS48}, {lockFails(E_INVALIDARG)}},
      {"output signature 0", kAllFlags, {inS48}, {{t.stereo48, kB, 480, 0}}, {lockFails(E_INVALIDARG)}},
      {"input 481 frames, output 480",
       kAllFlags,
       {{t.stereo48, kA, 481, kSignature}},
       {outS48},
       {lockFails(APOERR_INVALID_OUTPUT_MAXFRAMECOUNT)}},
      {"481 against 480 when rates may differ", 0xB, {{t.stereo48, kA, 481, kSignature}}, {outS48}, {lockOk}},
      {"in place on one buffer", kAllFlags, {inS48}, {{t.stereo48, kA, 480, kSignature}}, {lockOk}},
      {"not in place on one buffer",
       0xE,
       {inS48},
       {{t.stereo48, kA, 480, kSignature}},
       {lockFails(APOERR_BUFFERS_OVERLAP)}},
      {"not in place, last sample shared",
       0xE,
       {inS48},
       {{t.stereo48, kA + kStereoBytes480 - 4, 480, kSignature}},
       {lockFails(APOERR_BUFFERS_OVERLAP)}},
      {"not in place, adjacent buffers", 0xE, {inS48}, {{t.stereo48, kA + kStereoBytes480, 480, kSignature}}, {lockOk}},
      {"channels differ",
       kAllFlags,
       {inS48},
       {{t.mono48, kB, 480, kSignature}},
       {lockFails(APOERR_FORMAT_NOT_SUPPORTED)}},
      {"rates differ",
       kAllFlags,
       {inS48},
       {{t.stereo44, kB, 480, kSignature}},
       {lockFails(APOERR_FORMAT_NOT_SUPPORTED)}},
      {"pcm connections",
       kAllFlags,
       {{t.pcm48, kA, 480, kSignature}},
       {{t.pcm48, kB, 480, kSignature}},
       {lockFails(APOERR_FORMAT_NOT_SUPPORTED)}},
      {"input side refuses", kAllFlags, {inS48}, {outS48}, {lockFails(APOERR_FORMAT_NOT_SUPPORTED)}, false, S_FALSE},
      {"accepted pair, connection off the locked values",
       kAllFlags,
       {inS48},
       {{t.mono48, kB, 480, kSignature}},
       {lockFails(APOERR_INVALID_CONNECTION_FORMAT)},
       true},
      {"second input off the locked rate",
       kAllFlags,
       {inS48, {t.stereo44, kA + 8192, 480, kSignature}},
       {outS48},
       {lockFails(APOERR_INVALID_CONNECTION_FORMAT)},
       true,
       S_OK,
       S_OK,
       2},
      {"nothing must match", kApoFlagInplace, {inS48}, {{t.mono48, kB, 480, kSignature}}, {lockOk}, true},
      {"null first format", kAllFlags, {{nullptr, kA, 480, kSignature}}, {outS48}, {lockFails(E_POINTER)}},
      {"unreadable first format",
       kAllFlags,
       {{&t.unreadable, kA, 480, kSignature}},
       {outS48},
       {lockFails(E_UNEXPECTED)}},
      {"null output format", kAllFlags, {inS48}, {{nullptr, kB, 480, kSignature}}, {lockFails(E_POINTER)}, true},
      {"unreadable output format",
       kAllFlags,
       {inS48},
       {{&t.unreadable, kB, 480, kSignature}},
       {lockFails(E_UNEXPECTED)},
       true},
      {"probe fails",
       kAllFlags,
       {inS48},
       {outS48},
       {lockFails(E_UNEXPECTED), lockFails(E_UNEXPECTED), unlockAgain},
       false,
       S_OK,
       E_UNEXPECTED},
      {"probe succeeds with S_FALSE", kAllFlags, {inS48}, {outS48}, {{Op::kLock, S_FALSE, true}}, false, S_OK, S_FALSE},
      {"calls before initialisation",
       kAllFlags,
       {{t.six48, kA, 480, kSignature}},
       {{t.six48, kB, 480, kSignature}},
       {count(APOERR_NOT_INITIALIZED, kSentinel),
        {Op::kLock, S_OK, true},
        {Op::kChannelCount, APOERR_NOT_INITIALIZED, true, kSentinel},
        {Op::kInitialize, S_OK, true},
        {Op::kChannelCount, S_OK, true, 6}}},
      {"failed lock keeps the recorded values",
       kAllFlags,
       {{t.six48, kA, 480, 0}},
       {{t.six48, kB, 480, kSignature}},
       {init, count(S_OK, 0), lockFails(E_INVALIDARG), count(S_OK, 6)}},
      {"values stay after unlock",
       kAllFlags,
       {{t.six48, kA, 480, kSignature}},
       {{t.six48, kB, 480, kSignature}},
       {init, lockOk, unlockOk, count(S_OK, 6)}},
  };
  for (const LockCase& c : cases) {
    APO_REG_PROPERTIES reg = Registration(c.flags, c.maxInputs);
    TestApo apo(&reg);
    apo.acceptEverything = c.acceptEverything;
    apo.inputAnswer = c.inputAnswer;
    apo.probeResult = c.probeResult;
    Connections inputs(c.inputs);
    Connections outputs(c.outputs);
    int index = 0;
    for (const Step& s : c.steps) {
      HRESULT hr = E_FAIL;
      UINT32 channels = kSentinel;
      switch (s.op) {
        case Op::kLock:
          hr = apo.LockForProcess(inputs.count(), inputs.list(), outputs.count(), outputs.list());
          break;
        case Op::kUnlock:
          hr = apo.UnlockForProcess();
          break;
        case Op::kInitialize:
          hr = apo.Initialize(0, nullptr);
          break;
        case Op::kChannelCount:
          hr = apo.GetInputChannelCount(&channels);
          EXPECT_EQ(channels, s.channels) << c.name << " step " << index;
          break;
      }
      EXPECT_EQ(hr, s.hr) << c.name << " step " << index;
      EXPECT_EQ(apo.Locked(), s.lockedAfter) << c.name << " step " << index;
      ++index;
    }
  }
}

TEST(LockForProcess, NullArraysAndEntries) {
  MediaTypes t;
  Connections in({{t.stereo48, kA, 480, kSignature}});
  Connections out({{t.stereo48, kB, 480, kSignature}});
  // An array that exists but holds null entries, as opposed to a null array; both are expected to
  // give E_POINTER.
  APO_CONNECTION_DESCRIPTOR* none[2] = {nullptr, nullptr};
  const APO_REG_PROPERTIES reg = Registration(kAllFlags);
  TestApo apo(&reg);
  EXPECT_EQ(apo.LockForProcess(1, nullptr, 1, out.list()), E_POINTER);
  EXPECT_EQ(apo.LockForProcess(1, in.list(), 1, nullptr), E_POINTER);
  EXPECT_EQ(apo.LockForProcess(1, none, 1, out.list()), E_POINTER);
  EXPECT_EQ(apo.LockForProcess(1, in.list(), 1, none), E_POINTER);
  EXPECT_FALSE(apo.Locked());

  // Later entries are read as well: a null second entry is refused, not followed.
  const APO_REG_PROPERTIES reg2 = Registration(kAllFlags, 2);
  TestApo apo2(&reg2);
  // The record allows two inputs, so the count passes and the null entry itself has to be noticed.
  APO_CONNECTION_DESCRIPTOR* withGap[2] = {in.pointers[0], nullptr};
  EXPECT_EQ(apo2.LockForProcess(2, withGap, 1, out.list()), E_POINTER);
  EXPECT_FALSE(apo2.Locked());

  // Without inputs the first output sets the locked values.
  const APO_REG_PROPERTIES reg3 = Registration(kAllFlags, 1, 1, 0);
  TestApo apo3(&reg3);
  ASSERT_EQ(apo3.Initialize(0, nullptr), S_OK);
  EXPECT_EQ(apo3.LockForProcess(0, nullptr, 1, out.list()), S_OK);
  EXPECT_EQ(apo3.LockedRate(), 48000.0f);
  UINT32 channels = kSentinel;
  EXPECT_EQ(apo3.GetInputChannelCount(&channels), S_OK);
  EXPECT_EQ(channels, 2u);
}

TEST(LockForProcess, AsksEveryPairBothWaysThenProbes) {
  MediaTypes t;
  Connections in({{t.stereo48, kA, 480, kSignature}, {t.stereo48, kA + 8192, 480, kSignature}});
  Connections out({{t.stereo48, kB, 480, kSignature}, {t.stereo48, kB + 8192, 480, kSignature}});
  const APO_REG_PROPERTIES reg = Registration(kAllFlags, 2, 2);
  TestApo apo(&reg);
  EXPECT_EQ(apo.LockForProcess(2, in.list(), 2, out.list()), S_OK);
  // Two inputs and two outputs make four pairs; each is put once to the output side and once to
  // the input side, while the probe runs once for the whole lock.
  EXPECT_EQ(apo.outputQuestions, 4);
  EXPECT_EQ(apo.inputQuestions, 4);
  EXPECT_EQ(apo.probes, 1);

  // A check that fails before the probe leaves it unasked.
  TestApo refused(&reg);
  Connections zero({{t.stereo48, kA, 480, 0}});
  // One input is within the registered range of 1 to 2, so the refusal comes from the zero
  // signature and not from the count.
  EXPECT_EQ(refused.LockForProcess(1, zero.list(), 2, out.list()), E_INVALIDARG);
  EXPECT_EQ(refused.probes, 0);
}

TEST(ProbeConnectionFormats, ReadsTheFirstConnections) {
  MediaTypes t;
  const APO_REG_PROPERTIES reg = Registration(kAllFlags);
  TestApo apo(&reg);
  Connections good({{t.stereo48, kA, 480, kSignature}});
  Connections unreadable({{&t.unreadable, kA, 480, kSignature}});
  Connections noFormat({{nullptr, kA, 480, kSignature}});
  // Called directly, without a lock, and probeResult stays S_OK so that the base's version runs.
  // One list can serve both sides, as sharing a buffer is no concern of the probe.
  EXPECT_EQ(apo.ProbeConnectionFormats(1, good.list(), 1, good.list()), S_OK);
  EXPECT_EQ(apo.ProbeConnectionFormats(0, nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(apo.ProbeConnectionFormats(1, good.list(), 1, unreadable.list()), E_UNEXPECTED);
  EXPECT_EQ(apo.ProbeConnectionFormats(1, noFormat.list(), 1, good.list()), E_POINTER);
  // A count of 1 makes the null array an error, while the call with counts of 0 above accepts one.
  EXPECT_EQ(apo.ProbeConnectionFormats(1, nullptr, 0, nullptr), E_POINTER);
}

TEST(CheckBufferOverlap, DescriptorTable) {
  MediaTypes t;
  const APO_REG_PROPERTIES reg = Registration(kAllFlags);
  TestApo apo(&reg);
  const struct {
    const char* name;
    std::vector<Connection> inputs;
    std::vector<Connection> outputs;
    bool overlap;
  } cases[] = {
      {"separate buffers", {{t.stereo48, kA, 480, kSignature}}, {{t.stereo48, kB, 480, kSignature}}, false},
      {"one buffer", {{t.stereo48, kA, 480, kSignature}}, {{t.stereo48, kA, 480, kSignature}}, true},
      {"span from the input's own format",
       {{t.six48, kA, 480, kSignature}},
       {{t.stereo48, kA + kStereoBytes480, 480, kSignature}},
       true},
      {"adjacent", {{t.stereo48, kA, 480, kSignature}}, {{t.stereo48, kA + kStereoBytes480, 480, kSignature}}, false},
      {"output without a buffer is skipped",
       {{t.stereo48, kA, 480, kSignature}},
       {{t.stereo48, 0, 480, kSignature}, {t.stereo48, kA, 480, kSignature}},
       true},
      {"unreadable output stops the search",
       {{t.stereo48, kA, 480, kSignature}},
       {{&t.unreadable, kB, 480, kSignature}, {t.stereo48, kA, 480, kSignature}},
       false},
      {"null input format stops the search",
       {{nullptr, kA, 480, kSignature}},
       {{t.stereo48, kA, 480, kSignature}},
       false},
      {"huge frame count saturates",
       {{t.six48, kA, 0xFFFFFFFF, kSignature}},
       {{t.stereo48, kB, 480, kSignature}},
       kB > kA},
  };
  for (const auto& c : cases) {
    Connections inputs(c.inputs);
    Connections outputs(c.outputs);
    EXPECT_EQ(apo.CheckBufferOverlap(inputs.count(), inputs.list(), outputs.count(), outputs.list()), c.overlap)
        << c.name;
  }
  EXPECT_FALSE(apo.CheckBufferOverlap(1, nullptr, 1, nullptr));
}

TEST(CheckConnectionFormat, AgainstTheLockedValues) {
  MediaTypes t;
  const APO_REG_PROPERTIES reg = Registration(kAllFlags);
  TestApo apo(&reg);
  Connections in({{t.stereo48, kA, 480, kSignature}});
  Connections out({{t.stereo48, kB, 480, kSignature}});
  // The check compares against what a lock recorded, so a successful lock has to come first; it
  // sets 48000 Hz and 2 channels.
  ASSERT_EQ(apo.LockForProcess(1, in.list(), 1, out.list()), S_OK);
  UNCOMPRESSEDAUDIOFORMAT d = Read(t.stereo48);
  EXPECT_EQ(apo.CheckConnectionFormat(&d), S_OK);
  d = Read(t.stereo44);
  EXPECT_EQ(apo.CheckConnectionFormat(&d), APOERR_INVALID_CONNECTION_FORMAT);
  // A NaN rate equals no locked rate, so it is refused like any other mismatch.
  d = Read(t.nanRate);
  EXPECT_EQ(apo.CheckConnectionFormat(&d), APOERR_INVALID_CONNECTION_FORMAT);
  EXPECT_EQ(apo.CheckConnectionFormat(nullptr), E_POINTER);
}

}  // namespace
}  // namespace vl
