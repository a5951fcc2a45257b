// Self-registration support of the COM framework: the module's resources by
// type and id, registry scripts run through the platform's ATL registrar
// (atl.dll, CLSID_Registrar) with their replacement names, and the module's
// type library through oleaut32.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <string_view>

#include "platform/com_module.h"

namespace vl {

// A name the registry script writes as %name%, and the text put in its place.
struct RegistryReplacement {
  const wchar_t* name;
  const wchar_t* value;
};

// The bytes of resource (type, id) of the module; the span stays valid while
// the module is loaded. HRESULT_FROM_WIN32 of the loader's error when absent.
HRESULT FindModuleResource(HINSTANCE module, LPCWSTR type, UINT id, std::span<const BYTE>* data);

// The module's full file path.
HRESULT GetModulePath(HINSTANCE module, std::wstring* path);

// A value for a quoted script string: every ' doubled (the "Module"
// replacement; "Module_Raw" takes the path as it is).
std::wstring EscapeRegistryScriptValue(std::wstring_view value);

// Runs the module's REGISTRY script `id` for registration or removal, after
// handing the registrar every replacement. The script text is the resource's
// bytes as UTF-8 (a UTF-16 script carries its byte-order mark).
HRESULT RunRegistryScript(HINSTANCE module, UINT id, bool doRegister,
                          std::span<const RegistryReplacement> replacements);

// Registers the module's type library (its TYPELIB resource 1), with the
// module's directory as help directory when the library names a help file.
HRESULT RegisterModuleTypeLib(HINSTANCE module);

// Removes the registration of the module's type library.
HRESULT UnregisterModuleTypeLib(HINSTANCE module);

// The class side of a server's self-registration: each class script of the
// object map, in map order, for registration or removal, with `replacements`
// and the module's path as "Module" (escaped) and "Module_Raw"; then the type
// library registered or removed. Entries for which `skip` (when given)
// answers true are left alone. The first failure ends it and is returned.
HRESULT UpdateClassRegistration(HINSTANCE module, std::span<const ObjectMapEntry> map, bool doRegister,
                                std::span<const RegistryReplacement> replacements,
                                bool (*skip)(const ObjectMapEntry& entry) = nullptr);

}  // namespace vl
