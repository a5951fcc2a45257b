// The render side's tap as data movement: a mono downmix of each played
// buffer into the reference ring's write slot. Portable: the Windows shell
// supplies the buffers and the locked layout.
#pragma once

#include <cstdint>

#include "apo/portable/reference_ring_protocol.h"

namespace vl {

// Channel masks with a downmix rule.
constexpr uint32_t kMaskRenderStereo = 0x3;  // front left, front right
constexpr uint32_t kMaskRenderMono = 0x4;    // front centre
constexpr uint32_t kMaskRenderQuad = 0xF;    // FL, FR, FC, LFE
constexpr uint32_t kMaskRender51 = 0x3F;     // FL, FR, FC, LFE, BL, BR
constexpr uint32_t kMaskRender71 = 0xFF;     // 5.1 with front left and right of centre

// What the tap takes from the format the render stream was locked with.
struct RenderStreamLayout {
  uint32_t channelMask;        // speaker positions of the locked input
  uint32_t samplesPerFrame;    // locked channels
  uint32_t bytesPerContainer;  // locked container size, bytes
};

// Samples per frame the rule of `channelMask` reads; 0 for a mask without a rule.
uint32_t DownmixSamplesPerFrame(uint32_t channelMask);

// Writes `frames` mono samples of the interleaved float buffer `input` to
// `mono`: (L + R) x 0.5 for stereo, a copy for mono, ((FL + FR) + FC) / 3 for
// the layouts with a centre. Writes nothing and returns false when the mask
// has no rule, the layout's channels or container do not match the rule,
// `frames` exceeds `capacity`, or a buffer is null.
bool DownmixRenderBuffer(const RenderStreamLayout& layout, const float* input, uint32_t frames, float* mono,
                         uint32_t capacity);

// One played buffer into the ring: nothing until a capture buffer has run;
// then the downmix goes into the write slot (left as it was when the layout
// has no rule or the buffer holds more than a slot) and the writer always
// moves on, so the reader stays in step. Returns whether the slot was written.
bool TapRenderBufferIntoRing(ReferenceRingControl& ring, const RenderStreamLayout& layout, const float* input,
                             uint32_t frames);

}  // namespace vl
