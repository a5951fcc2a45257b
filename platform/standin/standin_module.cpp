// vl_standin_effects.dll: COM server of the two stand-in system effects.
#include <windows.h>
#include <olectl.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/com_module.h"
#include "platform/com_registration.h"
#include "platform/com_server_entry.h"
#include "platform/standin/standin_control.h"
#include "platform/standin/standin_effect.h"

namespace vl::standin {
namespace {

constexpr UINT kLocalScriptId = 201;    // REGISTRY resource of the local stand-in's class keys
constexpr UINT kGlobalScriptId = 202;   // REGISTRY resource of the global stand-in's class keys
constexpr DWORD kMaxServerPath = 1024;  // characters of a registered server path read back

std::array<ObjectMapEntry, 2> gObjectMap = {{
    {&kLocalEffectClsid, &CreateLocalEffect, kLocalScriptId, nullptr},
    {&kGlobalEffectClsid, &CreateGlobalEffect, kGlobalScriptId, nullptr},
}};

enum class Owner { kNone, kStandin, kOther };

// Who serves the class now. A server other than a stand-in DLL is, on a real
// Windows installation, the system's own effect: it is never replaced. Any
// copy of the stand-in DLL may take over from another.
Owner RegisteredOwner(const CLSID& clsid) {
  wchar_t clsidText[40];
  if (StringFromGUID2(clsid, clsidText, 40) == 0) return Owner::kOther;
  const std::wstring key = std::wstring(L"CLSID\\") + clsidText + L"\\InprocServer32";
  wchar_t server[kMaxServerPath];
  DWORD size = sizeof(server);
  const LSTATUS status = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, server, &size);
  if (status == ERROR_FILE_NOT_FOUND) return Owner::kNone;
  if (status != ERROR_SUCCESS) return Owner::kOther;
  const std::wstring_view path(server);
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  const int order = CompareStringOrdinal(name.data(), static_cast<int>(name.size()), kDllName, -1, TRUE);
  return order == CSTR_EQUAL ? Owner::kStandin : Owner::kOther;
}

// Unregistration leaves alone a class that another server has taken over.
bool ServedByAnother(const ObjectMapEntry& entry) { return RegisteredOwner(*entry.clsid) != Owner::kStandin; }

HRESULT UpdateRegistration(bool doRegister) {
  if (doRegister) {
    for (const ObjectMapEntry& entry : gObjectMap) {
      if (RegisteredOwner(*entry.clsid) == Owner::kOther) return SELFREG_E_CLASS;
    }
  }
  return UpdateClassRegistration(CurrentModule().Instance(), gObjectMap, doRegister, {},
                                 doRegister ? nullptr : &ServedByAnother);
}

HRESULT RegisterServer() { return UpdateRegistration(true); }
HRESULT UnregisterServer() { return UpdateRegistration(false); }

}  // namespace
}  // namespace vl::standin

namespace vl {

const ComServerDefinition& ThisComServer() {
  static const ComServerDefinition kServer = {standin::gObjectMap, &standin::RegisterServer,
                                              &standin::UnregisterServer};
  return kServer;
}

}  // namespace vl
