// What both system effects' Initialize and destructor do alike: the rule for
// the Initialize record's size, taking its two property stores, and the
// registration for endpoint notifications on the device enumerator.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>
#include <propsys.h>

#include "platform/audio_apo.h"

namespace vl {

template <class T>
void ReleaseAndClear(T*& pointer) {
  if (pointer != nullptr) {
    pointer->Release();
    pointer = nullptr;
  }
}

// The arguments of Initialize: E_INVALIDARG for a null record with a size, or
// for any size but that of APOInitSystemEffects; E_POINTER for a record
// without a size; else S_OK.
HRESULT CheckInitializeArguments(UINT32 size, const BYTE* data);

// Takes the record's endpoint and system-effects property stores into the
// held ones: a new pointer is referenced and the old one released (a null
// one is held as null). `data` is a checked APOInitSystemEffects record.
void TakeInitializeStores(const BYTE* data, IPropertyStore*& endpointStore, IPropertyStore*& effectsStore);

// Creates the multimedia device enumerator when none is held and registers
// `client` on it when it is not registered yet: the failing call's result,
// E_POINTER when the creation succeeds without an enumerator, else S_OK.
HRESULT RegisterEndpointNotifications(IMMDeviceEnumerator*& enumerator, bool& registered,
                                      IMMNotificationClient* client);

// Undoes the registration, when there is one; the enumerator stays held.
void UnregisterEndpointNotifications(IMMDeviceEnumerator* enumerator, bool& registered, IMMNotificationClient* client);

}  // namespace vl
