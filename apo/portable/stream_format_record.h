// The stream format record each side keeps of a negotiated format: the
// capture side for its engine, the render side as the reference ring's writer
// format. Both take the wave format's header fields and the valid bits and
// sub-format of the (adjusted) description; they differ in the channel mask
// and the frames of one buffer.
#pragma once

#include <cstdint>

#include "apo/portable/wave_format.h"
#include "engine/stream_format.h"

namespace vl {

// The record of `wave` and `description` with `channelMask` and
// `framesPerBuffer`; its sample rate is the wave format's.
StreamFormatRecord MakeStreamFormatRecord(const WaveFormatEx& wave, const UncompressedAudioFormat& description,
                                          uint32_t channelMask, int32_t framesPerBuffer);

// The capture format: channel mask 4 for one channel, 3 for two, else the
// description's; the frames of one 10 ms buffer (integer division), or 448 at
// exactly 44,100 Hz when `is448Mode` is 1.
StreamFormatRecord MakeCaptureFormat(const WaveFormatEx& wave, const UncompressedAudioFormat& description,
                                     uint8_t is448Mode);

// The writer format for a negotiated render format: the description's
// channel mask as the platform reports it, and 10 ms of frames (0 at
// 44,100 Hz, where the capture side works the count out itself).
StreamFormatRecord MakeRenderWriterFormat(const WaveFormatEx& wave, const UncompressedAudioFormat& description);

}  // namespace vl
