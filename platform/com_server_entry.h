// The module entry and the four exports of an in-process COM server DLL
// (DllMain, DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer), the same for every server of the project: a DLL
// links the object library vl_com_server_entry, names the exports in its
// .def file and says what it serves by defining ThisComServer.
#pragma once

#include <windows.h>

#include <span>

#include "platform/com_module.h"

namespace vl {

// What one server DLL is: its classes and its self-registration.
struct ComServerDefinition {
  std::span<ObjectMapEntry> objectMap;  // the classes served; each entry caches its class factory
  HRESULT (*registerServer)();          // the whole of DllRegisterServer
  HRESULT (*unregisterServer)();        // the whole of DllUnregisterServer
};

// Defined once by each DLL that links the entry.
const ComServerDefinition& ThisComServer();

}  // namespace vl
