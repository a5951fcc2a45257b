// VRAPO.dll as the system loads it, under the real COM runtime and registry:
// class objects and their cache, the unload answer, aggregation, the
// registration records, the type library and version block it carries,
// self-registration through DllRegisterServer and regsvr32 with every key
// and value, creation through CoCreateInstance, unregistration, and the
// rollback when a registry write is refused.
#include <windows.h>
#include <aclapi.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apo/capture_effect.h"
#include "apo/render_effect.h"
#include "platform/standin/standin_control.h"

namespace vl {
namespace {

// Loads the module from the test program's directory and drives it through its four exported
// functions, then compares what it returns and what it leaves in the registry with fixed expected
// values. The environment registered with GoogleTest fills gModule once before the tests, and the
// helpers read the path and function pointers from there. The class object tests share the
// module's object count, so a reference left over in one would change the unload answer seen by
// the next. The registration tests share HKEY_CLASSES_ROOT; their fixture cleans it before and
// after each test, and the Expect helpers describe the registered and unregistered states.
constexpr wchar_t kDllName[] = L"VRAPO.dll";
constexpr wchar_t kApoKey[] = L"AudioEngine\\AudioProcessingObjects";
constexpr wchar_t kCaptureClsidText[] = L"{2A56EB1E-09CE-4366-88A0-E5112221A091}";
constexpr wchar_t kRenderClsidText[] = L"{D4521013-4F8F-4EFD-BCFE-389937EBE58F}";
constexpr wchar_t kAppIdText[] = L"{3F3C8F3C-E429-4398-A4D6-C9B70310FEE1}";
constexpr wchar_t kLibIdText[] = L"{8CF873C0-20B9-4AEC-BFBE-323A45B7F82A}";
constexpr wchar_t kAppIdNameKey[] = L"AppID\\VorlaneAPOHDDll.DLL";
// The binary form of kLibIdText. The two must change together: the text builds registry paths,
// while this one is compared with the library's attributes and passed to UnRegisterTypeLib.
constexpr GUID kLibId = {0x8cf873c0, 0x20b9, 0x4aec, {0xbf, 0xbe, 0x32, 0x3a, 0x45, 0xb7, 0xf8, 0x2a}};
constexpr CLSID kUnknownClsid = {0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};
// Placed in out parameters before calls that are expected to fail. A null afterwards then proves
// that the callee cleared the pointer, which a variable starting as null could not show.
void* const kSentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0xdeadbeef));

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using ServerFunction = HRESULT(STDAPICALLTYPE*)();

// Nothing here frees the handle, so the module stays loaded and the four pointers stay valid until
// the program ends. The path is kept because the registry and regsvr32 tests need the same full
// path that was loaded.
struct Module {
  HMODULE handle = nullptr;
  std::wstring path;
  GetClassObjectFunction getClassObject = nullptr;
  ServerFunction canUnloadNow = nullptr;
  ServerFunction registerServer = nullptr;
  ServerFunction unregisterServer = nullptr;
};
Module gModule;

// Keeps the trailing separator so that a file name can be appended directly: for C:\t\a.exe the
// last separator is at index 4 and the first 5 characters, C:\t\, are returned. Without a
// separator, npos + 1 wraps to 0 and the result is empty.
std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring program(path, length);
  return program.substr(0, program.find_last_of(L"\\/") + 1);
}

template <class F>
F Export(const char* name) {
  // The step through void* avoids compiler warnings about casting between unlike function types. A
  // missing export comes back as null, which the environment's assertions catch.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(gModule.handle, name)));
}

// A fatal failure in SetUp makes GoogleTest skip the tests, so they can use the gModule pointers
// without checking them again.
class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(standin::RegisterStandinEffects(), S_OK);
    // The full path keeps the DLL search order from picking another copy, and it is the value the
    // registered server path is later compared with.
    gModule.path = ProgramDirectory() + kDllName;
    gModule.handle = LoadLibraryW(gModule.path.c_str());
    ASSERT_NE(gModule.handle, nullptr);
    gModule.getClassObject = Export<GetClassObjectFunction>("DllGetClassObject");
    gModule.canUnloadNow = Export<ServerFunction>("DllCanUnloadNow");
    gModule.registerServer = Export<ServerFunction>("DllRegisterServer");
    gModule.unregisterServer = Export<ServerFunction>("DllUnregisterServer");
    ASSERT_NE(gModule.getClassObject, nullptr);
    ASSERT_NE(gModule.canUnloadNow, nullptr);
    ASSERT_NE(gModule.registerServer, nullptr);
    ASSERT_NE(gModule.unregisterServer, nullptr);
  }
  void TearDown() override { CoUninitialize(); }
};
// The initialiser runs before main, early enough for GoogleTest to call SetUp ahead of the first
// test. GoogleTest takes ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// Returns a reference that the caller must release, or null after a recorded but non-fatal
// failure. Callers therefore assert on the pointer before using it.
IClassFactory* Factory(const CLSID& clsid) {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(gModule.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  return factory;
}

// The order matters: capture is index 0 and render index 1, and the aggregation test pairs these
// positions with its own array of interface ids.
const CLSID* const kClasses[] = {&kCaptureEffectClsid, &kRenderEffectClsid};

TEST(ClassObjects, UnknownClassGivesClassNotAvailableAndNull) {
  void* out = kSentinel;
  EXPECT_EQ(gModule.getClassObject(kUnknownClsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(gModule.getClassObject(kRenderEffectClsid, IID_IClassFactory, nullptr), E_POINTER);
  out = kSentinel;
  // The class is known here but its class object lacks the interface asked for, so the error
  // differs from that for an unknown class. The out pointer must be cleared in both cases.
  EXPECT_EQ(gModule.getClassObject(kRenderEffectClsid, __uuidof(IAudioProcessingObject), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST(ClassObjects, EachClassHasOneCachedFactory) {
  IClassFactory* first[2] = {};
  for (int i = 0; i < 2; ++i) {
    first[i] = Factory(*kClasses[i]);
    ASSERT_NE(first[i], nullptr);
    IUnknown* again = nullptr;
    // The second request asks for IUnknown instead of IClassFactory, yet must give the same
    // address. A factory built anew for each call would fail here, because the first one is still
    // held.
    ASSERT_EQ(gModule.getClassObject(*kClasses[i], IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(static_cast<void*>(again), static_cast<void*>(first[i]));
    again->Release();
  }
  EXPECT_NE(first[0], first[1]);
  first[0]->Release();
  first[1]->Release();
}

TEST(ClassObjects, CanUnloadNowFollowsObjectsAndServerLocks) {
  for (const CLSID* clsid : kClasses) {
    IClassFactory* factory = Factory(*clsid);
    ASSERT_NE(factory, nullptr);
    // The factory is still held at this point, so the expected S_OK means that a reference to a
    // class object alone does not keep the module loaded. An effect object or a server lock does,
    // as the next steps check one at a time.
    EXPECT_EQ(gModule.canUnloadNow(), S_OK);
    IAudioProcessingObject* apo = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(IAudioProcessingObject), reinterpret_cast<void**>(&apo)), S_OK);
    EXPECT_EQ(gModule.canUnloadNow(), S_FALSE);
    apo->Release();
    EXPECT_EQ(gModule.canUnloadNow(), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(gModule.canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(gModule.canUnloadNow(), S_OK);
    factory->Release();
  }
}

// An outer object that hands unknown interfaces to the inner one.
class Outer final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The outer object answers IUnknown itself, because an aggregate must show one identity.
    // Passing this request on would expose the inner object's own IUnknown.
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner == nullptr ? E_NOINTERFACE : inner->QueryInterface(iid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  // Counts without deleting, since the object lives on the test's stack. The count starts at 1 for
  // the test itself, so any excess is a reference taken through the aggregate.
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

  LONG refs = 1;
  IUnknown* inner = nullptr;  // the aggregated object's own IUnknown
};

TEST(ClassObjects, AggregatedObjectsAnswerTheirInterfaceMapThroughTheOuter) {
  const IID own[] = {__uuidof(IVorlaneAPOLFX), __uuidof(IVorlaneAPOGFX)};
  for (int i = 0; i < 2; ++i) {
    IClassFactory* factory = Factory(*kClasses[i]);
    ASSERT_NE(factory, nullptr);
    Outer outer;
    void* refused = kSentinel;
    // COM lets an aggregating caller ask for nothing but IUnknown at creation, since it needs the
    // inner object's own IUnknown to control its lifetime. Another interface must be refused and
    // the out pointer cleared.
    EXPECT_EQ(factory->CreateInstance(&outer, __uuidof(IAudioProcessingObject), &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    EXPECT_EQ(outer.refs, 1);
    const IID map[] = {own[i],
                       __uuidof(IAudioSystemEffects),
                       __uuidof(IMMNotificationClient),
                       __uuidof(IAudioProcessingObjectRT),
                       __uuidof(IAudioProcessingObject),
                       __uuidof(IAudioProcessingObjectConfiguration)};
    for (const IID& iid : map) {
      IUnknown* found = nullptr;
      ASSERT_EQ(outer.inner->QueryInterface(iid, reinterpret_cast<void**>(&found)), S_OK);
      // One reference belongs to the test and one to the interface just found. The identity query
      // below raises the count to 3, and the two releases bring it back to 1 before the next
      // interface is tried.
      EXPECT_EQ(outer.refs, 2) << "the reference is counted on the outer object";
      IUnknown* identity = nullptr;
      ASSERT_EQ(found->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
      EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
      identity->Release();
      found->Release();
    }
    EXPECT_EQ(outer.refs, 1);
    // The outer count is back at 1, but the inner object still exists and must keep the module
    // loaded. Releasing its own IUnknown destroys it, since that pointer does not forward to the
    // outer count.
    EXPECT_EQ(gModule.canUnloadNow(), S_FALSE);
    outer.inner->Release();
    EXPECT_EQ(gModule.canUnloadNow(), S_OK);
    factory->Release();
  }
}

TEST(ClassObjects, RegistrationPropertiesOfEachClass) {
  const struct {
    const CLSID* clsid;
    const wchar_t* name;
    IID iid;
  } cases[] = {{&kCaptureEffectClsid, L"CVorlaneAPOLFX", __uuidof(IVorlaneAPOLFX)},
               {&kRenderEffectClsid, L"CVorlaneAPOGFX", __uuidof(IVorlaneAPOGFX)}};
  // The COM task allocator is fetched so that the test can ask for the size of the block holding
  // the returned record, which also shows that it came from that allocator.
  IMalloc* malloc = nullptr;
  ASSERT_EQ(CoGetMalloc(1, &malloc), S_OK);
  for (const auto& c : cases) {
    IClassFactory* factory = Factory(*c.clsid);
    ASSERT_NE(factory, nullptr);
    IAudioProcessingObject* apo = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(IAudioProcessingObject), reinterpret_cast<void**>(&apo)), S_OK);
    APO_REG_PROPERTIES* record = reinterpret_cast<APO_REG_PROPERTIES*>(kSentinel);
    EXPECT_EQ(apo->GetRegistrationProperties(nullptr), E_POINTER);
    ASSERT_EQ(apo->GetRegistrationProperties(&record), S_OK);
    // The size of a record with room for one interface id: 16 bytes of class id, 4 of flags, two
    // texts of 256 characters at 512 bytes each, eight 4-byte numbers and a 16-byte interface id.
    // 16 + 4 + 1024 + 32 + 16 = 1092.
    EXPECT_EQ(malloc->GetSize(record), 1092u);
    EXPECT_TRUE(IsEqualCLSID(record->clsid, *c.clsid));
    EXPECT_EQ(static_cast<UINT32>(record->Flags), 0xFu);
    EXPECT_STREQ(record->szFriendlyName, c.name);
    EXPECT_GT(wcslen(record->szCopyrightInfo), 0u);
    EXPECT_EQ(record->u32MajorVersion, 3u);
    EXPECT_EQ(record->u32MinorVersion, 1u);
    EXPECT_EQ(record->u32MinInputConnections, 1u);
    EXPECT_EQ(record->u32MaxInputConnections, 1u);
    EXPECT_EQ(record->u32MinOutputConnections, 1u);
    EXPECT_EQ(record->u32MaxOutputConnections, 1u);
    EXPECT_EQ(record->u32MaxInstances, 0xFFFFFFFFu);
    EXPECT_EQ(record->u32NumAPOInterfaces, 1u);
    EXPECT_TRUE(IsEqualIID(record->iidAPOInterfaceList[0], c.iid));
    // The record belongs to the caller, who frees it with the COM task allocator. This has to
    // follow the last check that reads from it.
    CoTaskMemFree(record);
    apo->Release();
    factory->Release();
  }
  malloc->Release();
}

TEST(ModuleResources, TypeLibraryDescribesTheModule) {
  ITypeLib* typeLib = nullptr;
  // REGKIND_NONE loads the library without registering it, so this test leaves the registry as it
  // was for the registration tests.
  ASSERT_EQ(LoadTypeLibEx(gModule.path.c_str(), REGKIND_NONE, &typeLib), S_OK);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(typeLib->GetLibAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, kLibId));
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 0);
  EXPECT_EQ(attributes->lcid, 0x409u);
  EXPECT_EQ(attributes->syskind, SYS_WIN64);
  typeLib->ReleaseTLibAttr(attributes);
  BSTR name = nullptr;
  // Index -1 asks for the documentation of the library itself; indices from 0 upwards name the
  // types in it.
  ASSERT_EQ(typeLib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_STREQ(name, L"VorlaneAPODlllib");
  SysFreeString(name);

  const struct {
    const wchar_t* name;
    TYPEKIND kind;
  } expected[] = {
      {L"VorlaneAPOLFX", TKIND_COCLASS},
      {L"VorlaneAPOGFX", TKIND_COCLASS},
      {L"IAudioProcessingObject", TKIND_INTERFACE},
      {L"IAudioProcessingObjectRT", TKIND_INTERFACE},
      {L"IAudioProcessingObjectConfiguration", TKIND_INTERFACE},
      {L"IAudioMediaType", TKIND_INTERFACE},
      {L"IMMNotificationClient", TKIND_INTERFACE},
      {L"IAudioSystemEffects", TKIND_INTERFACE},
      {L"IVorlaneAPOLFX", TKIND_INTERFACE},
      {L"IVorlaneAPOGFX", TKIND_INTERFACE},
      {L"APO_REG_PROPERTIES", TKIND_RECORD},
      {L"APO_CONNECTION_DESCRIPTOR", TKIND_RECORD},
      {L"APO_CONNECTION_PROPERTY", TKIND_RECORD},
      {L"tWAVEFORMATEX", TKIND_RECORD},
      {L"_UNCOMPRESSEDAUDIOFORMAT", TKIND_RECORD},
      {L"_tagpropertykey", TKIND_RECORD},
      {L"APO_FLAG", TKIND_ENUM},
      {L"APO_BUFFER_FLAGS", TKIND_ENUM},
      {L"APO_CONNECTION_BUFFER_TYPE", TKIND_ENUM},
      {L"EDataFlow", TKIND_ENUM},
      {L"ERole", TKIND_ENUM},
  };
  std::vector<std::wstring> names;
  for (UINT i = 0; i < typeLib->GetTypeInfoCount(); ++i) {
    BSTR typeName = nullptr;
    if (SUCCEEDED(typeLib->GetDocumentation(static_cast<INT>(i), &typeName, nullptr, nullptr, nullptr))) {
      names.emplace_back(typeName);
    }
    SysFreeString(typeName);
  }
  // Each listed type must be present with the right kind, in whatever position it has. Further
  // types in the library do not fail the test, so a new one needs an entry here to be covered.
  for (const auto& e : expected) {
    bool found = false;
    for (UINT i = 0; i < typeLib->GetTypeInfoCount(); ++i) {
      TYPEKIND kind;
      if (names[i] == e.name && SUCCEEDED(typeLib->GetTypeInfoType(i, &kind))) {
        found = true;
        EXPECT_EQ(kind, e.kind) << static_cast<const void*>(e.name);
      }
    }
    EXPECT_TRUE(found) << "missing type description";
  }

  // The notification interface with its help texts, its methods' included.
  ITypeInfo* client = nullptr;
  ASSERT_EQ(typeLib->GetTypeInfoOfGuid(__uuidof(IMMNotificationClient), &client), S_OK);
  BSTR help = nullptr;
  ASSERT_EQ(client->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr), S_OK);
  EXPECT_STREQ(help, L"Interface implemented by objects that want to be notified of MMDevice events");
  SysFreeString(help);
  const wchar_t* const methods[] = {L"OnDeviceStateChanged", L"OnDeviceAdded", L"OnDeviceRemoved",
                                    L"OnDefaultDeviceChanged", L"OnPropertyValueChanged"};
  // An interface's type description lists its own functions without those inherited from IUnknown,
  // so index 0 is already the first notification method. Comparing by index also pins the order of
  // declaration.
  for (UINT i = 0; i < 5; ++i) {
    FUNCDESC* function = nullptr;
    ASSERT_EQ(client->GetFuncDesc(i, &function), S_OK);
    BSTR methodName = nullptr;
    BSTR methodHelp = nullptr;
    ASSERT_EQ(client->GetDocumentation(function->memid, &methodName, &methodHelp, nullptr, nullptr), S_OK);
    EXPECT_STREQ(methodName, methods[i]);
    EXPECT_EQ(std::wstring(methodHelp != nullptr ? methodHelp : L""), std::wstring(L"method ") + methods[i]);
    SysFreeString(methodName);
    SysFreeString(methodHelp);
    client->ReleaseFuncDesc(function);
  }
  client->Release();
  typeLib->Release();
}

TEST(ModuleResources, VersionBlockNamesADll) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(gModule.path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(gModule.path.c_str(), 0, size, block.data()));
  // VerQueryValueW returns pointers into the block and copies nothing, so fixed, translation and
  // the strings are valid only while the vector lives, and are not freed.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word is the major and the low word the minor version: 0x00030001 is 3.1, the same
  // pair that the registration records carry. A version change has to reach all these places.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00030001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00030001u);
  EXPECT_EQ(fixed->dwFileFlags & (VS_FF_PRIVATEBUILD | VS_FF_SPECIALBUILD), VS_FF_PRIVATEBUILD | VS_FF_SPECIALBUILD);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  struct Translation {
    WORD language;
    WORD codePage;
  }* translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  EXPECT_EQ(translation->language, 0x409);
  // Code page 1200 is UTF-16, or 0x04B0 in hexadecimal. Together with language 0x0409 it gives the
  // 040904B0 in the string paths below, so the translation entry and the string block must agree.
  EXPECT_EQ(translation->codePage, 1200);
  const wchar_t* strings[] = {L"CompanyName",      L"FileDescription", L"FILEVERSION",
                              L"InternalName",     L"LegalCopyright",  L"LegalTrademarks",
                              L"OriginalFilename", L"ProductName",     L"PRODUCTVERSION"};
  // These strings are checked for presence only; of their contents, just OriginalFilename is
  // compared, with the name the module was loaded under.
  for (const wchar_t* s : strings) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + s;
    wchar_t* text = nullptr;
    EXPECT_TRUE(VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length));
  }
  wchar_t* fileName = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\OriginalFilename",
                             reinterpret_cast<void**>(&fileName), &length));
  EXPECT_STREQ(fileName, kDllName);
}

// --- Registration ---

bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  // A key that cannot be opened for reading counts as absent, whatever the reason. The refusing
  // keys further down leave read access in place, so they would still be reported as present.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The REG_SZ value, or "<missing>". Read raw, as a reader that takes the
// stored bytes at their word does: the stored size must hold whole UTF-16
// characters, the last of them the one and only terminator (RegGetValueW
// would add a terminator that was never written). A value that breaks this
// fails the test and reads as "<unterminated>".
std::wstring ReadString(const std::wstring& path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return L"<missing>";
  wchar_t text[1024];
  DWORD type = REG_NONE;
  DWORD size = sizeof(text);
  // A null name reads the key's default value. Data larger than the 2048-byte buffer makes the
  // query fail, and the value then reads as missing.
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return L"<missing>";
  const size_t chars = size / sizeof(wchar_t);
  // The order of the tests matters: a zero length is ruled out before chars - 1 is used as an
  // index, and the terminator is confirmed before wcslen relies on it. For example, a proper
  // "Both" is stored in 10 bytes: 5 characters, the last one null, and wcslen gives 4.
  if (size % sizeof(wchar_t) != 0 || chars == 0 || text[chars - 1] != L'\0' || wcslen(text) != chars - 1) {
    ADD_FAILURE() << "REG_SZ " << path << " : " << (name != nullptr ? name : L"(default)") << " holds " << size
                  << " bytes, not one terminated string";
    return L"<unterminated>";
  }
  return std::wstring(text, chars - 1);
}

DWORD ReadDword(const std::wstring& path, const wchar_t* name) {
  // The status of the read is not checked. A missing value leaves this preset, which equals none
  // of the expected numbers, so the comparison in the caller fails.
  DWORD value = 0xdeadbeef;
  DWORD size = sizeof(value);
  RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

DWORD ValueCount(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD values = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(key);
  return values;
}

std::wstring ApoKey(const wchar_t* clsid) { return std::wstring(kApoKey) + L"\\" + clsid; }
std::wstring ClassKey(const wchar_t* clsid) { return std::wstring(L"CLSID\\") + clsid; }

void ExpectApoValues(const wchar_t* clsid, const wchar_t* name, const wchar_t* iid) {
  const std::wstring key = ApoKey(clsid);
  ASSERT_TRUE(KeyExists(key));
  // Two texts, nine numbers and one interface id make 12 values. The single checks below find a
  // wrong or missing value; the count finds one that should not be there.
  EXPECT_EQ(ValueCount(key), 12u);
  EXPECT_EQ(ReadString(key, L"FriendlyName"), name);
  EXPECT_NE(ReadString(key, L"Copyright"), L"<missing>");
  const struct {
    const wchar_t* name;
    DWORD value;
  } dwords[] = {{L"MajorVersion", 3},         {L"MinorVersion", 1},          {L"Flags", 15},
                {L"MinInputConnections", 1},  {L"MaxInputConnections", 1},   {L"MinOutputConnections", 1},
                {L"MaxOutputConnections", 1}, {L"MaxInstances", 0xFFFFFFFF}, {L"NumAPOInterfaces", 1}};
  for (const auto& d : dwords) {
    EXPECT_EQ(ReadDword(key, d.name), d.value);
  }
  EXPECT_EQ(ReadString(key, L"APOInterface0"), iid);
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  // Registry paths may differ from the loaded path in letter case, which Windows file names ignore
  // by default. The ordinal comparison does not depend on the user's locale.
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

void ExpectRegistered() {
  ExpectApoValues(kCaptureClsidText, L"CVorlaneAPOLFX", L"{3BB2DEC6-A7A3-4C17-8DBC-73F9CBDC89FB}");
  ExpectApoValues(kRenderClsidText, L"CVorlaneAPOGFX", L"{18E17D7B-0256-4032-A87A-DC7AB3F9DA7B}");
  const struct {
    const wchar_t* clsid;
    const wchar_t* name;
  } classes[] = {{kCaptureClsidText, L"VorlaneAPOLFX Class"}, {kRenderClsidText, L"VorlaneAPOGFX Class"}};
  for (const auto& c : classes) {
    EXPECT_EQ(ReadString(ClassKey(c.clsid), nullptr), c.name);
    const std::wstring server = ClassKey(c.clsid) + L"\\InprocServer32";
    EXPECT_TRUE(SamePath(ReadString(server, nullptr), gModule.path)) << ReadString(server, nullptr).size();
    EXPECT_EQ(ReadString(server, L"ThreadingModel"), L"Both");
  }
  EXPECT_EQ(ReadString(std::wstring(L"AppID\\") + kAppIdText, nullptr), L"VorlaneAPOHDDll");
  EXPECT_EQ(ReadString(kAppIdNameKey, L"AppID"), kAppIdText);
  const std::wstring typeLib = std::wstring(L"TypeLib\\") + kLibIdText + L"\\1.0";
  EXPECT_TRUE(KeyExists(typeLib));
  // The path follows the layout of registered type libraries: version, then locale in hexadecimal
  // without a prefix, then platform. It corresponds to the 1.0, 0x409 and SYS_WIN64 that the type
  // library test checks.
  EXPECT_TRUE(SamePath(ReadString(typeLib + L"\\409\\win64", nullptr), gModule.path));
}

void ExpectUnregistered() {
  EXPECT_FALSE(KeyExists(ApoKey(kCaptureClsidText)));
  EXPECT_FALSE(KeyExists(ApoKey(kRenderClsidText)));
  EXPECT_FALSE(KeyExists(ClassKey(kCaptureClsidText)));
  EXPECT_FALSE(KeyExists(ClassKey(kRenderClsidText)));
  EXPECT_FALSE(KeyExists(std::wstring(L"TypeLib\\") + kLibIdText + L"\\1.0"));
  // Guards against a removal that reaches too far: taking out the module's classes must leave the
  // parent key, which other classes share. The AppID keys are not checked here because
  // unregistration keeps them.
  EXPECT_TRUE(KeyExists(L"CLSID"));
}

void ExpectCreatedThroughCom() {
  for (const CLSID* clsid : kClasses) {
    IAudioProcessingObject* apo = nullptr;
    // COM finds the module through the InprocServer32 path in the registry, so this proves that
    // the written keys work and not just that they exist. The non-fatal check lets the second
    // class be tried if the first fails.
    EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IAudioProcessingObject),
                               reinterpret_cast<void**>(&apo)),
              S_OK);
    if (apo != nullptr) apo->Release();
  }
}

// Runs regsvr32 silently on the module; its exit code.
DWORD RunRegsvr32(bool unregister) {
  std::wstring command = L"regsvr32.exe /s ";
  if (unregister) command += L"/u ";
  // The quotes keep a path with spaces together as one argument.
  command += L"\"" + gModule.path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to the command line while parsing it, so it gets the string's own
  // writable buffer and not a constant.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 0xFFFFFFFF;
  }
  // Tells a wait that did not finish within 60 seconds from a process that could not be started,
  // which returned 0xFFFFFFFF above. Both differ from the 0 that callers require.
  DWORD code = 0xFFFFFFFE;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// Cleaning before a test as well as after it removes what an interrupted run may have left. A
// RefusingKey local to a test is destroyed before TearDown runs, so its access list is lifted by
// the time the keys are deleted.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }

  // No registration of the module left, AppID keys included.
  static void Clean() {
    // The result is ignored because unregistering can fail, for instance when the type library is
    // already gone. The APO records then stay, so the deletions below remove the keys directly,
    // along with the AppID keys that a successful unregistration keeps.
    gModule.unregisterServer();
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ApoKey(kCaptureClsidText).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ApoKey(kRenderClsidText).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(kCaptureClsidText).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(kRenderClsidText).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"AppID\\") + kAppIdText).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kAppIdNameKey);
  }
};

TEST_F(RegistrationTest, DllRegisterServerWritesEveryKeyAndUnregisterKeepsTheAppId) {
  ASSERT_EQ(gModule.registerServer(), S_OK);
  ExpectRegistered();
  ExpectCreatedThroughCom();
  // Registering again replaces the keys.
  ASSERT_EQ(gModule.registerServer(), S_OK);
  ExpectRegistered();

  ASSERT_EQ(gModule.unregisterServer(), S_OK);
  ExpectUnregistered();
  EXPECT_EQ(ReadString(std::wstring(L"AppID\\") + kAppIdText, nullptr), L"VorlaneAPOHDDll");
  EXPECT_EQ(ReadString(kAppIdNameKey, L"AppID"), kAppIdText);
  IAudioProcessingObject* apo = nullptr;
  // The module is still loaded in this process, but COM looks the class up in the registry, so
  // creation must fail once the keys are gone.
  EXPECT_EQ(CoCreateInstance(kRenderEffectClsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IAudioProcessingObject),
                             reinterpret_cast<void**>(&apo)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(RegistrationTest, Regsvr32RegistersAndUnregisters) {
  // Registration happens in another process, so the registry is the only thing it shares with the
  // checks that follow in this one.
  ASSERT_EQ(RunRegsvr32(false), 0u);
  ExpectRegistered();
  ExpectCreatedThroughCom();
  ASSERT_EQ(RunRegsvr32(true), 0u);
  ExpectUnregistered();
  EXPECT_EQ(ReadString(kAppIdNameKey, L"AppID"), kAppIdText);
}

// A key whose access list denies `denied` to everyone, so that the
// registering account cannot change it. It holds a subkey, so it cannot be
// deleted and written anew either (Wine does not check the DELETE right).
class RefusingKey {
 public:
  RefusingKey(const std::wstring& path, DWORD denied) : path_(path) {
    HKEY key = nullptr;
    created_ = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                               nullptr) == ERROR_SUCCESS;
    if (!created_) return;
    HKEY held = nullptr;
    if (RegCreateKeyExW(key, L"Held", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &held, nullptr) == ERROR_SUCCESS) {
      RegCloseKey(held);
    }
    // Comes after the subkey has been made, so that the new access list cannot stand in the way of
    // creating it. The handle opened above keeps the rights it was granted.
    SetDenied(key, denied);
    RegCloseKey(key);
  }
  ~RefusingKey() {
    HKEY key = nullptr;
    // Asks for nothing but the right to change the access list, which the masks used by the tests
    // do not deny. The denial must be lifted before the tree can be deleted.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path_.c_str(), 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
      SetDenied(key, 0);
      RegCloseKey(key);
    }
    RegDeleteTreeW(HKEY_CLASSES_ROOT, path_.c_str());
  }
  RefusingKey(const RefusingKey&) = delete;
  RefusingKey& operator=(const RefusingKey&) = delete;

  // True when the registry really refuses a value write on the key.
  bool Enforced() const {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path_.c_str(), 0, KEY_SET_VALUE, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    // Only a true access denial counts; a missing key gives another error and so false. Tests skip
    // themselves on false, since the failure they depend on would not occur.
    return created_ && status == ERROR_ACCESS_DENIED;
  }

 private:
  // Replaces the key's whole access list instead of adding to it. A nonzero mask gives a denying
  // entry plus a grant of full access, and zero gives the grant alone, which is how the destructor
  // lifts the denial.
  static void SetDenied(HKEY key, DWORD denied) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sid);
    CreateWellKnownSid(WinWorldSid, nullptr, sid, &sidSize);
    EXPLICIT_ACCESSW entries[2] = {};
    ULONG count = 0;
    if (denied != 0) {
      entries[count].grfAccessPermissions = denied;
      entries[count].grfAccessMode = DENY_ACCESS;
      entries[count].Trustee.TrusteeForm = TRUSTEE_IS_SID;
      entries[count].Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
      ++count;
    }
    entries[count].grfAccessPermissions = KEY_ALL_ACCESS;
    entries[count].grfAccessMode = GRANT_ACCESS;
    entries[count].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[count].Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
    ++count;
    PACL acl = nullptr;
    // With no old list to merge, the result holds just these entries, the denial ahead of the
    // grant. With KEY_SET_VALUE denied, for example, opening for reading still succeeds while
    // opening to set a value is refused.
    if (SetEntriesInAclW(count, entries, nullptr, &acl) != ERROR_SUCCESS) return;
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor);
    // The descriptor only points to the list, so the list must live until RegSetKeySecurity has
    // applied it.
    LocalFree(acl);
  }

  std::wstring path_;
  bool created_ = false;
};

TEST_F(RegistrationTest, FailedSecondApoRecordRemovesTheFirstAndSkipsCom) {
  // The capture record comes second: its key can be neither removed nor written.
  RefusingKey refusing(ApoKey(kCaptureClsidText), DELETE | KEY_SET_VALUE);
  if (!refusing.Enforced()) GTEST_SKIP() << "the registry does not enforce key access lists";
  EXPECT_EQ(gModule.registerServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  // The render record was written before the capture record failed, so its absence shows the
  // rollback. The missing class and AppID keys show that COM registration left nothing behind; the
  // fixture had removed any older AppID key.
  EXPECT_FALSE(KeyExists(ApoKey(kRenderClsidText)));
  EXPECT_FALSE(KeyExists(ClassKey(kCaptureClsidText)));
  EXPECT_FALSE(KeyExists(ClassKey(kRenderClsidText)));
  EXPECT_FALSE(KeyExists(std::wstring(L"AppID\\") + kAppIdText));
}

TEST_F(RegistrationTest, FailedComRegistrationRemovesEveryApoRecord) {
  // The AppID script cannot write its value under the refusing key.
  RefusingKey refusing(kAppIdNameKey, KEY_SET_VALUE);
  if (!refusing.Enforced()) GTEST_SKIP() << "the registry does not enforce key access lists";
  // Just failure is required, not a particular code. Both APO records must be gone afterwards,
  // although the refused write concerned a key outside them.
  EXPECT_TRUE(FAILED(gModule.registerServer()));
  EXPECT_FALSE(KeyExists(ApoKey(kRenderClsidText)));
  EXPECT_FALSE(KeyExists(ApoKey(kCaptureClsidText)));
  EXPECT_FALSE(KeyExists(ClassKey(kRenderClsidText)));
}

TEST_F(RegistrationTest, FailedComUnregistrationKeepsTheApoRecords) {
  ASSERT_EQ(gModule.registerServer(), S_OK);
  // Removing the type library a second time fails: the APO values stay.
  ASSERT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0x409, SYS_WIN64), S_OK);
  // The records surviving this failure fix the order of unregistration: the COM part has to
  // succeed before the APO records are removed. Reversing the two steps would break the checks
  // below.
  EXPECT_TRUE(FAILED(gModule.unregisterServer()));
  EXPECT_TRUE(KeyExists(ApoKey(kRenderClsidText)));
  EXPECT_TRUE(KeyExists(ApoKey(kCaptureClsidText)));
}

}  // namespace
}  // namespace vl
