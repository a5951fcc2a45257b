// The host program's own plumbing, driving the stand-in system effects (an
// identity APO) in place of the module: files in and out, every input it must
// refuse, both ways of creating the effects, and the threads.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host_process.h"

namespace {

using vl::host::test::HostRun;
using vl::host::test::ReadFileBytes;
using vl::host::test::ReadFloatData;
using vl::host::test::RunHostProgram;
using vl::host::test::ScratchDirectory;
using vl::host::test::TestDirectory;
using vl::host::test::WriteFileBytes;

constexpr unsigned long kExitUsage = 2;
constexpr unsigned long kExitBadInput = 3;
constexpr unsigned long kExitEffectFailure = 1;
constexpr unsigned long kExitOutputFailure = 4;

// The stand-ins serve the standard local and global effects' class identifiers.
// The test's own arguments come last, so they override these.
std::vector<std::string> Standin(const std::vector<std::string>& args) {
  // TestDirectory already ends in a backslash, so the file name is joined on directly.
  std::vector<std::string> all = {"--module",        TestDirectory() + "vl_standin_effects.dll",
                                  "--capture-clsid", "{62DC1A93-AE24-464C-A43E-452F824C4250}",
                                  "--render-clsid",  "{637C490D-EEE3-4C0A-973F-371958802DA2}",
                                  "--report",        "--quiet"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// RIFF numbers are little-endian, so the low byte goes first: 0xFFFE is stored as FE FF. Bits
// above the sixteenth are dropped.
void Put16(std::vector<uint8_t>& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8)
    b.push_back(static_cast<uint8_t>((v >> s) & 0xFF));
}
// The tag must hold at least four characters, which is why the format chunk's tag is written as
// "fmt " with a trailing space. No terminating zero is stored.
void PutTag(std::vector<uint8_t>& b, const char* tag) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(tag[i]));
}

// A plain RIFF WAVE file: fmt (tag, channels, rate, bits) and `dataBytes` of
// data taken from `samples` (zeros past its end); the data chunk may claim more.
std::vector<uint8_t> MakeWav(unsigned tag, unsigned channels, uint32_t rate, unsigned bits, size_t frames,
                             const std::vector<uint8_t>& samples = {}, uint32_t claimedExtra = 0,
                             bool withFormat = true) {
  // Frames times channels times bytes per sample: 4800 stereo frames of 32 bits give 4800 * 2 * 32
  // / 8 = 38,400 bytes. No pad byte follows the data, so the arguments should give an even count,
  // as all the calls here do.
  const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * bits / 8);
  std::vector<uint8_t> b;
  PutTag(b, "RIFF");
  // The size is not known yet; four zero bytes hold its place until the file is complete.
  Put32(b, 0);
  PutTag(b, "WAVE");
  if (withFormat) {
    PutTag(b, "fmt ");
    Put32(b, 16);
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    // Bytes per second, then bytes per frame below: 48,000 Hz stereo at 32 bits gives 384,000 and
    // 8.
    Put32(b, rate * channels * bits / 8);
    Put16(b, channels * bits / 8);
    Put16(b, bits);
  }
  PutTag(b, "data");
  // Only the chunk's own length field is raised by the extra claim. The bytes written and the RIFF
  // size stay true, so a reader has to compare the claim with what the file really holds.
  Put32(b, dataBytes + claimedExtra);
  for (uint32_t i = 0; i < dataBytes; ++i)
    b.push_back(i < samples.size() ? samples[i] : 0);
  // The RIFF size leaves out the tag and the size field itself, hence the 8 bytes taken off. It is
  // copied over the placeholder at offset 4 in the machine's byte order, which is little-endian on
  // Windows as the format needs.
  const uint32_t riffSize = static_cast<uint32_t>(b.size() - 8);
  std::memcpy(b.data() + 4, &riffSize, 4);
  return b;
}

// The directory is held by a static pointer because the suite's setup and teardown are static and
// run once around all the tests. The tests write into the same folder, so each one picks file
// names that do not touch the three shared files.
class HostStandin : public ::testing::Test {
 protected:
  // The scene's recordings and the output of a plain run over them, made once.
  static void SetUpTestSuite() {
    dir_ = new std::string(ScratchDirectory("standin"));
    // One run writes three files: both scene recordings and the output made from them. The
    // comparisons in later tests rest on these coming from the same run.
    const HostRun run = RunHostProgram(Standin({"--out", *dir_ + "scene.wav", "--write-scene-mic", *dir_ + "mic.wav",
                                                "--write-scene-far", *dir_ + "far.wav"}));
    ASSERT_EQ(run.exitCode, 0u) << run.err;
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string* dir_;
};
std::string* HostStandin::dir_ = nullptr;

TEST_F(HostStandin, AnIdentityEffectGivesTheInputBackInEveryDrivingMode) {
  struct Mode {
    const char* name;
    std::vector<std::string> args;
  };
  // In the third mode --settings-changes has to stay the first argument: the check further down
  // looks at args[0] alone to decide whether the summary should hold the settings figures.
  const Mode modes[] = {
      {"separate buffers", {}},
      {"in place", {"--in-place"}},
      {"settings and re-negotiation threads", {"--settings-changes", "--renegotiate", "--settings-interval-ms", "1"}},
  };
  const std::vector<uint8_t> mic = ReadFileBytes(*dir_ + "mic.wav");
  // Two unreadable files would both come back empty and compare equal, so the reference is checked
  // for content first.
  ASSERT_FALSE(mic.empty());
  for (const Mode& m : modes) {
    std::vector<std::string> args = m.args;
    args.insert(args.end(), {"--out", *dir_ + "identity.wav"});
    const HostRun run = RunHostProgram(Standin(args));
    ASSERT_EQ(run.exitCode, 0u) << m.name << ": " << run.err;
    EXPECT_EQ(run.Text("mode"), "scene") << m.name;
    EXPECT_EQ(run.Text("output_equals_input"), "1") << m.name;
    EXPECT_EQ(run.Text("can_unload"), "1") << m.name;
    EXPECT_EQ(run.Text("negotiation_failures"), "0") << m.name;
    // The scene has a fixed length, so the tick count may not depend on the driving mode. Number
    // gives NaN for a missing key, and NaN equals nothing, so an absent line fails here as well.
    EXPECT_EQ(run.Number("ticks"), 2700) << m.name;
    // With the settings thread, the summary says which enable mode held for what share of the audio.
    if (m.args.empty() || m.args[0] != "--settings-changes") {
      EXPECT_FALSE(run.Has("enable_mode_shares")) << m.name;
    } else {
      EXPECT_NE(run.Text("enable_mode_shares").find("%"), std::string::npos) << m.name;
      EXPECT_GT(run.Number("capture_probes"), 0.0) << m.name;
    }
    // Whatever value is reported is accepted; the check only asks that there is one.
    EXPECT_NE(run.Text("rt_priority"), "<missing>") << m.name;
    // Written by the same writer, the output file is the microphone file byte for byte.
    EXPECT_EQ(ReadFileBytes(*dir_ + "identity.wav"), mic) << m.name;
  }
}

TEST_F(HostStandin, RecordingsInGiveWhatTheSceneGives) {
  const HostRun run =
      RunHostProgram(Standin({"--mic", *dir_ + "mic.wav", "--far", *dir_ + "far.wav", "--out", *dir_ + "files.wav"}));
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.Text("mode"), "files");
  // The scene's own run and a run over its two recordings must agree byte for byte, which shows
  // that storing the recordings and reading them back loses nothing.
  EXPECT_EQ(ReadFileBytes(*dir_ + "files.wav"), ReadFileBytes(*dir_ + "scene.wav"));
}

TEST_F(HostStandin, MonoPcmMicrophoneAndMixedRates) {
  // Mono 16-bit microphone at 44,100 Hz, 5.1 float far end at 48,000 Hz, both one second.
  std::vector<uint8_t> pcm;
  // A sawtooth over the whole 16-bit range: sample 0 is -32768, sample 1771 is 32759, and sample
  // 1772 wraps round to -32740. As 37 is odd, no value repeats within the 44,100 samples, so a
  // shifted or dropped sample shows up in the comparison.
  for (int i = 0; i < 44100; ++i)
    Put16(pcm, static_cast<uint16_t>(static_cast<int16_t>((i * 37) % 65536 - 32768)));
  ASSERT_TRUE(WriteFileBytes(*dir_ + "mono.wav", MakeWav(1, 1, 44100, 16, 44100, pcm)));
  // No samples are passed, so the far end is 48,000 frames of six-channel silence; only its rate
  // and layout matter here.
  ASSERT_TRUE(WriteFileBytes(*dir_ + "far51.wav", MakeWav(3, 6, 48000, 32, 48000)));
  const HostRun run = RunHostProgram(
      Standin({"--mic", *dir_ + "mono.wav", "--far", *dir_ + "far51.wav", "--out", *dir_ + "mono_out.wav"}));
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.Text("capture_channels"), "1");
  // 441 frames at 44,100 Hz are a tick of 10 ms.
  EXPECT_EQ(run.Text("capture_frames_per_tick"), "441");
  // 63 is 0x3F, the six lowest speaker bits: 5.1 with back speakers. The plain fmt chunk carries
  // no mask, so the host has to supply it from the channel count.
  EXPECT_EQ(run.Text("render_mask"), "63");
  std::vector<float> out;
  ASSERT_TRUE(ReadFloatData(*dir_ + "mono_out.wav", &out));
  // The output has two channels even for a mono microphone, and keeps all 44,100 microphone frames
  // although the far end runs at another rate.
  ASSERT_EQ(out.size(), 2u * 44100u);
  for (size_t i = 0; i < 44100; ++i) {
    // The two bytes are put together as an int and the cast brings back the sign: bytes 00 80 make
    // 32768, which becomes -32768 and then -1.0.
    const int16_t s = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    // Dividing by a power of two is exact, and 16 bits fit in a float's mantissa, so the
    // comparison below needs no tolerance.
    const float expected = static_cast<float>(s / 32768.0);
    ASSERT_EQ(out[2 * i], expected) << i;      // the effect's output
    ASSERT_EQ(out[2 * i + 1], expected) << i;  // the unprocessed microphone
  }
  // Two microphones asked for with a one-channel recording: said, and run.
  const HostRun twoOfOne = RunHostProgram(Standin({"--mic", *dir_ + "mono.wav", "--far", *dir_ + "far51.wav", "--out",
                                                   *dir_ + "mono_out.wav", "--mic-count", "2"}));
  // The mismatch is a warning and not a refusal: the run succeeds and the message goes to stderr.
  ASSERT_EQ(twoOfOne.exitCode, 0u) << twoOfOne.err;
  EXPECT_NE(twoOfOne.err.find("--mic-count 2 with a one-channel recording"), std::string::npos) << twoOfOne.err;
  EXPECT_EQ(twoOfOne.Text("mics_used"), "2");
  // Event-driven mode: 448-frame buffers at 44,100 Hz.
  ASSERT_TRUE(WriteFileBytes(*dir_ + "mono_far.wav", MakeWav(1, 1, 44100, 16, 44100, pcm)));
  const HostRun event = RunHostProgram(Standin(
      {"--mic", *dir_ + "mono.wav", "--far", *dir_ + "mono_far.wav", "--out", *dir_ + "event.wav", "--event-driven"}));
  ASSERT_EQ(event.exitCode, 0u) << event.err;
  EXPECT_EQ(event.Text("capture_frames_per_tick"), "448");
  EXPECT_EQ(event.Text("output_equals_input"), "1");
}

TEST_F(HostStandin, BadInputsGiveAClearMessageAndANonZeroExit) {
  // 64 bytes are more than a RIFF header takes, so it is the tag that is wrong here and not the
  // length.
  std::vector<uint8_t> notRiff(64, 'x');
  // 480 frames are 3840 bytes, while the chunk claims 7840.
  std::vector<uint8_t> truncated = MakeWav(3, 2, 48000, 32, 480, {}, 4000);
  struct Bad {
    const char* name;
    std::vector<uint8_t> mic;
    std::vector<uint8_t> farEnd;
    const char* message;
  };
  // The valid partner for the broken files: 0.1 s of stereo float silence. With one good side, the
  // refusal can only be due to the other.
  const std::vector<uint8_t> good = MakeWav(3, 2, 48000, 32, 4800);
  const Bad cases[] = {
      {"not riff", notRiff, good, "not a RIFF WAVE file"},
      {"truncated data", truncated, good, "data chunk truncated"},
      {"no fmt chunk", MakeWav(3, 2, 48000, 32, 480, {}, 0, false), good, "no fmt chunk"},
      {"24-bit pcm", MakeWav(1, 2, 48000, 24, 4800), good, "convert first, for example with sox in.wav -b 16 out.wav"},
      {"32 kHz microphone", MakeWav(3, 2, 32000, 32, 3200), good, "32000 Hz is not supported"},
      {"three microphones", MakeWav(3, 3, 48000, 32, 4800), good, "3 channels"},
      {"three far-end channels", good, MakeWav(3, 3, 48000, 32, 4800), "far-end recording has 3 channels"},
      {"empty", MakeWav(3, 2, 48000, 32, 0), MakeWav(3, 2, 48000, 32, 0), "empty"},
  };
  // Both files are rewritten for every case under the same names, so nothing of one case carries
  // over into the next.
  for (const Bad& c : cases) {
    ASSERT_TRUE(WriteFileBytes(*dir_ + "bad_mic.wav", c.mic));
    ASSERT_TRUE(WriteFileBytes(*dir_ + "bad_far.wav", c.farEnd));
    const HostRun run = RunHostProgram(
        Standin({"--mic", *dir_ + "bad_mic.wav", "--far", *dir_ + "bad_far.wav", "--out", *dir_ + "bad_out.wav"}));
    // Checked together with the message: the code shows that the input stage refused, the text
    // that it did so for the expected reason.
    EXPECT_EQ(run.exitCode, kExitBadInput) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
  }
  const HostRun missing = RunHostProgram(
      Standin({"--mic", *dir_ + "no_such.wav", "--far", *dir_ + "far.wav", "--out", *dir_ + "bad_out.wav"}));
  // A file that is not there counts as bad input, not as a wrong command line.
  EXPECT_EQ(missing.exitCode, kExitBadInput);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
  // The system's reason: a missing file and a folder are told apart.
  EXPECT_NE(missing.err.find("(error 2)"), std::string::npos) << missing.err;
  // Every argument is put in quotes. In the usual Windows argument rules a backslash before a
  // quote makes it a literal character, so the argument would not end there and would run on into
  // the next ones.
  const std::string folderPath = dir_->substr(0, dir_->size() - 1);  // no trailing backslash before the quote
  const HostRun folder =
      RunHostProgram(Standin({"--mic", folderPath, "--far", *dir_ + "far.wav", "--out", *dir_ + "bad_out.wav"}));
  EXPECT_EQ(folder.exitCode, kExitBadInput);
  EXPECT_NE(folder.err.find("is a folder"), std::string::npos) << folder.err;
}

// A RIFF WAVE file of the given chunks, each as tag and payload.
std::vector<uint8_t> Riff(const std::vector<std::pair<const char*, std::vector<uint8_t>>>& chunks) {
  std::vector<uint8_t> b;
  PutTag(b, "RIFF");
  Put32(b, 0);
  PutTag(b, "WAVE");
  // Chunks are written in the order given, which lets a test put data before fmt or leave either
  // out.
  for (const auto& [tag, payload] : chunks) {
    PutTag(b, tag);
    Put32(b, static_cast<uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    // RIFF chunks start at even offsets, and the pad byte is not counted in the size field. A
    // payload of 3 bytes is stored with size 3 but takes 4; without the pad a reader would look
    // for the next tag one byte off.
    if (payload.size() & 1) b.push_back(0);
  }
  const uint32_t riffSize = static_cast<uint32_t>(b.size() - 8);
  std::memcpy(b.data() + 4, &riffSize, 4);
  return b;
}

// A float stereo 48 kHz fmt payload of `size` bytes (16 and more: zeros after the first 16).
std::vector<uint8_t> FloatFormat(size_t size) {
  // The fields up to the bit depth take 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes.
  std::vector<uint8_t> f;
  Put16(f, 3);
  Put16(f, 2);
  Put32(f, 48000);
  Put32(f, 48000 * 8);
  Put16(f, 8);
  Put16(f, 32);
  // This both cuts and extends. A size of 15 drops the last byte of the bit depth, 18 adds a zero
  // extension length, and larger sizes only add zeros.
  f.resize(size, 0);
  return f;
}

TEST_F(HostStandin, ASideSpeakerFarEndIsRefusedWithTheLayoutsTaken) {
  // WAVE_FORMAT_EXTENSIBLE float, 5.1 with side speakers (0x60F).
  std::vector<uint8_t> fmt;
  Put16(fmt, 0xFFFE);
  Put16(fmt, 6);
  Put32(fmt, 48000);
  Put32(fmt, 48000 * 24);
  Put16(fmt, 24);
  Put16(fmt, 32);
  // The extension length: 22 bytes follow, made of the valid bits (2), the speaker mask (4) and
  // the subformat identifier (16). The whole chunk is 40 bytes.
  Put16(fmt, 22);
  Put16(fmt, 32);
  // Bits 0 to 3 are front left, front right, centre and low frequency; bits 9 and 10 are the side
  // pair. With the same six channels but back speakers the mask would be 0x3F, so the channel
  // count alone cannot tell the two apart.
  Put32(fmt, 0x60F);
  // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT {00000003-0000-0010-8000-00aa00389b71}
  for (uint8_t b : {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
    fmt.push_back(b);
  // The data is 4800 silent frames of 24 bytes, so the file is well formed and only its speaker
  // layout is left to refuse.
  ASSERT_TRUE(
      WriteFileBytes(*dir_ + "side51.wav", Riff({{"fmt ", fmt}, {"data", std::vector<uint8_t>(4800 * 24, 0)}})));
  const HostRun run = RunHostProgram(
      Standin({"--mic", *dir_ + "mic.wav", "--far", *dir_ + "side51.wav", "--out", *dir_ + "side_out.wav"}));
  EXPECT_EQ(run.exitCode, kExitBadInput) << run.err;
  EXPECT_NE(run.err.find("speaker mask 0x60F has no downmix in the module"), std::string::npos) << run.err;
  // The message must also name a layout that would be accepted.
  EXPECT_NE(run.err.find("channel_layout=5.1"), std::string::npos) << run.err;
}

TEST_F(HostStandin, WavChunksInEitherOrderAndTheFormatChunkBounds) {
  const std::vector<uint8_t> samples(4800 * 8, 0);  // 0.1 s of stereo float silence
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    unsigned long exitCode;
    const char* message;  // part of stderr when refused
  };
  // The limits of 16 and 4096 bytes are each tried at the value and one byte beyond it. The case
  // with other chunks holds an odd payload and an empty one, so the walk must handle padding and a
  // zero length.
  const Case cases[] = {
      {"fmt then data", Riff({{"fmt ", FloatFormat(16)}, {"data", samples}}), 0, ""},
      {"data then fmt", Riff({{"data", samples}, {"fmt ", FloatFormat(16)}}), 0, ""},
      {"other chunks between", Riff({{"LIST", {1, 2, 3}}, {"data", samples}, {"junk", {}}, {"fmt ", FloatFormat(18)}}),
       0, ""},
      {"smallest fmt chunk taken", Riff({{"fmt ", FloatFormat(16)}, {"data", samples}}), 0, ""},
      {"fmt chunk one byte short", Riff({{"fmt ", FloatFormat(15)}, {"data", samples}}), kExitBadInput,
       "format chunk too short (15 bytes)"},
      {"largest fmt chunk taken", Riff({{"fmt ", FloatFormat(4096)}, {"data", samples}}), 0, ""},
      {"fmt chunk one byte too large", Riff({{"fmt ", FloatFormat(4097)}, {"data", samples}}), kExitBadInput,
       "fmt chunk of 4097 bytes (at most 4096"},
      {"no data chunk", Riff({{"fmt ", FloatFormat(16)}}), kExitBadInput, "no data chunk"},
      {"no fmt chunk", Riff({{"data", samples}}), kExitBadInput, "no fmt chunk"},
      {"neither", Riff({{"LIST", {1, 2}}}), kExitBadInput, "no fmt chunk and no data chunk"},
  };
  for (const Case& c : cases) {
    // One file serves as both microphone and far end, so the expected messages do not say which of
    // the two was refused.
    ASSERT_TRUE(WriteFileBytes(*dir_ + "order_mic.wav", c.file));
    const HostRun run = RunHostProgram(Standin(
        {"--mic", *dir_ + "order_mic.wav", "--far", *dir_ + "order_mic.wav", "--out", *dir_ + "order_out.wav"}));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
    if (c.exitCode == 0) {
      // 38,400 data bytes at 8 bytes a frame are 4800 frames, whatever the chunk order.
      EXPECT_EQ(run.Text("frames"), "4800") << c.name;
      EXPECT_EQ(run.Text("output_equals_input"), "1") << c.name;
    } else {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    }
  }
}

TEST_F(HostStandin, RecordingsOfDifferentLengthsRunToTheEndOfTheShorterOne) {
  struct Case {
    size_t micFrames, farFrames, processed;
  };
  // Each side is the longer one once: twice the length for the microphone, three times for the far
  // end.
  const Case cases[] = {{9600, 4800, 4800}, {4800, 14400, 4800}};
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(*dir_ + "len_mic.wav", MakeWav(3, 2, 48000, 32, c.micFrames)));
    ASSERT_TRUE(WriteFileBytes(*dir_ + "len_far.wav", MakeWav(3, 2, 48000, 32, c.farFrames)));
    const HostRun run = RunHostProgram(
        Standin({"--mic", *dir_ + "len_mic.wav", "--far", *dir_ + "len_far.wav", "--out", *dir_ + "len_out.wav"}));
    ASSERT_EQ(run.exitCode, 0u) << c.micFrames << ": " << run.err;
    EXPECT_EQ(run.Number("frames"), static_cast<double>(c.processed)) << c.micFrames;
    // Cutting the longer recording is allowed, but the host must say so on stderr.
    EXPECT_NE(run.err.find("(the shorter one) are processed"), std::string::npos) << run.err;
    std::vector<float> out;
    ASSERT_TRUE(ReadFloatData(*dir_ + "len_out.wav", &out));
    // Two output channels make 9600 samples for the 4800 frames processed.
    EXPECT_EQ(out.size(), 2 * c.processed) << c.micFrames;
  }
}

TEST_F(HostStandin, CommandLineErrorsSayWhatIsWrongAndPointToHelp) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The "nan" case matters because the C library's number parsing accepts that word; a check for a
  // parse error alone would let it through. One option is written with an equals sign, so both
  // spellings are covered.
  const Case cases[] = {
      {{"--suppression-level", "7"}, "--suppression-level: 7 is out of range 1..2"},
      {{"--beam-width=5"}, "--beam-width: 5 is out of range 0..2"},
      {{"--enable-mode", "3"}, "--enable-mode: 3 is out of range 0..2"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--mic", "only.wav"}, "--mic and --far go together"},
      {{"--converge-seconds", "nan"}, "--converge-seconds: 'nan' is not a number of seconds"},
      {{"--mic", "--far", "f.wav"}, "option --mic needs a value, but --far is an option"},
  };
  for (const Case& c : cases) {
    // The arguments go in without Standin, so no module is named. The usage exit code shows that
    // the options are judged first, before only.wav would be looked for.
    const HostRun run = RunHostProgram(c.args);
    EXPECT_EQ(run.exitCode, kExitUsage) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("try --help"), std::string::npos) << run.err;
    // The full help is kept for --help and must not bury the error message.
    EXPECT_EQ(run.err.find("usage:"), std::string::npos) << run.err;
  }
  // Asked-for help is a success and goes to stdout, unlike the errors above.
  const HostRun help = RunHostProgram({"--help"});
  EXPECT_EQ(help.exitCode, 0u);
  EXPECT_NE(help.out.find("usage:"), std::string::npos);
}

TEST_F(HostStandin, BadCommandLinesAndMissingModules) {
  EXPECT_EQ(RunHostProgram({"--bogus"}).exitCode, kExitUsage);
  EXPECT_EQ(RunHostProgram({"--mic", "only.wav"}).exitCode, kExitUsage);
  // The later identifier overrides the valid one from Standin. Malformed text is a usage error,
  // while a well-formed identifier that the module does not serve is an effect failure, as shown
  // below.
  EXPECT_EQ(RunHostProgram(Standin({"--capture-clsid", "not-a-guid", "--out", *dir_ + "x.wav"})).exitCode, kExitUsage);
  const HostRun noModule = RunHostProgram({"--module", *dir_ + "no_such.dll", "--quiet", "--out", *dir_ + "x.wav"});
  EXPECT_EQ(noModule.exitCode, kExitEffectFailure);
  EXPECT_NE(noModule.err.find("not found"), std::string::npos) << noModule.err;
  // A file that is not a module: the system's message with the file named in it.
  ASSERT_TRUE(WriteFileBytes(*dir_ + "not_a_module.dll", std::vector<uint8_t>(256, 'x')));
  const HostRun notModule =
      RunHostProgram({"--module", *dir_ + "not_a_module.dll", "--quiet", "--out", *dir_ + "x.wav"});
  EXPECT_EQ(notModule.exitCode, kExitEffectFailure);
  EXPECT_NE(notModule.err.find("cannot load"), std::string::npos) << notModule.err;
  // The Windows text for a file that is not a program image holds the placeholder %1 for its name.
  // It must have been filled in before the message is printed.
  EXPECT_EQ(notModule.err.find("%1"), std::string::npos) << notModule.err;
  // A module without the class asked for.
  const HostRun noClass =
      RunHostProgram(Standin({"--render-clsid", "{00000000-0000-0000-0000-000000000001}", "--out", *dir_ + "x.wav"}));
  EXPECT_EQ(noClass.exitCode, kExitEffectFailure);
  EXPECT_NE(noClass.err.find("DllGetClassObject failed"), std::string::npos) << noClass.err;
  // The class that failed and the result decoded by name.
  EXPECT_NE(noClass.err.find("render effect {00000000-0000-0000-0000-000000000001}"), std::string::npos) << noClass.err;
  EXPECT_NE(noClass.err.find("CLASS_E_CLASSNOTAVAILABLE"), std::string::npos) << noClass.err;
}

TEST_F(HostStandin, AnOutputNamingAnInputIsRefusedAndTheInputKept) {
  // The bytes are kept from before the runs, so damage to the recording can be seen even if the
  // exit code is right.
  const std::vector<uint8_t> mic = ReadFileBytes(*dir_ + "mic.wav");
  ASSERT_FALSE(mic.empty());
  // The same file by its own name, another letter case, and a detour through the parent folder.
  const std::string folder = dir_->substr(dir_->find_last_of('\\', dir_->size() - 2) + 1);
  // The last two differ from the --mic text but name the same file, as Windows ignores letter case
  // and resolves the parent step. Comparing the two strings would miss them.
  const std::string names[] = {*dir_ + "mic.wav", *dir_ + "MIC.WAV", *dir_ + "..\\" + folder + "mic.wav"};
  for (const std::string& out : names) {
    const HostRun run = RunHostProgram(Standin({"--mic", *dir_ + "mic.wav", "--far", *dir_ + "far.wav", "--out", out}));
    EXPECT_EQ(run.exitCode, kExitUsage) << out << ": " << run.err;
    EXPECT_NE(run.err.find("is the file of --mic: the output would overwrite it"), std::string::npos) << run.err;
    // Read again after each run: the refusal has to come before the output is opened, since
    // opening it for writing could already empty the recording.
    EXPECT_EQ(ReadFileBytes(*dir_ + "mic.wav"), mic) << out;
  }
  const HostRun far =
      RunHostProgram(Standin({"--mic", *dir_ + "mic.wav", "--far", *dir_ + "far.wav", "--out", *dir_ + "far.wav"}));
  EXPECT_EQ(far.exitCode, kExitUsage);
  EXPECT_NE(far.err.find("is the file of --far"), std::string::npos) << far.err;
}

TEST_F(HostStandin, AnyFileNameWorksAndAFailedRunLeavesNoOutput) {
  // Every file argument with CJK characters, an emoji (outside the basic plane) and spaces.
  const std::string mic = *dir_ + "\xE9\xBA\xA6\xE5\x85\x8B\xE9\xA3\x8E \xF0\x9F\x8E\xA4.wav";
  const std::string far = *dir_ + "\xE8\xBF\x9C\xE7\xAB\xAF \xF0\x9F\x98\x80.wav";
  const std::string out = *dir_ + "\xE5\x87\xBA\xE5\x8A\x9B \xE2\x9C\x93.wav";
  const HostRun scene = RunHostProgram(Standin({"--write-scene-mic", mic, "--write-scene-far", far, "--out", out}));
  ASSERT_EQ(scene.exitCode, 0u) << scene.err;
  // Compared with the files of the plain names, so the name may affect neither the contents nor
  // the success of the run.
  EXPECT_EQ(ReadFileBytes(mic), ReadFileBytes(*dir_ + "mic.wav"));
  const HostRun files = RunHostProgram(Standin({"--mic", mic, "--far", far, "--out", out}));
  ASSERT_EQ(files.exitCode, 0u) << files.err;
  EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(*dir_ + "scene.wav"));
  // A finished run must leave only the output itself, with no file of the .partial name beside it.
  EXPECT_FALSE(vl::host::test::FileExists(out + ".partial"));
  // A run that fails on its input removes the output an earlier run left under that name.
  ASSERT_TRUE(WriteFileBytes(*dir_ + "junk.wav", std::vector<uint8_t>(64, 'x')));
  const HostRun bad = RunHostProgram(Standin({"--mic", *dir_ + "junk.wav", "--far", far, "--out", out}));
  EXPECT_EQ(bad.exitCode, kExitBadInput) << bad.err;
  // The successful run above left a file here, so its absence shows that the failed run removed
  // it. Otherwise an old result could be taken for the new one.
  EXPECT_FALSE(vl::host::test::FileExists(out));
  // An output that cannot be made: the system's reason, and nothing left behind.
  const std::string nowhere = *dir_ + "no_such_folder\\out.wav";
  const HostRun unwritable = RunHostProgram(Standin({"--mic", mic, "--far", far, "--out", nowhere}));
  // Both recordings are good, so the failure can only come from the output side.
  EXPECT_EQ(unwritable.exitCode, kExitOutputFailure) << unwritable.err;
  EXPECT_NE(unwritable.err.find("cannot create: "), std::string::npos) << unwritable.err;
  // Windows error 3 is a path that is not found, as the folder is missing, in contrast to error 2
  // for a missing file.
  EXPECT_NE(unwritable.err.find("(error 3)"), std::string::npos) << unwritable.err;
  EXPECT_FALSE(vl::host::test::FileExists(nowhere + ".partial"));
}

TEST_F(HostStandin, SamplesThatAreNotFiniteAreCountedAndReported) {
  std::vector<float> samples(4800 * 2, 0.25f);
  // Even indexes are channel 0 and odd ones channel 1. Index 10 is channel 0 of frame 5, while 11
  // and 21 are channel 1 of frames 5 and 10, which gives the counts 1 and 2 below.
  samples[10] = std::numeric_limits<float>::quiet_NaN();
  samples[11] = std::numeric_limits<float>::infinity();
  samples[21] = -std::numeric_limits<float>::infinity();
  ASSERT_TRUE(WriteFileBytes(*dir_ + "nan.wav", vl::host::test::FloatWavBytes(2, 48000, samples)));
  const HostRun run =
      RunHostProgram(Standin({"--mic", *dir_ + "nan.wav", "--far", *dir_ + "far.wav", "--out", *dir_ + "nan_out.wav"}));
  // Such samples are reported but do not stop the run.
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.Text("mic_nonfinite_ch0"), "1");
  EXPECT_EQ(run.Text("mic_nonfinite_ch1"), "2");
  // 20 * log10(0.25) is -12.04, printed with one decimal. A single NaN in the sum would have made
  // the level NaN.
  EXPECT_EQ(run.Text("mic_rms_dbfs_ch0"), "-12.0");  // the finite samples' level
  EXPECT_NE(run.err.find("the microphone recording holds 3 samples that are not finite"), std::string::npos) << run.err;
}

TEST_F(HostStandin, RegisteredThroughRegsvr32AndCreatedByCoCreateInstance) {
  // The stand-ins stay registered: the module's own effects need them.
  const HostRun run = RunHostProgram(Standin({"--registered", "--keep-registration", "--out", *dir_ + "reg.wav"}));
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.Text("creation"), "registered");
  EXPECT_EQ(run.Text("output_equals_input"), "1");
  EXPECT_EQ(run.Text("can_unload"), "1");
}

}  // namespace
