// Driving one effect through initialisation, negotiation, lock, processing and unlock.
#include "host/effect_stream.h"

#include "host/apo_module.h"
#include "host/win_text.h"
#include "platform/extensible_media_type.h"

namespace vl::host {
namespace {

// Takes one effect object through its life: Attach, Initialize, Configure, Negotiate, Lock,
// Process for each buffer, Unlock, Release. Attach gathers the interfaces that later steps call,
// and Configure builds the media types, buffers and connection records that the steps after it
// pass on. Those records hold raw addresses of the sample buffers, so the buffers must not be
// resized while the stream is locked. Failures come back as text that starts with the stream's
// name, and "" means success.
template <class I>
void ReleaseInterface(I*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

}  // namespace

EffectStream::~EffectStream() { Release(); }

std::string EffectStream::Fail(const std::string& what, HRESULT hr) const {
  return name_ + ": " + what + " failed: " + HresultText(hr);
}

// Stores the object before the first query, so Release frees it and whichever interfaces were
// obtained even when a later query fails.
std::string EffectStream::Attach(IAudioProcessingObject* apo) {
  apo_ = apo;
  HRESULT hr = apo_->QueryInterface(__uuidof(IAudioProcessingObjectRT), reinterpret_cast<void**>(&rt_));
  if (FAILED(hr)) return Fail("QueryInterface(IAudioProcessingObjectRT)", hr);
  hr = apo_->QueryInterface(__uuidof(IAudioProcessingObjectConfiguration), reinterpret_cast<void**>(&config_));
  if (FAILED(hr)) return Fail("QueryInterface(IAudioProcessingObjectConfiguration)", hr);
  // Only the capture side acts on notifications; an object without the interface is fine.
  if (FAILED(apo_->QueryInterface(__uuidof(IMMNotificationClient), reinterpret_cast<void**>(&notify_)))) {
    notify_ = nullptr;
  }
  return "";
}

std::string EffectStream::Initialize(const CLSID& clsid, IPropertyStore* endpointStore, IPropertyStore* effectsStore) {
  APOInitSystemEffects record{};
  record.APOInit.cbSize = sizeof record;
  record.APOInit.clsid = clsid;
  record.pAPOEndpointProperties = endpointStore;
  record.pAPOSystemEffectsProperties = effectsStore;
  // A build whose packing or pointer width gives the record another size stops here.
  static_assert(sizeof record == kApoInitSystemEffectsSize);
  const HRESULT hr = apo_->Initialize(sizeof record, reinterpret_cast<BYTE*>(&record));
  if (FAILED(hr)) return Fail("Initialize", hr);
  return "";
}

std::string EffectStream::Configure(WORD channels, DWORD mask, DWORD rate, UINT32 frames, bool inPlace) {
  channels_ = channels;
  maxFrames_ = frames;
  HRESULT hr = CExtensibleMediaType::Create(channels, rate, mask, false, &inputType_);
  if (FAILED(hr)) return Fail("creating the input media type", hr);
  hr = CExtensibleMediaType::Create(channels, rate, mask, false, &outputType_);
  if (FAILED(hr)) return Fail("creating the output media type", hr);
  // Samples are interleaved floats: 448 frames of 2 channels need 896.
  const size_t samples = static_cast<size_t>(frames) * channels;
  inputBuffer_.assign(samples, 0.0f);
  input_ = inputBuffer_.data();
  if (inPlace) {
    // In place, both connections carry the same address and outputBuffer_ is not used.
    output_ = input_;
  } else {
    outputBuffer_.assign(samples, 0.0f);
    output_ = outputBuffer_.data();
  }
  for (APO_CONNECTION_DESCRIPTOR* d : {&inputDescriptor_, &outputDescriptor_}) {
    d->Type = APO_CONNECTION_BUFFER_TYPE_EXTERNAL;
    d->u32MaxFrameCount = frames;
    d->u32Signature = kConnectionDescriptorSignature;
  }
  inputDescriptor_.pBuffer = reinterpret_cast<UINT_PTR>(input_);
  inputDescriptor_.pFormat = inputType_;
  outputDescriptor_.pBuffer = reinterpret_cast<UINT_PTR>(output_);
  outputDescriptor_.pFormat = outputType_;
  inputProperty_ = {reinterpret_cast<UINT_PTR>(input_), frames, BUFFER_VALID, kConnectionPropertySignature};
  outputProperty_ = {reinterpret_cast<UINT_PTR>(output_), 0, BUFFER_INVALID, kConnectionPropertySignature};
  return "";
}

std::string EffectStream::Negotiate() {
  IAudioMediaType* supported = nullptr;
  HRESULT hr = apo_->IsOutputFormatSupported(inputType_, outputType_, &supported);
  ReleaseInterface(supported);
  // S_FALSE is a success code, so FAILED alone would let it through; only S_OK means the format
  // was accepted as offered.
  if (hr != S_OK) return Fail("IsOutputFormatSupported (32-bit float)", FAILED(hr) ? hr : S_FALSE);
  hr = apo_->IsInputFormatSupported(outputType_, inputType_, &supported);
  ReleaseInterface(supported);
  if (hr != S_OK) return Fail("IsInputFormatSupported (32-bit float)", FAILED(hr) ? hr : S_FALSE);
  return "";
}

std::string EffectStream::Lock() {
  APO_CONNECTION_DESCRIPTOR* inputs[1] = {&inputDescriptor_};
  APO_CONNECTION_DESCRIPTOR* outputs[1] = {&outputDescriptor_};
  const HRESULT hr = config_->LockForProcess(1, inputs, 1, outputs);
  if (FAILED(hr)) return Fail("LockForProcess", hr);
  locked_ = true;
  return "";
}

std::string EffectStream::Unlock() {
  if (!locked_) return "";
  // Cleared before the call, so a failed unlock is not tried again.
  locked_ = false;
  const HRESULT hr = config_->UnlockForProcess();
  if (FAILED(hr)) return Fail("UnlockForProcess", hr);
  return "";
}

// `frames` must not exceed the count given to Configure, as the buffers hold no more. The output
// record is reset on each call, so OutputFrames and OutputSilent do not show a result left from
// the previous buffer.
void EffectStream::Process(UINT32 frames) {
  inputProperty_.u32ValidFrameCount = frames;
  inputProperty_.u32BufferFlags = BUFFER_VALID;
  outputProperty_.u32ValidFrameCount = 0;
  outputProperty_.u32BufferFlags = BUFFER_INVALID;
  APO_CONNECTION_PROPERTY* inputs[1] = {&inputProperty_};
  APO_CONNECTION_PROPERTY* outputs[1] = {&outputProperty_};
  rt_->APOProcess(1, inputs, 1, outputs);
}

// Does not unlock: Unlock must come first, as it needs config_. Each pointer is nulled, so the
// destructor can call this again after an explicit Release.
void EffectStream::Release() {
  ReleaseInterface(notify_);
  ReleaseInterface(config_);
  ReleaseInterface(rt_);
  ReleaseInterface(apo_);
  ReleaseInterface(inputType_);
  ReleaseInterface(outputType_);
}

}  // namespace vl::host
