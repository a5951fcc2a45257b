// The effect module as the host reaches it: loaded by path with its class
// factories from DllGetClassObject, or registered with regsvr32 and created
// through CoCreateInstance; asked DllCanUnloadNow after the release.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <string>

#include "host/win_text.h"
#include "platform/audio_apo.h"

namespace vl::host {

class ApoModule {
 public:
  ApoModule() = default;
  ~ApoModule();
  ApoModule(const ApoModule&) = delete;
  ApoModule& operator=(const ApoModule&) = delete;

  // Loads the module (registered: registers it with regsvr32 first). Returns "" on success.
  std::string Open(const std::wstring& path, bool registered);

  // A new object of `clsid`, asked for IAudioProcessingObject.
  std::string Create(const CLSID& clsid, IAudioProcessingObject** out);

  // Releases the cached class factories, then asks DllCanUnloadNow.
  HRESULT ReleaseAndAskUnload();

  // Unloads the module (loaded by path) and, when registered, unregisters it
  // unless `keepRegistration`. Returns "" on success.
  std::string Close(bool keepRegistration);

 private:
  std::string RunRegsvr32(bool unregister);
  IClassFactory* FactoryFor(const CLSID& clsid, std::string* error);

  std::wstring path_;  // full path of the module
  bool registered_ = false;
  HMODULE module_ = nullptr;  // loaded by the host (not registered)
  HRESULT(STDAPICALLTYPE* getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* canUnloadNow_)() = nullptr;
  CLSID factoryClsid_[2] = {};
  IClassFactory* factories_[2] = {};
};

}  // namespace vl::host
