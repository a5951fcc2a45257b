// The APO registration records, filled at module start-up, and the APO
// values registration writes for them.
#include "apo/apo_registration.h"

#include <cwchar>

#include "apo/capture_effect.h"
#include "apo/render_effect.h"
#include "platform/com_module.h"

namespace vl {
namespace {

// Builds the two registration records in static storage and writes or removes their registry
// values. The records are filled once, at module start-up or on the first access if that comes
// earlier, and the accessors and the list hand out references to the same two objects.
// Registration replaces a class's key and writes its values one by one, stopping at the first
// error. Key handles are held by a small owner class, so each early return closes them.
constexpr wchar_t kApoRegistryPath[] = L"AudioEngine\\AudioProcessingObjects";
constexpr wchar_t kCopyright[] = L"Copyright (C) Vorlane Audio. All rights reserved.";
constexpr UINT32 kMajorVersion = 3;
constexpr UINT32 kMinorVersion = 1;
// In place; channels, rate and sample size equal on both sides.
constexpr APO_FLAG kApoFlags = static_cast<APO_FLAG>(0xF);
constexpr UINT32 kUnlimitedInstances = 0xFFFFFFFF;
// A REG_SZ value of the record's 256-character fields, terminator included.
constexpr size_t kMaxNameBytes = 512;
// Two braces, 32 hexadecimal digits and 4 hyphens make 38 characters; the terminator is the 39th.
constexpr int kBracedGuidChars = 39;  // "{...}" and its terminator

// Read by the audio engine's real-time paths through the effect objects.
__attribute__((section("RT_DATA"))) APO_REG_PROPERTIES gCaptureRegProperties{};
__attribute__((section("RT_DATA"))) APO_REG_PROPERTIES gRenderRegProperties{};

// Fills both records once, before the first object or registration reads them.
bool FillRecords() {
  InitApoRegProperties(gCaptureRegProperties, kCaptureEffectClsid, __uuidof(IVorlaneAPOLFX), L"CVorlaneAPOLFX",
                       kCopyright);
  InitApoRegProperties(gRenderRegProperties, kRenderEffectClsid, __uuidof(IVorlaneAPOGFX), L"CVorlaneAPOGFX",
                       kCopyright);
  return true;
}

// The function-local static runs FillRecords exactly once, even with several threads arriving
// together. Accessors call this too, so a static initialiser in another source file that runs
// before this one's still finds filled records.
void EnsureRecords() {
  static const bool filled = FillRecords();
  (void)filled;
}

// Module start-up: the module object first, then the records.
const bool gStartedUp = (CurrentModule(), EnsureRecords(), true);

// Copies at most 255 characters, leaving the last element for the terminator: a text of 300
// characters is cut to 255 and ended at field[255]. A null text gives an empty field.
void CopyName(wchar_t (&field)[256], const wchar_t* text) {
  const size_t length = text == nullptr ? 0 : wcsnlen(text, 255);
  if (length != 0) {
    wmemcpy(field, text, length);
  }
  field[length] = L'\0';
}

// Owns one registry handle and closes it on destruction. Copying is disabled because two owners
// would close the same handle twice.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
    }
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // For use as an output argument on an empty owner: a handle already held would be overwritten
  // without being closed.
  HKEY* Receive() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

HRESULT SetString(HKEY key, const wchar_t* name, const wchar_t* text, size_t capacity) {
  const size_t bytes = (wcsnlen(text, capacity) + 1) * sizeof(wchar_t);
  if (bytes > kMaxNameBytes) {
    return E_INVALIDARG;
  }
  return FromStatus(
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(bytes)));
}

HRESULT SetDword(HKEY key, const wchar_t* name, DWORD value) {
  return FromStatus(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

}  // namespace

// The reference points to static storage, which meets CApoBase's demand that the record outlive
// the object.
const APO_REG_PROPERTIES& CaptureRegistrationProperties() {
  EnsureRecords();
  return gCaptureRegProperties;
}

const APO_REG_PROPERTIES& RenderRegistrationProperties() {
  EnsureRecords();
  return gRenderRegProperties;
}

void InitApoRegProperties(APO_REG_PROPERTIES& record, const CLSID& clsid, const IID& iid, const wchar_t* friendlyName,
                          const wchar_t* copyright) {
  record.clsid = clsid;
  record.Flags = kApoFlags;
  CopyName(record.szFriendlyName, friendlyName);
  CopyName(record.szCopyrightInfo, copyright);
  record.u32MajorVersion = kMajorVersion;
  record.u32MinorVersion = kMinorVersion;
  // Minimum and maximum are both one, so the lock protocol takes exactly one input and one output
  // for these records.
  record.u32MinInputConnections = 1;
  record.u32MaxInputConnections = 1;
  record.u32MinOutputConnections = 1;
  record.u32MaxOutputConnections = 1;
  record.u32MaxInstances = kUnlimitedInstances;
  // Must agree with the entries filled in iidAPOInterfaceList: this count sets how many ids are
  // copied by GetRegistrationProperties and written to the registry.
  record.u32NumAPOInterfaces = 1;
  record.iidAPOInterfaceList[0] = iid;
}

const APO_REG_PROPERTIES* const* ApoRegistrationList() {
  EnsureRecords();
  static const APO_REG_PROPERTIES* const kList[] = {&gRenderRegProperties, &gCaptureRegProperties, nullptr};
  return kList;
}

// On an error the remaining values are skipped and the first error is returned; what was written
// before it stays in the registry.
HRESULT RegisterApoProperties(const APO_REG_PROPERTIES* record) {
  if (record == nullptr) {
    return E_POINTER;
  }
  RegistryKey apoKey;
  HRESULT hr = FromStatus(RegCreateKeyExW(HKEY_CLASSES_ROOT, kApoRegistryPath, 0, nullptr, 0, KEY_WRITE, nullptr,
                                          apoKey.Receive(), nullptr));
  if (FAILED(hr)) {
    return hr;
  }
  wchar_t clsidText[kBracedGuidChars];
  if (StringFromGUID2(record->clsid, clsidText, kBracedGuidChars) == 0) {
    return E_UNEXPECTED;
  }
  // Clears values left by an earlier registration. The result is ignored because on a first
  // registration there is no key to delete.
  RegDeleteKeyW(apoKey.Get(), clsidText);
  RegistryKey classKey;
  hr = FromStatus(
      RegCreateKeyExW(apoKey.Get(), clsidText, 0, nullptr, 0, KEY_WRITE, nullptr, classKey.Receive(), nullptr));
  if (FAILED(hr)) {
    return hr;
  }
  const HKEY key = classKey.Get();
  hr = SetString(key, L"FriendlyName", record->szFriendlyName, 256);
  // Each write depends on the success of the one before, so hr still holds the first error at the
  // end.
  if (SUCCEEDED(hr)) hr = SetString(key, L"Copyright", record->szCopyrightInfo, 256);
  if (SUCCEEDED(hr)) hr = SetDword(key, L"MajorVersion", record->u32MajorVersion);
  if (SUCCEEDED(hr)) hr = SetDword(key, L"MinorVersion", record->u32MinorVersion);
  if (SUCCEEDED(hr)) hr = SetDword(key, L"Flags", static_cast<DWORD>(record->Flags));
  if (SUCCEEDED(hr)) hr = SetDword(key, L"MinInputConnections", record->u32MinInputConnections);
  if (SUCCEEDED(hr)) hr = SetDword(key, L"MaxInputConnections", record->u32MaxInputConnections);
  if (SUCCEEDED(hr)) hr = SetDword(key, L"MinOutputConnections", record->u32MinOutputConnections);
  if (SUCCEEDED(hr)) hr = SetDword(key, L"MaxOutputConnections", record->u32MaxOutputConnections);
  if (SUCCEEDED(hr)) hr = SetDword(key, L"MaxInstances", record->u32MaxInstances);
  if (SUCCEEDED(hr)) hr = SetDword(key, L"NumAPOInterfaces", record->u32NumAPOInterfaces);
  for (UINT32 i = 0; SUCCEEDED(hr) && i < record->u32NumAPOInterfaces; ++i) {
    wchar_t name[32];
    wchar_t iidText[kBracedGuidChars];
    // The largest index gives 12 + 10 = 22 characters, which with the terminator fits the 32
    // available.
    swprintf(name, 32, L"APOInterface%u", i);
    if (StringFromGUID2(record->iidAPOInterfaceList[i], iidText, kBracedGuidChars) == 0) {
      hr = E_UNEXPECTED;
      break;
    }
    // REG_SZ data is counted in bytes with its terminator: 39 characters make 78 bytes.
    hr = FromStatus(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(iidText),
                                   static_cast<DWORD>((wcslen(iidText) + 1) * sizeof(wchar_t))));
  }
  return hr;
}

// Opens the parent key without creating it, so a missing parent or class key comes back as a
// registry error rather than success.
HRESULT UnregisterApoProperties(const CLSID& clsid) {
  RegistryKey apoKey;
  HRESULT hr = FromStatus(RegOpenKeyExW(HKEY_CLASSES_ROOT, kApoRegistryPath, 0, KEY_WRITE, apoKey.Receive()));
  if (FAILED(hr)) {
    return hr;
  }
  wchar_t clsidText[kBracedGuidChars];
  if (StringFromGUID2(clsid, clsidText, kBracedGuidChars) == 0) {
    return E_UNEXPECTED;
  }
  return FromStatus(RegDeleteKeyW(apoKey.Get(), clsidText));
}

}  // namespace vl
