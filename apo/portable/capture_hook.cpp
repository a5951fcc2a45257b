// The capture hook's data movement between the audio buffers, the engine's
// parameter block and the reference ring.
#include "apo/portable/capture_hook.h"

#include <cstring>

#include "engine/engine_storage.h"

namespace vl {
namespace {

constexpr uint32_t kFloatBytes = sizeof(float);  // the only container the hook moves

void ZeroReference(EngineParameterBlock& block) {
  block.referenceValid = 0;
  std::memset(block.reference, 0, sizeof(block.reference));
}

}  // namespace

// Mask and count must agree, so a mono mask with 2 channels is refused. The copy loops rely on
// this when they step through the buffers as 4-byte floats, two per stereo frame.
bool IsProcessedLayout(const CaptureStreamLayout& layout) {
  if (layout.bytesPerContainer != kFloatBytes) {
    return false;
  }
  return (layout.channelMask == kMaskStereo && layout.samplesPerFrame == 2) ||
         (layout.channelMask == kMaskMono && layout.samplesPerFrame == 1);
}

// True means only that the buffer is too long. False doesn't prove that samples were split: an
// unsupported layout or a null input also gives false and leaves the channels untouched, so
// RunCaptureHook repeats those tests.
bool SplitCaptureChannels(const CaptureStreamLayout& layout, const void* input, uint32_t frames, int16_t channelCount,
                          float* channel0, float* channel1) {
  if (!IsProcessedLayout(layout)) {
    return false;
  }
  // The sign is tested before the cast, because -1 would become 4294967295 and let any frame count
  // pass.
  if (layout.framesPerBuffer < 0 || frames > static_cast<uint32_t>(layout.framesPerBuffer) ||
      frames > static_cast<uint32_t>(kMaxBufferFrames)) {
    return true;
  }
  if (input == nullptr) {
    return false;
  }
  const float* in = static_cast<const float*>(input);
  if (layout.channelMask == kMaskStereo) {
    for (uint32_t i = 0; i < frames; ++i) {
      channel0[i] = in[2 * i];
      // This is the engine's channel count, not the stream's. With 1, the second sample of each
      // stereo frame is dropped and channel1 keeps its old content.
      if (channelCount == 2) {
        channel1[i] = in[2 * i + 1];
      }
    }
  } else {
    const size_t bytes = static_cast<size_t>(frames) * kFloatBytes;
    std::memcpy(channel0, in, bytes);
    // A mono stream feeds the same samples to both engine channels.
    if (channelCount == 2) {
      std::memcpy(channel1, in, bytes);
    }
  }
  return false;
}

// Outside the 448 mode a slot should hold 10 ms: 48000 Hz gives 480 frames and 44100 Hz gives 441.
// The division drops any remainder, so 11025 Hz gives 110.
int32_t ExpectedReferenceFrames(const StreamFormatRecord& renderFormat, uint32_t slotFrames, uint8_t is448Mode) {
  if (is448Mode == 1 && renderFormat.sampleRate == kRate448Mode) {
    return slotFrames == static_cast<uint32_t>(kFrames448Mode) ? kFrames448Mode : renderFormat.framesPerBuffer;
  }
  return renderFormat.sampleRate / 100;
}

// True means a slot was obtained and the caller must finish the read, even if its samples were
// rejected. False leaves nothing to finish.
bool TakeCaptureReference(const ReferenceRingControl* ring, const RingRead& read, uint8_t is448Mode, bool tooLong,
                          EngineParameterBlock& block) {
  if (ring == nullptr || read.slot == nullptr) {
    ZeroReference(block);
    return false;
  }
  LoadWriterFormat(*ring, block.renderFormat);
  block.renderFormat.framesPerBuffer = ExpectedReferenceFrames(block.renderFormat, read.validFrames, is448Mode);
  if (block.renderFormat.framesPerBuffer >= 0 &&
      read.validFrames == static_cast<uint32_t>(block.renderFormat.framesPerBuffer)) {
    // The flag is set first and ZeroReference takes it back when the copy comes up short. With
    // `tooLong` the copy is skipped, and RunCaptureHook doesn't run the engine in that call.
    block.referenceValid = 1;
    // A slot a lapping writer changed during the copy is no reference.
    if (!tooLong &&
        CopyRingSamples(read, block.reference, static_cast<uint32_t>(kMaxBufferFrames)) != read.validFrames) {
      ZeroReference(block);
    }
  } else {
    ZeroReference(block);
  }
  return true;
}

void WriteCaptureOutput(const CaptureStreamLayout& layout, const float* channel0, const void* input, void* output,
                        uint32_t frames) {
  if (!IsProcessedLayout(layout) || input == nullptr || output == nullptr) {
    return;
  }
  if (frames > static_cast<uint32_t>(kMaxBufferFrames)) {
    return;
  }
  float* out = static_cast<float*>(output);
  if (layout.channelMask == kMaskStereo) {
    const float* in = static_cast<const float*>(input);
    for (uint32_t i = 0; i < frames; ++i) {
      // The input sample is read before out[2 * i] is written, because input and output may be the
      // same buffer. The output pairs the engine's result with the unprocessed first input
      // channel.
      const float microphone = in[2 * i];
      out[2 * i] = channel0[i];
      out[2 * i + 1] = microphone;
    }
  } else {
    // Unlike memcpy, memmove allows the two ranges to overlap.
    std::memmove(out, channel0, static_cast<size_t>(frames) * kFloatBytes);
  }
}

// Once the stream is locked, neither record is touched; before that, both take the same format
// together.
bool RecordCaptureFormat(bool streamLocked, const StreamFormatRecord& format, StreamFormatRecord& accepted,
                         EngineParameterBlock& block) {
  if (streamLocked) {
    return false;
  }
  accepted = format;
  PublishCaptureFormat(block, format);
  return true;
}

void RunCaptureHook(const CaptureHookArgs& args, EngineParameterBlock& block, const void* input, void* output,
                    uint32_t frames, CaptureHookEnvironment& environment) {
  bool tooLong = false;
  // Any nonzero value fills the block's channels, but the engine below runs only for exactly 1.
  if (args.isEnabled != 0) {
    tooLong =
        SplitCaptureChannels(args.layout, input, frames, LoadLive(block.channelCount), block.channel0, block.channel1);
  }

  RingRead read{nullptr, 0, nullptr, 0};
  if (args.ring != nullptr) {
    BeginRingRead(*args.ring, read, args.reader);
  }
  if (TakeCaptureReference(args.ring, read, args.is448Mode, tooLong, block)) {
    // The slot can be given back before the engine runs, since the reference has already been
    // copied into the block.
    environment.FinishRead(read);
  }

  // When this is false, the hook leaves the output buffer unwritten.
  const bool process = !tooLong && args.isEnabled == 1 && IsProcessedLayout(args.layout) && input != nullptr;
  if (process) {
    environment.RunEngine();
    WriteCaptureOutput(args.layout, block.channel0, input, output, frames);
  }

  // The flag is raised in every call that has a ring, even when no slot was ready or the engine
  // didn't run.
  if (args.ring != nullptr) {
    RaiseLiveFlag(args.ring->readerLive);
  }
}

}  // namespace vl
