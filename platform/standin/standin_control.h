// Stand-ins for Windows' standard local (pre-mix) and global (post-mix) system
// effects, which the module's effects create as their inner effects and which
// do not exist under Wine. vl_standin_effects.dll registers COM classes under
// the two standard class identifiers (in a test prefix; it refuses to replace
// a registration that names another server) and behaves like a plain APO:
// 32-bit float only (other formats get a float suggestion, S_FALSE), one
// input and one output connection, Initialize once, lock once, unlock once,
// identity processing.
//
// Failure injection, read from the process environment at every call:
//   VL_STANDIN_FAIL_CREATE, VL_STANDIN_FAIL_INITIALIZE, VL_STANDIN_FAIL_LOCK
//     make class-factory creation, Initialize or LockForProcess of both
//     classes fail with the given HRESULT ("0x80004005"; a value that is not a
//     failure code, or not a number, means E_FAIL);
//   VL_STANDIN_LOCAL_FAIL_<stage>, VL_STANDIN_GLOBAL_FAIL_<stage>
//     the same for one class only; they take precedence over the first form.
// An unset or empty variable means no failure.
#pragma once

#include <windows.h>

#include <string>

namespace vl::standin {

// Windows' standard local system effect (capture side's inner effect).
inline constexpr CLSID kLocalEffectClsid = {
    0x62dc1a93, 0xae24, 0x464c, {0xa4, 0x3e, 0x45, 0x2f, 0x82, 0x4c, 0x42, 0x50}};
// Windows' standard global system effect (render side's inner effect).
inline constexpr CLSID kGlobalEffectClsid = {
    0x637c490d, 0xeee3, 0x4c0a, {0x97, 0x3f, 0x37, 0x19, 0x58, 0x80, 0x2d, 0xa2}};

// File name of the stand-in DLL (found next to the program that loads it).
inline constexpr wchar_t kDllName[] = L"vl_standin_effects.dll";

enum class Stage { kCreate, kInitialize, kLock };
enum class Scope { kBoth, kLocal, kGlobal };

// Name of the environment variable that injects a failure at `stage`.
inline std::wstring FailureVariable(Stage stage, Scope scope) {
  std::wstring name = L"VL_STANDIN_";
  if (scope == Scope::kLocal) name += L"LOCAL_";
  if (scope == Scope::kGlobal) name += L"GLOBAL_";
  name += L"FAIL_";
  name += stage == Stage::kCreate ? L"CREATE" : stage == Stage::kInitialize ? L"INITIALIZE" : L"LOCK";
  return name;
}

// Injects `result` at `stage` for `scope` in this process; S_OK removes it.
inline bool SetFailure(Stage stage, Scope scope, HRESULT result) {
  const std::wstring name = FailureVariable(stage, scope);
  if (SUCCEEDED(result)) return SetEnvironmentVariableW(name.c_str(), nullptr) != FALSE;
  wchar_t value[16];
  wsprintfW(value, L"0x%08lX", static_cast<unsigned long>(result));
  return SetEnvironmentVariableW(name.c_str(), value) != FALSE;
}

// Removes every injected failure of this process.
inline void ClearFailures() {
  for (Stage stage : {Stage::kCreate, Stage::kInitialize, Stage::kLock}) {
    for (Scope scope : {Scope::kBoth, Scope::kLocal, Scope::kGlobal})
      SetFailure(stage, scope, S_OK);
  }
}

// Loads the stand-in DLL (from the program's directory, then the search path)
// and runs its DllRegisterServer. The DLL stays loaded; *module receives it
// when asked for.
inline HRESULT RegisterStandinEffects(HMODULE* module = nullptr) {
  if (module != nullptr) *module = nullptr;
  HMODULE dll = LoadLibraryW(kDllName);
  if (dll == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  using RegisterFunction = HRESULT(STDAPICALLTYPE*)();
  auto registerServer =
      reinterpret_cast<RegisterFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
  if (registerServer == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  const HRESULT hr = registerServer();
  if (module != nullptr) *module = dll;
  return hr;
}

}  // namespace vl::standin
