// Loading, creating from and unloading the effect module.
#include "host/apo_module.h"

#include <cstdio>

#include "host/win_text.h"

namespace vl::host {
namespace {

// Brings the effect module into the process in one of two modes chosen in Open, and the later
// steps branch on that choice. Loaded by path, objects come from class factories that are cached
// on first use; registered, COM creates them and module_ stays null. The order is Open, Create,
// ReleaseAndAskUnload, then Close, because the factories' code lives in the module that Close
// unloads. Methods that return text give "" for success and a message otherwise.
constexpr DWORD kRegsvr32TimeoutMs = 120000;  // a registration that takes longer has hung

template <class F>
F Export(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

// Factories go before FreeLibrary, since their Release runs code inside the module. A registration
// is left in place here; only Close undoes it.
ApoModule::~ApoModule() {
  for (IClassFactory*& f : factories_) {
    if (f != nullptr) f->Release();
    f = nullptr;
  }
  if (module_ != nullptr) FreeLibrary(module_);
}

std::string ApoModule::RunRegsvr32(bool unregister) {
  std::wstring command = L"regsvr32.exe /s ";
  if (unregister) command += L"/u ";
  command += L"\"" + path_ + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return "cannot run regsvr32: " + HresultText(HRESULT_FROM_WIN32(GetLastError()));
  }
  CloseHandle(process.hThread);
  const DWORD wait = WaitForSingleObject(process.hProcess, kRegsvr32TimeoutMs);
  // Counts as a failure unless the process ended and its real code was read.
  DWORD exitCode = 1;
  if (wait == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  if (wait != WAIT_OBJECT_0) return "regsvr32 did not finish";
  if (exitCode != 0) {
    return std::string("regsvr32 ") + (unregister ? "/u " : "") + "failed for " + Narrow(path_) + " (exit code " +
           std::to_string(exitCode) + ")";
  }
  return "";
}

std::string ApoModule::Open(const std::wstring& path, bool registered) {
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  // On success the call returns the length without the terminator, but the size needed when the
  // buffer is too small, so MAX_PATH or more means `full` holds no usable path.
  if (n == 0 || n >= MAX_PATH) return "bad module path " + Narrow(path);
  path_ = full;
  if (GetFileAttributesW(full) == INVALID_FILE_ATTRIBUTES) return "module " + Narrow(path_) + " not found";
  if (registered) {
    const std::string error = RunRegsvr32(false);
    if (!error.empty()) return error;
    registered_ = true;
    return "";
  }
  module_ = LoadLibraryW(full);
  if (module_ == nullptr) {
    // Saved at once, because building the message could overwrite the thread's last error.
    const DWORD error = GetLastError();
    return "cannot load " + Narrow(path_) + ": " + HresultText(HRESULT_FROM_WIN32(error), Narrow(path_));
  }
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
  getClassObject_ = Export<GetClassObject>(module_, "DllGetClassObject");
  canUnloadNow_ = Export<CanUnloadNow>(module_, "DllCanUnloadNow");
  if (getClassObject_ == nullptr || canUnloadNow_ == nullptr) {
    return Narrow(path_) + " does not export DllGetClassObject and DllCanUnloadNow";
  }
  return "";
}

// Searches the cache first and fills a free slot otherwise, so a third distinct class fails. The
// cache keeps the reference; callers must not release the result.
IClassFactory* ApoModule::FactoryFor(const CLSID& clsid, std::string* error) {
  for (int i = 0; i < 2; ++i) {
    if (factories_[i] != nullptr && IsEqualCLSID(factoryClsid_[i], clsid)) return factories_[i];
  }
  for (int i = 0; i < 2; ++i) {
    if (factories_[i] != nullptr) continue;
    IClassFactory* factory = nullptr;
    const HRESULT hr = getClassObject_(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || factory == nullptr) {
      *error = "DllGetClassObject failed: " + HresultText(FAILED(hr) ? hr : E_POINTER);
      return nullptr;
    }
    factories_[i] = factory;
    factoryClsid_[i] = clsid;
    return factory;
  }
  *error = "too many classes";
  return nullptr;
}

std::string ApoModule::Create(const CLSID& clsid, IAudioProcessingObject** out) {
  *out = nullptr;
  HRESULT hr;
  if (registered_) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IAudioProcessingObject),
                          reinterpret_cast<void**>(out));
    if (FAILED(hr)) return "CoCreateInstance failed: " + HresultText(hr);
  } else {
    std::string error;
    IClassFactory* factory = FactoryFor(clsid, &error);
    if (factory == nullptr) return error;
    hr = factory->CreateInstance(nullptr, __uuidof(IAudioProcessingObject), reinterpret_cast<void**>(out));
    if (FAILED(hr)) return "CreateInstance failed: " + HresultText(hr);
  }
  // Catches a success code that came with a null object.
  if (*out == nullptr) return "creation gave no object";
  return "";
}

HRESULT ApoModule::ReleaseAndAskUnload() {
  for (IClassFactory*& f : factories_) {
    if (f != nullptr) f->Release();
    f = nullptr;
  }
  if (registered_) {
    // COM loaded the module: ask the loaded copy itself.
    HMODULE loaded = GetModuleHandleW(path_.c_str());
    // A module no longer in the process has nothing left to ask and counts as unloadable.
    if (loaded == nullptr) return S_OK;
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    auto ask = Export<CanUnloadNow>(loaded, "DllCanUnloadNow");
    return ask == nullptr ? E_NOINTERFACE : ask();
  }
  return canUnloadNow_ == nullptr ? E_UNEXPECTED : canUnloadNow_();
}

std::string ApoModule::Close(bool keepRegistration) {
  if (module_ != nullptr) {
    FreeLibrary(module_);
    module_ = nullptr;
  }
  getClassObject_ = nullptr;
  canUnloadNow_ = nullptr;
  if (registered_ && !keepRegistration) {
    // Cleared first, so a second Close does not run regsvr32 again, even after a failure.
    registered_ = false;
    CoFreeUnusedLibraries();
    return RunRegsvr32(true);
  }
  return "";
}

}  // namespace vl::host
