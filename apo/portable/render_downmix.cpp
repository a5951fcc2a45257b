// Downmix of the played buffer into the reference ring.
#include "apo/portable/render_downmix.h"

#include <cstring>

namespace vl {
namespace {

constexpr uint32_t kFloatBytes = sizeof(float);  // the only container the tap reads

// FL, FR and FC are the first three samples of a frame in every centre layout.
void DownmixCentreLayout(const float* input, uint32_t frames, uint32_t stride, float* mono) {
  for (uint32_t i = 0; i < frames; ++i) {
    const float* frame = input + static_cast<size_t>(i) * stride;
    mono[i] = ((frame[0] + frame[1]) + frame[2]) / 3.0f;
  }
}

}  // namespace

uint32_t DownmixSamplesPerFrame(uint32_t channelMask) {
  switch (channelMask) {
    case kMaskRenderStereo:
      return 2;
    case kMaskRenderMono:
      return 1;
    case kMaskRenderQuad:
      return 4;
    case kMaskRender51:
      return 6;
    case kMaskRender71:
      return 8;
    default:
      return 0;
  }
}

bool DownmixRenderBuffer(const RenderStreamLayout& layout, const float* input, uint32_t frames, float* mono,
                         uint32_t capacity) {
  const uint32_t stride = DownmixSamplesPerFrame(layout.channelMask);
  // The rule reads `stride` samples a frame: a stream with fewer channels
  // than its mask names would be read past its end.
  if (stride == 0 || layout.samplesPerFrame != stride || layout.bytesPerContainer != kFloatBytes) {
    return false;
  }
  if (input == nullptr || mono == nullptr || frames > capacity) {
    return false;
  }
  switch (layout.channelMask) {
    case kMaskRenderStereo:
      for (uint32_t i = 0; i < frames; ++i) {
        mono[i] = (input[2 * static_cast<size_t>(i)] + input[2 * static_cast<size_t>(i) + 1]) * 0.5f;
      }
      break;
    case kMaskRenderMono:
      std::memcpy(mono, input, static_cast<size_t>(layout.bytesPerContainer) * layout.samplesPerFrame * frames);
      break;
    default:
      DownmixCentreLayout(input, frames, stride, mono);
      break;
  }
  return true;
}

bool TapRenderBufferIntoRing(ReferenceRingControl& ring, const RenderStreamLayout& layout, const float* input,
                             uint32_t frames) {
  ReferenceRingSlot* slot = BeginRingWrite(ring);
  if (slot == nullptr) {
    return false;
  }
  // Downmixed here first: the slot itself changes only inside its sequence.
  float mono[kRingSlotFrames];
  const bool downmixed = DownmixRenderBuffer(layout, input, frames, mono, kRingSlotFrames);
  return EndRingWrite(ring, slot, downmixed ? mono : nullptr, frames);
}

}  // namespace vl
