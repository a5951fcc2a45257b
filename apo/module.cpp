// VRAPO.dll: the in-process COM server of the two system effects. The exports,
// the object map with one cached class factory per class, and
// self-registration: the APO values of both records, then the AppID and class
// scripts through the platform's registrar and the type library, with the APO
// values rolled back on any failure.
#include <windows.h>

#include <array>
#include <string>

#include "apo/apo_registration.h"
#include "apo/capture_effect.h"
#include "apo/render_effect.h"
#include "platform/com_module.h"
#include "platform/com_registration.h"
#include "resources/resource_ids.h"

namespace vl {
namespace {

constexpr wchar_t kAppId[] = L"{3F3C8F3C-E429-4398-A4D6-C9B70310FEE1}";

std::array<ObjectMapEntry, 2> gObjectMap = {{
    {&kCaptureEffectClsid, &CreateCaptureEffect, IDR_VORLANE_APO_LFX, nullptr},
    {&kRenderEffectClsid, &CreateRenderEffect, IDR_VORLANE_APO_GFX, nullptr},
}};

// Removes the APO values of the first `count` records of the list (all when
// count is negative); the first failure, or S_OK.
HRESULT UnregisterApoRecords(int count) {
  HRESULT first = S_OK;
  const APO_REG_PROPERTIES* const* list = ApoRegistrationList();
  for (int i = 0; list[i] != nullptr && (count < 0 || i < count); ++i) {
    const HRESULT hr = UnregisterApoProperties(list[i]->clsid);
    if (FAILED(hr) && SUCCEEDED(first)) {
      first = hr;
    }
  }
  return first;
}

// The COM side of registration: AppID keys, class keys, type library.
HRESULT RegisterComServer(HINSTANCE module) {
  std::wstring path;
  HRESULT hr = GetModulePath(module, &path);
  if (FAILED(hr)) {
    return hr;
  }
  const std::wstring escaped = EscapeRegistryScriptValue(path);
  const RegistryReplacement appId[] = {{L"APPID", kAppId}};
  hr = RunRegistryScript(module, IDR_VORLANE_APO_APPID, true, appId);
  if (FAILED(hr)) {
    return hr;
  }
  const RegistryReplacement classReplacements[] = {
      {L"APPID", kAppId}, {L"Module", escaped.c_str()}, {L"Module_Raw", path.c_str()}};
  for (const ObjectMapEntry& entry : gObjectMap) {
    hr = RunRegistryScript(module, entry.registryScriptId, true, classReplacements);
    if (FAILED(hr)) {
      return hr;
    }
  }
  return RegisterModuleTypeLib(module);
}

HRESULT UnregisterComServer(HINSTANCE module) {
  std::wstring path;
  HRESULT hr = GetModulePath(module, &path);
  if (FAILED(hr)) {
    return hr;
  }
  const std::wstring escaped = EscapeRegistryScriptValue(path);
  const RegistryReplacement classReplacements[] = {
      {L"APPID", kAppId}, {L"Module", escaped.c_str()}, {L"Module_Raw", path.c_str()}};
  for (const ObjectMapEntry& entry : gObjectMap) {
    hr = RunRegistryScript(module, entry.registryScriptId, false, classReplacements);
    if (FAILED(hr)) {
      return hr;
    }
  }
  return UnregisterModuleTypeLib(module);
}

HRESULT RegisterServer() {
  const APO_REG_PROPERTIES* const* list = ApoRegistrationList();
  for (int i = 0; list[i] != nullptr; ++i) {
    const HRESULT hr = RegisterApoProperties(list[i]);
    if (FAILED(hr)) {
      // All or nothing: also what the failing record wrote before it failed.
      UnregisterApoRecords(i + 1);
      return hr;
    }
  }
  const LCID locale = GetThreadLocale();
  SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
  const HRESULT hr = RegisterComServer(CurrentModule().Instance());
  SetThreadLocale(locale);
  if (FAILED(hr)) {
    UnregisterApoRecords(-1);
    return hr;
  }
  return S_OK;
}

HRESULT UnregisterServer() {
  const HRESULT hr = UnregisterComServer(CurrentModule().Instance());
  if (FAILED(hr)) {
    return hr;
  }
  return UnregisterApoRecords(-1);
}

}  // namespace
}  // namespace vl

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    vl::CurrentModule().SetInstance(instance);
    DisableThreadLibraryCalls(instance);
    return SUCCEEDED(vl::CurrentModule().InitResult());
  }
  // On FreeLibrary (not process exit) the cached class factories go.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    vl::CurrentModule().ReleaseClassFactories(vl::gObjectMap);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  return vl::CurrentModule().GetClassObject(vl::gObjectMap, clsid, iid, out);
}

STDAPI DllCanUnloadNow() { return vl::CurrentModule().CanUnloadNow(); }

STDAPI DllRegisterServer() { return vl::RegisterServer(); }

STDAPI DllUnregisterServer() { return vl::UnregisterServer(); }
