// Module object, class factories and DllGetClassObject of the COM framework.
#include "platform/com_module.h"

#include <new>

namespace vl {
namespace {

// A class factory does not hold the module for its own references: it lives in
// the object map until unload; only LockServer keeps the module loaded.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(HRESULT (*createInstance)(IUnknown*, REFIID, void**)) : createInstance_(createInstance) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    // The caller receives its own reference and must release it.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // An aggregated object can only hand its non-delegating IUnknown to the outer object.
    if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    // createInstance_ gets `outer` as well, so aggregation is left to the class itself.
    return createInstance_(outer, iid, out);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      CurrentModule().Lock();
    } else {
      CurrentModule().Unlock();
    }
    return S_OK;
  }

 private:
  HRESULT (*createInstance_)(IUnknown*, REFIID, void**);
  // Starts at 0, so whoever creates a factory must call AddRef before handing it out;
  // CreateClassFactory does.
  LONG refCount_ = 0;
};

}  // namespace

ComModule::ComModule() {
  // A constructor cannot return the failure, so it is kept for GetClassObject to refuse with, and
  // for the destructor, which must not delete a section that was never initialised.
  initResult_ = InitializeCriticalSectionEx(&lock_, 0, 0) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

ComModule::~ComModule() {
  if (SUCCEEDED(initResult_)) DeleteCriticalSection(&lock_);
}

LONG ComModule::Lock() { return InterlockedIncrement(&lockCount_); }

LONG ComModule::Unlock() { return InterlockedDecrement(&lockCount_); }

// Exchanging 0 for 0 changes nothing and serves as an atomic read.
LONG ComModule::LockCount() const { return InterlockedCompareExchange(&lockCount_, 0, 0); }

HRESULT ComModule::GetClassObject(std::span<ObjectMapEntry> map, REFCLSID clsid, REFIID iid, void** out) {
  if (FAILED(initResult_)) return E_UNEXPECTED;
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  for (ObjectMapEntry& entry : map) {
    if (entry.clsid == nullptr || !IsEqualCLSID(*entry.clsid, clsid)) continue;
    HRESULT hr = S_OK;
    // Held while the factory is looked up and created, so two threads asking first for the same
    // class share one factory.
    EnterCriticalSection(&lock_);
    if (entry.factory == nullptr) {
      hr = CreateClassFactory(entry.createInstance, &entry.factory);
    }
    IClassFactory* factory = entry.factory;
    // Keeps the factory alive once the lock is left. The count goes from 1 for the map to 2 here,
    // 3 after a successful QueryInterface and back to 2 after Release, leaving one for the map and
    // one for the caller.
    if (factory != nullptr) factory->AddRef();
    LeaveCriticalSection(&lock_);
    if (FAILED(hr)) return hr;
    hr = factory->QueryInterface(iid, out);
    factory->Release();
    if (SUCCEEDED(hr) && *out == nullptr) hr = CLASS_E_CLASSNOTAVAILABLE;
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

void ComModule::ReleaseClassFactories(std::span<ObjectMapEntry> map) {
  for (ObjectMapEntry& entry : map) {
    if (entry.factory != nullptr) {
      // Drops only the map's reference, so a factory still held by a client lives on. No lock is
      // taken here, so this must not overlap with GetClassObject on the same map.
      entry.factory->Release();
      entry.factory = nullptr;
    }
  }
}

ComModule& CurrentModule() {
  // Built on the first call, so it is ready however early another static object needs it.
  static ComModule module;
  return module;
}

HRESULT CreateClassFactory(HRESULT (*createInstance)(IUnknown*, REFIID, void**), IClassFactory** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (createInstance == nullptr) return E_INVALIDARG;
  auto* factory = new (std::nothrow) ClassFactory(createInstance);
  if (factory == nullptr) return E_OUTOFMEMORY;
  // This first reference belongs to the caller; in GetClassObject it becomes the map's.
  factory->AddRef();
  *out = factory;
  return S_OK;
}

}  // namespace vl
