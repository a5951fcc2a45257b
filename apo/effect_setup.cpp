// Initialize's argument rule, the property stores and the notification
// registration of the system effects.
#include "apo/effect_setup.h"

namespace vl {
namespace {

// Swaps a counted reference into `held`, which must be null or a reference the caller owns. An
// identical pointer returns early, so repeating the call with the same store leaves its count
// unchanged.
void TakeStore(IPropertyStore*& held, IPropertyStore* incoming) {
  if (incoming == held) {
    return;
  }
  if (incoming != nullptr) {
    // The new store is referenced before the old one is released, so it survives even if the old
    // store held the last reference to it.
    incoming->AddRef();
  }
  if (held != nullptr) {
    held->Release();
  }
  held = incoming;
}

}  // namespace

HRESULT CheckInitializeArguments(UINT32 size, const BYTE* data) {
  if (data == nullptr && size != 0) {
    return E_INVALIDARG;
  }
  if (data != nullptr && size == 0) {
    return E_POINTER;
  }
  // A null record with size 0 passes both tests above and ends here with E_INVALIDARG.
  if (size != kApoInitSystemEffectsSize) {
    return E_INVALIDARG;
  }
  return S_OK;
}

void TakeInitializeStores(const BYTE* data, IPropertyStore*& endpointStore, IPropertyStore*& effectsStore) {
  const auto* record = reinterpret_cast<const APOInitSystemEffects*>(data);
  TakeStore(endpointStore, record->pAPOEndpointProperties);
  TakeStore(effectsStore, record->pAPOSystemEffectsProperties);
}

HRESULT RegisterEndpointNotifications(IMMDeviceEnumerator*& enumerator, bool& registered,
                                      IMMNotificationClient* client) {
  if (enumerator == nullptr) {
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&enumerator));
    if (SUCCEEDED(hr) && enumerator == nullptr) {
      hr = E_POINTER;
    }
    if (FAILED(hr)) {
      enumerator = nullptr;
      return hr;
    }
  }
  // An enumerator created above stays held when registration fails, so a retry skips the creation
  // and only registers again.
  if (!registered) {
    const HRESULT hr = enumerator->RegisterEndpointNotificationCallback(client);
    if (FAILED(hr)) {
      return hr;
    }
    registered = true;
  }
  return S_OK;
}

void UnregisterEndpointNotifications(IMMDeviceEnumerator* enumerator, bool& registered, IMMNotificationClient* client) {
  if (enumerator != nullptr && registered) {
    enumerator->UnregisterEndpointNotificationCallback(client);
    // Clearing the flag makes a second call do nothing and lets RegisterEndpointNotifications
    // register again on the same enumerator.
    registered = false;
  }
}

}  // namespace vl
