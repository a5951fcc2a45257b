// In-memory property store with per-key failure injection.
#include "platform/memory_property_store.h"

namespace vl {
namespace {

// Keeps property values in a plain vector searched linearly by key, with a slim reader/writer lock
// around the public methods that touch it. A record can exist without a value, because reading a
// key or injecting a failure also creates one; the held flag tells the two apart. FindItem and
// FindOrAddItem take no lock themselves and rely on their caller's guard. GetValue and SetValue
// consult the injected failure before they touch the stored value.
bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid); }

// The destructor unlocks on every return path. Slim locks are not recursive, so a method holding a
// guard must not call another method that takes one.
class SharedGuard {
 public:
  explicit SharedGuard(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockShared(lock_); }
  ~SharedGuard() { ReleaseSRWLockShared(lock_); }

 private:
  SRWLOCK* lock_;
};

class ExclusiveGuard {
 public:
  explicit ExclusiveGuard(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
  ~ExclusiveGuard() { ReleaseSRWLockExclusive(lock_); }

 private:
  SRWLOCK* lock_;
};

}  // namespace

std::span<const InterfaceEntry<MemoryPropertyStore>> MemoryPropertyStore::InterfaceMap() {
  static const InterfaceEntry<MemoryPropertyStore> kMap[] = {Entry<MemoryPropertyStore, IPropertyStore>()};
  return kMap;
}

HRESULT MemoryPropertyStore::Create(MemoryPropertyStore** out) { return CreateComObject(out); }

MemoryPropertyStore::MemoryPropertyStore() = default;

MemoryPropertyStore::~MemoryPropertyStore() {
  for (Item& item : items_)
    PropVariantClear(&item.value);
}

// The result points into the vector, so it must be used under the same guard and before another
// record is added, which may move the storage. Because items_ is mutable, this const method can
// return a writable record.
MemoryPropertyStore::Item* MemoryPropertyStore::FindItem(const PROPERTYKEY& key) const {
  for (Item& item : items_) {
    if (SameKey(item.key, key)) return &item;
  }
  return nullptr;
}

MemoryPropertyStore::Item* MemoryPropertyStore::FindOrAddItem(const PROPERTYKEY& key) {
  if (Item* item = FindItem(key)) return item;
  Item item{key, {}, false, S_OK, S_OK, 0};
  PropVariantInit(&item.value);
  // The record is copied bitwise. That is harmless here because its value is still VT_EMPTY and
  // owns nothing.
  items_.push_back(item);
  return &items_.back();
}

STDMETHODIMP MemoryPropertyStore::GetCount(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  SharedGuard guard(&lock_);
  DWORD held = 0;
  for (const Item& item : items_)
    held += item.held ? 1 : 0;
  *count = held;
  return S_OK;
}

STDMETHODIMP MemoryPropertyStore::GetAt(DWORD index, PROPERTYKEY* key) {
  if (key == nullptr) return E_POINTER;
  SharedGuard guard(&lock_);
  DWORD position = 0;
  // The index counts held records only. With A unset and B and C set, index 0 gives B, 1 gives C
  // and 2 gives E_INVALIDARG.
  for (const Item& item : items_) {
    if (!item.held) continue;
    if (position == index) {
      *key = item.key;
      return S_OK;
    }
    ++position;
  }
  return E_INVALIDARG;
}

STDMETHODIMP MemoryPropertyStore::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) {
  if (value == nullptr) return E_POINTER;
  // Done before any other outcome, so an injected failure or an unset key leaves the caller with
  // VT_EMPTY.
  PropVariantInit(value);
  // The call counter is written under the exclusive lock.
  ExclusiveGuard guard(&lock_);
  // The record is created even for an unknown key, so that calls for keys never set are counted
  // too.
  Item* item = FindOrAddItem(key);
  ++item->getCalls;
  if (FAILED(item->getFailure)) return item->getFailure;
  if (!item->held) return S_OK;
  return PropVariantCopy(value, &item->value);
}

STDMETHODIMP MemoryPropertyStore::SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) {
  ExclusiveGuard guard(&lock_);
  Item* item = FindOrAddItem(key);
  if (FAILED(item->setFailure)) return item->setFailure;
  PROPVARIANT copy;
  // The copy is made before the old value is cleared, so a failed copy leaves the store as it was.
  const HRESULT hr = PropVariantCopy(&copy, &value);
  if (FAILED(hr)) return hr;
  PropVariantClear(&item->value);
  item->value = copy;
  item->held = true;
  return S_OK;
}

STDMETHODIMP MemoryPropertyStore::Commit() { return S_OK; }

void MemoryPropertyStore::FailGetValue(const PROPERTYKEY& key, HRESULT result) {
  ExclusiveGuard guard(&lock_);
  // A success code other than S_OK, such as S_FALSE, also removes the injection.
  FindOrAddItem(key)->getFailure = FAILED(result) ? result : S_OK;
}

void MemoryPropertyStore::FailSetValue(const PROPERTYKEY& key, HRESULT result) {
  ExclusiveGuard guard(&lock_);
  FindOrAddItem(key)->setFailure = FAILED(result) ? result : S_OK;
}

void MemoryPropertyStore::ClearFailures() {
  ExclusiveGuard guard(&lock_);
  // Values and call counters are kept; only the injected results are reset.
  for (Item& item : items_) {
    item.getFailure = S_OK;
    item.setFailure = S_OK;
  }
}

unsigned MemoryPropertyStore::GetValueCalls(const PROPERTYKEY& key) const {
  SharedGuard guard(&lock_);
  // Uses the lookup that does not add, since a shared lock does not permit changing the vector.
  const Item* item = FindItem(key);
  return item == nullptr ? 0 : item->getCalls;
}

}  // namespace vl
