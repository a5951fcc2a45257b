// The extensible media type the host offers and the stand-in effects suggest:
// the format it builds, its description, how it compares, and its errors.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/com_module.h"
#include "platform/extensible_media_type.h"

namespace {

using vl::CExtensibleMediaType;

IAudioMediaType* const kSentinel = reinterpret_cast<IAudioMediaType*>(static_cast<uintptr_t>(0xdeadbeef));
constexpr DWORD kAllFlags =
    AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA | AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;

// Owns one reference.
struct TypeRef {
  IAudioMediaType* p = nullptr;
  ~TypeRef() {
    if (p != nullptr) p->Release();
  }
};

// A media type that answers with a wave format it is given (or none).
class FixedFormat final : public IAudioMediaType {
 public:
  explicit FixedFormat(const WAVEFORMATEX* format) : format_(format) {}
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP IsCompressedFormat(BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP IsEqual(IAudioMediaType*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP_(const WAVEFORMATEX*) GetAudioFormat() override { return format_; }
  STDMETHODIMP GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT*) override { return E_NOTIMPL; }

 private:
  const WAVEFORMATEX* format_;
};

struct FormatCase {
  const char* name;
  WORD channels;
  DWORD rate;
  DWORD mask;
  bool pcm16;
  WORD bits;          // container and valid bits
  DWORD blockAlign;   // bytes a frame
  DWORD bytesPerSec;  // saturated at 32 bits
};

TEST(ExtensibleMediaType, BuildsTheFormatAndDescribesIt) {
  const FormatCase cases[] = {
      {"stereo float", 2, 48000, 0x3, false, 32, 8, 384000},
      {"mono float", 1, 44100, 0x4, false, 32, 4, 176400},
      {"stereo 16-bit", 2, 48000, 0x3, true, 16, 4, 192000},
      {"7.1 float", 8, 192000, 0xFF, false, 32, 32, 6144000},
      {"no mask", 3, 96000, 0, true, 16, 6, 576000},
      {"widest engine frame, byte rate saturates", 4096, 384000, 0, false, 32, 16384, 0xFFFFFFFFu},
      {"widest block", 32767, 8000, 0, true, 16, 65534, 524272000},
  };
  for (const FormatCase& c : cases) {
    TypeRef type;
    type.p = kSentinel;
    ASSERT_EQ(CExtensibleMediaType::Create(c.channels, c.rate, c.mask, c.pcm16, &type.p), S_OK) << c.name;
    const WAVEFORMATEX* w = type.p->GetAudioFormat();
    ASSERT_NE(w, nullptr) << c.name;
    const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(w);
    EXPECT_EQ(w->wFormatTag, WAVE_FORMAT_EXTENSIBLE) << c.name;
    EXPECT_EQ(w->nChannels, c.channels) << c.name;
    EXPECT_EQ(w->nSamplesPerSec, c.rate) << c.name;
    EXPECT_EQ(w->nBlockAlign, c.blockAlign) << c.name;
    EXPECT_EQ(w->nAvgBytesPerSec, c.bytesPerSec) << c.name;
    EXPECT_EQ(w->wBitsPerSample, c.bits) << c.name;
    EXPECT_EQ(w->cbSize, 22) << c.name;
    EXPECT_EQ(x->Samples.wValidBitsPerSample, c.bits) << c.name;
    EXPECT_EQ(x->dwChannelMask, c.mask) << c.name;
    const GUID& sub = c.pcm16 ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    EXPECT_TRUE(IsEqualGUID(x->SubFormat, sub)) << c.name;

    UNCOMPRESSEDAUDIOFORMAT d{};
    ASSERT_EQ(type.p->GetUncompressedAudioFormat(&d), S_OK) << c.name;
    EXPECT_TRUE(IsEqualGUID(d.guidFormatType, sub)) << c.name;
    EXPECT_EQ(d.dwSamplesPerFrame, c.channels) << c.name;
    EXPECT_EQ(d.dwBytesPerSampleContainer, c.bits / 8u) << c.name;
    EXPECT_EQ(d.dwValidBitsPerSample, c.bits) << c.name;
    EXPECT_EQ(d.fFramesPerSecond, static_cast<float>(c.rate)) << c.name;
    EXPECT_EQ(d.dwChannelMask, c.mask) << c.name;
    BOOL compressed = TRUE;
    EXPECT_EQ(type.p->IsCompressedFormat(&compressed), S_OK) << c.name;
    EXPECT_FALSE(compressed) << c.name;
  }
}

TEST(ExtensibleMediaType, RefusesBadArgumentsAndClearsTheResult) {
  EXPECT_EQ(CExtensibleMediaType::Create(2, 48000, 0x3, false, nullptr), E_POINTER);
  const struct {
    const char* name;
    WORD channels;
    bool pcm16;
  } cases[] = {{"no channels", 0, false},
               {"float frame past 65,535 bytes", 16384, false},
               {"16-bit frame past 65,535 bytes", 32768, true}};
  const LONG locks = vl::CurrentModule().LockCount();
  for (const auto& c : cases) {
    IAudioMediaType* out = kSentinel;
    EXPECT_EQ(CExtensibleMediaType::Create(c.channels, 48000, 0, c.pcm16, &out), E_INVALIDARG) << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
  }
  EXPECT_EQ(vl::CurrentModule().LockCount(), locks) << "nothing made, nothing left alive";

  TypeRef type;
  ASSERT_EQ(CExtensibleMediaType::Create(2, 48000, 0x3, false, &type.p), S_OK);
  DWORD flags = 0;
  EXPECT_EQ(type.p->IsCompressedFormat(nullptr), E_POINTER);
  EXPECT_EQ(type.p->GetUncompressedAudioFormat(nullptr), E_POINTER);
  EXPECT_EQ(type.p->IsEqual(nullptr, &flags), E_POINTER);
  EXPECT_EQ(type.p->IsEqual(type.p, nullptr), E_POINTER);
}

TEST(ExtensibleMediaType, IsACountedComObjectWithOneInterface) {
  const LONG locks = vl::CurrentModule().LockCount();
  IAudioMediaType* type = nullptr;
  ASSERT_EQ(CExtensibleMediaType::Create(1, 48000, 0x4, false, &type), S_OK);
  EXPECT_EQ(vl::CurrentModule().LockCount(), locks + 1) << "a live object holds the module";
  IUnknown* unknown = nullptr;
  ASSERT_EQ(type->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(type));
  EXPECT_EQ(unknown->Release(), 1u);
  void* other = kSentinel;
  EXPECT_EQ(type->QueryInterface(IID_IAudioProcessingObject, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(type->Release(), 0u);
  EXPECT_EQ(vl::CurrentModule().LockCount(), locks);
}

TEST(ExtensibleMediaType, IsEqualSaysHowFarTwoFormatsAgree) {
  TypeRef mine;
  ASSERT_EQ(CExtensibleMediaType::Create(2, 48000, 0x3, false, &mine.p), S_OK);
  WAVEFORMATEXTENSIBLE same = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mine.p->GetAudioFormat());
  WAVEFORMATEXTENSIBLE otherMask = same;
  otherMask.dwChannelMask = 0x4;
  WAVEFORMATEXTENSIBLE otherSub = same;
  otherSub.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  WAVEFORMATEXTENSIBLE otherRate = same;
  otherRate.Format.nSamplesPerSec = 44100;
  WAVEFORMATEX plainFloat = same.Format;
  plainFloat.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  plainFloat.cbSize = 0;
  WAVEFORMATEX shortExtensible = same.Format;  // an extensible tag without its tail
  shortExtensible.cbSize = 0;

  const struct {
    const char* name;
    const WAVEFORMATEX* theirs;
    HRESULT hr;
    DWORD flags;
  } cases[] = {
      {"byte for byte", &same.Format, S_OK, kAllFlags},
      {"another channel mask", &otherMask.Format, S_FALSE,
       AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA},
      {"another sub-format", &otherSub.Format, S_FALSE,
       AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA},
      {"another rate", &otherRate.Format, S_FALSE, AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES},
      {"extensible tag without its tail", &shortExtensible, S_FALSE, AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES},
      {"another tag", &plainFloat, S_FALSE, 0},
      {"no format", nullptr, S_FALSE, 0},
  };
  for (const auto& c : cases) {
    FixedFormat other(c.theirs);
    DWORD flags = 0xdeadbeef;
    EXPECT_EQ(mine.p->IsEqual(&other, &flags), c.hr) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
  TypeRef twin;
  ASSERT_EQ(CExtensibleMediaType::Create(2, 48000, 0x3, false, &twin.p), S_OK);
  DWORD flags = 0;
  EXPECT_EQ(mine.p->IsEqual(twin.p, &flags), S_OK);
  EXPECT_EQ(flags, kAllFlags);
}

}  // namespace
