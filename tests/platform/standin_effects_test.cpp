// The stand-ins for Windows' standard system effects: registered in the test
// prefix, created through CoCreateInstance, and behaving like a plain APO,
// with their failure injection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>
#include <olectl.h>

#include "platform/audio_apo.h"
#include "platform/com_object.h"
#include "platform/standin/standin_control.h"

namespace {

using vl::standin::kGlobalEffectClsid;
using vl::standin::kLocalEffectClsid;
using vl::standin::Scope;
using vl::standin::Stage;

// A non-null marker for out-pointers, meant to be compared or overwritten and not dereferenced.
// Finding null in its place afterwards proves that the callee wrote to the pointer even though it
// failed.
void* const kSentinel = reinterpret_cast<void*>(0xdeadbeef);

// A media type that reports a fixed description, as the audio engine's would.
class TestMediaType : public IAudioMediaType, public vl::ComObjectRoot {
 public:
  static std::span<const vl::InterfaceEntry<TestMediaType>> InterfaceMap() {
    static const vl::InterfaceEntry<TestMediaType> kMap[] = {vl::Entry<TestMediaType, IAudioMediaType>()};
    return kMap;
  }
  // The returned object carries one reference that the caller must release; null means creation
  // failed. The initialiser follows the field order of UNCOMPRESSEDAUDIOFORMAT and ends with the
  // channel mask: 3 is front left plus front right for stereo, 4 is front centre for other counts.
  static IAudioMediaType* Make(const GUID& type, DWORD channels, DWORD container, DWORD validBits, float rate) {
    TestMediaType* t = nullptr;
    if (FAILED(vl::CreateComObject(&t))) return nullptr;
    t->description_ = {type, channels, container, validBits, rate, channels == 2 ? 3u : 4u};
    return t;
  }
  STDMETHODIMP IsCompressedFormat(BOOL* compressed) override {
    *compressed = FALSE;
    return S_OK;
  }
  // Reports no match for whatever it is compared with, so code under test cannot take a shortcut
  // through format equality and has to read the description.
  STDMETHODIMP IsEqual(IAudioMediaType*, DWORD* flags) override {
    *flags = 0;
    return S_FALSE;
  }
  // Null leaves GetUncompressedAudioFormat as the one way to learn this format. The types that the
  // effects suggest do answer here, and the format test relies on that.
  STDMETHODIMP_(const WAVEFORMATEX*) GetAudioFormat() override { return nullptr; }
  STDMETHODIMP GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* d) override {
    *d = description_;
    return S_OK;
  }

 protected:
  // With constructor and destructor protected, tests cannot put an instance on the stack or delete
  // it directly; lifetime goes through Make and Release.
  TestMediaType() = default;
  ~TestMediaType() = default;

 private:
  UNCOMPRESSEDAUDIOFORMAT description_{};
};

IAudioMediaType* Float32(DWORD channels, float rate = 48000.0f) {
  return TestMediaType::Make(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, channels, 4, 32, rate);
}

// A null subkey reads the CLSID key itself and a null value its default value. The text form of a
// GUID has 38 characters, so 40 leave room for the terminator.
std::wstring ClassKeyValue(const CLSID& clsid, const wchar_t* subkey, const wchar_t* value) {
  wchar_t clsidText[40];
  StringFromGUID2(clsid, clsidText, 40);
  std::wstring key = std::wstring(L"CLSID\\") + clsidText;
  if (subkey != nullptr) key += std::wstring(L"\\") + subkey;
  wchar_t text[1024] = {};
  DWORD size = sizeof(text);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return text;
}

bool TypeLibRegistered() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"TypeLib\\{406E6AEF-3746-4B7F-AD6E-8CC40BE73D46}\\1.0", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

template <class I>
I* Create(const CLSID& clsid, HRESULT* result = nullptr) {
  I* object = static_cast<I*>(kSentinel);
  const HRESULT hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(I), reinterpret_cast<void**>(&object));
  if (result != nullptr) *result = hr;
  if (FAILED(hr)) {
    EXPECT_EQ(object, nullptr);
    return nullptr;
  }
  return object;
}

// cbSize covers the whole record, not just the APOInit header, and matches the byte count that the
// tests pass to Initialize. The remaining fields stay zero, so the effects have to initialise
// without any property store.
APOInitSystemEffects InitRecord(const CLSID& clsid) {
  APOInitSystemEffects record{};
  record.APOInit.cbSize = sizeof(record);
  record.APOInit.clsid = clsid;
  return record;
}

class StandinEffects : public ::testing::Test {
 protected:
  // COM and the registration are set up once for the suite, since the tests share both. The module
  // handle is kept in dll_ for the last test, which looks up the DLL's exports through it.
  static void SetUpTestSuite() {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(vl::standin::RegisterStandinEffects(&dll_), S_OK);
  }
  static void TearDownTestSuite() { CoUninitialize(); }
  // Injected failures outlive the effect they hit, so they are dropped after each test. The
  // injection test ends with an environment variable still set and leaves its removal to this
  // call.
  void TearDown() override { vl::standin::ClearFailures(); }

  static HMODULE dll_;
};

HMODULE StandinEffects::dll_ = nullptr;

TEST_F(StandinEffects, RegisteredUnderTheStandardClassIdentifiers) {
  for (const CLSID* clsid : {&kLocalEffectClsid, &kGlobalEffectClsid}) {
    const std::wstring server = ClassKeyValue(*clsid, L"InprocServer32", nullptr);
    ASSERT_GE(server.size(), 22u);
    EXPECT_EQ(server.substr(server.size() - 22), L"vl_standin_effects.dll");
    EXPECT_EQ(ClassKeyValue(*clsid, L"InprocServer32", L"ThreadingModel"), L"Both");
    EXPECT_NE(ClassKeyValue(*clsid, nullptr, nullptr), L"<missing>");

    IAudioProcessingObject* apo = Create<IAudioProcessingObject>(*clsid);
    ASSERT_NE(apo, nullptr);
    for (const IID* iid :
         {&IID_IAudioProcessingObjectRT, &IID_IAudioProcessingObjectConfiguration, &IID_IAudioSystemEffects}) {
      IUnknown* other = nullptr;
      EXPECT_EQ(apo->QueryInterface(*iid, reinterpret_cast<void**>(&other)), S_OK);
      if (other != nullptr) other->Release();
    }
    APO_REG_PROPERTIES* properties = nullptr;
    ASSERT_EQ(apo->GetRegistrationProperties(&properties), S_OK);
    EXPECT_TRUE(IsEqualCLSID(properties->clsid, *clsid));
    EXPECT_EQ(properties->u32MaxInputConnections, 1u);
    CoTaskMemFree(properties);
    EXPECT_EQ(apo->Release(), 0u);
  }
  EXPECT_TRUE(TypeLibRegistered());
  // Re-registering over an earlier stand-in registration succeeds.
  EXPECT_EQ(vl::standin::RegisterStandinEffects(), S_OK);
}

TEST_F(StandinEffects, AcceptsFloatAndSuggestsItOtherwise) {
  IAudioProcessingObject* apo = Create<IAudioProcessingObject>(kLocalEffectClsid);
  ASSERT_NE(apo, nullptr);
  const struct {
    GUID type;
    DWORD channels, container, validBits;
    HRESULT expected;
  } cases[] = {
      {KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, S_OK},    {KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 1, 4, 32, S_OK},
      {KSDATAFORMAT_SUBTYPE_PCM, 2, 2, 16, S_FALSE},        {KSDATAFORMAT_SUBTYPE_PCM, 1, 4, 32, S_FALSE},
      {KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 24, S_FALSE}, {KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 6, 8, 64, S_FALSE},
  };
  for (const auto& c : cases) {
    IAudioMediaType* requested = TestMediaType::Make(c.type, c.channels, c.container, c.validBits, 44100.0f);
    for (bool input : {true, false}) {
      IAudioMediaType* supported = static_cast<IAudioMediaType*>(kSentinel);
      const HRESULT hr = input ? apo->IsInputFormatSupported(nullptr, requested, &supported)
                               : apo->IsOutputFormatSupported(nullptr, requested, &supported);
      ASSERT_EQ(hr, c.expected) << c.channels << " channels, " << c.validBits << " bits";
      ASSERT_NE(supported, nullptr);
      if (hr == S_OK) {
        EXPECT_EQ(supported, requested) << "an accepted format comes back as it is";
      } else {
        UNCOMPRESSEDAUDIOFORMAT d{};
        ASSERT_EQ(supported->GetUncompressedAudioFormat(&d), S_OK);
        EXPECT_TRUE(IsEqualGUID(d.guidFormatType, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
        EXPECT_EQ(d.dwBytesPerSampleContainer, 4u);
        EXPECT_EQ(d.dwValidBitsPerSample, 32u);
        EXPECT_EQ(d.dwSamplesPerFrame, c.channels);
        EXPECT_EQ(d.fFramesPerSecond, 44100.0f);
        const WAVEFORMATEX* w = supported->GetAudioFormat();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->nBlockAlign, 4 * c.channels);
        EXPECT_EQ(w->nAvgBytesPerSec, 44100u * 4 * c.channels);
      }
      supported->Release();
    }
    requested->Release();
  }
  IAudioMediaType* out = static_cast<IAudioMediaType*>(kSentinel);
  EXPECT_EQ(apo->IsInputFormatSupported(nullptr, nullptr, &out), E_POINTER);
  apo->Release();
}

// A locked pair of float connections over caller buffers.
struct Connections {
  // The buffers are taken as plain addresses, so the caller's vectors must outlive this object and
  // must not be resized. maxFrames is the limit that LockForProcess learns from the descriptors.
  explicit Connections(DWORD channels, UINT32 maxFrames, UINT_PTR in, UINT_PTR out)
      : inputFormat(Float32(channels)), outputFormat(Float32(channels)) {
    input = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, in, maxFrames, inputFormat, vl::kConnectionDescriptorSignature};
    output = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, out, maxFrames, outputFormat, vl::kConnectionDescriptorSignature};
  }
  // Releases through the two format members and not through the descriptors, so a test may point a
  // descriptor at another format without upsetting the counts.
  ~Connections() {
    inputFormat->Release();
    outputFormat->Release();
  }
  IAudioMediaType* inputFormat;
  IAudioMediaType* outputFormat;
  APO_CONNECTION_DESCRIPTOR input{};
  APO_CONNECTION_DESCRIPTOR output{};
  // These arrays point into the object itself. A copy would still refer to the descriptors of its
  // source, so build the struct in place and do not copy it.
  APO_CONNECTION_DESCRIPTOR* inputs[1] = {&input};
  APO_CONNECTION_DESCRIPTOR* outputs[1] = {&output};
};

TEST_F(StandinEffects, InitializeAndLockStateMachine) {
  IAudioProcessingObject* apo = Create<IAudioProcessingObject>(kGlobalEffectClsid);
  ASSERT_NE(apo, nullptr);
  IAudioProcessingObjectConfiguration* config = nullptr;
  ASSERT_EQ(apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config)), S_OK);
  // Room for 480 stereo frames, 960 samples, which matches the maximum given to the connections.
  // Nothing is processed in this test; only the addresses are used.
  std::vector<float> in(960), out(960);
  Connections c(2, 480, reinterpret_cast<UINT_PTR>(in.data()), reinterpret_cast<UINT_PTR>(out.data()));
  APOInitSystemEffects record = InitRecord(kGlobalEffectClsid);
  // An arbitrary start value, like the 99 for the latency below, so that the later checks show the
  // effect really wrote its answer.
  UINT32 channels = 77;

  EXPECT_EQ(config->LockForProcess(1, c.inputs, 1, c.outputs), APOERR_NOT_INITIALIZED);
  EXPECT_EQ(apo->GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED);
  EXPECT_EQ(apo->Initialize(sizeof(record), nullptr), E_POINTER);
  // A byte count that disagrees with the record is refused. Neither this call nor the null one
  // before it leaves the effect initialised, because the next call still returns S_OK and not the
  // already-initialised error.
  EXPECT_EQ(apo->Initialize(48, reinterpret_cast<BYTE*>(&record)), E_INVALIDARG);
  ASSERT_EQ(apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record)), S_OK);
  EXPECT_EQ(apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record)), APOERR_ALREADY_INITIALIZED);

  // Connection checks, each leaving the effect unlocked.
  EXPECT_EQ(config->LockForProcess(2, c.inputs, 1, c.outputs), APOERR_NUM_CONNECTIONS_INVALID);
  EXPECT_EQ(config->LockForProcess(1, nullptr, 1, c.outputs), E_POINTER);
  // One defect at a time: the signature is broken, checked and restored before the format is
  // replaced, so each error code has a single possible cause.
  c.output.u32Signature = 0;
  EXPECT_EQ(config->LockForProcess(1, c.inputs, 1, c.outputs), E_INVALIDARG);
  c.output.u32Signature = vl::kConnectionDescriptorSignature;
  IAudioMediaType* pcm = TestMediaType::Make(KSDATAFORMAT_SUBTYPE_PCM, 2, 2, 16, 48000.0f);
  c.input.pFormat = pcm;
  EXPECT_EQ(config->LockForProcess(1, c.inputs, 1, c.outputs), APOERR_FORMAT_NOT_SUPPORTED);
  // The original format goes back before pcm is released, so the descriptor does not keep a
  // pointer to a destroyed object for the locks that follow.
  c.input.pFormat = c.inputFormat;
  pcm->Release();
  EXPECT_EQ(config->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);

  ASSERT_EQ(config->LockForProcess(1, c.inputs, 1, c.outputs), S_OK);
  EXPECT_EQ(config->LockForProcess(1, c.inputs, 1, c.outputs), APOERR_APO_LOCKED);
  ASSERT_EQ(apo->GetInputChannelCount(&channels), S_OK);
  EXPECT_EQ(channels, 2u);
  HNSTIME latency = 99;
  EXPECT_EQ(apo->GetLatency(&latency), S_OK);
  EXPECT_EQ(latency, 0);
  EXPECT_EQ(config->UnlockForProcess(), S_OK);
  EXPECT_EQ(config->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
  EXPECT_EQ(config->LockForProcess(1, c.inputs, 1, c.outputs), S_OK) << "locks again after unlocking";
  EXPECT_EQ(config->UnlockForProcess(), S_OK);
  // The interfaces share one reference count, so config has to go first for the last Release to
  // return 0.
  config->Release();
  EXPECT_EQ(apo->Release(), 0u);
}

TEST_F(StandinEffects, ProcessesAsIdentity) {
  IAudioProcessingObject* apo = Create<IAudioProcessingObject>(kLocalEffectClsid);
  ASSERT_NE(apo, nullptr);
  IAudioProcessingObjectConfiguration* config = nullptr;
  IAudioProcessingObjectRT* rt = nullptr;
  ASSERT_EQ(apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config)), S_OK);
  ASSERT_EQ(apo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt)), S_OK);
  constexpr UINT32 kMaxFrames = 480;
  std::vector<float> in(2 * kMaxFrames + 8), out(2 * kMaxFrames + 8, -7.0f);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = 0.001f * static_cast<float>(i) - 0.3f;
  Connections c(2, kMaxFrames, reinterpret_cast<UINT_PTR>(in.data()), reinterpret_cast<UINT_PTR>(out.data()));
  APOInitSystemEffects record = InitRecord(kLocalEffectClsid);
  ASSERT_EQ(apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record)), S_OK);

  APO_CONNECTION_PROPERTY input{reinterpret_cast<UINT_PTR>(in.data()), 100, BUFFER_VALID, 0};
  APO_CONNECTION_PROPERTY output{reinterpret_cast<UINT_PTR>(out.data()), 0, BUFFER_INVALID, 0};
  APO_CONNECTION_PROPERTY* inputs[] = {&input};
  APO_CONNECTION_PROPERTY* outputs[] = {&output};
  rt->APOProcess(1, inputs, 1, outputs);
  EXPECT_EQ(out[0], -7.0f) << "nothing is processed before the lock";

  ASSERT_EQ(config->LockForProcess(1, c.inputs, 1, c.outputs), S_OK);
  rt->APOProcess(1, inputs, 1, outputs);
  EXPECT_EQ(output.u32ValidFrameCount, 100u);
  EXPECT_EQ(output.u32BufferFlags, BUFFER_VALID);
  for (size_t i = 0; i < 200; ++i)
    ASSERT_EQ(out[i], in[i]) << i;
  EXPECT_EQ(out[200], -7.0f);

  // Never past the locked maximum, whatever the frame count says.
  input.u32ValidFrameCount = 5000;
  rt->APOProcess(1, inputs, 1, outputs);
  EXPECT_EQ(output.u32ValidFrameCount, kMaxFrames);
  EXPECT_EQ(out[2 * kMaxFrames - 1], in[2 * kMaxFrames - 1]);
  EXPECT_EQ(out[2 * kMaxFrames], -7.0f);

  input.u32ValidFrameCount = 50;
  input.u32BufferFlags = BUFFER_SILENT;
  rt->APOProcess(1, inputs, 1, outputs);
  EXPECT_EQ(output.u32BufferFlags, BUFFER_SILENT);
  EXPECT_EQ(output.u32ValidFrameCount, 50u);
  rt->APOProcess(0, nullptr, 0, nullptr);  // malformed calls are ignored
  EXPECT_EQ(rt->CalcInputFrames(441), 441u);
  EXPECT_EQ(rt->CalcOutputFrames(448), 448u);

  EXPECT_EQ(config->UnlockForProcess(), S_OK);
  rt->Release();
  config->Release();
  EXPECT_EQ(apo->Release(), 0u);
}

TEST_F(StandinEffects, FailureInjectionPerStageAndClass) {
  const struct {
    Stage stage;
    Scope scope;
    HRESULT injected;
    HRESULT localResult;
    HRESULT globalResult;
  } cases[] = {
      {Stage::kCreate, Scope::kBoth, E_OUTOFMEMORY, E_OUTOFMEMORY, E_OUTOFMEMORY},
      {Stage::kCreate, Scope::kLocal, E_ACCESSDENIED, E_ACCESSDENIED, S_OK},
      {Stage::kInitialize, Scope::kGlobal, E_UNEXPECTED, S_OK, E_UNEXPECTED},
      {Stage::kInitialize, Scope::kBoth, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG},
      {Stage::kLock, Scope::kLocal, APOERR_FORMAT_NOT_SUPPORTED, APOERR_FORMAT_NOT_SUPPORTED, S_OK},
      {Stage::kLock, Scope::kBoth, E_FAIL, E_FAIL, E_FAIL},
  };
  std::vector<float> in(960), out(960);
  for (const auto& c : cases) {
    ASSERT_TRUE(vl::standin::SetFailure(c.stage, c.scope, c.injected));
    for (const CLSID* clsid : {&kLocalEffectClsid, &kGlobalEffectClsid}) {
      const HRESULT expected = clsid == &kLocalEffectClsid ? c.localResult : c.globalResult;
      SCOPED_TRACE(testing::Message() << "stage " << static_cast<int>(c.stage) << " scope " << static_cast<int>(c.scope)
                                      << (clsid == &kLocalEffectClsid ? " local" : " global"));
      HRESULT hr = S_OK;
      IAudioProcessingObject* apo = Create<IAudioProcessingObject>(*clsid, &hr);
      if (c.stage == Stage::kCreate) {
        EXPECT_EQ(hr, expected);
        if (apo != nullptr) apo->Release();
        continue;
      }
      ASSERT_NE(apo, nullptr);
      APOInitSystemEffects record = InitRecord(*clsid);
      hr = apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record));
      if (c.stage == Stage::kInitialize) {
        EXPECT_EQ(hr, expected);
      } else {
        ASSERT_EQ(hr, S_OK);
        IAudioProcessingObjectConfiguration* config = nullptr;
        ASSERT_EQ(apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config)),
                  S_OK);
        Connections connections(2, 480, reinterpret_cast<UINT_PTR>(in.data()), reinterpret_cast<UINT_PTR>(out.data()));
        EXPECT_EQ(config->LockForProcess(1, connections.inputs, 1, connections.outputs), expected);
        if (expected == S_OK) {
          EXPECT_EQ(config->UnlockForProcess(), S_OK);
        }
        config->Release();
      }
      apo->Release();
    }
    vl::standin::ClearFailures();
  }

  // A value that is not a failure code still fails, with E_FAIL.
  SetEnvironmentVariableW(vl::standin::FailureVariable(Stage::kCreate, Scope::kBoth).c_str(), L"1");
  HRESULT hr = S_OK;
  EXPECT_EQ(Create<IAudioProcessingObject>(kGlobalEffectClsid, &hr), nullptr);
  EXPECT_EQ(hr, E_FAIL);
}

// An outer object that only counts its references.
class CountingOuter final : public IUnknown {
 public:
  // Refuses each query but still clears the out-pointer, so an aggregated effect gets no interface
  // from its outer object.
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Plain counting without deletion, since the object lives on the test's stack. The count starts
  // at 1 for the test itself.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  long refs = 1;
};

TEST_F(StandinEffects, CanBeAggregated) {
  CountingOuter outer;
  void* out = kSentinel;
  // An aggregated object may be requested only through IUnknown, so asking for another interface
  // is refused and the sentinel is replaced with null.
  EXPECT_EQ(CoCreateInstance(kLocalEffectClsid, &outer, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(CoCreateInstance(kLocalEffectClsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), S_OK);
  // This is the inner object's own IUnknown, which keeps a separate count. Interfaces queried from
  // it count on the outer object instead: apo raises outer.refs from 1 to 2 and its Release brings
  // it back. Releasing inner then ends the effect.
  auto* inner = static_cast<IUnknown*>(out);
  IAudioProcessingObject* apo = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IAudioProcessingObject, reinterpret_cast<void**>(&apo)), S_OK);
  EXPECT_EQ(outer.refs, 2);
  apo->Release();
  EXPECT_EQ(outer.refs, 1);
  EXPECT_EQ(inner->Release(), 0u);
}

TEST_F(StandinEffects, UnregistrationRemovesTheClassesAndTypeLibrary) {
  using ServerFunction = HRESULT(STDAPICALLTYPE*)();
  auto unregister =
      reinterpret_cast<ServerFunction>(reinterpret_cast<void*>(GetProcAddress(dll_, "DllUnregisterServer")));
  auto canUnload = reinterpret_cast<ServerFunction>(reinterpret_cast<void*>(GetProcAddress(dll_, "DllCanUnloadNow")));
  ASSERT_NE(unregister, nullptr);
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_OK) << "every object of the earlier tests is gone";

  ASSERT_EQ(unregister(), S_OK);
  EXPECT_EQ(ClassKeyValue(kLocalEffectClsid, L"InprocServer32", nullptr), L"<missing>");
  EXPECT_EQ(ClassKeyValue(kGlobalEffectClsid, L"InprocServer32", nullptr), L"<missing>");
  EXPECT_FALSE(TypeLibRegistered());
  HRESULT hr = S_OK;
  EXPECT_EQ(Create<IAudioProcessingObject>(kLocalEffectClsid, &hr), nullptr);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);

  // Registered again for whatever runs next in this prefix.
  EXPECT_EQ(vl::standin::RegisterStandinEffects(), S_OK);
  EXPECT_TRUE(TypeLibRegistered());
}

// A class another server has taken over (on Windows, the system's own
// effect) is neither replaced nor removed.
TEST_F(StandinEffects, AnotherServersClassStaysThroughRegistrationAndRemoval) {
  using ServerFunction = HRESULT(STDAPICALLTYPE*)();
  auto registerServer =
      reinterpret_cast<ServerFunction>(reinterpret_cast<void*>(GetProcAddress(dll_, "DllRegisterServer")));
  auto unregisterServer =
      reinterpret_cast<ServerFunction>(reinterpret_cast<void*>(GetProcAddress(dll_, "DllUnregisterServer")));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_NE(unregisterServer, nullptr);
  wchar_t clsidText[40];
  StringFromGUID2(kLocalEffectClsid, clsidText, 40);
  const std::wstring classKey = std::wstring(L"CLSID\\") + clsidText;
  const std::wstring serverKey = classKey + L"\\InprocServer32";
  const wchar_t other[] = L"C:\\windows\\system32\\other_effects.dll";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, serverKey.c_str(), nullptr, REG_SZ, other, sizeof(other)),
            ERROR_SUCCESS);
  struct Restore {
    std::wstring key;
    ~Restore() {
      RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
      EXPECT_EQ(vl::standin::RegisterStandinEffects(), S_OK);
    }
  } restore{classKey};

  EXPECT_EQ(registerServer(), SELFREG_E_CLASS);
  EXPECT_EQ(ClassKeyValue(kLocalEffectClsid, L"InprocServer32", nullptr), other);
  ASSERT_EQ(unregisterServer(), S_OK);
  EXPECT_EQ(ClassKeyValue(kLocalEffectClsid, L"InprocServer32", nullptr), other) << "another server's class stays";
  EXPECT_EQ(ClassKeyValue(kGlobalEffectClsid, L"InprocServer32", nullptr), L"<missing>") << "its own class goes";
}

}  // namespace
