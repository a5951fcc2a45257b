// CApoMediaType through its COM interface: the factories (descriptions to
// wave formats, wave-format validity), the uncompressed description, IsEqual
// against our own and foreign media types, QueryInterface and lifetime.
#include "apo/media_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/apo/media_type_test_support.h"

namespace vl {
namespace {

using test::Description;
using test::kSentinelType;
using test::TypeRef;

constexpr GUID kALawSubFormat = {0x00000006, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

TEST(CreateApoMediaTypeFromUncompressed, Table) {
  struct Case {
    // One row holds the input description, then the wave header and compressed flag expected from
    // it.
    const char* name;
    UNCOMPRESSEDAUDIOFORMAT d;
    WORD tag, channels;
    DWORD rate, avg;
    WORD align, bits, cbSize;
    BOOL compressed;
  };
  // The header numbers follow from the description: 3 channels of 4 bytes give a block of 12, and
  // 48000 of those a second give 576000. Two-channel float with full valid bits fits the plain
  // header; a third channel, or 24 valid bits in a 32-bit container, moves the result to the
  // extensible form with 22 extra bytes. A rate of 44100.5 becomes 44100 in the header, so its
  // byte rate is 44100 * 8 = 352800.
  const Case cases[] = {
      {"float stereo", Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 48000.0f, 3), 3, 2, 48000, 384000, 8, 32,
       0, FALSE},
      {"float three channels", Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 3, 4, 32, 48000.0f, 0x7), 0xFFFE, 3, 48000,
       576000, 12, 32, 22, FALSE},
      {"24 valid bits in 4 bytes", Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 24, 48000.0f, 3), 0xFFFE, 2,
       48000, 384000, 8, 32, 22, FALSE},
      {"pcm16 mono", Description(KSDATAFORMAT_SUBTYPE_PCM, 1, 2, 16, 16000.0f, 4), 1, 1, 16000, 32000, 2, 16, 0, FALSE},
      {"fractional rate", Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 44100.5f, 3), 3, 2, 44100, 352800, 8,
       32, 0, FALSE},
      {"a-law is compressed", Description(kALawSubFormat, 2, 1, 8, 8000.0f, 3), 0xFFFE, 2, 8000, 16000, 2, 8, 22, TRUE},
  };
  for (const Case& c : cases) {
    TypeRef t;
    t.p = kSentinelType;
    ASSERT_EQ(CreateApoMediaTypeFromUncompressed(&c.d, &t.p), S_OK) << c.name;
    const WAVEFORMATEX* w = t.p->GetAudioFormat();
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->wFormatTag, c.tag) << c.name;
    EXPECT_EQ(w->nChannels, c.channels) << c.name;
    EXPECT_EQ(w->nSamplesPerSec, c.rate) << c.name;
    EXPECT_EQ(w->nAvgBytesPerSec, c.avg) << c.name;
    EXPECT_EQ(w->nBlockAlign, c.align) << c.name;
    EXPECT_EQ(w->wBitsPerSample, c.bits) << c.name;
    EXPECT_EQ(w->cbSize, c.cbSize) << c.name;
    // Only an extensible tag has the longer structure behind the header, so the cast has to wait
    // for this test.
    if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
      const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(w);
      EXPECT_EQ(x->Samples.wValidBitsPerSample, c.d.dwValidBitsPerSample) << c.name;
      EXPECT_EQ(x->dwChannelMask, c.d.dwChannelMask) << c.name;
      EXPECT_TRUE(IsEqualGUID(x->SubFormat, c.d.guidFormatType)) << c.name;
    }
    // 7 is neither TRUE nor FALSE, so the comparison below passes only if the call wrote a value.
    BOOL compressed = 7;
    EXPECT_EQ(t.p->IsCompressedFormat(&compressed), S_OK);
    EXPECT_EQ(compressed, c.compressed) << c.name;

    // The description comes back whole, with the exact rate.
    UNCOMPRESSEDAUDIOFORMAT back;
    // Fills every field with junk, so one the call leaves alone won't match the input.
    std::memset(&back, 0xEF, sizeof back);
    ASSERT_EQ(t.p->GetUncompressedAudioFormat(&back), S_OK) << c.name;
    EXPECT_TRUE(IsEqualGUID(back.guidFormatType, c.d.guidFormatType)) << c.name;
    EXPECT_EQ(back.dwSamplesPerFrame, c.d.dwSamplesPerFrame) << c.name;
    EXPECT_EQ(back.dwBytesPerSampleContainer, c.d.dwBytesPerSampleContainer) << c.name;
    EXPECT_EQ(back.dwValidBitsPerSample, c.d.dwValidBitsPerSample) << c.name;
    // Exact float comparison is intended: 44100.5 must return although the header holds 44100, so
    // the rate can't be rebuilt from the header.
    EXPECT_EQ(back.fFramesPerSecond, c.d.fFramesPerSecond) << c.name;
    // The plain header has no field for a channel mask. The mono PCM row goes in with mask 4 and
    // reads back 0.
    EXPECT_EQ(back.dwChannelMask, c.tag == WAVE_FORMAT_EXTENSIBLE ? c.d.dwChannelMask : 0u) << c.name;
  }
}

TEST(CreateApoMediaTypeFromUncompressed, NaNRateMakesARateOfZero) {
  // Converting NaN to an integer is undefined in C++, so the factory can't simply cast this rate.
  // The expected header has rate 0, and with it a byte rate of 0.
  const UNCOMPRESSEDAUDIOFORMAT d = Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, std::nanf(""), 3);
  TypeRef t;
  ASSERT_EQ(CreateApoMediaTypeFromUncompressed(&d, &t.p), S_OK);
  EXPECT_EQ(t.p->GetAudioFormat()->nSamplesPerSec, 0u);
  EXPECT_EQ(t.p->GetAudioFormat()->nAvgBytesPerSec, 0u);
  UNCOMPRESSEDAUDIOFORMAT back;
  ASSERT_EQ(t.p->GetUncompressedAudioFormat(&back), S_OK);
  // NaN compares unequal even to itself, so an equality check would fail here.
  EXPECT_TRUE(std::isnan(back.fFramesPerSecond));
}

TEST(CreateApoMediaTypeFromUncompressed, Failures) {
  // A plain pointer is enough, because none of these calls hands out a reference. The sentinel is
  // set again before the second call to prove that each failure clears the pointer itself.
  IAudioMediaType* out = kSentinelType;
  EXPECT_EQ(CreateApoMediaTypeFromUncompressed(nullptr, &out), E_POINTER);
  EXPECT_EQ(out, nullptr);

  const UNCOMPRESSEDAUDIOFORMAT noChannels = Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0, 4, 32, 48000.0f, 0);
  out = kSentinelType;
  EXPECT_EQ(CreateApoMediaTypeFromUncompressed(&noChannels, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);

  const UNCOMPRESSEDAUDIOFORMAT stereo = Description(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 48000.0f, 3);
  // With no place to put a result the code is E_INVALIDARG, whereas a missing description gives
  // E_POINTER.
  EXPECT_EQ(CreateApoMediaTypeFromUncompressed(&stereo, nullptr), E_INVALIDARG);
}

// Exactly `size` bytes of `object` on the heap.
template <typename T>
std::vector<BYTE> Bytes(const T& object, size_t size) {
  // The vector starts zeroed and the copy stops at the smaller size. Asking for 23 bytes of an
  // 18-byte header therefore gives five trailing zeros, and asking for 17 cuts the header short. A
  // reader that goes beyond the size it was told leaves the heap block.
  std::vector<BYTE> b(size);
  std::memcpy(b.data(), &object, std::min(size, sizeof object));
  return b;
}

TEST(CreateApoMediaType, WaveFormatTable) {
  const WAVEFORMATEX pcm16 = test::WaveHeader(WAVE_FORMAT_PCM, 2, 48000, 16);
  WAVEFORMATEX pcmTooFast = pcm16;
  // Frames of 4 bytes at 48000 a second make 192000 bytes a second. The highest accepted value,
  // 201600, is 5 percent above that, and this is one byte more.
  pcmTooFast.nAvgBytesPerSec = 201601;
  WAVEFORMATEX pcmAtLimit = pcm16;
  pcmAtLimit.nAvgBytesPerSec = 201600;
  WAVEFORMATEX pcmWithExtra = pcm16;
  // Five extra bytes need a buffer of 18 + 5 = 23, so the same header is accepted at 23 bytes and
  // refused at 22.
  pcmWithExtra.cbSize = 5;
  WAVEFORMATEX mp3 = test::WaveHeader(0x0055, 2, 44100, 0);
  mp3.cbSize = 2;
  const WAVEFORMATEXTENSIBLE xFloat = test::ExtensibleFormat(2, 48000, 32, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 3);
  WAVEFORMATEXTENSIBLE xShort = xFloat;
  // Here 18 + 20 = 38 matches the buffer passed in, so the size is consistent and the refusal
  // comes from an extensible tail shorter than 22 bytes.
  xShort.Format.cbSize = 20;
  const struct {
    const char* name;
    std::vector<BYTE> bytes;
    HRESULT hr;
    // This and the next field are read only for rows that succeed; failing rows just fill them in.
    WORD storedCbSize;
    BOOL compressed;
  } cases[] = {
      {"pcm16 stereo", Bytes(pcm16, 18), S_OK, 0, FALSE},
      {"average bytes at the limit", Bytes(pcmAtLimit, 18), S_OK, 0, FALSE},
      {"average bytes above the limit", Bytes(pcmTooFast, 18), E_INVALIDARG, 0, FALSE},
      {"pcm extra bytes are dropped", Bytes(pcmWithExtra, 23), S_OK, 0, FALSE},
      {"pcm size below header and extra", Bytes(pcmWithExtra, 22), E_INVALIDARG, 0, FALSE},
      {"header cut short", Bytes(pcm16, 17), E_INVALIDARG, 0, FALSE},
      {"extensible float", Bytes(xFloat, 40), S_OK, 22, FALSE},
      {"extensible with cbSize 20", Bytes(xShort, 38), E_INVALIDARG, 0, FALSE},
      {"extensible tail cut short", Bytes(xFloat, 39), E_INVALIDARG, 0, FALSE},
      {"foreign tag", Bytes(mp3, 20), S_OK, 2, TRUE},
  };
  for (const auto& c : cases) {
    IAudioMediaType* out = kSentinelType;
    const HRESULT hr = CreateApoMediaType(reinterpret_cast<const WAVEFORMATEX*>(c.bytes.data()),
                                          static_cast<UINT32>(c.bytes.size()), &out, 0.0f);
    EXPECT_EQ(hr, c.hr) << c.name;
    // A failed call must replace the sentinel with null, and there is then no object to inspect or
    // release.
    if (FAILED(hr)) {
      EXPECT_EQ(out, nullptr) << c.name;
      continue;
    }
    // The owner takes the pointer only after success, so it never calls Release on the sentinel.
    TypeRef t;
    t.p = out;
    const WAVEFORMATEX* stored = out->GetAudioFormat();
    ASSERT_NE(stored, nullptr) << c.name;
    // The object must keep its own copy, since a caller may free its buffer after the call.
    EXPECT_NE(static_cast<const void*>(stored), static_cast<const void*>(c.bytes.data())) << c.name;
    EXPECT_EQ(stored->cbSize, c.storedCbSize) << c.name;
    // 16 bytes cover every header field before cbSize, which is left out because it may change:
    // the PCM row goes in with 5 and is stored with 0.
    EXPECT_EQ(std::memcmp(stored, c.bytes.data(), 16), 0) << c.name;
    BOOL compressed = 7;
    EXPECT_EQ(out->IsCompressedFormat(&compressed), S_OK);
    EXPECT_EQ(compressed, c.compressed) << c.name;
  }
  EXPECT_EQ(CreateApoMediaType(&pcm16, 18, nullptr, 0.0f), E_INVALIDARG);
}

TEST(CreateApoMediaType, WithoutAFormat) {
  TypeRef t;
  // No format at all is a valid input. The object then returns a null format, can't give a
  // description, and counts as not compressed.
  ASSERT_EQ(CreateApoMediaType(nullptr, 0, &t.p, 0.0f), S_OK);
  EXPECT_EQ(t.p->GetAudioFormat(), nullptr);
  UNCOMPRESSEDAUDIOFORMAT d;
  EXPECT_EQ(t.p->GetUncompressedAudioFormat(&d), E_POINTER);
  BOOL compressed = 7;
  EXPECT_EQ(t.p->IsCompressedFormat(&compressed), S_OK);
  EXPECT_EQ(compressed, FALSE);
  EXPECT_EQ(t.p->IsCompressedFormat(nullptr), E_INVALIDARG);
}

TEST(GetUncompressedAudioFormat, PlainFormatsAndOverride) {
  const WAVEFORMATEX pcm = test::WaveHeader(WAVE_FORMAT_PCM, 2, 44100, 16);
  TypeRef t;
  ASSERT_EQ(CreateApoMediaType(&pcm, 18, &t.p, 0.0f), S_OK);
  UNCOMPRESSEDAUDIOFORMAT d;
  ASSERT_EQ(t.p->GetUncompressedAudioFormat(&d), S_OK);
  EXPECT_TRUE(IsEqualGUID(d.guidFormatType, KSDATAFORMAT_SUBTYPE_PCM));
  EXPECT_EQ(d.dwSamplesPerFrame, 2u);
  // Derived from the header: 16 bits make a container of 2 bytes, and all 16 count as valid.
  EXPECT_EQ(d.dwBytesPerSampleContainer, 2u);
  EXPECT_EQ(d.dwValidBitsPerSample, 16u);
  EXPECT_EQ(d.fFramesPerSecond, 44100.0f);
  EXPECT_EQ(d.dwChannelMask, 0u);
  EXPECT_EQ(t.p->GetUncompressedAudioFormat(nullptr), E_POINTER);

  TypeRef o;
  // A nonzero last argument replaces the header's 44100 in the description. 44099.75 is exact in a
  // float, so it can be compared directly.
  ASSERT_EQ(CreateApoMediaType(&pcm, 18, &o.p, 44099.75f), S_OK);
  ASSERT_EQ(o.p->GetUncompressedAudioFormat(&d), S_OK);
  EXPECT_EQ(d.fFramesPerSecond, 44099.75f);
}

// A media type of someone else's: hands out whatever format it is given.
class ForeignMediaType final : public IAudioMediaType {
 public:
  explicit ForeignMediaType(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
  // Refusing every interface means the object can't be recognised by a query, so a comparison has
  // to work from the format it returns.
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed and nothing is deleted, because the test keeps this object on the stack.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP IsCompressedFormat(BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP IsEqual(IAudioMediaType*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP_(const WAVEFORMATEX*) GetAudioFormat() override {
    // The pointer leads into the object's own bytes and is valid only while the object lives.
    return bytes_.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(bytes_.data());
  }
  STDMETHODIMP GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT*) override { return E_NOTIMPL; }

 private:
  std::vector<BYTE> bytes_;
};

TEST(IsEqual, Table) {
  const WAVEFORMATEX float48 = test::WaveHeader(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32);
  WAVEFORMATEX rateWildcard = float48;
  rateWildcard.nSamplesPerSec = 0;
  // The byte rate has to be zeroed too. With only the rate at 0, as in the next format, the
  // headers count as different.
  rateWildcard.nAvgBytesPerSec = 0;
  WAVEFORMATEX rateOnly = float48;
  rateOnly.nSamplesPerSec = 0;
  const WAVEFORMATEX pcm16 = test::WaveHeader(WAVE_FORMAT_PCM, 2, 48000, 16);
  const WAVEFORMATEX pcm24 = test::WaveHeader(WAVE_FORMAT_PCM, 2, 48000, 24);
  const WAVEFORMATEXTENSIBLE xFloat = test::ExtensibleFormat(2, 48000, 32, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 3);
  WAVEFORMATEXTENSIBLE xMask = xFloat;
  xMask.dwChannelMask = 4;
  WAVEFORMATEXTENSIBLE xShort = xFloat;
  // The factory refuses this format, so it can only appear on the foreign side of the comparison.
  xShort.Format.cbSize = 20;

  const struct {
    const char* name;
    std::vector<BYTE> mine;   // empty: a media type without a format
    std::vector<BYTE> other;  // empty: the other has no format
    HRESULT hr;
    // 0xE is 0x2, 0x4 and 0x8 together and goes with S_OK. Rows with S_FALSE carry fewer bits: 0x2
    // for PCM of different depth, 0x6 when only the channel mask differs, 0 when the tags differ
    // or one side has no format.
    DWORD flags;
  } cases[] = {
      {"equal formats", Bytes(float48, 18), Bytes(float48, 18), S_OK, 0xE},
      {"rate and byte rate 0 are a wildcard", Bytes(float48, 18), Bytes(rateWildcard, 18), S_OK, 0xE},
      {"rate 0 alone leaves the headers different", Bytes(float48, 18), Bytes(rateOnly, 18), S_FALSE, 0x2},
      {"pcm16 against pcm24", Bytes(pcm16, 18), Bytes(pcm24, 18), S_FALSE, 0x2},
      {"different tags", Bytes(pcm16, 18), Bytes(float48, 18), S_FALSE, 0},
      {"extensible equal", Bytes(xFloat, 40), Bytes(xFloat, 40), S_OK, 0xE},
      {"extensible masks differ", Bytes(xFloat, 40), Bytes(xMask, 40), S_FALSE, 0x6},
      {"other's extensible tail is short", Bytes(xFloat, 40), Bytes(xShort, 38), S_FALSE, 0},
      {"neither has a format", {}, {}, S_OK, 0xE},
      {"only the other has none", Bytes(float48, 18), {}, S_FALSE, 0},
      {"only this one has none", {}, Bytes(float48, 18), S_FALSE, 0},
  };
  for (const auto& c : cases) {
    TypeRef mine;
    ASSERT_EQ(CreateApoMediaType(c.mine.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(c.mine.data()),
                                 static_cast<UINT32>(c.mine.size()), &mine.p, 0.0f),
              S_OK)
        << c.name;
    ForeignMediaType other(c.other);
    // A nonzero start value shows that the flags are written even when the answer is 0.
    DWORD flags = 0xdeadbeef;
    EXPECT_EQ(mine.p->IsEqual(&other, &flags), c.hr) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
}

TEST(IsEqual, OwnTypesAndArguments) {
  const WAVEFORMATEX pcm16 = test::WaveHeader(WAVE_FORMAT_PCM, 2, 48000, 16);
  TypeRef a;
  TypeRef b;
  ASSERT_EQ(CreateApoMediaType(&pcm16, 18, &a.p, 0.0f), S_OK);
  ASSERT_EQ(CreateApoMediaType(&pcm16, 18, &b.p, 0.0f), S_OK);
  DWORD flags = 0xdeadbeef;
  EXPECT_EQ(a.p->IsEqual(a.p, &flags), S_OK);
  EXPECT_EQ(flags, 0xEu);
  flags = 0xdeadbeef;
  EXPECT_EQ(a.p->IsEqual(b.p, &flags), S_OK);
  EXPECT_EQ(flags, 0xEu);
  flags = 0xdeadbeef;
  EXPECT_EQ(a.p->IsEqual(nullptr, &flags), E_INVALIDARG);
  // A rejected argument leaves the caller's flags as they were, unlike the factories, which clear
  // their out-pointer on failure.
  EXPECT_EQ(flags, 0xdeadbeefu);
  EXPECT_EQ(a.p->IsEqual(b.p, nullptr), E_INVALIDARG);
}

TEST(QueryInterface, InterfacesAndReferences) {
  const WAVEFORMATEX pcm16 = test::WaveHeader(WAVE_FORMAT_PCM, 2, 48000, 16);
  // A raw pointer, because the test counts every reference by hand and an owner would release once
  // too often.
  IAudioMediaType* t = nullptr;
  ASSERT_EQ(CreateApoMediaType(&pcm16, 18, &t, 0.0f), S_OK);

  void* out = kSentinelType;
  EXPECT_EQ(t->QueryInterface(__uuidof(IAudioMediaType), &out), S_OK);
  EXPECT_EQ(out, t);
  out = kSentinelType;
  EXPECT_EQ(t->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, t);
  out = kSentinelType;
  EXPECT_EQ(t->QueryInterface(__uuidof(IAudioProcessingObject), &out), E_NOINTERFACE);
  // A refused query clears the pointer and adds no reference, which the counts below depend on.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(t->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);

  // One reference from the factory and two from the successful queries.
  EXPECT_EQ(t->AddRef(), 4u);
  EXPECT_EQ(t->Release(), 3u);
  EXPECT_EQ(t->Release(), 2u);
  EXPECT_EQ(t->Release(), 1u);
  // The fourth release drops the last reference, so the pointer must not be used after this.
  EXPECT_EQ(t->Release(), 0u);
}

}  // namespace
}  // namespace vl
