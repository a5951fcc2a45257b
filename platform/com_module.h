// The in-process COM server's module object: the lock count that decides
// DllCanUnloadNow, the module's critical section, and the object map with one
// class factory per class, made on first request and kept until unload.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <span>

namespace vl {

// One COM class the server offers.
struct ObjectMapEntry {
  const CLSID* clsid;
  // Builds the object: the aggregated form when outer is given, else the plain one.
  HRESULT (*createInstance)(IUnknown* outer, REFIID iid, void** out);
  UINT registryScriptId;   // REGISTRY resource holding the class's registry script
  IClassFactory* factory;  // cached class factory; null until first requested
};

class ComModule {
 public:
  ComModule();
  ~ComModule();
  ComModule(const ComModule&) = delete;
  ComModule& operator=(const ComModule&) = delete;

  // S_OK when the module object initialised (its critical section exists).
  HRESULT InitResult() const { return initResult_; }

  HINSTANCE Instance() const { return instance_; }
  void SetInstance(HINSTANCE instance) { instance_ = instance; }

  LONG Lock();
  LONG Unlock();
  LONG LockCount() const;

  // DllCanUnloadNow: S_OK when no object or server lock is alive, else S_FALSE.
  HRESULT CanUnloadNow() const { return LockCount() == 0 ? S_OK : S_FALSE; }

  // DllGetClassObject over the object map.
  HRESULT GetClassObject(std::span<ObjectMapEntry> map, REFCLSID clsid, REFIID iid, void** out);

  // Releases every cached class factory (module unload).
  void ReleaseClassFactories(std::span<ObjectMapEntry> map);

 private:
  HRESULT initResult_;
  HINSTANCE instance_ = nullptr;
  mutable LONG lockCount_ = 0;
  CRITICAL_SECTION lock_;
};

// The module object of the binary (DLL or program) this code is linked into.
ComModule& CurrentModule();

// IClassFactory over one creator; CreateInstance refuses aggregation unless
// IUnknown is asked for, and LockServer moves the module's lock count.
HRESULT CreateClassFactory(HRESULT (*createInstance)(IUnknown*, REFIID, void**), IClassFactory** out);

}  // namespace vl
