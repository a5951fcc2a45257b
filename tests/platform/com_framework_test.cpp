// The COM framework: interface maps, standalone and aggregated objects, the
// module's lock count, and class factories from the object map.
#include <gtest/gtest.h>

#include <vector>

#include "platform/audio_apo.h"
#include "platform/com_module.h"
#include "platform/com_object.h"

namespace {

// Creates CProbe objects alone, inside an outer object and through a class factory, and checks the
// interfaces they answer, their reference counts and their hold on the module. The two globals
// connect the tests to CProbe: its constructor and destructor keep gLiveProbes, and its
// FinalConstruct returns gFinalConstructResult. The fixture resets both and notes the module's
// lock count before each test. Afterwards it wants no live probe and the same lock count, so a
// test must release whatever it creates.
int gLiveProbes = 0;
HRESULT gFinalConstructResult = S_OK;

// A class with two interfaces: IPersist (map entry 1) and IAudioSystemEffects.
class CProbe : public IPersist, public IAudioSystemEffects, public vl::ComObjectRoot {
 public:
  static std::span<const vl::InterfaceEntry<CProbe>> InterfaceMap() {
    // Order matters: the first entry also answers for IUnknown. The array is static because the
    // returned span only points at it.
    static const vl::InterfaceEntry<CProbe> kMap[] = {vl::Entry<CProbe, IPersist>(),
                                                      vl::Entry<CProbe, IAudioSystemEffects>()};
    return kMap;
  }
  HRESULT FinalConstruct() { return gFinalConstructResult; }
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    *clsid = CLSID_NULL;
    return S_OK;
  }

 protected:
  // CProbe leaves the IUnknown methods unimplemented, so it can exist only as the base of a
  // framework class that supplies them and handles destruction.
  CProbe() { ++gLiveProbes; }
  ~CProbe() { --gLiveProbes; }
};

// An outer object that records what its aggregate delegates to it.
class FakeOuter final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    asked.push_back(iid);
    *out = nullptr;
    // Refusing every interface makes a delegated query recognisable, since CProbe itself would
    // have answered for those in its map.
    return E_NOINTERFACE;
  }
  // Release only counts and never deletes, because the tests keep this object on the stack. The
  // count starts at 1 for the test's own reference.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

  long refs = 1;
  std::vector<IID> asked;
};

// A non-null marker, never dereferenced, that shows whether a failing call really cleared its
// output pointer.
void* const kSentinel = reinterpret_cast<void*>(0xdeadbeef);

class ComFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    gLiveProbes = 0;
    gFinalConstructResult = S_OK;
    // Locks are counted from this baseline, so a count already present when the test starts
    // doesn't matter.
    baseLocks_ = vl::CurrentModule().LockCount();
  }
  void TearDown() override {
    EXPECT_EQ(gLiveProbes, 0) << "object leaked";
    EXPECT_EQ(vl::CurrentModule().LockCount(), baseLocks_) << "module lock leaked";
  }
  LONG Locks() const { return vl::CurrentModule().LockCount() - baseLocks_; }

  LONG baseLocks_ = 0;
};

TEST_F(ComFramework, StandaloneObjectAnswersItsMapInOrderAndHoldsTheModule) {
  void* out = kSentinel;
  ASSERT_EQ(vl::CreateComInstance<CProbe>(nullptr, IID_IAudioSystemEffects, &out), S_OK);
  auto* effects = static_cast<IAudioSystemEffects*>(out);
  EXPECT_EQ(gLiveProbes, 1);
  EXPECT_EQ(Locks(), 1);

  IUnknown* unknown = nullptr;
  IPersist* persist = nullptr;
  ASSERT_EQ(effects->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  ASSERT_EQ(effects->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  // IUnknown is the first map entry's pointer: one identity.
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(persist));
  void* none = kSentinel;
  EXPECT_EQ(effects->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(effects->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // Three references are open: the created one and two from QueryInterface. The falling results 2,
  // 1, 0 also prove that the failed queries added none.
  EXPECT_EQ(unknown->Release(), 2u);
  EXPECT_EQ(persist->Release(), 1u);
  EXPECT_EQ(effects->Release(), 0u);
  EXPECT_EQ(gLiveProbes, 0);
}

// The first case builds the object fully and then finds no such interface; the second fails in
// FinalConstruct, whose code must reach the caller unchanged. Either way the half-made object has
// to be destroyed and its module lock given back, which TearDown checks.
TEST_F(ComFramework, FailedCreationFreesTheObject) {
  const struct {
    HRESULT finalConstruct;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {S_OK, &IID_IClassFactory, E_NOINTERFACE},
      {E_OUTOFMEMORY, &IID_IPersist, E_OUTOFMEMORY},
  };
  for (const auto& c : cases) {
    gFinalConstructResult = c.finalConstruct;
    void* out = kSentinel;
    EXPECT_EQ(vl::CreateComInstance<CProbe>(nullptr, *c.iid, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(gLiveProbes, 0);
  }
  EXPECT_EQ(vl::CreateComInstance<CProbe>(nullptr, IID_IPersist, nullptr), E_POINTER);
}

TEST_F(ComFramework, AggregatedObjectDelegatesToTheOuterUnknown) {
  FakeOuter outer;
  void* out = kSentinel;
  // An aggregate hands out only its non-delegating IUnknown.
  EXPECT_EQ(vl::CreateComInstance<CProbe>(&outer, IID_IPersist, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(gLiveProbes, 0);

  ASSERT_EQ(vl::CreateComInstance<CProbe>(&outer, IID_IUnknown, &out), S_OK);
  // This pointer has its own count, separate from the outer's, and is the test's only handle on
  // the aggregate's lifetime.
  auto* inner = static_cast<IUnknown*>(out);
  EXPECT_EQ(Locks(), 1);
  EXPECT_EQ(outer.refs, 1) << "creating the aggregate must not count on the outer";

  IPersist* persist = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(outer.refs, 2) << "an interface of the aggregate counts on the outer";
  IUnknown* same = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same)), S_OK);
  EXPECT_EQ(same, inner);
  // The query for IUnknown counted on the inner object, so without this release the last one below
  // would not return 0.
  same->Release();

  // QueryInterface through an interface of the aggregate goes to the outer.
  void* viaOuter = kSentinel;
  // CProbe's map does contain this interface, so the refusal can only come from the outer object.
  EXPECT_EQ(persist->QueryInterface(IID_IAudioSystemEffects, &viaOuter), E_NOINTERFACE);
  ASSERT_EQ(outer.asked.size(), 1u);
  EXPECT_TRUE(IsEqualIID(outer.asked[0], IID_IAudioSystemEffects));
  // This must come before the final release of inner, which destroys the object that persist
  // points into.
  persist->Release();
  EXPECT_EQ(outer.refs, 1);

  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(gLiveProbes, 0);
}

const CLSID kProbeClsid = {0x8b2a41f0, 0x52c4, 0x4b7e, {0x9f, 0x1d, 0x3a, 0x6e, 0x0c, 0x11, 0x7d, 0x25}};
// Differs from kProbeClsid only in the last byte, so a lookup that compares less than the whole
// identifier would wrongly find a match.
const CLSID kOtherClsid = {0x8b2a41f0, 0x52c4, 0x4b7e, {0x9f, 0x1d, 0x3a, 0x6e, 0x0c, 0x11, 0x7d, 0x26}};

TEST_F(ComFramework, ClassObjectsComeFromTheObjectMapOncePerClass) {
  // Not const, because the module stores the factory it creates in the entry.
  vl::ObjectMapEntry map[] = {{&kProbeClsid, &vl::CreateComInstance<CProbe>, 0, nullptr}};
  vl::ComModule& module = vl::CurrentModule();

  void* out = kSentinel;
  EXPECT_EQ(module.GetClassObject(map, kOtherClsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(module.GetClassObject(map, kProbeClsid, IID_IClassFactory, nullptr), E_POINTER);
  out = kSentinel;
  // The query is put to the factory, not to a CProbe, so IPersist is refused even though the
  // created objects support it.
  EXPECT_EQ(module.GetClassObject(map, kProbeClsid, IID_IPersist, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  IClassFactory* first = nullptr;
  IClassFactory* second = nullptr;
  ASSERT_EQ(module.GetClassObject(map, kProbeClsid, IID_IClassFactory, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(module.GetClassObject(map, kProbeClsid, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(first), static_cast<IUnknown*>(second)) << "one cached factory";
  second->Release();
  // A client holding only a factory must call LockServer to keep the module loaded.
  EXPECT_EQ(Locks(), 0) << "a factory alone does not hold the module";
  EXPECT_EQ(module.CanUnloadNow(), S_OK);

  // LockServer holds the module until unlocked.
  EXPECT_EQ(first->LockServer(TRUE), S_OK);
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
  EXPECT_EQ(first->LockServer(FALSE), S_OK);
  EXPECT_EQ(module.CanUnloadNow(), S_OK);

  // Creation goes through the creator; aggregation only for IUnknown.
  FakeOuter outer;
  void* object = kSentinel;
  EXPECT_EQ(first->CreateInstance(&outer, IID_IPersist, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(first->CreateInstance(nullptr, IID_IPersist, nullptr), E_POINTER);
  ASSERT_EQ(first->CreateInstance(nullptr, IID_IPersist, &object), S_OK);
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "a live object holds the module";
  static_cast<IPersist*>(object)->Release();
  EXPECT_EQ(module.CanUnloadNow(), S_OK);

  first->Release();
  // Drops the factory cached in the map. This has to happen while the local map still exists, as
  // the entry holds the pointer.
  module.ReleaseClassFactories(map);
  EXPECT_EQ(map[0].factory, nullptr);
}

}  // namespace
