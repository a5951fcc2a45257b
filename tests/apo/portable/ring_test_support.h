// What the ring's reader and take-over tests share: the ring over a block of
// exactly the section's size with the capture side live, render buffers
// tagged so that a reference tells which buffer it was and whether it is
// whole, and the ring lock as a mutex.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "apo/portable/reference_ring_protocol.h"
#include "tests/apo/portable/mutex_ring_lock.h"

namespace vl::test {

constexpr uint32_t kTaggedFrames = 480;  // 10 ms at 48 kHz
constexpr float kTagStride = 2048;       // buffer t holds t * 2048 + i: exact in float
constexpr int kNoReference = -1;
constexpr int kTorn = -2;

// The section as one block of exactly its size, so any access past the last
// slot is caught by the address sanitizer.
class SectionRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = std::make_unique<ReferenceRingSlot[]>(kRingSlotCount);
    control_ = std::make_unique<ReferenceRingControl>();
    ClearRingControl(*control_);
    ASSERT_TRUE(ConnectRingView(*control_, block_.get(), kRingSectionBytes));
  }

  std::unique_ptr<ReferenceRingSlot[]> block_;
  std::unique_ptr<ReferenceRingControl> control_;
};

class TaggedRingTest : public SectionRingTest {
 protected:
  void SetUp() override {
    SectionRingTest::SetUp();
    RaiseLiveFlag(control_->readerLive);
  }

  // Render buffer `tag`: sample i is tag * stride + i. Returns whether the
  // slot was written.
  bool Write(int tag) {
    std::vector<float> mono(kTaggedFrames);
    for (uint32_t i = 0; i < kTaggedFrames; ++i) {
      mono[i] = static_cast<float>(tag) * kTagStride + static_cast<float>(i);
    }
    return WriteRingBuffer(*control_, mono.data(), kTaggedFrames);
  }

  // One capture buffer of `reader` (null: one without a place of its own):
  // the tag of the render buffer it got, kNoReference, or kTorn for anything
  // but one whole render buffer.
  int Read(RingReader* reader = nullptr) {
    RingRead read{};
    if (!BeginRingRead(*control_, read, reader)) {
      return kNoReference;
    }
    float reference[kRingSlotFrames] = {};
    const uint32_t copied = CopyRingSamples(read, reference, kRingSlotFrames);
    FinishRingRead(*control_, read, cycle_, lock_);
    if (copied != kTaggedFrames) {
      return kTorn;
    }
    const float tag = reference[0] / kTagStride;
    for (uint32_t i = 0; i < kTaggedFrames; ++i) {
      if (reference[i] != tag * kTagStride + static_cast<float>(i)) {
        return kTorn;
      }
    }
    return static_cast<int>(tag);
  }

  ReaderCycle cycle_{};
  MutexLock lock_;
};

}  // namespace vl::test
