// The inner effect's life cycle, the same for both system effects.
#include "apo/inner_effect.h"

#include "apo/effect_setup.h"

namespace vl {

// Each step runs only while `hr` is still a success, so the first failure falls through to the
// single clean-up at the end.
HRESULT InnerEffect::Create(const CLSID& clsid, UINT32 size, BYTE* data) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IAudioProcessingObject),
                                reinterpret_cast<void**>(&innerApo));
  if (SUCCEEDED(hr) && innerApo == nullptr) {
    hr = E_POINTER;
  }
  if (SUCCEEDED(hr)) {
    hr = innerApo->QueryInterface(__uuidof(IAudioProcessingObjectRT), reinterpret_cast<void**>(&innerApoRt));
    if (SUCCEEDED(hr) && innerApoRt == nullptr) {
      hr = E_POINTER;
    }
  }
  if (SUCCEEDED(hr)) {
    hr = innerApo->QueryInterface(__uuidof(IAudioProcessingObjectConfiguration),
                                  reinterpret_cast<void**>(&innerApoConfig));
    if (SUCCEEDED(hr) && innerApoConfig == nullptr) {
      hr = E_POINTER;
    }
  }
  if (SUCCEEDED(hr)) {
    // Initialize comes last, once all three interfaces are held.
    hr = innerApo->Initialize(size, data);
  }
  if (FAILED(hr)) {
    // Clears whichever interfaces were obtained before the failure; the null pointers then turn
    // Lock and Unlock into no-ops.
    Release();
  }
  return hr;
}

void InnerEffect::Lock(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                       APO_CONNECTION_DESCRIPTOR** outputs) {
  // Without an inner effect this does nothing. A failed lock drops all three interfaces, so the
  // matching Unlock finds none and skips the call.
  if (innerApoConfig != nullptr && FAILED(innerApoConfig->LockForProcess(inputCount, inputs, outputCount, outputs))) {
    Release();
  }
}

void InnerEffect::Unlock() {
  if (innerApoConfig != nullptr && FAILED(innerApoConfig->UnlockForProcess())) {
    Release();
  }
}

HRESULT InnerEffect::ReportLatency(bool locked, HNSTIME* time) const {
  if (time == nullptr) {
    return E_POINTER;
  }
  if (!locked) {
    return APOERR_ALREADY_UNLOCKED;
  }
  *time = 0;
  // The zero written above stands when there is no inner effect; GetLatency's result is ignored.
  if (innerApo != nullptr) {
    innerApo->GetLatency(time);
  }
  return S_OK;
}

// Each pointer carries its own reference, so each is released separately. Repeating the call is
// harmless because the pointers are nulled.
void InnerEffect::Release() {
  ReleaseAndClear(innerApo);
  ReleaseAndClear(innerApoRt);
  ReleaseAndClear(innerApoConfig);
}

}  // namespace vl
