// The stream format record both sides keep of a negotiated format: the
// fields they share, the capture side's channel mask and buffer length (with
// its 448-frame mode), and the render side's writer format.
#include "apo/portable/stream_format_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vl {
namespace {

// A sub-format whose every byte differs, so a field copied from the wrong place shows.
constexpr Guid kDistinctSubFormat = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// Fixes the sample layout at a 4-byte container with 32 valid bits, so the tests below vary only
// channels, rate and mask.
UncompressedAudioFormat FloatDescription(uint32_t channels, float rate, uint32_t mask) {
  return {kSubFormatIeeeFloat, channels, 4, 32, rate, mask};
}

// Derives the dependent header fields so that each header is consistent: two channels of 32 bits
// give a block of 2 * 32 / 8 = 8 bytes and, at 48000 Hz, 48000 * 8 = 384000 bytes per second.
WaveFormatEx WaveHeader(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t extra) {
  const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
  return {tag, channels, rate, rate * block, block, bits, extra};
}

TEST(RenderWriterFormat, RecordsTheNegotiatedFormat) {
  const WaveFormatEx header = WaveHeader(kWaveFormatExtensible, 2, 48000, 32, 22);
  const StreamFormatRecord r = MakeRenderWriterFormat(header, FloatDescription(2, 48000.0f, 0x3));
  EXPECT_EQ(r.waveFormat.formatTag, kWaveFormatExtensible);
  EXPECT_EQ(r.waveFormat.channels, 2);
  EXPECT_EQ(r.waveFormat.samplesPerSec, 48000u);
  EXPECT_EQ(r.waveFormat.avgBytesPerSec, 384000u);
  EXPECT_EQ(r.waveFormat.blockAlign, 8);
  EXPECT_EQ(r.waveFormat.bitsPerSample, 32);
  EXPECT_EQ(r.waveFormat.extraSize, 22);
  // The plain header has no valid-bits, mask or sub-format field, so this value and the ones down
  // to the sub-format come from the description.
  EXPECT_EQ(r.waveFormat.validBitsPerSample, 32);
  EXPECT_EQ(r.waveFormat.channelMask, 0x3u);
  EXPECT_EQ(r.waveFormat.subFormat.data1, 3u);
  EXPECT_EQ(r.waveFormat.subFormat.data4[7], 0x71);
  EXPECT_EQ(r.framesPerBuffer, 480);
  EXPECT_EQ(r.sampleRate, 48000);
}

// The length is a hundredth of the rate, rounded down: 22050 gives 220 and 44101 gives 441.
// Exactly 44100 is the exception and is recorded as 0 on the render side, where the capture side
// records 441 or 448.
TEST(RenderWriterFormat, FramesPerBufferByRate) {
  const struct {
    uint32_t rate;
    int32_t frames;
  } cases[] = {{44100, 0}, {48000, 480}, {96000, 960}, {192000, 1920}, {22050, 220}, {44101, 441}, {8000, 80}};
  for (const auto& c : cases) {
    const StreamFormatRecord r = MakeRenderWriterFormat(WaveHeader(kWaveFormatIeeeFloat, 1, c.rate, 32, 0),
                                                        FloatDescription(1, static_cast<float>(c.rate), 0x4));
    EXPECT_EQ(r.framesPerBuffer, c.frames) << c.rate;
    EXPECT_EQ(r.sampleRate, static_cast<int32_t>(c.rate));
  }
}

// The capture side differs here: for the same two channels and zero mask it records 0x3.
TEST(RenderWriterFormat, MaskIsTakenAsReportedWithoutSubstitution) {
  // A plain two-channel format reports no speaker mask: none is made up.
  const StreamFormatRecord r =
      MakeRenderWriterFormat(WaveHeader(kWaveFormatIeeeFloat, 2, 48000, 32, 0), FloatDescription(2, 48000.0f, 0));
  EXPECT_EQ(r.waveFormat.channelMask, 0u);
}

TEST(StreamFormatRecord, TakesTheHeaderFromTheWaveFormatAndTheRestFromTheDescription) {
  // Every header field distinct, and the description's rate and channels
  // unlike the wave format's: each field must come from where it belongs.
  const WaveFormatEx wave = {kWaveFormatExtensible, 6, 96000, 2304000, 24, 32, 22};
  const UncompressedAudioFormat d = {kDistinctSubFormat, 2, 4, 24, 48000.0f, 0x3F};
  // The mask 0x1234 and the length 77 match nothing in either input, so they can reach the record
  // only through these two arguments.
  const StreamFormatRecord r = MakeStreamFormatRecord(wave, d, 0x1234, 77);
  const FormatGuid sub = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
  const WaveFormatRecord fields = {kWaveFormatExtensible, 6, 96000, 2304000, 24, 32, 22, 24, 0x1234, sub};
  const StreamFormatRecord expected = {fields, 77, 96000};
  // Comparing raw bytes covers the whole record, including fields that have no expectation of
  // their own below.
  EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0);
  EXPECT_EQ(r.waveFormat.validBitsPerSample, 24) << "the description's valid bits";
  EXPECT_EQ(r.sampleRate, 96000) << "the wave format's rate";
}

// Each side is built from the same input, its mask and length are checked and then zeroed, and
// what remains must equal the shared record made with zeros in both places. A field that one side
// alone changed would show in the byte comparison.
TEST(StreamFormatRecord, BothSidesShareEverythingButMaskAndFrames) {
  const WaveFormatEx wave = {kWaveFormatExtensible, 6, 96000, 2304000, 24, 32, 22};
  const UncompressedAudioFormat d = {kDistinctSubFormat, 6, 4, 32, 96000.0f, 0x3F};
  const StreamFormatRecord shared = MakeStreamFormatRecord(wave, d, 0, 0);
  for (const StreamFormatRecord& side : {MakeCaptureFormat(wave, d, 0), MakeRenderWriterFormat(wave, d)}) {
    // The list's elements are const, so the two fields are cleared in a copy.
    StreamFormatRecord r = side;
    EXPECT_EQ(r.waveFormat.channelMask, 0x3Fu);
    EXPECT_EQ(r.framesPerBuffer, 960);
    r.waveFormat.channelMask = 0;
    r.framesPerBuffer = 0;
    EXPECT_EQ(std::memcmp(&r, &shared, sizeof r), 0);
  }
}

// One channel records 0x4 and two record 0x3, whatever mask the description holds. From three
// channels on, its mask is taken as it stands, even when it is 0, as in the four-channel case.
TEST(CaptureFormat, ChannelMaskByTheWaveFormatsChannelCount) {
  // The description's own channel count never decides: only its mask, for
  // more than two channels.
  const struct {
    uint16_t channels;
    uint32_t descriptionChannels;
    uint32_t descriptionMask;
    uint32_t recorded;
  } cases[] = {{1, 1, 0x3F, 0x4}, {1, 2, 0, 0x4},     {2, 2, 0, 0x3}, {2, 1, 0x4, 0x3},
               {3, 3, 0x7, 0x7},  {6, 2, 0x3F, 0x3F}, {4, 1, 0, 0}};
  for (const auto& c : cases) {
    const StreamFormatRecord r =
        MakeCaptureFormat(WaveHeader(kWaveFormatIeeeFloat, c.channels, 48000, 32, 0),
                          FloatDescription(c.descriptionChannels, 48000.0f, c.descriptionMask), 0);
    EXPECT_EQ(r.waveFormat.channelMask, c.recorded) << c.channels << " channels, mask " << c.descriptionMask;
  }
}

// The mode matters at exactly 44100 Hz and only when it equals 1: mode 2 still gives 441, and
// 44101 Hz in mode 1 gives 441 as well. The other rates give a hundredth of the rate, rounded
// down.
TEST(CaptureFormat, FramesOfOneBufferByRateAndMode) {
  const struct {
    uint32_t rate;
    uint8_t is448Mode;
    int32_t frames;
  } cases[] = {{44100, 1, 448}, {44100, 0, 441},   {48000, 1, 480}, {44101, 1, 441},
               {96000, 0, 960}, {192000, 1, 1920}, {22050, 0, 220}, {44100, 2, 441}};
  for (const auto& c : cases) {
    const StreamFormatRecord r = MakeCaptureFormat(WaveHeader(kWaveFormatIeeeFloat, 2, c.rate, 32, 0),
                                                   FloatDescription(2, static_cast<float>(c.rate), 0x3), c.is448Mode);
    // The mode is widened to int because a stream would print a uint8_t as a character.
    EXPECT_EQ(r.framesPerBuffer, c.frames) << c.rate << " Hz, mode " << int{c.is448Mode};
    EXPECT_EQ(r.sampleRate, static_cast<int32_t>(c.rate));
  }
}

}  // namespace
}  // namespace vl
