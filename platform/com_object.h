// COM identity for the module's classes, in the ATL manner: a class T derives
// from its interfaces and ComObjectRoot and lists its interface map; the
// final object is ComObject<T> (standalone, own reference count) or
// ComAggObject<T> (aggregated: a non-delegating IUnknown of its own, every
// interface of T delegating to the outer unknown). Every live object holds a
// lock on the module.
//
//   class CThing : public IThing, public IOther, public vl::ComObjectRoot {
//    public:
//     static std::span<const vl::InterfaceEntry<CThing>> InterfaceMap() {
//       static const vl::InterfaceEntry<CThing> kMap[] = {
//           vl::Entry<CThing, IThing>(), vl::Entry<CThing, IOther>()};
//       return kMap;
//     }
//   };
//   hr = vl::CreateComInstance<CThing>(outer, iid, out);
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>
#include <span>

#include "platform/com_module.h"

namespace vl {

// One interface of a class's map: its identifier and the cast from the class.
template <class T>
struct InterfaceEntry {
  const IID* iid;
  IUnknown* (*cast)(T* object);
};

template <class T, class I>
InterfaceEntry<T> Entry() {
  return {&__uuidof(I), [](T* object) -> IUnknown* { return static_cast<I*>(object); }};
}

// QueryInterface over an interface map, in map order; the first entry also
// answers IUnknown. The reference is added through the interface found, so an
// aggregated object counts it on its outer unknown.
template <class T, class M>
HRESULT QueryInterfaceFromMap(T* derived, std::span<const InterfaceEntry<M>> map, REFIID iid, void** out) {
  M* object = derived;
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (map.empty()) return E_NOINTERFACE;
  for (const InterfaceEntry<M>& entry : map) {
    if (IsEqualIID(iid, *entry.iid)) {
      IUnknown* found = entry.cast(object);
      found->AddRef();
      *out = found;
      return S_OK;
    }
  }
  if (IsEqualIID(iid, IID_IUnknown)) {
    IUnknown* found = map.front().cast(object);
    found->AddRef();
    *out = found;
    return S_OK;
  }
  return E_NOINTERFACE;
}

// State every class shares: the reference count of a standalone object, or the
// outer unknown of an aggregated one.
class ComObjectRoot {
 public:
  // Second-phase construction, run with one reference held; a failure destroys the object.
  HRESULT FinalConstruct() { return S_OK; }

  IUnknown* OuterUnknown() const { return outerUnknown_; }

 protected:
  ComObjectRoot() = default;
  ~ComObjectRoot() = default;

  LONG InternalAddRef() { return InterlockedIncrement(&refCount_); }
  LONG InternalRelease() { return InterlockedDecrement(&refCount_); }

 private:
  template <class>
  friend class ComObject;
  template <class>
  friend class ComContainedObject;
  template <class>
  friend class ComAggObject;

  LONG refCount_ = 0;
  IUnknown* outerUnknown_ = nullptr;  // not held: the outer object owns this one
};

// A standalone object with its own reference count.
template <class T>
class ComObject final : public T {
 public:
  ComObject() { CurrentModule().Lock(); }
  ~ComObject() { CurrentModule().Unlock(); }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFromMap(static_cast<T*>(this), T::InterfaceMap(), iid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(this->InternalAddRef()); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG count = this->InternalRelease();
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }
};

// The class inside an aggregate: its IUnknown methods go to the outer unknown.
template <class T>
class ComContainedObject final : public T {
 public:
  explicit ComContainedObject(IUnknown* outer) { this->outerUnknown_ = outer; }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return this->outerUnknown_->QueryInterface(iid, out); }
  STDMETHODIMP_(ULONG) AddRef() override { return this->outerUnknown_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return this->outerUnknown_->Release(); }

  HRESULT InnerQueryInterface(REFIID iid, void** out) {
    return QueryInterfaceFromMap(static_cast<T*>(this), T::InterfaceMap(), iid, out);
  }
};

// The aggregated form: this IUnknown is the one handed to the outer object.
template <class T>
class ComAggObject final : public IUnknown {
 public:
  explicit ComAggObject(IUnknown* outer) : contained_(outer) { CurrentModule().Lock(); }
  ~ComAggObject() { CurrentModule().Unlock(); }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return contained_.InnerQueryInterface(iid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

  T& Object() { return contained_; }
  HRESULT FinalConstruct() { return contained_.FinalConstruct(); }

 private:
  LONG refCount_ = 0;
  ComContainedObject<T> contained_;
};

// Creates one object of T: aggregated when outer is given (then only IUnknown
// may be asked for), standalone otherwise. The object is made with one
// reference, asked for iid and released, so a failed query frees it.
template <class T>
HRESULT CreateComInstance(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  IUnknown* identity = nullptr;
  HRESULT hr = S_OK;
  if (outer != nullptr) {
    auto* object = new (std::nothrow) ComAggObject<T>(outer);
    if (object == nullptr) return E_OUTOFMEMORY;
    identity = object;
    identity->AddRef();
    hr = object->FinalConstruct();
  } else {
    auto* object = new (std::nothrow) ComObject<T>();
    if (object == nullptr) return E_OUTOFMEMORY;
    identity = static_cast<IUnknown*>(T::InterfaceMap().front().cast(object));
    identity->AddRef();
    hr = object->FinalConstruct();
  }
  if (SUCCEEDED(hr)) hr = identity->QueryInterface(iid, out);
  identity->Release();
  return hr;
}

// Creates a standalone object of T and hands back the class itself (for
// hosts and tests that configure it through its C++ methods), with one reference.
template <class T>
HRESULT CreateComObject(T** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto* object = new (std::nothrow) ComObject<T>();
  if (object == nullptr) return E_OUTOFMEMORY;
  object->AddRef();
  const HRESULT hr = object->FinalConstruct();
  if (FAILED(hr)) {
    object->Release();
    return hr;
  }
  *out = object;
  return S_OK;
}

}  // namespace vl
