// The entry point and exports of a server DLL, over the module object and
// the definition the DLL gives.
#include "platform/com_server_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    vl::CurrentModule().SetInstance(instance);
    DisableThreadLibraryCalls(instance);
    return SUCCEEDED(vl::CurrentModule().InitResult());
  }
  // On FreeLibrary (not process exit) the cached class factories go.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    vl::CurrentModule().ReleaseClassFactories(vl::ThisComServer().objectMap);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  return vl::CurrentModule().GetClassObject(vl::ThisComServer().objectMap, clsid, iid, out);
}

STDAPI DllCanUnloadNow() { return vl::CurrentModule().CanUnloadNow(); }

STDAPI DllRegisterServer() { return vl::ThisComServer().registerServer(); }

STDAPI DllUnregisterServer() { return vl::ThisComServer().unregisterServer(); }
