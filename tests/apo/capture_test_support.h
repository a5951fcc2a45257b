// What the capture-side tests share: COM and the stand-in inner effects in
// the test prefix, a capture object initialised with in-memory property
// stores, media types and connection records as the audio engine makes them,
// and the settings key in the prefix's registry.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "apo/capture_effect.h"
#include "apo/capture_settings.h"
#include "apo/media_type.h"
#include "apo/reference_ring.h"
#include "engine/engine_driver.h"
#include "platform/memory_property_store.h"
#include "platform/standin/standin_control.h"
#include "tests/apo/media_type_test_support.h"

namespace vl::test {

// COM for the whole program, and the stand-in inner effects registered once.
class CaptureEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(standin::RegisterStandinEffects(), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
};

inline HRESULT SetNumber(MemoryPropertyStore* store, const PROPERTYKEY& key, ULONG value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return store->SetValue(key, v);
}

// The settings key of the prefix: removed, or written value by value.
inline void DeleteSettingsKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kCaptureSettingsKey); }

inline void WriteSettingsValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCaptureSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

inline void WriteSettingsDword(const wchar_t* name, DWORD value) {
  WriteSettingsValue(name, REG_DWORD, &value, sizeof value);
}

// The engine's control record as its next buffer will see it: a running
// engine takes the settings a read published at the start of each buffer.
inline EngineControl NextBufferControl(const EngineControl& control) {
  EngineControl next = control;
  TakeBufferSnapshot(next);
  return next;
}

// One capture object with its two property stores.
struct CaptureObject {
  CVorlaneAPOLFX* apo = nullptr;
  MemoryPropertyStore* endpoint = nullptr;
  MemoryPropertyStore* effects = nullptr;

  CaptureObject() {
    EXPECT_EQ(CreateComObject(&apo), S_OK);
    EXPECT_EQ(MemoryPropertyStore::Create(&endpoint), S_OK);
    EXPECT_EQ(MemoryPropertyStore::Create(&effects), S_OK);
  }
  ~CaptureObject() {
    if (apo != nullptr) apo->Release();
    if (endpoint != nullptr) endpoint->Release();
    if (effects != nullptr) effects->Release();
  }
  CaptureObject(const CaptureObject&) = delete;
  CaptureObject& operator=(const CaptureObject&) = delete;

  APOInitSystemEffects Record() const {
    APOInitSystemEffects r{};
    r.APOInit.cbSize = sizeof r;
    r.APOInit.clsid = kCaptureEffectClsid;
    r.pAPOEndpointProperties = endpoint;
    r.pAPOSystemEffectsProperties = effects;
    return r;
  }
  HRESULT Initialize() {
    APOInitSystemEffects r = Record();
    return apo->Initialize(sizeof r, reinterpret_cast<BYTE*>(&r));
  }
  // Asks for `type` as the input format; the answer is released.
  HRESULT Ask(IAudioMediaType* type, IAudioMediaType* opposite = nullptr) {
    IAudioMediaType* answer = nullptr;
    const HRESULT hr = apo->IsInputFormatSupported(opposite, type, &answer);
    if (answer != nullptr) answer->Release();
    return hr;
  }
};

// One locked stream: connection descriptors over buffers of `maxFrames`.
struct CaptureStream {
  IAudioMediaType* type;
  UINT32 channels;
  UINT32 maxFrames;
  std::vector<float> in;
  std::vector<float> out;
  APO_CONNECTION_DESCRIPTOR inDesc{};
  APO_CONNECTION_DESCRIPTOR outDesc{};
  APO_CONNECTION_PROPERTY inProp{};
  APO_CONNECTION_PROPERTY outProp{};

  CaptureStream(UINT32 channelCount, DWORD rate, UINT32 frames, bool inPlace)
      : type(Float(static_cast<WORD>(channelCount), rate)),
        channels(channelCount),
        maxFrames(frames),
        in(static_cast<size_t>(frames) * channelCount),
        out(inPlace ? 0 : static_cast<size_t>(frames) * channelCount) {
    const UINT_PTR inBuffer = reinterpret_cast<UINT_PTR>(in.data());
    const UINT_PTR outBuffer = inPlace ? inBuffer : reinterpret_cast<UINT_PTR>(out.data());
    inDesc = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, inBuffer, frames, type, kConnectionDescriptorSignature};
    outDesc = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, outBuffer, frames, type, kConnectionDescriptorSignature};
    inProp = {inBuffer, frames, BUFFER_VALID, 0x50524F50};
    outProp = {outBuffer, 0, BUFFER_INVALID, 0x50524F50};
  }
  ~CaptureStream() { type->Release(); }
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  float* Output() { return out.empty() ? in.data() : out.data(); }

  HRESULT Lock(CVorlaneAPOLFX* apo) {
    APO_CONNECTION_DESCRIPTOR* ins[] = {&inDesc};
    APO_CONNECTION_DESCRIPTOR* outs[] = {&outDesc};
    return apo->LockForProcess(1, ins, 1, outs);
  }
  HRESULT Unlock(CVorlaneAPOLFX* apo) { return apo->UnlockForProcess(); }
  void Process(CVorlaneAPOLFX* apo, UINT32 frames) {
    inProp.u32ValidFrameCount = frames;
    inProp.u32BufferFlags = BUFFER_VALID;
    APO_CONNECTION_PROPERTY* ins[] = {&inProp};
    APO_CONNECTION_PROPERTY* outs[] = {&outProp};
    apo->APOProcess(1, ins, 1, outs);
  }
  // A test signal: frame i, channel c holds a distinct small value.
  void FillInput(UINT32 seed) {
    for (size_t i = 0; i < in.size(); ++i) {
      in[i] = static_cast<float>(static_cast<int>((i * 7919u + seed * 104729u) % 2001u) - 1000) / 4000.0f;
    }
  }
};

// Puts the ring's writer live `ahead` slots in front of its reader, with a
// render format of `rate`, as a render effect would after a few buffers.
inline void PlaceRingWriter(ReferenceRingControl* ring, uint32_t ahead, int32_t rate, uint32_t frames) {
  ASSERT_NE(ring, nullptr);
  ASSERT_NE(ring->view, nullptr);
  ResetRingPositions(*ring);
  ring->writeSlot.store(ring->view + ahead);
  for (uint32_t i = 0; i < kRingSlotCount; ++i)
    ring->view[i].validFrames = frames;
  StreamFormatRecord format{};
  format.sampleRate = rate;
  format.framesPerBuffer = rate / 100;
  StoreWriterFormat(*ring, format);
  ring->writerLive.store(1);
}

// The readers' cycle is process-wide and outlives the ring: a test that
// counts slot moves first brings the cycle to its start with the stream's own
// buffers, should an earlier test have left it mid-cycle.
template <class Stream, class Apo>
void AlignReaderCycle(Apo* apo, Stream& stream) {
  for (int i = 0; i < 4; ++i) {
    const ReferenceRingCounts counts = GetReferenceRingCounts();
    if (counts.cycleCountdown == counts.registeredReaders) return;
    PlaceRingWriter(apo->GetRing(), 3, 48000, 480);
    stream.Process(apo, stream.maxFrames);
  }
}

}  // namespace vl::test
