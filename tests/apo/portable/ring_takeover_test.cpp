// A slot or the writer format left held (its sequence odd) by a writer
// that stopped mid-write: the configuration calls that wait for it return
// after their bound and rewrite it whole, the real-time writer takes a slot
// over that it found held a whole turn of the ring ago, and the next read
// gets a reference. A live writer's hold is never taken over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "apo/portable/reference_ring_protocol.h"
#include "tests/apo/portable/ring_test_support.h"

namespace vl {
namespace {

using test::kNoReference;
using test::kTorn;

using RingTakeOverTest = test::TaggedRingTest;

// Runs `call` on a thread of its own and fails the program if it has not
// returned within a minute: a wait without bound would otherwise hang the run.
void ReturnsInTime(const std::function<void()>& call, const char* what) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!done.load()) {
      std::fprintf(stderr, "%s still waits on a held sequence after a minute\n", what);
      std::_Exit(1);
    }
  });
  call();
  done.store(true);
  watchdog.join();
}

TEST_F(RingTakeOverTest, ResetTakesOverHeldSlotsAndTheNextReadGetsAReference) {
  for (const uint32_t held : {3u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(::testing::Message() << "held at " << held);
    control_->slotSequence[0].store(held);  // a writer stopped in slot 0 ...
    control_->slotSequence[4].store(held);  // ... and one in slot 4
    ReturnsInTime([&] { ResetRingSlots(*control_); }, "ResetRingSlots");
    for (uint32_t i = 0; i < kRingSlotCount; ++i) {
      EXPECT_EQ(control_->slotSequence[i].load() & 1u, 0u) << "slot " << i;
      EXPECT_EQ(block_[i].validFrames, kRingSlotFrames);
      EXPECT_EQ(block_[i].samples[kRingSlotFrames - 1], 0.0f);
    }
    EXPECT_NE(control_->slotSequence[0].load(), held + 1) << "the stopped holder's release no longer matches";

    ResetRingPositions(*control_);
    RegisterRingReader(cycle_, lock_);
    ASSERT_TRUE(Write(1));
    ASSERT_TRUE(Write(2));
    EXPECT_EQ(Read(), 1) << "slot 0 is written and read again";
    LeaveRingReaderCycle(cycle_, lock_);
  }
}

TEST_F(RingTakeOverTest, StoreTakesOverAHeldFormat) {
  StreamFormatRecord first{};
  first.sampleRate = 44100;
  StoreWriterFormat(*control_, first);
  const uint32_t held = control_->writerFormat.sequence.load() + 1;
  control_->writerFormat.sequence.store(held);  // a store stopped half-way
  StreamFormatRecord out{};
  EXPECT_FALSE(LoadWriterFormat(*control_, out)) << "a held format is no format";

  StreamFormatRecord second{};
  second.sampleRate = 48000;
  second.framesPerBuffer = 480;
  ReturnsInTime([&] { StoreWriterFormat(*control_, second); }, "StoreWriterFormat");
  ASSERT_TRUE(LoadWriterFormat(*control_, out));
  EXPECT_EQ(out.sampleRate, 48000);
  EXPECT_EQ(out.framesPerBuffer, 480);
  EXPECT_EQ(control_->writerFormat.sequence.load() & 1u, 0u);
}

// The real-time writer never waits: a held slot keeps its content on the
// writer's visit; held still, unchanged, a whole turn later, it is taken over
// and written, and the reader gets it.
TEST_F(RingTakeOverTest, WriterTakesOverASlotHeldForAWholeTurn) {
  RegisterRingReader(cycle_, lock_);
  control_->slotSequence[3].store(41);
  int written = 0;
  std::vector<int> missing;
  for (int period = 0; period < 40; ++period) {
    const bool wrote = Write(++written);
    const int slot = (written - 1) % static_cast<int>(kRingSlotCount);
    EXPECT_EQ(wrote, !(slot == 3 && written < 10)) << "buffer " << written;
    const int tag = Read();
    if (period > 0 && tag != written - 1) {
      missing.push_back(written - 1);
    }
  }
  EXPECT_EQ(missing, std::vector<int>{4}) << "only the buffer the held slot could not take";
}

// A slot a live writer holds (its count moves between visits) is never taken over.
TEST_F(RingTakeOverTest, WriterLeavesASlotWhoseHoldMoves) {
  int written = 0;
  for (uint32_t turn = 0; turn < 4; ++turn) {
    control_->slotSequence[5].store(101 + 2 * turn);  // another writer in it each time
    for (uint32_t i = 0; i < kRingSlotCount; ++i) {
      const bool wrote = Write(++written);
      EXPECT_EQ(wrote, i != 5) << "turn " << turn << ", slot " << i;
    }
  }
}

}  // namespace
}  // namespace vl
