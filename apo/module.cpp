// VRAPO.dll: the in-process COM server of the two system effects, behind the
// shared entry and exports: the object map with one cached class factory per
// class, and self-registration: the APO values of both records, then the
// AppID and class scripts through the platform's registrar and the type
// library, with the APO values rolled back on any failure.
#include <windows.h>

#include <array>

#include "apo/apo_registration.h"
#include "apo/capture_effect.h"
#include "apo/render_effect.h"
#include "platform/com_module.h"
#include "platform/com_registration.h"
#include "platform/com_server_entry.h"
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
  const RegistryReplacement appId[] = {{L"APPID", kAppId}};
  const HRESULT hr = RunRegistryScript(module, IDR_VORLANE_APO_APPID, true, appId);
  if (FAILED(hr)) {
    return hr;
  }
  return UpdateClassRegistration(module, gObjectMap, true, appId);
}

// The AppID keys stay.
HRESULT UnregisterComServer(HINSTANCE module) {
  const RegistryReplacement appId[] = {{L"APPID", kAppId}};
  return UpdateClassRegistration(module, gObjectMap, false, appId);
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

const ComServerDefinition& ThisComServer() {
  static const ComServerDefinition kServer = {gObjectMap, &RegisterServer, &UnregisterServer};
  return kServer;
}

}  // namespace vl
