// An in-memory IPropertyStore: the endpoint and system-effects property stores
// a host hands to the effects in APOInitSystemEffects, where Windows' own
// stores are not available (Wine, tests). Values are PROPVARIANT copies; a
// failure can be injected per key for GetValue and for SetValue.
#pragma once

#include <windows.h>
#include <propsys.h>

#include <vector>

#include "platform/com_object.h"

namespace vl {

class MemoryPropertyStore : public IPropertyStore, public ComObjectRoot {
 public:
  static std::span<const InterfaceEntry<MemoryPropertyStore>> InterfaceMap();

  // A new empty store with one reference, configurable through the class itself.
  static HRESULT Create(MemoryPropertyStore** out);

  // IPropertyStore. GetValue of a key that is not held gives S_OK and VT_EMPTY.
  STDMETHODIMP GetCount(DWORD* count) override;
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key) override;
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
  STDMETHODIMP SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override;
  STDMETHODIMP Commit() override;

  // Makes GetValue (or SetValue) of `key` return `result`, a failure code,
  // leaving the value untouched; S_OK removes the injection.
  void FailGetValue(const PROPERTYKEY& key, HRESULT result);
  void FailSetValue(const PROPERTYKEY& key, HRESULT result);
  void ClearFailures();

  // Number of GetValue calls for `key`, failed ones included.
  unsigned GetValueCalls(const PROPERTYKEY& key) const;

 protected:
  MemoryPropertyStore();
  ~MemoryPropertyStore();

 private:
  struct Item {
    PROPERTYKEY key;
    PROPVARIANT value;
    bool held;           // a value was set
    HRESULT getFailure;  // injected GetValue result, S_OK when none
    HRESULT setFailure;  // injected SetValue result, S_OK when none
    unsigned getCalls;   // GetValue calls for the key
  };

  Item* FindItem(const PROPERTYKEY& key) const;
  Item* FindOrAddItem(const PROPERTYKEY& key);

  mutable SRWLOCK lock_ = SRWLOCK_INIT;
  mutable std::vector<Item> items_;
};

}  // namespace vl
