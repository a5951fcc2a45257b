// Negotiation and lock rules: the default format, matching a request to the
// opposite side, connection limits, frame counts and the locked values.
#include "apo/portable/apo_format_rules.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/apo/portable/format_test_support.h"

namespace vl {
namespace {

using test::Description;

// Feeds tables of format descriptions and counts to the rule functions and compares both the
// returned flag and the data they leave behind. ApplyDefaultFormatRule and MatchOppositeFormat
// edit a description in place, so their tests run on a copy of the row and hand the result to
// ExpectSame. The lock tests cover two halves that share one set of flags: RecordLockedFormat
// stores the fields the flags name, and MatchesLockedFormat later compares those same fields. NaN
// rates run through several tables because they compare unequal even to themselves.
constexpr uint32_t kAllFlags = 0xF;  // what both effect classes register

// Compares the six fields one by one with non-fatal checks, so a failing row reports each field
// that differs, labelled with the row's name.
void ExpectSame(const UncompressedAudioFormat& got, const UncompressedAudioFormat& want, const char* name) {
  EXPECT_TRUE(got.guidFormatType == want.guidFormatType) << name;
  EXPECT_EQ(got.dwSamplesPerFrame, want.dwSamplesPerFrame) << name;
  EXPECT_EQ(got.dwBytesPerSampleContainer, want.dwBytesPerSampleContainer) << name;
  EXPECT_EQ(got.dwValidBitsPerSample, want.dwValidBitsPerSample) << name;
  // NaN is unequal to itself, so a plain EXPECT_EQ would fail on a row whose NaN rate was rightly
  // kept.
  if (std::isnan(want.fFramesPerSecond)) {
    EXPECT_TRUE(std::isnan(got.fFramesPerSecond)) << name;
  } else {
    EXPECT_EQ(got.fFramesPerSecond, want.fFramesPerSecond) << name;
  }
  EXPECT_EQ(got.dwChannelMask, want.dwChannelMask) << name;
}

// The rule forces float samples in 4-byte containers with 32 valid bits, and pulls channels into 1
// to 4,096 and the rate into 10 to 384,000 Hz. With 0 channels at 5 Hz the result is 1 channel at
// 10 Hz. The channel mask passes through even when it does not fit the channel count, as 0x3F with
// one channel shows.
TEST(ApplyDefaultFormatRule, Table) {
  const float nan = std::nanf("");
  const Guid& f = kSubFormatIeeeFloat;
  const struct {
    const char* name;
    UncompressedAudioFormat in;
    // The expected return value: true once a field had to be altered, false when the description
    // already met the rule or only its NaN rate is odd.
    bool changed;
    UncompressedAudioFormat out;
  } cases[] = {
      {"pcm16 stereo 48 kHz", Description(kSubFormatPcm, 2, 2, 16, 48000.0f, 3), true,
       Description(f, 2, 4, 32, 48000.0f, 3)},
      {"no channels at 5 Hz", Description(f, 0, 4, 32, 5.0f, 0), true, Description(f, 1, 4, 32, 10.0f, 0)},
      {"5,000 channels", Description(f, 5000, 4, 32, 48000.0f, 0), true, Description(f, 4096, 4, 32, 48000.0f, 0)},
      {"4,096 channels stay", Description(f, 4096, 4, 32, 48000.0f, 0), false,
       Description(f, 4096, 4, 32, 48000.0f, 0)},
      {"already the default", Description(f, 2, 4, 32, 48000.0f, 3), false, Description(f, 2, 4, 32, 48000.0f, 3)},
      {"24 valid bits", Description(f, 2, 4, 24, 48000.0f, 3), true, Description(f, 2, 4, 32, 48000.0f, 3)},
      {"rate above the range", Description(f, 2, 4, 32, 400000.0f, 3), true, Description(f, 2, 4, 32, 384000.0f, 3)},
      {"rate at the edges", Description(f, 2, 4, 32, 10.0f, 3), false, Description(f, 2, 4, 32, 10.0f, 3)},
      {"NaN rate left alone", Description(f, 2, 4, 32, nan, 3), false, Description(f, 2, 4, 32, nan, 3)},
      {"mask not looked at", Description(kSubFormatPcm, 1, 3, 24, 44100.0f, 0x3F), true,
       Description(f, 1, 4, 32, 44100.0f, 0x3F)},
  };
  for (const auto& c : cases) {
    // The rule writes into its argument while the row is const, so it gets a copy. The call has to
    // come before ExpectSame, which checks that same copy.
    UncompressedAudioFormat d = c.in;
    EXPECT_EQ(ApplyDefaultFormatRule(d), c.changed) << c.name;
    ExpectSame(d, c.out, c.name);
  }
}

// Each flag bit guards one group of fields: 0x2 the channel count, 0x4 the rate, 0x8 the container
// and valid bits together. The mask travels with the channel count: a request for 1 channel with
// mask 4 against stereo with mask 3 becomes 2 channels with mask 3, but a 2-channel request with
// mask 0x30 keeps it, since the counts agree.
TEST(MatchOppositeFormat, Table) {
  const float nan = std::nanf("");
  const Guid& f = kSubFormatIeeeFloat;
  const UncompressedAudioFormat stereo48 = Description(f, 2, 4, 32, 48000.0f, 3);
  const struct {
    const char* name;
    uint32_t flags;
    UncompressedAudioFormat opposite;
    UncompressedAudioFormat requested;
    // True means a mismatch was found, not that the description ends up different: with NaN on
    // both sides the rate is taken over and the result is NaN as before, yet the call returns
    // true.
    bool changed;
    UncompressedAudioFormat out;
  } cases[] = {
      {"mono against stereo takes channels and mask", kAllFlags, stereo48, Description(f, 1, 4, 32, 48000.0f, 4), true,
       stereo48},
      {"nothing must match", 0, stereo48, Description(f, 1, 2, 16, 44100.0f, 4), false,
       Description(f, 1, 2, 16, 44100.0f, 4)},
      {"same channels keep their own mask", kAllFlags, stereo48, Description(f, 2, 4, 32, 48000.0f, 0x30), false,
       Description(f, 2, 4, 32, 48000.0f, 0x30)},
      {"valid bits differ: both taken", 0x8, stereo48, Description(f, 2, 4, 24, 48000.0f, 3), true, stereo48},
      {"container differs: both taken", 0x8, Description(f, 2, 3, 24, 48000.0f, 3),
       Description(f, 2, 4, 24, 48000.0f, 3), true, Description(f, 2, 3, 24, 48000.0f, 3)},
      {"rate differs", 0x4, stereo48, Description(f, 2, 4, 32, 44100.0f, 3), true, stereo48},
      {"rate differs without its flag", 0x2 | 0x8, stereo48, Description(f, 2, 4, 32, 44100.0f, 3), false,
       Description(f, 2, 4, 32, 44100.0f, 3)},
      {"NaN rates never match", 0x4, Description(f, 2, 4, 32, nan, 3), Description(f, 2, 4, 32, nan, 3), true,
       Description(f, 2, 4, 32, nan, 3)},
  };
  for (const auto& c : cases) {
    // The third argument is both request and answer, so each row starts from a copy of its own
    // request.
    UncompressedAudioFormat d = c.requested;
    EXPECT_EQ(MatchOppositeFormat(c.flags, c.opposite, d), c.changed) << c.name;
    ExpectSame(d, c.out, c.name);
  }
}

TEST(ConnectionCountsValid, Table) {
  const ConnectionLimits one = {1, 1, 1, 1};
  const ConnectionLimits range = {0, 2, 1, 3};
  const struct {
    ConnectionLimits limits;
    uint32_t inputs, outputs;
    bool valid;
  } cases[] = {
      {one, 1, 1, true},    {one, 2, 1, false},   {one, 0, 1, false},          {one, 1, 0, false},
      {one, 1, 2, false},   {range, 0, 1, true},  {range, 2, 3, true},         {range, 3, 3, false},
      {range, 2, 4, false}, {range, 0, 0, false}, {one, UINT32_MAX, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectionCountsValid(c.limits, c.inputs, c.outputs), c.valid) << c.inputs << " " << c.outputs;
  }
}

// With the rate flag set, the first count may equal the second or be smaller, but not larger: 480
// against 480 passes and 481 fails.
TEST(MaxFrameCountsValid, OnlyWhenRatesMustMatch) {
  EXPECT_FALSE(MaxFrameCountsValid(kAllFlags, 481, 480));
  EXPECT_TRUE(MaxFrameCountsValid(kAllFlags, 480, 480));
  EXPECT_TRUE(MaxFrameCountsValid(kAllFlags, 479, 480));
  // Clearing just the rate bit and leaving the others set shows that this bit alone switches the
  // check off.
  EXPECT_TRUE(MaxFrameCountsValid(kAllFlags & ~kApoFlagFramesPerSecondMustMatch, 481, 480));
}

// A field whose flag is clear must keep what it held. The bits flag writes two fields, container
// size 4 and valid bits 32; the other two flags write one each.
TEST(LockedFormat, RecordsOnlyWhatTheFlagsName) {
  const UncompressedAudioFormat d = Description(kSubFormatIeeeFloat, 2, 4, 32, 48000.0f, 3);
  // None of these values occurs in the description, so a field that was not written can be told
  // from one that was.
  const LockedFormat sentinel = {0xdeadbeef, 0xdeadbeef, 0xdeadbeef, -1.0f};
  const struct {
    uint32_t flags;
    LockedFormat out;
  } cases[] = {
      {0, sentinel},
      {kApoFlagSamplesPerFrameMustMatch, {2, 0xdeadbeef, 0xdeadbeef, -1.0f}},
      {kApoFlagBitsPerSampleMustMatch, {0xdeadbeef, 4, 32, -1.0f}},
      {kApoFlagFramesPerSecondMustMatch, {0xdeadbeef, 0xdeadbeef, 0xdeadbeef, 48000.0f}},
      {kAllFlags, {2, 4, 32, 48000.0f}},
  };
  for (const auto& c : cases) {
    // Starting from the sentinel in each row keeps fields written for an earlier row from passing
    // as this row's result.
    LockedFormat locked = sentinel;
    RecordLockedFormat(c.flags, d, locked);
    EXPECT_EQ(locked.samplesPerFrame, c.out.samplesPerFrame) << c.flags;
    EXPECT_EQ(locked.bytesPerContainer, c.out.bytesPerContainer) << c.flags;
    EXPECT_EQ(locked.validBits, c.out.validBits) << c.flags;
    EXPECT_EQ(locked.framesPerSecond, c.out.framesPerSecond) << c.flags;
  }
}

// Only fields whose flag is set can cause a refusal. Sub-format and mask are not part of the
// locked values, so PCM with mask 7 still matches a format locked from float.
TEST(LockedFormat, MatchesTable) {
  const float nan = std::nanf("");
  const Guid& f = kSubFormatIeeeFloat;
  const LockedFormat locked = {2, 4, 32, 48000.0f};
  const struct {
    const char* name;
    uint32_t flags;
    UncompressedAudioFormat d;
    bool matches;
  } cases[] = {
      {"same", kAllFlags, Description(f, 2, 4, 32, 48000.0f, 0), true},
      {"other sub-format and mask do not count", kAllFlags, Description(kSubFormatPcm, 2, 4, 32, 48000.0f, 7), true},
      {"channels", kAllFlags, Description(f, 1, 4, 32, 48000.0f, 0), false},
      {"channels unchecked", kAllFlags & ~kApoFlagSamplesPerFrameMustMatch, Description(f, 1, 4, 32, 48000.0f, 0),
       true},
      {"valid bits", kAllFlags, Description(f, 2, 4, 24, 48000.0f, 0), false},
      {"container", kAllFlags, Description(f, 2, 3, 32, 48000.0f, 0), false},
      {"bits unchecked", kApoFlagSamplesPerFrameMustMatch, Description(f, 2, 2, 16, 48000.0f, 0), true},
      {"rate", kAllFlags, Description(f, 2, 4, 32, 44100.0f, 0), false},
      {"NaN rate", kAllFlags, Description(f, 2, 4, 32, nan, 0), false},
      {"rate unchecked", kApoFlagSamplesPerFrameMustMatch, Description(f, 2, 4, 32, nan, 0), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesLockedFormat(c.flags, locked, c.d), c.matches) << c.name;
  }
  // A NaN rate that was itself locked does not match a NaN rate either, so with the rate flag set
  // such a lock accepts no description.
  const LockedFormat nanLocked = {2, 4, 32, nan};
  EXPECT_FALSE(MatchesLockedFormat(kAllFlags, nanLocked, Description(f, 2, 4, 32, nan, 0)));
}

}  // namespace
}  // namespace vl
