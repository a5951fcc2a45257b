// Resources, registry scripts and type-library registration of the COM framework.
#include "platform/com_registration.h"

#include <oleauto.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/atl_registrar.h"

namespace vl {
namespace {

// Carries a module's embedded registration data into the registry. UpdateClassRegistration drives
// the work: it resolves the module path once, runs the script of each entry that is not passed
// over through RunRegistryScript, and finishes with the type library. RunRegistryScript finds the
// resource, decodes it to UTF-16 and hands it to the registrar object, so COM must be initialised
// on the calling thread. The functions share no state; each reports by HRESULT, and a failure ends
// the run while what earlier scripts did stays in place.
constexpr DWORD kMaxModulePath = 32768;  // longest path the loader reports

HRESULT LastErrorResult() {
  // The error code is read before anything else can overwrite it.
  // HRESULT_FROM_WIN32(ERROR_SUCCESS) is S_OK, so that case becomes E_FAIL to keep a failure path
  // from reporting success.
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Script bytes to text: UTF-16 with its byte-order mark, otherwise UTF-8 (an
// ASCII script reads the same in both).
HRESULT ScriptText(std::span<const BYTE> bytes, std::wstring* text) {
  text->clear();
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // The two mark bytes are left out and an odd last byte drops off in the division: 9 bytes give
    // (9 - 2) / 2 = 3 characters.
    const size_t count = (bytes.size() - 2) / sizeof(wchar_t);
    text->resize(count);
    if (count != 0) memcpy(text->data(), bytes.data() + 2, count * sizeof(wchar_t));
  } else {
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) bytes = bytes.subspan(3);
    // MultiByteToWideChar takes its length as an int, so a larger resource is refused before the
    // cast could change its size.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return E_INVALIDARG;
    const auto* source = reinterpret_cast<const char*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    // MultiByteToWideChar treats a zero length as an error; skipping it lets an empty resource
    // give empty text and S_OK.
    if (size != 0) {
      // This call only measures and the next one writes. Malformed UTF-8 fails here because of
      // MB_ERR_INVALID_CHARS instead of being replaced, and with an explicit source length no
      // terminator is counted.
      const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, source, size, nullptr, 0);
      if (count <= 0) return LastErrorResult();
      text->resize(static_cast<size_t>(count));
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, source, size, text->data(), count);
    }
  }
  // Resource data may end in padding zeros; the script ends at the first one.
  const size_t end = text->find(L'\0');
  if (end != std::wstring::npos) text->resize(end);
  return S_OK;
}

}  // namespace

HRESULT FindModuleResource(HINSTANCE module, LPCWSTR type, UINT id, std::span<const BYTE>* data) {
  if (data == nullptr || type == nullptr) return E_POINTER;
  *data = {};
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (info == nullptr) return LastErrorResult();
  const DWORD size = SizeofResource(module, info);
  HGLOBAL handle = LoadResource(module, info);
  if (handle == nullptr) return LastErrorResult();
  const void* bytes = LockResource(handle);
  if (bytes == nullptr) return E_FAIL;
  *data = {static_cast<const BYTE*>(bytes), size};
  return S_OK;
}

HRESULT GetModulePath(HINSTANCE module, std::wstring* path) {
  if (path == nullptr) return E_POINTER;
  path->clear();
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // On truncation the return value equals the buffer size, so only a length strictly below it
    // proves that the whole path fitted.
    const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return LastErrorResult();
    if (length < buffer.size()) {
      path->assign(buffer.data(), length);
      return S_OK;
    }
    // Truncated: try again with a larger buffer.
    if (buffer.size() >= kMaxModulePath) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    // The size grows 260, 1040, 4160, 16640 and then 32768, because 66560 is over the cap. A
    // truncated result at the cap ends the loop with an error.
    buffer.resize(buffer.size() * 4 > kMaxModulePath ? kMaxModulePath : buffer.size() * 4);
  }
}

// In a registrar script an apostrophe ends a quoted string and a doubled one stands for itself, so
// C:\Bob's\a.dll becomes C:\Bob''s\a.dll.
std::wstring EscapeRegistryScriptValue(std::wstring_view value) {
  std::wstring escaped;
  escaped.reserve(value.size());
  for (const wchar_t c : value) {
    escaped.push_back(c);
    if (c == L'\'') escaped.push_back(L'\'');
  }
  return escaped;
}

HRESULT RunRegistryScript(HINSTANCE module, UINT id, bool doRegister,
                          std::span<const RegistryReplacement> replacements) {
  std::span<const BYTE> bytes;
  HRESULT hr = FindModuleResource(module, L"REGISTRY", id, &bytes);
  if (FAILED(hr)) return hr;
  std::wstring script;
  hr = ScriptText(bytes, &script);
  if (FAILED(hr)) return hr;

  IRegistrar* registrar = nullptr;
  hr = CoCreateInstance(CLSID_Registrar, nullptr, CLSCTX_INPROC_SERVER, IID_IRegistrar,
                        reinterpret_cast<void**>(&registrar));
  if (FAILED(hr)) return hr;
  if (registrar == nullptr) return E_POINTER;
  // Replacements have to reach the registrar before the script runs, since it expands the %name%
  // marks while processing the text. A bad entry breaks out instead of returning, so the registrar
  // is still released below and the script is not run.
  for (const RegistryReplacement& replacement : replacements) {
    if (replacement.name == nullptr || replacement.value == nullptr) {
      hr = E_INVALIDARG;
      break;
    }
    hr = registrar->AddReplacement(replacement.name, replacement.value);
    if (FAILED(hr)) break;
  }
  if (SUCCEEDED(hr)) {
    hr = doRegister ? registrar->StringRegister(script.c_str()) : registrar->StringUnregister(script.c_str());
  }
  registrar->Release();
  return hr;
}

HRESULT RegisterModuleTypeLib(HINSTANCE module) {
  std::wstring path;
  HRESULT hr = GetModulePath(module, &path);
  if (FAILED(hr)) return hr;
  ITypeLib* typeLib = nullptr;
  hr = LoadTypeLib(path.c_str(), &typeLib);
  if (FAILED(hr)) return hr;

  BSTR helpFile = nullptr;
  std::wstring helpDirectory;
  // Member id -1 asks for the documentation of the library itself. If the call fails, helpFile is
  // still null, which SysFreeString accepts.
  if (SUCCEEDED(typeLib->GetDocumentation(-1, nullptr, nullptr, nullptr, &helpFile)) && helpFile != nullptr &&
      SysStringLen(helpFile) != 0) {
    // The trailing separator is kept: C:\a\b.dll gives C:\a\. Without any separator, npos + 1
    // wraps to 0, the directory is empty and null is passed on.
    helpDirectory = path.substr(0, path.find_last_of(L"\\/") + 1);
  }
  SysFreeString(helpFile);
  hr = RegisterTypeLib(typeLib, path.data(), helpDirectory.empty() ? nullptr : helpDirectory.data());
  typeLib->Release();
  return hr;
}

HRESULT UnregisterModuleTypeLib(HINSTANCE module) {
  std::wstring path;
  HRESULT hr = GetModulePath(module, &path);
  if (FAILED(hr)) return hr;
  ITypeLib* typeLib = nullptr;
  // The library is loaded only to read the identity that UnRegisterTypeLib needs: GUID, version,
  // locale and system kind. The attributes belong to the library and go back to it before it is
  // released.
  hr = LoadTypeLib(path.c_str(), &typeLib);
  if (FAILED(hr)) return hr;
  TLIBATTR* attributes = nullptr;
  hr = typeLib->GetLibAttr(&attributes);
  if (SUCCEEDED(hr)) {
    hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                           attributes->syskind);
    typeLib->ReleaseTLibAttr(attributes);
  }
  typeLib->Release();
  return hr;
}

HRESULT UpdateClassRegistration(HINSTANCE module, std::span<const ObjectMapEntry> map, bool doRegister,
                                std::span<const RegistryReplacement> replacements,
                                bool (*skip)(const ObjectMapEntry& entry)) {
  std::wstring path;
  HRESULT hr = GetModulePath(module, &path);
  if (FAILED(hr)) return hr;
  const std::wstring escaped = EscapeRegistryScriptValue(path);
  std::vector<RegistryReplacement> all(replacements.begin(), replacements.end());
  // The vector stores bare pointers, so escaped and path must outlive it and stay unmodified until
  // the last script has run.
  all.push_back({L"Module", escaped.c_str()});
  all.push_back({L"Module_Raw", path.c_str()});
  for (const ObjectMapEntry& entry : map) {
    if (skip != nullptr && skip(entry)) continue;
    hr = RunRegistryScript(module, entry.registryScriptId, doRegister, all);
    if (FAILED(hr)) return hr;
  }
  // This step also runs when the map is empty or every entry was skipped.
  return doRegister ? RegisterModuleTypeLib(module) : UnregisterModuleTypeLib(module);
}

}  // namespace vl
