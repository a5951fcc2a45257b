// The capture format and the render writer format, built by one rule.
#include "apo/portable/stream_format_record.h"

#include <cstring>

#include "apo/portable/capture_hook.h"

namespace vl {
namespace {

constexpr int32_t kBuffersPerSecond = 100;  // 10 ms buffers
// At 44,100 Hz the render stream may run 441- or 448-frame buffers; the
// writer leaves the count to the capture side.
constexpr uint32_t kUnfixedBufferRate = 44100;

FormatGuid RecordGuid(const Guid& g) {
  FormatGuid out;
  out.data1 = g.Data1;
  out.data2 = g.Data2;
  out.data3 = g.Data3;
  std::memcpy(out.data4, g.Data4, sizeof(out.data4));
  return out;
}

}  // namespace

StreamFormatRecord MakeStreamFormatRecord(const WaveFormatEx& wave, const UncompressedAudioFormat& description,
                                          uint32_t channelMask, int32_t framesPerBuffer) {
  StreamFormatRecord record{};
  WaveFormatRecord& w = record.waveFormat;
  w.formatTag = wave.wFormatTag;
  w.channels = wave.nChannels;
  w.samplesPerSec = wave.nSamplesPerSec;
  w.avgBytesPerSec = wave.nAvgBytesPerSec;
  w.blockAlign = wave.nBlockAlign;
  w.bitsPerSample = wave.wBitsPerSample;
  w.extraSize = wave.cbSize;
  w.validBitsPerSample = static_cast<uint16_t>(description.dwValidBitsPerSample);
  w.channelMask = channelMask;
  w.subFormat = RecordGuid(description.guidFormatType);
  record.framesPerBuffer = framesPerBuffer;
  record.sampleRate = static_cast<int32_t>(wave.nSamplesPerSec);
  return record;
}

StreamFormatRecord MakeCaptureFormat(const WaveFormatEx& wave, const UncompressedAudioFormat& description,
                                     uint8_t is448Mode) {
  const uint32_t mask = wave.nChannels == 1 ? kMaskMono : wave.nChannels == 2 ? kMaskStereo : description.dwChannelMask;
  const int32_t rate = static_cast<int32_t>(wave.nSamplesPerSec);
  const int32_t frames = (rate == kRate448Mode && is448Mode == 1) ? kFrames448Mode : rate / kBuffersPerSecond;
  return MakeStreamFormatRecord(wave, description, mask, frames);
}

StreamFormatRecord MakeRenderWriterFormat(const WaveFormatEx& wave, const UncompressedAudioFormat& description) {
  const uint32_t rate = wave.nSamplesPerSec;
  const int32_t frames = rate == kUnfixedBufferRate ? 0 : static_cast<int32_t>(rate / kBuffersPerSecond);
  return MakeStreamFormatRecord(wave, description, description.dwChannelMask, frames);
}

}  // namespace vl
