// Wave format rules: validation (on exact-size buffers, so a read past the
// format shows under the sanitizers), tags, conversion to and from
// descriptions, and the wildcard comparison.
#include "apo/portable/wave_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/apo/portable/format_test_support.h"

namespace vl {
namespace {

using test::Description;
using test::Extensible;
using test::Header;

// Shares all fields but the first with the PCM and float sub-formats, so it yields a format tag,
// 6, while being neither of the two.
constexpr Guid kSubFormatALaw = {0x00000006, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Differs from the base GUID in every field, so no format tag can be drawn from it.
constexpr Guid kForeignSubFormat = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Exactly `size` bytes of `object` followed by `extra`, on the heap.
template <typename T>
std::vector<uint8_t> Bytes(const T& object, size_t size, std::vector<uint8_t> extra = {}) {
  // The buffer starts zeroed, so a size larger than the object leaves zeros behind it: an
  // extensible format of 40 bytes stored in 48 ends in 8 zero bytes.
  std::vector<uint8_t> b(size);
  // The smaller of the two sizes is copied, so a short size cuts the object off instead of writing
  // past the buffer.
  std::memcpy(b.data(), &object, std::min(size, sizeof object));
  // The extra bytes start right after the object, not at the end of the buffer: {1, 2} after an
  // 18-byte header in a 20-byte buffer land at offsets 18 and 19. Those that do not fit are
  // dropped.
  for (size_t i = 0; i < extra.size() && sizeof object + i < size; ++i) {
    b[sizeof object + i] = extra[i];
  }
  return b;
}

// The length given to the validator is the size of `bytes`, so each case states both what the
// header claims and how much is really there.
struct ValidityCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool valid;
};

// This and the helpers below take the format by value and change one field without adjusting the
// ones that depend on it. The base format of a table stays intact, and a case can be wrong in
// exactly one respect.
WaveFormatEx WithAvg(WaveFormatEx w, uint32_t avg) {
  w.nAvgBytesPerSec = avg;
  return w;
}
WaveFormatEx WithAlign(WaveFormatEx w, uint16_t align) {
  w.nBlockAlign = align;
  return w;
}
WaveFormatEx WithCb(WaveFormatEx w, uint16_t cb) {
  w.cbSize = cb;
  return w;
}
WaveFormatExtensible WithXCb(WaveFormatExtensible x, uint16_t cb) {
  x.Format.cbSize = cb;
  return x;
}

// The byte rate may differ from rate times block size by a twentieth, both ends included. For
// pcm16 that is 48000 * 4 = 192000 with 9600 either way, so 182400 and 201600 pass and one step
// beyond either fails.
TEST(ValidateWaveFormat, Table) {
  const WaveFormatEx pcm16 = Header(kWaveFormatPcm, 2, 48000, 16);  // x = 192,000, slack 9,600
  const WaveFormatEx float32 = Header(kWaveFormatIeeeFloat, 2, 48000, 32);
  // The declared extra size must fit in the buffer: cbSize 4 needs 18 + 4 = 22 bytes, so 21 fail.
  // An extensible format also needs a cbSize of at least 22; with 20 it fails even in 40 bytes,
  // and with 30 it passes in 48. The checks on channels, bits and rates apply to PCM and float
  // alone, so a foreign tag or sub-format passes with zero channels or 12-bit containers.
  const ValidityCase cases[] = {
      {"pcm16 stereo", Bytes(pcm16, 18), true},
      {"pcm avg at upper tolerance", Bytes(WithAvg(pcm16, 201600), 18), true},
      {"pcm avg above tolerance", Bytes(WithAvg(pcm16, 201601), 18), false},
      {"pcm avg at lower tolerance", Bytes(WithAvg(pcm16, 182400), 18), true},
      {"pcm avg below tolerance", Bytes(WithAvg(pcm16, 182399), 18), false},
      {"pcm no channels", Bytes(Header(kWaveFormatPcm, 0, 48000, 16), 18), false},
      {"pcm 12 bits", Bytes(Header(kWaveFormatPcm, 2, 48000, 12), 18), false},
      {"pcm wrong block align", Bytes(WithAlign(pcm16, 8), 18), false},
      {"pcm8", Bytes(Header(kWaveFormatPcm, 1, 8000, 8), 18), true},
      {"pcm24", Bytes(Header(kWaveFormatPcm, 2, 44100, 24), 18), true},
      {"pcm32", Bytes(Header(kWaveFormatPcm, 6, 96000, 32), 18), true},
      {"float32 stereo", Bytes(float32, 18), true},
      {"float64 mono", Bytes(Header(kWaveFormatIeeeFloat, 1, 44100, 64), 18), true},
      {"float16", Bytes(Header(kWaveFormatIeeeFloat, 2, 48000, 16), 18), false},
      {"float wrong block align", Bytes(WithAlign(float32, 4), 18), false},
      {"header cut short", Bytes(float32, 17), false},
      {"extra bytes missing", Bytes(WithCb(float32, 4), 21), false},
      {"extra bytes present", Bytes(WithCb(float32, 4), 22), true},
      {"foreign tag, any fields", Bytes(Header(0x0055, 0, 0, 3), 18), true},
      {"extensible float", Bytes(Extensible(2, 48000, 32, 32, kSubFormatIeeeFloat), 40), true},
      {"extensible pcm 24 in 32", Bytes(Extensible(4, 48000, 32, 24, kSubFormatPcm), 40), true},
      {"extensible valid bits above container", Bytes(Extensible(2, 48000, 32, 40, kSubFormatIeeeFloat), 40), false},
      {"extensible float with 16-bit containers", Bytes(Extensible(2, 48000, 16, 16, kSubFormatIeeeFloat), 40), false},
      {"extensible cbSize 20, 38 bytes", Bytes(WithXCb(Extensible(2, 48000, 32, 32, kSubFormatIeeeFloat), 20), 38),
       false},
      {"extensible cbSize 20, 40 bytes", Bytes(WithXCb(Extensible(2, 48000, 32, 32, kSubFormatIeeeFloat), 20), 40),
       false},
      {"extensible tail cut short", Bytes(Extensible(2, 48000, 32, 32, kSubFormatIeeeFloat), 39), false},
      {"extensible header only", Bytes(Extensible(2, 48000, 32, 32, kSubFormatIeeeFloat), 18), false},
      {"extensible foreign sub-format", Bytes(Extensible(3, 1, 12, 12, kForeignSubFormat), 40), true},
      {"extensible a-law counts as other", Bytes(Extensible(0, 0, 8, 8, kSubFormatALaw), 40), true},
      {"extensible longer tail", Bytes(WithXCb(Extensible(2, 48000, 32, 32, kSubFormatIeeeFloat), 30), 48), true},
  };
  for (const ValidityCase& c : cases) {
    EXPECT_EQ(ValidateWaveFormat(c.bytes.data(), c.bytes.size()), c.valid) << c.name;
  }
  // A null pointer is refused even though the length claims a complete extensible format.
  EXPECT_FALSE(ValidateWaveFormat(nullptr, 40));
}

// Byte rates near and past 2^32: the default rule allows up to 4,096 float
// channels at 384 kHz. The sound answer is the tolerance on exact integers,
// computed here in double precision (every value is below 2^53).
TEST(ValidateWaveFormat, ByteRateToleranceNeverWraps) {
  // With 2665 channels the exact byte rate, 4093440000, still fits in 32 bits, but the upper
  // limit, 4093440000 + 204672000 = 4298112000, does not. Wrapped, it would become 3144704 and the
  // exact rate would be rejected.
  struct Case {
    const char* name;
    uint16_t channels;
    uint32_t rate;
    uint32_t avg;
  };
  // 16384 is the block size of 4096 float channels. The true product, 6291456000, wraps to
  // 1996488704, a value that a 32-bit calculation would take for an exact match. The lower limit,
  // 5976883200, is already above what the field can hold, so no byte rate is valid for this
  // format.
  constexpr uint32_t kWrappedRate = static_cast<uint32_t>(16384ull * 384000ull);  // low 32 bits
  const Case cases[] = {
      {"2,665 channels at 384 kHz, exact", 2665, 384000, 4093440000u},
      {"2,665 channels at 384 kHz, largest 32-bit byte rate", 2665, 384000, 4294967295u},
      {"2,665 channels at 384 kHz, at the lower tolerance", 2665, 384000, 4093440000u - 204672000u},
      {"2,665 channels at 384 kHz, below the lower tolerance", 2665, 384000, 4093440000u - 204672001u},
      {"4,096 channels at 384 kHz, byte rate wrapped to 32 bits", 4096, 384000, kWrappedRate},
      {"4,096 channels at 384 kHz, largest 32-bit byte rate", 4096, 384000, 4294967295u},
      {"2 channels at 48 kHz, exact", 2, 48000, 384000u},
  };
  for (const Case& c : cases) {
    WaveFormatEx w = Header(kWaveFormatIeeeFloat, c.channels, c.rate, 32);
    // Replaces the byte rate the helper filled in, so the case alone decides it.
    w.nAvgBytesPerSec = c.avg;
    const double x = static_cast<double>(c.rate) * 4.0 * c.channels;
    // Rounding down matches an integer division by 20, which keeps the limits exact to the last
    // unit: 3888768000 passes for 2665 channels and 3888767999 does not.
    const double slack = std::floor(x / 20.0);
    const bool expected = x - slack <= c.avg && c.avg <= x + slack;
    const std::vector<uint8_t> bytes = Bytes(w, 18);
    EXPECT_EQ(ValidateWaveFormat(bytes.data(), bytes.size()), expected) << c.name;
  }
}

// A tag other than the extensible one is returned as it is. For an extensible format the tag comes
// from the low 16 bits of the sub-format's first field, provided that everything else equals the
// base GUID; otherwise the result is 0.
TEST(EffectiveFormatTag, Table) {
  struct Case {
    const char* name;
    WaveFormatExtensible w;
    uint16_t tag;
  };
  WaveFormatExtensible plain{};
  plain.Format.wFormatTag = kWaveFormatIeeeFloat;
  // The low 16 bits still read 1, the PCM tag, so a comparison that skipped the upper half would
  // report PCM here.
  Guid highBits = kSubFormatPcm;
  highBits.Data1 = 0x00010001;  // bytes 2 and 3 no longer those of the base GUID
  // Differs from the float sub-format in its very last byte, which shows that the comparison runs
  // to the end of the GUID.
  Guid tail = kSubFormatIeeeFloat;
  tail.Data4[7] = 0x72;
  const Case cases[] = {
      {"plain tag", plain, kWaveFormatIeeeFloat},
      {"extensible pcm", Extensible(2, 48000, 16, 16, kSubFormatPcm), kWaveFormatPcm},
      {"extensible float", Extensible(2, 48000, 32, 32, kSubFormatIeeeFloat), kWaveFormatIeeeFloat},
      {"extensible a-law", Extensible(2, 8000, 8, 8, kSubFormatALaw), 6},
      {"high bits of the first field", Extensible(2, 48000, 16, 16, highBits), 0},
      {"last byte differs", Extensible(2, 48000, 32, 32, tail), 0},
      {"foreign", Extensible(2, 48000, 32, 32, kForeignSubFormat), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EffectiveFormatTag(c.w), c.tag) << c.name;
  }
}

// The second argument decides only when the tag is 0. PCM and float, plain or as a sub-format,
// give 0 even if it is 1, and other tags and sub-formats give 1 even if it is 0.
TEST(CompressedFlagForFormat, Table) {
  WaveFormatExtensible tag0{};
  WaveFormatExtensible pcm{};
  pcm.Format.wFormatTag = kWaveFormatPcm;
  WaveFormatExtensible flt{};
  flt.Format.wFormatTag = kWaveFormatIeeeFloat;
  WaveFormatExtensible mp3{};
  mp3.Format.wFormatTag = 0x0055;
  EXPECT_EQ(CompressedFlagForFormat(tag0, 0), 0);
  EXPECT_EQ(CompressedFlagForFormat(tag0, 1), 1);
  EXPECT_EQ(CompressedFlagForFormat(pcm, 1), 0);
  EXPECT_EQ(CompressedFlagForFormat(flt, 1), 0);
  EXPECT_EQ(CompressedFlagForFormat(mp3, 0), 1);
  EXPECT_EQ(CompressedFlagForFormat(Extensible(2, 48000, 16, 16, kSubFormatPcm), 1), 0);
  EXPECT_EQ(CompressedFlagForFormat(Extensible(2, 48000, 32, 32, kSubFormatIeeeFloat), 1), 0);
  EXPECT_EQ(CompressedFlagForFormat(Extensible(2, 8000, 8, 8, kSubFormatALaw), 0), 1);
  // The effective tag of this format is 0 too, yet it counts as compressed: the fallback to the
  // argument belongs to a header tag of 0, not to a sub-format without a tag.
  EXPECT_EQ(CompressedFlagForFormat(Extensible(2, 48000, 32, 32, kForeignSubFormat), 0), 1);
}

// Converting a float outside the target's range to an integer is undefined in C++, so these inputs
// need limits of their own: NaN and negative values give 0, and values from 2^32 up give
// UINT32_MAX.
TEST(FramesPerSecondToInteger, TruncatesAndNeverLeavesTheRange) {
  const float inf = std::numeric_limits<float>::infinity();
  // Floats just below 2^32 are 256 apart. 4294967040 is therefore the largest one that still fits,
  // and the next, 4294967296, is the first to be limited.
  const struct {
    float in;
    uint32_t out;
  } cases[] = {
      {0.0f, 0},
      {-0.0f, 0},
      {0.99f, 0},
      {1.0f, 1},
      {44100.5f, 44100},
      {48000.0f, 48000},
      {std::nanf(""), 0},
      {-1.0f, 0},
      {-1e30f, 0},
      {-inf, 0},
      {inf, UINT32_MAX},
      {4294967040.0f, 4294967040u},
      {4294967296.0f, UINT32_MAX},
      {1e20f, UINT32_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FramesPerSecondToInteger(c.in), c.out) << c.in;
  }
}

// The 18-byte header serves PCM or float with at most two channels and valid bits that fill the
// container. A third channel, 24 valid bits in 4 bytes or another sub-format each lead to the
// 40-byte extensible form. The byte rate follows from the truncated rate: 44100.5 Hz in stereo
// float gives 44100 * 8 = 352800, not 352804.
TEST(WaveFormatFromDescription, Table) {
  struct Case {
    const char* name;
    UncompressedAudioFormat d;
    // The expected return value, the number of bytes the format takes: 18 or 40.
    uint32_t size;
    uint16_t tag, channels;
    uint32_t rate, avg;
    // For the extensible form `bits` is the container size and `validBits` the part in use, such
    // as 32 and 24.
    uint16_t align, bits, cbSize, validBits;
    uint32_t mask;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"float stereo", Description(kSubFormatIeeeFloat, 2, 4, 32, 48000.0f, 3), 18, 3, 2, 48000, 384000, 8, 32, 0, 0,
       0},
      {"pcm16 mono", Description(kSubFormatPcm, 1, 2, 16, 16000.0f, 4), 18, 1, 1, 16000, 32000, 2, 16, 0, 0, 0},
      {"no channels stays plain", Description(kSubFormatIeeeFloat, 0, 4, 32, 48000.0f, 0), 18, 3, 0, 48000, 0, 0, 32, 0,
       0, 0},
      {"three channels", Description(kSubFormatIeeeFloat, 3, 4, 32, 48000.0f, 0x7), 40, 0xFFFE, 3, 48000, 576000, 12,
       32, 22, 32, 0x7},
      {"24 valid bits in 4 bytes", Description(kSubFormatIeeeFloat, 2, 4, 24, 48000.0f, 3), 40, 0xFFFE, 2, 48000,
       384000, 8, 32, 22, 24, 3},
      {"a-law stereo", Description(kSubFormatALaw, 2, 1, 8, 8000.0f, 3), 40, 0xFFFE, 2, 8000, 16000, 2, 8, 22, 8, 3},
      {"fractional rate truncates", Description(kSubFormatIeeeFloat, 2, 4, 32, 44100.5f, 3), 18, 3, 2, 44100, 352800, 8,
       32, 0, 0, 0},
      {"NaN rate gives 0", Description(kSubFormatIeeeFloat, 2, 4, 32, nan, 3), 18, 3, 2, 0, 0, 8, 32, 0, 0, 0},
      {"negative rate gives 0", Description(kSubFormatIeeeFloat, 1, 4, 32, -48000.0f, 4), 18, 3, 1, 0, 0, 4, 32, 0, 0,
       0},
  };
  for (const Case& c : cases) {
    WaveFormatExtensible w;
    // The output starts filled with a pattern, so a header field the conversion left unwritten,
    // such as a cbSize of 0, would fail its check.
    std::memset(&w, 0xEF, sizeof w);
    EXPECT_EQ(WaveFormatFromDescription(c.d, w), c.size) << c.name;
    EXPECT_EQ(w.Format.wFormatTag, c.tag) << c.name;
    EXPECT_EQ(w.Format.nChannels, c.channels) << c.name;
    EXPECT_EQ(w.Format.nSamplesPerSec, c.rate) << c.name;
    EXPECT_EQ(w.Format.nAvgBytesPerSec, c.avg) << c.name;
    EXPECT_EQ(w.Format.nBlockAlign, c.align) << c.name;
    EXPECT_EQ(w.Format.wBitsPerSample, c.bits) << c.name;
    EXPECT_EQ(w.Format.cbSize, c.cbSize) << c.name;
    // The tail has a meaning in the extensible form only; for an 18-byte result its contents are
    // not checked.
    if (c.size == 40) {
      EXPECT_EQ(w.wValidBitsPerSample, c.validBits) << c.name;
      EXPECT_EQ(w.dwChannelMask, c.mask) << c.name;
      EXPECT_TRUE(w.SubFormat == c.d.guidFormatType) << c.name;
    }
  }
}

// A plain header supplies one bit count for both sizes, so 16 bits become a 2-byte container with
// 16 valid bits, and its mask is 0. An extensible one supplies them separately: 32 bits give the
// 4-byte container, while the 24 valid bits and the mask come from the tail.
TEST(DescriptionFromWaveFormat, PlainAndExtensible) {
  WaveFormatExtensible pcm{};
  pcm.Format = Header(kWaveFormatPcm, 2, 44100, 16);
  UncompressedAudioFormat d = DescriptionFromWaveFormat(pcm);
  EXPECT_TRUE(d.guidFormatType == kSubFormatPcm);
  EXPECT_EQ(d.dwSamplesPerFrame, 2u);
  EXPECT_EQ(d.dwBytesPerSampleContainer, 2u);
  EXPECT_EQ(d.dwValidBitsPerSample, 16u);
  EXPECT_EQ(d.fFramesPerSecond, 44100.0f);
  EXPECT_EQ(d.dwChannelMask, 0u);

  WaveFormatExtensible mp3{};
  mp3.Format = Header(0x0055, 2, 44100, 0);
  // A tag that is neither PCM nor float still gets a sub-format, the one built from the tag
  // itself.
  EXPECT_TRUE(DescriptionFromWaveFormat(mp3).guidFormatType == SubFormatForTag(0x0055));

  d = DescriptionFromWaveFormat(Extensible(4, 96000, 32, 24, kSubFormatPcm, 0x33));
  EXPECT_TRUE(d.guidFormatType == kSubFormatPcm);
  EXPECT_EQ(d.dwSamplesPerFrame, 4u);
  EXPECT_EQ(d.dwBytesPerSampleContainer, 4u);
  EXPECT_EQ(d.dwValidBitsPerSample, 24u);
  EXPECT_EQ(d.fFramesPerSecond, 96000.0f);
  EXPECT_EQ(d.dwChannelMask, 0x33u);
}

// The comparison receives the two pointers without lengths, so it must find each format's end from
// its header. Buffers of exact size expose a read beyond it.
struct CompareCase {
  const char* name;
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  bool equal;
  // The exact set of flags expected, also when the formats are unequal.
  uint32_t flags;
};

// Rate and byte rate are set together because a rate of 0 works as a wildcard here only when the
// byte rate is 0 as well; with 384000 left in place the formats differ.
WaveFormatEx WithRate(WaveFormatEx w, uint32_t rate, uint32_t avg) {
  w.nSamplesPerSec = rate;
  w.nAvgBytesPerSec = avg;
  return w;
}

// Zero fields match whatever the other format holds, on either side. The flags tell how far two
// unequal formats agree: none if tags, sub-formats or sizes differ, the types flag alone if the
// basic fields differ, and types with data if the difference lies behind them.
TEST(CompareWaveFormats, Table) {
  const WaveFormatEx float48 = Header(kWaveFormatIeeeFloat, 2, 48000, 32);
  WaveFormatEx noChannels = float48;
  // Byte rate and block size depend on the channel count, so they are zeroed along with it to make
  // a complete wildcard.
  noChannels.nChannels = 0;
  noChannels.nAvgBytesPerSec = 0;
  noChannels.nBlockAlign = 0;
  // All zero, so the tag is a wildcard as well as the other fields.
  WaveFormatEx noTag{};
  const WaveFormatEx pcm16 = Header(kWaveFormatPcm, 2, 48000, 16);
  const WaveFormatExtensible xFloat = Extensible(2, 48000, 32, 32, kSubFormatIeeeFloat);
  WaveFormatExtensible xMask = xFloat;
  // The mask lies in the tail behind the basic header, so the difference is reported in the same
  // way as differing user data.
  xMask.dwChannelMask = 0x4;
  // Declares two bytes of user data, which each case supplies as the extra bytes of its buffer.
  const WaveFormatEx mp3 = WithCb(Header(0x0055, 2, 44100, 0), 2);

  // PCM has no extra data whatever its cbSize says, so 7 against 9 is equal, and a PCM header
  // claiming 4 extra bytes counts as 18 bytes against the 22 of an untagged one. An extensible
  // format whose tail is too short matches nothing, not even its own copy.
  const CompareCase cases[] = {
      {"identical", Bytes(float48, 18), Bytes(float48, 18), true, kEqualEverything},
      {"rate wildcard hides the byte rate", Bytes(float48, 18), Bytes(WithRate(float48, 0, 0), 18), true,
       kEqualEverything},
      {"rate 0 with the byte rate kept", Bytes(float48, 18), Bytes(WithRate(float48, 0, 384000), 18), false,
       kEqualFormatTypes},
      {"wildcard acts both ways", Bytes(WithRate(float48, 0, 0), 18), Bytes(float48, 18), true, kEqualEverything},
      {"channel wildcard", Bytes(noChannels, 18), Bytes(float48, 18), true, kEqualEverything},
      {"pcm16 against pcm24", Bytes(pcm16, 18), Bytes(Header(kWaveFormatPcm, 2, 48000, 24), 18), false,
       kEqualFormatTypes},
      {"pcm ignores cbSize", Bytes(WithCb(pcm16, 7), 18), Bytes(WithCb(pcm16, 9), 18), true, kEqualEverything},
      {"different tags", Bytes(pcm16, 18), Bytes(float48, 18), false, 0},
      {"tag wildcard", Bytes(noTag, 18), Bytes(Header(kWaveFormatPcm, 0, 0, 0), 18), true, kEqualEverything},
      {"tag wildcard, stored lengths differ", Bytes(WithCb(noTag, 4), 22), Bytes(WithCb(Header(1, 0, 0, 0), 4), 18),
       false, kEqualFormatTypes | kEqualFormatData},
      {"extensible identical", Bytes(xFloat, 40), Bytes(xFloat, 40), true, kEqualEverything},
      {"extensible sub-formats differ", Bytes(xFloat, 40), Bytes(Extensible(2, 48000, 32, 32, kSubFormatPcm), 40),
       false, 0},
      {"extensible masks differ", Bytes(xFloat, 40), Bytes(xMask, 40), false, kEqualFormatTypes | kEqualFormatData},
      {"extensible against plain float", Bytes(xFloat, 40), Bytes(float48, 18), false, 0},
      {"extensible with a short tail", Bytes(xFloat, 40), Bytes(WithXCb(xFloat, 20), 38), false, 0},
      {"both with short tails", Bytes(WithXCb(xFloat, 6), 24), Bytes(WithXCb(xFloat, 6), 24), false, 0},
      {"user data equal", Bytes(mp3, 20, {1, 2}), Bytes(mp3, 20, {1, 2}), true, kEqualEverything},
      {"user data differs", Bytes(mp3, 20, {1, 2}), Bytes(mp3, 20, {1, 3}), false,
       kEqualFormatTypes | kEqualFormatData},
      {"user data sizes differ", Bytes(mp3, 20, {1, 2}), Bytes(WithCb(mp3, 3), 21, {1, 2, 0}), false, 0},
  };
  for (const CompareCase& c : cases) {
    // Starts from a value no case expects, so the call must set the flags itself, including to 0
    // when it finds nothing in common.
    uint32_t flags = 0xdeadbeef;
    EXPECT_EQ(CompareWaveFormats(c.a.data(), c.b.data(), flags), c.equal) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
}

}  // namespace
}  // namespace vl
