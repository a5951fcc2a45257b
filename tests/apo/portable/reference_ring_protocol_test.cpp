// Reference ring protocol: scripted writer and reader steps against expected
// positions, reader counters, slot headers and the reference each reader
// gets; the inert ring; forged section contents; interleavings with a
// resynchronisation; the tear-free writer format.
#include "apo/portable/reference_ring_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "tests/apo/portable/ring_test_support.h"

namespace vl {
namespace {

// Stands in for the ring lock; proves the counters are only touched under it.
class CheckedLock : public RingCounterLock {
 public:
  // The lock is not recursive: a second Acquire before the Release fails here, so a protocol
  // function that holds it must not call another that takes it too. A plain flag is enough because
  // the tests passing this lock do so from one thread.
  void Acquire() override {
    EXPECT_FALSE(held_);
    held_ = true;
    ++acquisitions;
  }
  void Release() override {
    // An unbalanced Release fails as well, which catches a path that gives the lock back twice or
    // without having taken it.
    EXPECT_TRUE(held_);
    held_ = false;
  }
  int acquisitions = 0;

 private:
  bool held_ = false;
};

// Lets the tests speak of slot indices in place of addresses and adds one capture step, on top of
// the connected ring that the base fixture holds in `block_` and `control_`. Simulated readers
// share `cycle_` and `lock_`, because the counters describe the whole group of readers and not one
// of them.
class RingTest : public test::SectionRingTest {
 protected:
  ReferenceRingSlot* Slot(uint32_t i) { return &block_[i]; }
  // The links in a slot are 64-bit numbers and not pointers, so an expected neighbour has to be
  // given in the same form.
  uint64_t Address(uint32_t i) { return reinterpret_cast<uintptr_t>(Slot(i)); }
  // The position is held as a slot pointer. One that does not point at the start of a slot gives
  // -1 here, so a stray position cannot pass for slot 0.
  int32_t ReadIndex() { return RingSlotIndex(*control_, control_->readSlot.load()); }
  int32_t WriteIndex() { return RingSlotIndex(*control_, control_->writeSlot.load()); }

  // The capture side's use of the ring for one buffer expecting `frames`:
  // -1 when no slot is usable, else the samples copied (0 when the slot's
  // count differs, which stands for a zero reference).
  int32_t CaptureBuffer(uint32_t frames, std::vector<float>& reference) {
    // Clearing the full slot length first means a missing or mismatched slot leaves a silent
    // reference, and lets the caller check that nothing was written past the copied count.
    reference.assign(kRingSlotFrames, 0.0f);
    RingRead read{};
    int32_t copied = -1;
    // A read needs the writer at least two slots ahead. At distance 1 the slot just behind the
    // writer is withheld, and at distance 0 there is nothing to take; both leave `copied` at -1
    // and the read position where it was.
    if (BeginRingRead(*control_, read)) {
      // The count has to match exactly. A fresh slot of 1,920 frames is not cut down for a reader
      // expecting 480; it counts as no reference.
      copied = read.validFrames == frames
                   ? static_cast<int32_t>(CopyRingSamples(read, reference.data(), kRingSlotFrames))
                   : 0;
      // Runs after a mismatch too. The slot must count as taken, or the reader would meet the same
      // unusable slot again with the next buffer and stay stuck on it.
      FinishRingRead(*control_, read, cycle_, lock_);
    }
    // Raised whether or not a slot was usable. The writer stores nothing and does not advance
    // until this flag is up, so the first capture buffer, which finds an empty ring, is what opens
    // the ring for writing.
    RaiseLiveFlag(control_->readerLive);
    return copied;
  }

  // The reader counters live outside the ring control and are handed to the protocol together with
  // the lock that guards them.
  ReaderCycle cycle_{};
  CheckedLock lock_;
};

// A fresh ring is a closed circle of silent slots with both positions on slot 0 and both sides
// idle. The neighbours follow from the index modulo 10: slot 0 has (0 + 9) % 10 = 9 before it, and
// slot 9 has (9 + 1) % 10 = 0 after it.
TEST_F(RingTest, CreationInitialisesEverySlot) {
  EXPECT_EQ(ReadIndex(), 0);
  EXPECT_EQ(WriteIndex(), 0);
  EXPECT_EQ(control_->writerLive.load(), 0);
  EXPECT_EQ(control_->readerLive.load(), 0);
  for (uint32_t i = 0; i < kRingSlotCount; ++i) {
    const ReferenceRingSlot& s = *Slot(i);
    // A fresh slot claims the full 1,920 frames and not zero, so a reader expecting that many
    // accepts its silence as a reference, while one expecting 480 sees a mismatch.
    EXPECT_EQ(s.validFrames, 1920u) << i;
    EXPECT_EQ(s.slotIndex, i);
    EXPECT_EQ(s.prev, Address((i + 9) % 10)) << i;
    EXPECT_EQ(s.next, Address((i + 1) % 10)) << i;
    for (float v : s.samples) {
      ASSERT_EQ(v, 0.0f) << i;
    }
  }
  EXPECT_EQ(Slot(9)->next, Address(0));
  EXPECT_EQ(Slot(0)->prev, Address(9));
}

// Byte offsets of the section's layout, read back from raw bytes.
TEST_F(RingTest, SlotLayoutInTheBlock) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block_.get());
  for (uint32_t i = 0; i < kRingSlotCount; ++i) {
    // The stride is written out as a number so that a change in the size of the slot structure
    // fails here. Slot 9, for example, must start at byte 69,480.
    const uint8_t* s = bytes + i * 7720;
    uint64_t prev, next;
    uint32_t frames, index;
    // Copying from fixed offsets bypasses the structure's own field names. A reordered field would
    // still agree with itself when read by name, but not here.
    std::memcpy(&prev, s + 0, 8);
    std::memcpy(&next, s + 8, 8);
    std::memcpy(&frames, s + 16, 4);
    std::memcpy(&index, s + 20, 4);
    EXPECT_EQ(prev, Address((i + 9) % 10));
    EXPECT_EQ(next, Address((i + 1) % 10));
    EXPECT_EQ(frames, 1920u);
    EXPECT_EQ(index, i);
  }
}

// The moves a script can make. Each maps to one protocol call in the test body, except `kCapture`,
// which runs the whole capture step of the fixture.
enum class Op {
  kAttachReader,
  kDetachReader,
  kDetachWriter,
  kWrite,          // `frames` samples of value `tag` (+ repeat number)
  // Passes a null sample pointer, the form in which a missing downmix reaches the ring. The slot
  // keeps its content, yet the write position advances.
  kWriteNoLayout,  // a layout without a downmix rule, `frames` long
  kCapture,        // one capture buffer expecting `frames`
  kResync,
  // Stands for a side going idle. Detaching resets the positions only when at least one of the two
  // flags is down, so scripts lower a flag first to reach that case.
  kLowerWriterLive,
  kLowerReaderLive,
};

// One operation with the state expected after it. Expected fields left out are checked against
// their defaults and not skipped, so a step has to restate each nonzero position, counter and flag
// even when the operation does not change it.
struct Step {
  Op op;
  uint32_t frames = 0;  // written, or expected by the reader
  // With a repeat, the value grows by one each time: tag 1 repeated 3 times writes 1, 2 and 3 into
  // three successive slots, which tells later reads apart by slot.
  float tag = 0;        // written sample value, or the value the reader must get; + repeat number
  int repeat = 1;
  // Expected after the step:
  int32_t read = 0;       // read position
  // The positions and counters are compared once, after the last repeat, so they describe the end
  // of the whole step: nine writes from slot 0 expect 9.
  int32_t write = 0;      // write position
  int32_t readers = 0;    // registeredReaders
  // How many readers have still to take the current read slot. It starts again from the number of
  // registered readers when the last of them has taken it, and that is when the read position
  // moves.
  int32_t countdown = 0;  // cycleCountdown
  uint8_t writerLive = 0;
  uint8_t readerLive = 0;
  int32_t copied = -1;         // kCapture: -1 no usable slot, else samples copied
  // The default is the count of a fresh slot, so a refused write into such a slot needs no entry
  // here.
  uint32_t slotFrames = 1920;  // kWrite*: count of the slot the step wrote to
  // When false, the first sample must still be zero, which holds only for a slot that no earlier
  // step has filled.
  bool slotWritten = false;    // kWrite*: the slot holds this step's samples
};

// A sequence run on a ring of its own. The name also becomes the name of the test, so it must stay
// unique after punctuation is folded to underscores.
struct Script {
  const char* name;
  std::vector<Step> steps;
};

// GoogleTest finds this overload through the argument's namespace. Without it a failing case would
// be printed as the raw bytes of the structure.
void PrintTo(const Script& script, std::ostream* os) { *os << script.name; }

// Distances are counted forwards around ten slots: with the reader at 8 and the writer at 0 the
// distance is (0 - 8 + 10) % 10 = 2, just enough to read. In the lapping script, twelve writes put
// tags 1 to 10 into slots 0 to 9 and then 11 and 12 into slots 0 and 1. The writer stands at 2, so
// the reader at 0 again sees distance 2 and gets tag 11, not 1. The protocol does not tell a lap
// from an ordinary lead.
const Script kScripts[] = {
    {"writer waits for the first capture buffer",
     {
         {.op = Op::kWrite, .frames = 480, .tag = 1},
         {.op = Op::kAttachReader, .readers = 1, .countdown = 1},
         {.op = Op::kCapture, .frames = 480, .readers = 1, .countdown = 1, .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 480,
          .tag = 1,
          .write = 1,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 480,
          .slotWritten = true},
     }},
    {"distance one gives nothing, distance two takes slot 0",
     {
         {.op = Op::kAttachReader, .readers = 1, .countdown = 1},
         {.op = Op::kCapture, .frames = 480, .readers = 1, .countdown = 1, .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 480,
          .tag = 1,
          .write = 1,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 480,
          .slotWritten = true},
         {.op = Op::kCapture,
          .frames = 480,
          .write = 1,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 480,
          .tag = 2,
          .write = 2,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 480,
          .slotWritten = true},
         {.op = Op::kCapture,
          .frames = 480,
          .tag = 1,
          .read = 1,
          .write = 2,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 480},
         {.op = Op::kCapture,
          .frames = 480,
          .read = 1,
          .write = 2,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1},
     }},
    {"reader at slot 8, writer at slot 0 wraps to distance 2",
     {
         {.op = Op::kAttachReader, .readers = 1, .countdown = 1},
         {.op = Op::kCapture, .frames = 441, .readers = 1, .countdown = 1, .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 441,
          .tag = 1,
          .repeat = 9,
          .write = 9,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 441,
          .slotWritten = true},
         {.op = Op::kCapture,
          .frames = 441,
          .tag = 1,
          .repeat = 8,
          .read = 8,
          .write = 9,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 441},
         {.op = Op::kCapture,
          .frames = 441,
          .read = 8,
          .write = 9,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 441,
          .tag = 10,
          .read = 8,
          .write = 0,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 441,
          .slotWritten = true},
         {.op = Op::kCapture,
          .frames = 441,
          .tag = 9,
          .read = 9,
          .write = 0,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 441},
     }},
    {"two readers: the read slot moves on once both have taken it",
     {
         {.op = Op::kAttachReader, .readers = 1, .countdown = 1},
         {.op = Op::kAttachReader, .readers = 2, .countdown = 2},
         {.op = Op::kCapture, .frames = 480, .readers = 2, .countdown = 2, .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 480,
          .tag = 1,
          .repeat = 3,
          .write = 3,
          .readers = 2,
          .countdown = 2,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 480,
          .slotWritten = true},
         {.op = Op::kCapture,
          .frames = 480,
          .tag = 1,
          .read = 0,
          .write = 3,
          .readers = 2,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 480},
         {.op = Op::kCapture,
          .frames = 480,
          .tag = 1,
          .read = 1,
          .write = 3,
          .readers = 2,
          .countdown = 2,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 480},
         {.op = Op::kCapture,
          .frames = 480,
          .tag = 2,
          .read = 1,
          .write = 3,
          .readers = 2,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 480},
         // Detaching at countdown 1 keeps it at 1; the remaining reader then advances every buffer.
         {.op = Op::kDetachReader,
          .read = 1,
          .write = 3,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 480,
          .tag = 4,
          .read = 1,
          .write = 4,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 480,
          .slotWritten = true},
         {.op = Op::kCapture,
          .frames = 480,
          .tag = 2,
          .read = 2,
          .write = 4,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 480},
         {.op = Op::kCapture,
          .frames = 480,
          .tag = 3,
          .read = 3,
          .write = 4,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 480},
     }},
    {"detaching a reader at countdown 2 lowers it to 1",
     {
         {.op = Op::kAttachReader, .readers = 1, .countdown = 1},
         {.op = Op::kAttachReader, .readers = 2, .countdown = 2},
         {.op = Op::kDetachReader, .readers = 1, .countdown = 1},
         // The last reader leaves no countdown behind for the next one.
         {.op = Op::kDetachReader, .readers = 0, .countdown = 0},
     }},
    {"after the last reader leaves, the next one's first read advances",
     {
         {.op = Op::kAttachReader, .readers = 1, .countdown = 1},
         {.op = Op::kCapture, .frames = 480, .readers = 1, .countdown = 1, .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 480,
          .tag = 1,
          .repeat = 4,
          .write = 4,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 480,
          .slotWritten = true},
         {.op = Op::kCapture,
          .frames = 480,
          .tag = 1,
          .read = 1,
          .write = 4,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 480},
         {.op = Op::kDetachReader,
          .read = 1,
          .write = 4,
          .readers = 0,
          .countdown = 0,
          .writerLive = 1,
          .readerLive = 1},
         {.op = Op::kAttachReader,
          .read = 1,
          .write = 4,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1},
         {.op = Op::kCapture,
          .frames = 480,
          .tag = 2,
          .read = 2,
          .write = 4,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 480},
     }},
    {"oversized buffer and missing layout keep the slot but advance",
     {
         {.op = Op::kAttachReader, .readers = 1, .countdown = 1},
         {.op = Op::kCapture, .frames = 480, .readers = 1, .countdown = 1, .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 1921,
          .tag = 1,
          .write = 1,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1},
         {.op = Op::kWriteNoLayout,
          .frames = 480,
          .write = 2,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 1920,
          .tag = 3,
          .write = 3,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 1920,
          .slotWritten = true},
         // Slot 0 still holds the fresh 1,920 frames: no match for 480, a zero reference, but the slot is taken.
         {.op = Op::kCapture,
          .frames = 480,
          .read = 1,
          .write = 3,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 0},
         // A reader at 192 kHz accepts the fresh count: 1,920 zeros.
         {.op = Op::kCapture,
          .frames = 1920,
          .read = 2,
          .write = 3,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 1920},
     }},
    {"resynchronising puts the writer one ahead",
     {
         {.op = Op::kAttachReader, .readers = 1, .countdown = 1},
         {.op = Op::kCapture, .frames = 480, .readers = 1, .countdown = 1, .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 480,
          .tag = 1,
          .repeat = 5,
          .write = 5,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 480,
          .slotWritten = true},
         {.op = Op::kCapture,
          .frames = 480,
          .tag = 1,
          .repeat = 2,
          .read = 2,
          .write = 5,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 480},
         {.op = Op::kResync, .read = 0, .write = 1, .readers = 1, .countdown = 1, .writerLive = 1, .readerLive = 1},
         {.op = Op::kCapture,
          .frames = 480,
          .read = 0,
          .write = 1,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 480,
          .tag = 7,
          .read = 0,
          .write = 2,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 480,
          .slotWritten = true},
         // Slot 0 still holds the first write.
         {.op = Op::kCapture,
          .frames = 480,
          .tag = 1,
          .read = 1,
          .write = 2,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 480},
     }},
    {"detach resets the positions only while a side is idle",
     {
         {.op = Op::kAttachReader, .readers = 1, .countdown = 1},
         {.op = Op::kCapture, .frames = 480, .readers = 1, .countdown = 1, .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 480,
          .tag = 1,
          .repeat = 3,
          .write = 3,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 480,
          .slotWritten = true},
         {.op = Op::kCapture,
          .frames = 480,
          .tag = 1,
          .read = 1,
          .write = 3,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 480},
         {.op = Op::kDetachWriter,
          .read = 1,
          .write = 3,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1},
         {.op = Op::kLowerWriterLive, .read = 1, .write = 3, .readers = 1, .countdown = 1, .readerLive = 1},
         {.op = Op::kDetachWriter, .read = 0, .write = 0, .readers = 1, .countdown = 1, .readerLive = 1},
         {.op = Op::kLowerReaderLive, .readers = 1, .countdown = 1},
         {.op = Op::kLowerReaderLive, .readers = 1, .countdown = 1},
         {.op = Op::kDetachReader, .readers = 0, .countdown = 0},
     }},
    {"the writer laps the reader, which takes the newer content",
     {
         {.op = Op::kAttachReader, .readers = 1, .countdown = 1},
         {.op = Op::kCapture, .frames = 480, .readers = 1, .countdown = 1, .readerLive = 1},
         {.op = Op::kWrite,
          .frames = 480,
          .tag = 1,
          .repeat = 12,
          .write = 2,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .slotFrames = 480,
          .slotWritten = true},
         {.op = Op::kCapture,
          .frames = 480,
          .tag = 11,
          .read = 1,
          .write = 2,
          .readers = 1,
          .countdown = 1,
          .writerLive = 1,
          .readerLive = 1,
          .copied = 480},
     }},
};

// Joins the ring fixture with the script parameter, so that each script starts from a newly
// created ring with zero counters.
class RingScriptTest : public RingTest, public ::testing::WithParamInterface<Script> {};

TEST_P(RingScriptTest, Steps) {
  const Script& script = GetParam();
  std::vector<float> reference;
  int stepNumber = 0;
  for (const Step& step : script.steps) {
    ++stepNumber;
    for (int k = 0; k < step.repeat; ++k) {
      SCOPED_TRACE(::testing::Message() << "step " << stepNumber << " repeat " << k);
      const float tag = step.tag + static_cast<float>(k);
      // A write moves the position on, so the slot it was aimed at has to be noted before the
      // operation runs.
      const int32_t slotBefore = WriteIndex();
      switch (step.op) {
        case Op::kAttachReader:
          // Each registration raises the countdown together with the reader count, so a second
          // reader attached before any read makes it 2.
          RegisterRingReader(cycle_, lock_);
          break;
        case Op::kDetachReader:
          // False marks a reader leaving. The countdown may not exceed the readers that remain: 2
          // drops to 1 when one of two leaves, 1 stays at 1, and it becomes 0 with the last.
          // Otherwise the ring would wait for a reader that is gone.
          UnregisterRingUser(*control_, false, cycle_, lock_);
          break;
        case Op::kDetachWriter:
          // True marks the writer leaving, which must not touch the reader counters. With both
          // sides live the positions stay at 1 and 3 in the detach script; once the writer flag is
          // down, the same call puts both at 0.
          UnregisterRingUser(*control_, true, cycle_, lock_);
          break;
        case Op::kWrite: {
          // The vector has the full requested length even for 1,921 frames. That write is refused
          // because it exceeds a slot by one frame, but the position still moves on.
          const std::vector<float> mono(step.frames, tag);
          WriteRingBuffer(*control_, mono.data(), step.frames);
          break;
        }
        case Op::kWriteNoLayout:
          WriteRingBuffer(*control_, nullptr, step.frames);
          break;
        case Op::kCapture: {
          const int32_t copied = CaptureBuffer(step.frames, reference);
          EXPECT_EQ(copied, step.copied);
          // The first and the last copied sample are compared, so a copy that starts late or ends
          // early is noticed. With -1 or 0 there is no sample to look at.
          if (step.copied > 0) {
            EXPECT_EQ(reference[0], tag);
            EXPECT_EQ(reference[step.copied - 1], tag);
          }
          // Everything past the copied part must still be zero. For -1 and 0 the check starts at
          // index 0 and covers the whole buffer, which is the silent reference.
          for (size_t i = copied > 0 ? copied : 0; i < reference.size(); ++i) {
            ASSERT_EQ(reference[i], 0.0f) << i;
          }
          break;
        }
        case Op::kResync:
          // Puts the reader on slot 0 and the writer on slot 1, leaving counters, flags and slot
          // contents alone. One more write is therefore needed before a read succeeds, and that
          // read returns what slot 0 held before.
          ResynchroniseRing(*control_);
          break;
        case Op::kLowerWriterLive:
          LowerLiveFlag(control_->writerLive);
          break;
        case Op::kLowerReaderLive:
          LowerLiveFlag(control_->readerLive);
          break;
      }
      // Checked inside the repeat loop because every repeat aims at another slot. A write made
      // before the reader is live must leave its slot fresh as well.
      if (step.op == Op::kWrite || step.op == Op::kWriteNoLayout) {
        const ReferenceRingSlot& s = *Slot(slotBefore);
        EXPECT_EQ(s.validFrames, step.slotFrames);
        EXPECT_EQ(s.samples[0], step.slotWritten ? tag : 0.0f);
      }
    }
    SCOPED_TRACE(::testing::Message() << "after step " << stepNumber);
    // Reached after all repeats of the step. Any change in these six values that the step does not
    // state is a failure.
    EXPECT_EQ(ReadIndex(), step.read);
    EXPECT_EQ(WriteIndex(), step.write);
    EXPECT_EQ(cycle_.registeredReaders, step.readers);
    EXPECT_EQ(cycle_.cycleCountdown, step.countdown);
    EXPECT_EQ(control_->writerLive.load(), step.writerLive);
    EXPECT_EQ(control_->readerLive.load(), step.readerLive);
  }
  // The protocol never rewrites the links or the slot numbers.
  for (uint32_t i = 0; i < kRingSlotCount; ++i) {
    // The links are compared again at the end, after wrapping writes, detaches and
    // resynchronisations, because these must move the positions without touching the circle
    // itself.
    EXPECT_EQ(Slot(i)->prev, Address((i + 9) % 10));
    EXPECT_EQ(Slot(i)->next, Address((i + 1) % 10));
    EXPECT_EQ(Slot(i)->slotIndex, i);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, RingScriptTest, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name. A run of other characters becomes one underscore and
                           // leading ones are dropped, so "two readers: the read" turns into
                           // "two_readers_the_read".
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')) {
                               name += *c;
                             } else if (!name.empty() && name.back() != '_') {
                               name += '_';
                             }
                           }
                           return name;
                         });

// Covers the arithmetic under the read condition: an index exists only for the exact start of a
// slot inside the block, and the distance runs from reader to writer, so swapping the arguments
// changes it. Reader 9 and writer 8 are 9 apart, not 1.
TEST_F(RingTest, IndexAndDistance) {
  const struct {
    int32_t read, write, distance;
  } cases[] = {
      {0, 1, 1}, {0, 2, 2}, {8, 0, 2}, {9, 0, 1}, {3, 3, 0}, {0, 9, 9}, {9, 8, 9}, {5, 2, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RingDistance(*control_, Slot(c.read), Slot(c.write)), c.distance) << c.read << " " << c.write;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block_.get());
  // These three pointers are compared but not followed. One lies a whole section past the start,
  // one a slot before it, and one 8 bytes into slot 0, which a plain division by the slot size
  // would round down to index 0.
  const ReferenceRingSlot* past = reinterpret_cast<const ReferenceRingSlot*>(bytes + kRingSectionBytes);
  const ReferenceRingSlot* before = reinterpret_cast<const ReferenceRingSlot*>(bytes - kRingSlotBytes);
  const ReferenceRingSlot* between = reinterpret_cast<const ReferenceRingSlot*>(bytes + 8);
  EXPECT_EQ(RingSlotIndex(*control_, nullptr), -1);
  EXPECT_EQ(RingSlotIndex(*control_, past), -1);
  EXPECT_EQ(RingSlotIndex(*control_, before), -1);
  EXPECT_EQ(RingSlotIndex(*control_, between), -1);
  EXPECT_EQ(RingSlotIndex(*control_, Slot(9)), 9);
  // An unknown position has to surface as -1. Feeding its index into the modulo arithmetic could
  // yield a plausible distance.
  EXPECT_EQ(RingDistance(*control_, past, Slot(0)), -1);
}

// Raising sets the flag to 1 however often it is called, so one side repeating it per buffer does
// not build up a count. Lowering takes off one at a time and stops at 0; an unsigned byte going
// further would wrap to 255 and look live.
TEST_F(RingTest, LiveFlags) {
  RaiseLiveFlag(control_->readerLive);
  RaiseLiveFlag(control_->readerLive);
  EXPECT_EQ(control_->readerLive.load(), 1);
  // Stored directly, because raising does not take the flag beyond 1. Lowering must bring 2 down
  // to 1 and not straight to 0.
  control_->writerLive.store(2);
  LowerLiveFlag(control_->writerLive);
  EXPECT_EQ(control_->writerLive.load(), 1);
  LowerLiveFlag(control_->writerLive);
  LowerLiveFlag(control_->writerLive);
  EXPECT_EQ(control_->writerLive.load(), 0);
}

TEST_F(RingTest, ResetSlotsKeepsLinksAndPositions) {
  // Without a live reader the two writes below would be dropped and the write position would stay
  // at 0.
  RaiseLiveFlag(control_->readerLive);
  const std::vector<float> mono(480, 0.5f);
  WriteRingBuffer(*control_, mono.data(), 480);
  WriteRingBuffer(*control_, mono.data(), 480);
  // A wrong slot number is planted so that the check below shows the reset writing it anew and not
  // just leaving it alone.
  Slot(4)->slotIndex = 77;
  ResetRingSlots(*control_);
  // The reset restores content, not positions: after two writes the writer must still stand on
  // slot 2.
  EXPECT_EQ(WriteIndex(), 2);
  for (uint32_t i = 0; i < kRingSlotCount; ++i) {
    EXPECT_EQ(Slot(i)->validFrames, 1920u);
    EXPECT_EQ(Slot(i)->slotIndex, i);
    EXPECT_EQ(Slot(i)->samples[0], 0.0f);
    EXPECT_EQ(Slot(i)->next, Address((i + 1) % 10));
  }
}

// Another process may write anything into the section: wild links, counts
// beyond a slot, foreign slot numbers. None of it is followed or trusted.
TEST_F(RingTest, ForgedSectionContents) {
  RegisterRingReader(cycle_, lock_);
  std::vector<float> reference;
  // The ring is still empty, so this yields no reference; it is called for the live flag it
  // raises, which lets the next three writes go through.
  CaptureBuffer(480, reference);
  const std::vector<float> mono(480, 0.25f);
  WriteRingBuffer(*control_, mono.data(), 480);
  WriteRingBuffer(*control_, mono.data(), 480);
  WriteRingBuffer(*control_, mono.data(), 480);
  for (uint32_t i = 0; i < kRingSlotCount; ++i) {
    // The links now hold unusable addresses. A protocol step that followed one would fault or lose
    // its position.
    Slot(i)->next = 0xDEADBEEFDEADBEEFull + i;
    Slot(i)->prev = Address(5);
    Slot(i)->slotIndex = 77;
    Slot(i)->validFrames = 5000;
  }
  // This link is well formed but wrong. Following it would carry the reader from slot 1 to slot 7,
  // so finding it on slot 2 later shows that the position moves by index.
  Slot(1)->next = Address(7);
  Slot(2)->validFrames = 0xFFFFFFFFu;

  // The read position moves by index; counts read are clamped to a slot.
  RingRead read{};
  ASSERT_TRUE(BeginRingRead(*control_, read));
  EXPECT_EQ(read.slot, Slot(0));
  // The slot claims 5,000 frames. The read record carries the clamped count, and the copy has to
  // rely on that and not on the slot's field, which may change at any time.
  EXPECT_EQ(read.validFrames, 1920u);
  std::vector<float> exact(kRingSlotFrames);  // a copy beyond 1,920 would overrun it
  EXPECT_EQ(CopyRingSamples(read, exact.data(), kRingSlotFrames), 1920u);
  // When the destination is smaller than the count, nothing is copied at all; the result is 0, not
  // a shortened 480.
  EXPECT_EQ(CopyRingSamples(read, exact.data(), 480), 0u);
  FinishRingRead(*control_, read, cycle_, lock_);
  EXPECT_EQ(ReadIndex(), 1);

  EXPECT_EQ(CaptureBuffer(480, reference), 0);  // slot 1 claims 5,000 frames: no match
  EXPECT_EQ(ReadIndex(), 2);
  EXPECT_EQ(CaptureBuffer(1920, reference), -1);  // writer at 3: distance 1
  // Repeated to show that a refused read neither advances the reader nor changes what the next
  // attempt sees.
  EXPECT_EQ(CaptureBuffer(1920, reference), -1);

  // The writer moves by index as well, whatever the slot numbers say.
  for (int i = 0; i < 11; ++i) {
    // Eleven writes from slot 3 fill slots 3 to 9, then 0 to 3, and end on (3 + 11) % 10 = 4. The
    // tenth goes to slot 2 and replaces its forged count with 480, which is what the next read
    // finds.
    WriteRingBuffer(*control_, mono.data(), 480);
  }
  EXPECT_EQ(WriteIndex(), 4);
  ASSERT_TRUE(BeginRingRead(*control_, read));
  EXPECT_EQ(read.slot, Slot(2));
  EXPECT_EQ(read.validFrames, 480u);
  EXPECT_EQ(Slot(2)->slotIndex, 77u);  // written only by creation and reset
}

// A ring whose block was refused must still accept every call made here, so that capture and
// render can run on without a reference. Positions stay null, reads and writes report failure, and
// the reader counters go on working.
TEST(RingInert, RefusedBlocksLeaveTheRingInert) {
  // The 64-bit elements give 8-byte alignment, so only the row with one byte added is misaligned.
  // The extra element keeps that row's range inside the allocation.
  auto block = std::make_unique<uint64_t[]>(kRingSectionBytes / 8 + 1);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(block.get());
  const struct {
    const char* name;
    void* block;
    size_t size;
  } cases[] = {
      {"no block", nullptr, kRingSectionBytes},
      {"one byte short", bytes, kRingSectionBytes - 1},
      {"misaligned", bytes + 1, kRingSectionBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto control = std::make_unique<ReferenceRingControl>();
    ClearRingControl(*control);
    EXPECT_FALSE(ConnectRingView(*control, c.block, c.size));
    EXPECT_EQ(control->view, nullptr);
    EXPECT_EQ(control->readSlot.load(), nullptr);
    EXPECT_EQ(control->writeSlot.load(), nullptr);

    ReaderCycle cycle{};
    CheckedLock lock;
    RegisterRingReader(cycle, lock);
    RaiseLiveFlag(control->readerLive);
    const std::vector<float> mono(480, 1.0f);
    EXPECT_EQ(BeginRingWrite(*control), nullptr);
    EXPECT_FALSE(WriteRingBuffer(*control, mono.data(), 480));
    EXPECT_EQ(control->writerLive.load(), 0);
    // With both live flags up, the refused read below cannot be put down to an idle side; the
    // missing view alone has to stop it.
    control->writerLive.store(1);
    RingRead read{};
    EXPECT_FALSE(BeginRingRead(*control, read));
    EXPECT_EQ(read.slot, nullptr);
    // The record holds a null slot, and finishing must cope with that without leaving the
    // countdown away from 1.
    FinishRingRead(*control, read, cycle, lock);
    EXPECT_EQ(cycle.cycleCountdown, 1);
    // These calls would normally place the positions on slots or rewrite slot contents. Without a
    // view they must not compute a slot address from a null base.
    ResynchroniseRing(*control);
    ResetRingPositions(*control);
    ResetRingSlots(*control);
    EXPECT_EQ(control->readSlot.load(), nullptr);
    EXPECT_EQ(control->writeSlot.load(), nullptr);
    UnregisterRingUser(*control, false, cycle, lock);
    EXPECT_EQ(cycle.registeredReaders, 0);
  }
}

// A resynchronisation on a configuration thread between a real-time step's
// load of its position and its advance must survive the advance.
TEST_F(RingTest, AdvanceNeverUndoesAResynchronisation) {
  // Registering one reader makes the countdown 1, so a single finished read is due to advance the
  // position.
  RegisterRingReader(cycle_, lock_);
  RaiseLiveFlag(control_->readerLive);
  const std::vector<float> mono(480, 1.0f);
  for (int i = 0; i < 5; ++i) {
    WriteRingBuffer(*control_, mono.data(), 480);
  }

  // Splitting the write into its two halves lets the test slip the resynchronisation into the gap,
  // where a configuration thread could strike.
  ReferenceRingSlot* slot = BeginRingWrite(*control_);
  ASSERT_EQ(slot, Slot(5));
  ResynchroniseRing(*control_);
  EndRingWrite(*control_, slot, mono.data(), 480);
  // The write began at slot 5 and would end by moving to 6. Since the position no longer is slot
  // 5, the advance must give way and leave the writer on 1, where the resynchronisation put it.
  EXPECT_EQ(WriteIndex(), 1);
  EXPECT_EQ(ReadIndex(), 0);

  // Without a resynchronisation in between the reader advances as usual.
  control_->writeSlot.store(Slot(4));
  RingRead read{};
  ASSERT_TRUE(BeginRingRead(*control_, read));
  ASSERT_EQ(read.slot, Slot(0));
  FinishRingRead(*control_, read, cycle_, lock_);
  EXPECT_EQ(ReadIndex(), 1);

  ASSERT_TRUE(BeginRingRead(*control_, read));
  ASSERT_EQ(read.slot, Slot(1));
  ResynchroniseRing(*control_);
  FinishRingRead(*control_, read, cycle_, lock_);
  // A blind advance from slot 1 would store slot 2 here, ahead of the writer on slot 1.
  EXPECT_EQ(ReadIndex(), 0);
  EXPECT_EQ(WriteIndex(), 1);
  EXPECT_EQ(cycle_.cycleCountdown, 1);  // the slot still counts as taken
}

// A slot the writer changes between a reader's first look and the end of its
// copy is torn: the copy reports nothing. Each row is what happens to the
// reader's slot (slot 0, the writer two ahead) during the read.
TEST_F(RingTest, SlotChangedDuringTheReadIsNoReference) {
  // The cases differ in what the slot's sequence number shows. It is even while the slot is at
  // rest and odd while a writer is inside, and a whole write adds two.
  enum class During { kNothing, kOtherSlotWritten, kRewritten, kWriterInsideAtStart, kWriterEntersDuringCopy };
  struct Row {
    const char* name;
    During during;
    bool intact;
  };
  const Row rows[] = {
      {"left alone", During::kNothing, true},
      {"another slot written", During::kOtherSlotWritten, true},
      {"rewritten by a lapping writer", During::kRewritten, false},
      {"writer inside the slot at the start", During::kWriterInsideAtStart, false},
      {"writer enters during the copy", During::kWriterEntersDuringCopy, false},
  };
  for (const Row& r : rows) {
    // Called again for each row to get a fresh ring, since the rows leave odd sequence numbers and
    // moved positions behind.
    SetUp();
    RaiseLiveFlag(control_->readerLive);
    std::vector<float> first(480), second(480);
    for (uint32_t i = 0; i < 480; ++i) {
      first[i] = static_cast<float>(i);
      // The first signal runs from 0 to 479 and the second from -1 to -480, so no sample of one
      // can be mistaken for a sample of the other.
      second[i] = -static_cast<float>(i) - 1.0f;
    }
    WriteRingBuffer(*control_, first.data(), 480);
    WriteRingBuffer(*control_, first.data(), 480);
    // The sequence is already odd when the read begins. Beginning still succeeds, as the next
    // assertion demands; it is the copy that has to report the slot as unusable.
    if (r.during == During::kWriterInsideAtStart) control_->slotSequence[0].fetch_add(1);
    RingRead read{};
    ASSERT_TRUE(BeginRingRead(*control_, read)) << r.name;
    ASSERT_EQ(read.slot, Slot(0)) << r.name;
    if (r.during == During::kOtherSlotWritten) WriteRingBuffer(*control_, second.data(), 480);
    if (r.during == During::kRewritten) {
      // Puts the writer straight back on slot 0 in place of eight more writes. After the rewrite
      // the sequence is even again, only two higher, so testing for an odd value is not enough:
      // the copy must compare it with the value seen at the start.
      control_->writeSlot.store(Slot(0));
      WriteRingBuffer(*control_, second.data(), 480);
    }
    if (r.during == During::kWriterEntersDuringCopy) control_->slotSequence[0].fetch_add(1);
    std::vector<float> copy(kRingSlotFrames, 5.0f);
    const uint32_t copied = CopyRingSamples(read, copy.data(), kRingSlotFrames);
    // A torn slot yields 0 and no partial count, which the capture side treats like a missing
    // reference.
    EXPECT_EQ(copied, r.intact ? 480u : 0u) << r.name;
    if (r.intact) {
      for (uint32_t i = 0; i < 480; ++i)
        ASSERT_EQ(copy[i], first[i]) << r.name << " " << i;
    }
  }
}

// A writer that finds the slot held by another writer leaves it as it was
// and still moves on.
TEST_F(RingTest, SlotHeldByAnotherWriterKeepsItsContent) {
  RaiseLiveFlag(control_->readerLive);
  const std::vector<float> mono(480, 3.0f);
  // An odd sequence number marks the slot as taken, as though another writer had stopped halfway
  // through it.
  control_->slotSequence[0].fetch_add(1);
  EXPECT_FALSE(WriteRingBuffer(*control_, mono.data(), 480));
  // The position advances even though nothing was stored. A writer that stayed would keep running
  // into the same held slot.
  EXPECT_EQ(WriteIndex(), 1);
  EXPECT_EQ(Slot(0)->validFrames, kRingSlotFrames);
  EXPECT_EQ(Slot(0)->samples[0], 0.0f);
  // Takes the simulated writer out again by restoring the even number, which works here because no
  // other thread is counting.
  control_->slotSequence[0].fetch_sub(1);
  const uint32_t before = control_->slotSequence[1].load();
  EXPECT_TRUE(WriteRingBuffer(*control_, mono.data(), 480));
  EXPECT_EQ(control_->slotSequence[1].load(), before + 2) << "one whole write, even again";
}

// Builds a record whose fields nearly all depend on the seed, so a mix of two records differs from
// both. Seed 48 gives 48,000 samples per second and 480 frames per buffer; the bit depths and the
// extra size are the same for all seeds.
StreamFormatRecord MakeFormat(uint32_t seed) {
  StreamFormatRecord f{};
  f.waveFormat.formatTag = static_cast<uint16_t>(seed);
  f.waveFormat.channels = static_cast<uint16_t>(seed + 1);
  f.waveFormat.samplesPerSec = seed * 1000u;
  f.waveFormat.avgBytesPerSec = seed * 8000u;
  f.waveFormat.blockAlign = static_cast<uint16_t>(seed * 8u);
  f.waveFormat.bitsPerSample = 32;
  f.waveFormat.extraSize = 22;
  f.waveFormat.validBitsPerSample = 32;
  f.waveFormat.channelMask = seed * 3u;
  f.waveFormat.subFormat.data1 = seed;
  f.waveFormat.subFormat.data4[7] = static_cast<uint8_t>(seed);
  f.framesPerBuffer = static_cast<int32_t>(seed * 10u);
  f.sampleRate = static_cast<int32_t>(seed * 1000u);
  return f;
}

// Compares the raw bytes of the whole record, so fields that `MakeFormat` leaves at zero count as
// well.
bool SameFormat(const StreamFormatRecord& a, const StreamFormatRecord& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST_F(RingTest, WriterFormatRoundTripAndBusyStore) {
  // Starts from a nonzero record, so that the zero record checked next must have come from the
  // load. A ring that has had no format stored loads successfully and gives all zeros.
  StreamFormatRecord out = MakeFormat(9);
  ASSERT_TRUE(LoadWriterFormat(*control_, out));
  EXPECT_TRUE(SameFormat(out, StreamFormatRecord{}));

  StoreWriterFormat(*control_, MakeFormat(48));
  ASSERT_TRUE(LoadWriterFormat(*control_, out));
  EXPECT_TRUE(SameFormat(out, MakeFormat(48)));

  // A store that never finishes: the reader keeps what it had.
  control_->writerFormat.sequence.fetch_add(1);
  out = MakeFormat(7);
  EXPECT_FALSE(LoadWriterFormat(*control_, out));
  // A failed load must not leave a half-copied record behind; the caller's format stays whole.
  EXPECT_TRUE(SameFormat(out, MakeFormat(7)));
}

TEST_F(RingTest, WriterFormatNeverTears) {
  const StreamFormatRecord a = MakeFormat(44);
  const StreamFormatRecord b = MakeFormat(96);
  // Stored before the threads start, so a reader cannot meet the zero record of the fresh ring,
  // which would count as torn.
  StoreWriterFormat(*control_, a);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> loaded{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    // The writer number is captured by value because the loop variable changes and ends while the
    // thread still uses it.
    threads.emplace_back([&, w] {
      for (int i = 0; i < 20000; ++i) {
        // The two writers alternate in opposite phase: on its first pass writer 0 stores `b` and
        // writer 1 stores `a`. They compete for the same record with different content, so
        // overlapping stores would show up as a mixture.
        StoreWriterFormat(*control_, ((i + w) & 1) != 0 ? a : b);
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        // The output starts as one of the two valid records. A refused load that leaves it alone
        // passes the check below, while one that spoils it counts as torn.
        StreamFormatRecord out = a;
        if (LoadWriterFormat(*control_, out)) {
          loaded.fetch_add(1);
        }
        if (!SameFormat(out, a) && !SameFormat(out, b)) {
          torn.fetch_add(1);
        }
      }
    });
  }
  // The first two threads are the writers, which end by themselves. The readers run until `done`
  // is set, so joining them before that would wait for ever.
  threads[0].join();
  threads[1].join();
  // Busy writers may starve the readers' bounded retries; once they stop, a
  // load must succeed.
  for (int spin = 0; spin < 5000 && loaded.load() == 0; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done.store(true);
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(torn.load(), 0);
  // Without this the test would also pass if every load had been refused, since an untouched
  // output is not torn.
  EXPECT_GT(loaded.load(), 0);
}

}  // namespace
}  // namespace vl
