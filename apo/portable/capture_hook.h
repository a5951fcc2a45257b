// The capture side's real-time hook as data movement: the microphone channels
// into the engine's buffers, the far-end reference out of the reference ring,
// the enhanced signal back into the output buffer. Portable: the Windows shell
// supplies the ring lock and the engine run through CaptureHookEnvironment.
#pragma once

#include <cstdint>

#include "apo/portable/reference_ring_protocol.h"
#include "engine/engine_records.h"

namespace vl {

// Channel masks the capture side processes.
constexpr uint32_t kMaskStereo = 3;  // front left and right, interleaved
constexpr uint32_t kMaskMono = 4;    // front centre

// The rate at which the render side runs 448-frame buffers in the 448-frame mode.
constexpr int32_t kRate448Mode = 44100;
constexpr int32_t kFrames448Mode = 448;

// What the hook takes from the format the stream was locked with.
struct CaptureStreamLayout {
  uint32_t channelMask;        // 3 stereo, 4 mono, anything else is not processed
  int32_t framesPerBuffer;     // accepted frames per buffer
  uint32_t bytesPerContainer;  // locked container size, bytes
  uint32_t samplesPerFrame;    // locked channels
};

// True when the layout is one the hook moves: 32-bit stereo with mask 3 or
// 32-bit mono with mask 4.
bool IsProcessedLayout(const CaptureStreamLayout& layout);

// Step 1: the input's `frames` frames into channel0 (and channel1 when
// `channelCount` is 2). Returns whether the buffer is too long (more frames
// than accepted, or than the engine's buffers hold); then nothing is copied.
// A layout that is not processed copies nothing and is not too long.
bool SplitCaptureChannels(const CaptureStreamLayout& layout, const void* input, uint32_t frames, int16_t channelCount,
                          float* channel0, float* channel1);

// The render buffer length the reader expects, by the writer's rate, the
// slot's frame count and the 448-frame mode.
int32_t ExpectedReferenceFrames(const StreamFormatRecord& renderFormat, uint32_t slotFrames, uint8_t is448Mode);

// Step 2 without the slot count: with a usable slot in `read` (see
// BeginRingRead), the writer's format goes into block.renderFormat with the
// expected frame count, and the slot's samples into block.reference when the
// counts agree (skipped when `tooLong`); otherwise, or when a writer changed
// the slot during the copy, a zero reference.
// referenceValid tells which. Returns whether a slot was used (the caller
// then counts it as taken).
bool TakeCaptureReference(const ReferenceRingControl* ring, const RingRead& read, uint8_t is448Mode, bool tooLong,
                          EngineParameterBlock& block);

// Step 4: the engine's channel 0 into the output; for stereo the second
// output sample of each frame is the input's first (the unprocessed first
// microphone), read before the frame is written so one buffer may serve as
// input and output. Nothing for a layout that is not processed.
void WriteCaptureOutput(const CaptureStreamLayout& layout, const float* channel0, const void* input, void* output,
                        uint32_t frames);

// What the hook calls outside itself.
class CaptureHookEnvironment {
 public:
  // Counts the slot `read` names as taken (under the ring lock).
  virtual void FinishRead(const RingRead& read) = 0;
  // Runs the engine on the channels and the reference of the parameter block.
  virtual void RunEngine() = 0;

 protected:
  ~CaptureHookEnvironment() = default;
};

struct CaptureHookArgs {
  CaptureStreamLayout layout;  // the locked stream
  uint8_t isEnabled;           // switch 0, read once for this buffer
  uint8_t is448Mode;           // switch 5
  ReferenceRingControl* ring;  // null when not attached
  // The object's own place among the ring's readers; null for none.
  RingReader* reader = nullptr;
};

// Records the capture format a format question examined as the accepted one
// and the engine's (PublishCaptureFormat), unless the stream is locked: a
// running stream keeps the format it was locked with, so a question while
// locked is answered as always but changes nothing the stream uses. Returns
// whether it recorded. Callers that may run at once hold one lock around it
// and around every other write of the block's capture format.
bool RecordCaptureFormat(bool streamLocked, const StreamFormatRecord& format, StreamFormatRecord& accepted,
                         EngineParameterBlock& block);

// One captured buffer of `frames` frames: channels in, reference, engine,
// output, reader mark. Allocates nothing; the only lock is the one
// FinishRead takes.
void RunCaptureHook(const CaptureHookArgs& args, EngineParameterBlock& block, const void* input, void* output,
                    uint32_t frames, CaptureHookEnvironment& environment);

}  // namespace vl
