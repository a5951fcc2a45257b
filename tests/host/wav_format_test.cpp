// WAV fmt chunk decoding and sample conversion against hand-written bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/wav_format.h"

namespace {

using vl::host::ParseWavFormat;
using vl::host::SampleEncoding;
using vl::host::WavFormat;

// WAV fields are little-endian, so the low byte goes first. Bits above the sixteenth are dropped.
void Put16(std::vector<uint8_t>& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8)
    b.push_back(static_cast<uint8_t>((v >> s) & 0xFF));
}

// A fmt chunk; extensible when subTag != 0 (with `cbSize` extra bytes declared).
std::vector<uint8_t> Fmt(unsigned tag, unsigned channels, uint32_t rate, unsigned blockAlign, unsigned bits,
                         unsigned subTag = 0, uint32_t mask = 0, unsigned cbSize = 22, unsigned validBits = 0) {
  // The plain chunk is 16 bytes. A non-zero `subTag`, not the tag itself, adds the extension of 2
  // + 2 + 4 + 16 bytes for 40 in all, so a caller wanting an extensible chunk must pass both
  // 0xFFFE and a `subTag`.
  std::vector<uint8_t> b;
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, rate * blockAlign);
  Put16(b, blockAlign);
  Put16(b, bits);
  if (subTag != 0) {
    // Only the declared size changes with `cbSize`; the same 24 bytes are written whatever it
    // says, which lets a row declare 20 over a full extension.
    Put16(b, cbSize);
    Put16(b, validBits != 0 ? validBits : bits);
    Put32(b, mask);
    // The sub-format is a 16-byte GUID: its first two bytes hold the format tag, and the fixed
    // tail supplies the other fourteen.
    Put16(b, subTag);
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
  }
  return b;
}

// For refused rows the encoding, channels and mask are placeholders that the test doesn't compare.
struct FormatCase {
  const char* name;
  std::vector<uint8_t> chunk;
  bool accepted;
  SampleEncoding encoding;
  unsigned channels;
  uint32_t mask;
};

TEST(WavFormat, ParsesTheTakenFormatsAndRefusesTheRest) {
  std::vector<uint8_t> wrongGuid = Fmt(0xFFFE, 2, 48000, 8, 32, 3, 3);
  // The GUID starts at byte 24 (16 + 2 + 2 + 4), so byte 30 lies in its fixed tail. The tag in
  // bytes 24 and 25 still says float, and the refusal must come from the tail alone.
  wrongGuid[30] ^= 0xFF;
  // Most refused rows break one rule and keep the rest consistent. Nine float channels have the
  // matching block align of 36, so it is the channel count that is refused, while "block align
  // wrong" gives 2 where two 16-bit channels need 4.
  const FormatCase cases[] = {
      {"pcm16 stereo", Fmt(1, 2, 48000, 4, 16), true, SampleEncoding::kPcm16, 2, 0},
      {"float mono", Fmt(3, 1, 44100, 4, 32), true, SampleEncoding::kFloat32, 1, 0},
      {"extensible float 5.1", Fmt(0xFFFE, 6, 48000, 24, 32, 3, 63), true, SampleEncoding::kFloat32, 6, 63},
      {"extensible pcm16 mono", Fmt(0xFFFE, 1, 96000, 2, 16, 1, 4), true, SampleEncoding::kPcm16, 1, 4},
      {"pcm24", Fmt(1, 2, 48000, 6, 24), false, {}, 0, 0},
      {"float64", Fmt(3, 2, 48000, 16, 64), false, {}, 0, 0},
      {"pcm8", Fmt(1, 1, 48000, 1, 8), false, {}, 0, 0},
      {"mu-law", Fmt(7, 1, 8000, 1, 8), false, {}, 0, 0},
      {"block align wrong", Fmt(1, 2, 48000, 2, 16), false, {}, 0, 0},
      {"zero channels", Fmt(1, 0, 48000, 0, 16), false, {}, 0, 0},
      {"nine channels", Fmt(3, 9, 48000, 36, 32), false, {}, 0, 0},
      {"rate zero", Fmt(3, 2, 0, 8, 32), false, {}, 0, 0},
      {"extensible cbSize 20", Fmt(0xFFFE, 2, 48000, 8, 32, 3, 3, 20), false, {}, 0, 0},
      {"extensible valid bits 24 in 32", Fmt(0xFFFE, 2, 48000, 8, 32, 1, 3, 22, 24), false, {}, 0, 0},
      {"extensible foreign sub-format", wrongGuid, false, {}, 0, 0},
      {"short chunk", std::vector<uint8_t>(14, 0), false, {}, 0, 0},
  };
  for (const FormatCase& c : cases) {
    WavFormat f;
    f.channels = 77;  // sentinel: untouched on failure
    const std::string error = ParseWavFormat(c.chunk.data(), c.chunk.size(), &f);
    EXPECT_EQ(error.empty(), c.accepted) << c.name << ": " << error;
    if (c.accepted) {
      EXPECT_EQ(f.encoding, c.encoding) << c.name;
      EXPECT_EQ(f.channels, c.channels) << c.name;
      EXPECT_EQ(f.channelMask, c.mask) << c.name;
    } else {
      EXPECT_EQ(f.channels, 77) << c.name;
    }
  }
  // A truncated extensible chunk (header says extensible, bytes stop at 18).
  std::vector<uint8_t> truncated = Fmt(0xFFFE, 2, 48000, 8, 32, 3, 3);
  // Keeps the 16 basic bytes and the size field, which still announces 22 more bytes that aren't
  // there.
  truncated.resize(18);
  WavFormat f;
  EXPECT_FALSE(ParseWavFormat(truncated.data(), truncated.size(), &f).empty());
  EXPECT_FALSE(ParseWavFormat(nullptr, 0, &f).empty());
}

TEST(WavFormat, Pcm16SamplesBecomeSampleOver32768) {
  // Both ends of the range are included because it is lopsided: -32768 becomes exactly -1.0, but
  // 32767 becomes 32767/32768 and stays below 1.0.
  const int16_t values[] = {-32768, -32767, -1, 0, 1, 12345, 32767};
  std::vector<uint8_t> data;
  for (int16_t v : values)
    Put16(data, static_cast<uint16_t>(v));
  WavFormat f;
  const std::vector<uint8_t> chunk = Fmt(1, 1, 48000, 2, 16);
  ASSERT_EQ(ParseWavFormat(chunk.data(), chunk.size(), &f), "");
  std::vector<float> out;
  ASSERT_EQ(vl::host::DecodeSamples(f, data.data(), data.size(), &out), "");
  ASSERT_EQ(out.size(), std::size(values));
  for (size_t i = 0; i < out.size(); ++i) {
    // Exact equality is fair: a 16-bit integer fits in a float's 24-bit significand, and scaling
    // by 2^-15 changes only the exponent.
    EXPECT_EQ(out[i], static_cast<float>(std::ldexp(static_cast<double>(values[i]), -15))) << values[i];
  }
}

TEST(WavFormat, FloatSamplesKeepTheirBits) {
  // Positive and negative zero, plus and minus one, a NaN with a payload bit, the smallest
  // denormal and infinity: values that arithmetic or a flush to zero on the way could alter.
  const uint32_t patterns[] = {0x00000000u, 0x80000000u, 0x3F800000u, 0xBF800000u,
                               0x7FC00001u, 0x00000001u, 0x7F800000u};
  std::vector<uint8_t> data;
  for (uint32_t p : patterns)
    Put32(data, p);
  WavFormat f;
  const std::vector<uint8_t> chunk = Fmt(3, 1, 48000, 4, 32);
  ASSERT_EQ(ParseWavFormat(chunk.data(), chunk.size(), &f), "");
  std::vector<float> out;
  ASSERT_EQ(vl::host::DecodeSamples(f, data.data(), data.size(), &out), "");
  ASSERT_EQ(out.size(), std::size(patterns));
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t bits;
    // Bits are compared because float comparison would fail here: a NaN is unequal to itself, and
    // negative zero equals positive zero.
    std::memcpy(&bits, &out[i], 4);
    EXPECT_EQ(bits, patterns[i]);
  }
  // Encoding gives the same bytes back.
  EXPECT_EQ(vl::host::EncodeFloat32(out), data);
}

TEST(WavFormat, PartialFramesAreRefusedAndLeaveTheOutputAlone) {
  WavFormat f;
  const std::vector<uint8_t> chunk = Fmt(1, 2, 48000, 4, 16);
  ASSERT_EQ(ParseWavFormat(chunk.data(), chunk.size(), &f), "");
  // Six bytes are three whole 16-bit samples but one and a half stereo frames of 4 bytes, so the
  // check has to be made per frame and not per sample.
  const std::vector<uint8_t> data(6, 0);
  // A non-empty output shows whether a refused call clears or resizes the vector.
  std::vector<float> out = {42.0f};
  EXPECT_NE(vl::host::DecodeSamples(f, data.data(), data.size(), &out), "");
  EXPECT_EQ(out, std::vector<float>{42.0f});
}

TEST(WavFormat, FloatFormatChunkIsThePlainIeeeFloatHeader) {
  std::vector<uint8_t> expected;
  Put16(expected, 3);
  Put16(expected, 2);
  Put32(expected, 48000);
  // The byte rate: 48000 frames of two 4-byte samples, 48000 * 8 = 384000.
  Put32(expected, 384000);
  Put16(expected, 8);
  Put16(expected, 32);
  // The extension size, zero here, which makes the chunk 18 bytes long; comparing whole vectors
  // checks that length too.
  Put16(expected, 0);
  EXPECT_EQ(vl::host::FloatFormatChunk(2, 48000), expected);
}

}  // namespace
