// Several capture objects on one ring: readers in step take the same slot in
// whatever order they come; a reader whose object stops processing is not
// waited for, so the others take a slot every buffer at a steady lag; one
// that comes back takes whole slots in step with them from its first buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "apo/portable/reference_ring_protocol.h"
#include "tests/apo/portable/ring_test_support.h"
#include "tests/apo/portable/test_case_names.h"

namespace vl {
namespace {

using test::kNoReference;
using test::kTorn;

class RingReadersTest : public test::TaggedRingTest {
 protected:
  int Read(RingReader& reader) { return TaggedRingTest::Read(&reader); }
};

// --- Readers in and out of step, one thread playing every part ---

enum class Order { kFirstToLast, kAlternating, kLastToFirst };

struct Pause {
  int reader;  // the reader whose object stops processing
  int from;    // first period it does not read
  int until;   // first period it reads again; past the run for one that never does
};

struct ReadersCase {
  const char* name;
  int readers;
  Order order;
  std::vector<Pause> pauses;
};

void PrintTo(const ReadersCase& c, std::ostream* os) { *os << c.name; }

constexpr int kPeriods = 90;

bool Paused(const ReadersCase& c, int reader, int period) {
  for (const Pause& p : c.pauses) {
    if (p.reader == reader && period >= p.from && period < p.until) {
      return true;
    }
  }
  return false;
}

std::vector<int> OrderOf(const ReadersCase& c, int period) {
  std::vector<int> order;
  for (int r = 0; r < c.readers; ++r) {
    order.push_back(r);
  }
  const bool reversed = c.order == Order::kLastToFirst || (c.order == Order::kAlternating && period % 2 == 1);
  if (reversed) {
    std::vector<int> back(order.rbegin(), order.rend());
    return back;
  }
  return order;
}

const ReadersCase kReadersCases[] = {
    {"two readers in step, first to last", 2, Order::kFirstToLast, {}},
    {"two readers in step, the order changing every buffer", 2, Order::kAlternating, {}},
    {"one of two stops for good", 2, Order::kAlternating, {{1, 20, kPeriods}}},
    {"one of two stops for good, reading first", 2, Order::kLastToFirst, {{1, 20, kPeriods}}},
    {"one of three stops for good", 3, Order::kAlternating, {{1, 20, kPeriods}}},
    {"the first reader stops, the second goes on", 2, Order::kFirstToLast, {{0, 20, kPeriods}}},
    {"one of two misses one buffer", 2, Order::kAlternating, {{1, 20, 21}}},
    {"one of two misses one buffer, reading first", 2, Order::kLastToFirst, {{1, 20, 21}}},
    {"one of two pauses for two buffers", 2, Order::kAlternating, {{1, 20, 22}}},
    {"one of two pauses for five buffers", 2, Order::kAlternating, {{1, 20, 25}}},
    {"one of two pauses for nine buffers", 2, Order::kFirstToLast, {{1, 20, 29}}},
    {"one of two pauses for ten buffers, reading first", 2, Order::kLastToFirst, {{1, 20, 30}}},
    {"one of two pauses for eleven buffers", 2, Order::kAlternating, {{1, 20, 31}}},
    {"one of two pauses for twenty buffers", 2, Order::kAlternating, {{1, 20, 40}}},
    {"one of two pauses for thirty buffers, reading first", 2, Order::kLastToFirst, {{1, 20, 50}}},
    {"two of three pause at different times", 3, Order::kAlternating, {{1, 10, 30}, {2, 25, 60}}},
    {"both of two pause in turn", 2, Order::kAlternating, {{0, 15, 33}, {1, 40, 47}}},
};

class ReadersInAndOutOfStep : public RingReadersTest, public ::testing::WithParamInterface<ReadersCase> {};

// Render buffer p + 1 is written at the start of period p; every reader that
// runs then reads once. A reader's lag is the number of buffers written less
// the tag it got: it must be the same for every reader that runs, in every
// period once the first slot was usable, with no buffer missing or torn.
TEST_P(ReadersInAndOutOfStep, EveryRunningReaderGetsEachBufferAtOneLag) {
  const ReadersCase& c = GetParam();
  std::vector<RingReader> readers(static_cast<size_t>(c.readers));
  for (RingReader& reader : readers) {
    ClearRingReader(reader);
    RegisterRingReader(cycle_, lock_);
  }
  int lag = -1;
  for (int period = 0; period < kPeriods; ++period) {
    ASSERT_TRUE(Write(period + 1));
    for (int r : OrderOf(c, period)) {
      if (Paused(c, r, period)) {
        continue;
      }
      const int tag = Read(readers[static_cast<size_t>(r)]);
      SCOPED_TRACE(::testing::Message() << "period " << period << ", reader " << r << ", tag " << tag);
      ASSERT_NE(tag, kTorn);
      if (period == 0) {
        EXPECT_EQ(tag, kNoReference) << "the writer is one slot ahead only";
        continue;
      }
      ASSERT_NE(tag, kNoReference);
      if (lag < 0) {
        lag = period + 1 - tag;
      }
      EXPECT_EQ(period + 1 - tag, lag);
    }
  }
  EXPECT_EQ(lag, 1) << "each reader takes the slot the writer left behind";
}

INSTANTIATE_TEST_SUITE_P(Schedules, ReadersInAndOutOfStep, ::testing::ValuesIn(kReadersCases),
                         [](const ::testing::TestParamInfo<ReadersCase>& info) {
                           return test::CaseName(info.param.name);
                         });

// A stopped object's stream is unlocked at last: it leaves, and the others
// go on as before; one locked later joins in step.
TEST_F(RingReadersTest, ReadersLeavingAndJoiningKeepTheOthersInStep) {
  RingReader a{};
  RingReader b{};
  RingReader c{};
  RegisterRingReader(cycle_, lock_);
  RegisterRingReader(cycle_, lock_);
  int written = 0;
  auto period = [&](std::initializer_list<RingReader*> order) {
    ASSERT_TRUE(Write(++written));
    for (RingReader* reader : order) {
      EXPECT_EQ(Read(*reader), written - 1) << "buffer " << written;
    }
  };
  ASSERT_TRUE(Write(++written));
  EXPECT_EQ(Read(a), kNoReference);
  for (int i = 0; i < 5; ++i)
    period({&a, &b});
  for (int i = 0; i < 5; ++i)
    period({&a});                       // b stopped, still locked
  LeaveRingReaderCycle(cycle_, lock_);  // b unlocked
  for (int i = 0; i < 5; ++i)
    period({&a});
  ClearRingReader(c);
  RegisterRingReader(cycle_, lock_);  // c locked
  for (int i = 0; i < 5; ++i)
    period({&c, &a});
  for (int i = 0; i < 5; ++i)
    period({&a, &c});
  EXPECT_EQ(cycle_.registeredReaders, 2);
}

// After a resynchronisation every reader starts again at the read slot, with
// the writer one slot ahead: both take slot 0 as it stands, then go on in step.
TEST_F(RingReadersTest, ResynchronisationBringsEveryReaderBackInStep) {
  RingReader a{};
  RingReader b{};
  RegisterRingReader(cycle_, lock_);
  RegisterRingReader(cycle_, lock_);
  int written = 0;
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(Write(++written));
    Read(a);
  }
  ResynchroniseRing(*control_);
  ASSERT_TRUE(Write(++written));  // into slot 1
  EXPECT_EQ(Read(b), 1) << "both take slot 0 as it stands";
  EXPECT_EQ(Read(a), 1);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(Write(++written));
    EXPECT_EQ(Read(a), written - 1);
    EXPECT_EQ(Read(b), written - 1);
  }
}

// A reader that comes twice within one render buffer gets no slot twice:
// the second time it waits for the writer, and the other readers find the
// read slot where it was.
TEST_F(RingReadersTest, AReaderTwiceInOneBufferTakesNoSlotTwice) {
  RingReader a{};
  RingReader b{};
  RegisterRingReader(cycle_, lock_);
  RegisterRingReader(cycle_, lock_);
  ASSERT_TRUE(Write(1));
  ASSERT_TRUE(Write(2));
  EXPECT_EQ(Read(a), 1);
  EXPECT_EQ(Read(a), kNoReference) << "slot 1 is the writer's last";
  EXPECT_EQ(Read(b), 1);
  ASSERT_TRUE(Write(3));
  EXPECT_EQ(Read(b), 2);
  EXPECT_EQ(Read(a), 2);
}

// Positions reset or resynchronised between a reader's look and its count:
// the take moves nothing, and what the reader took before counts for nothing
// afterwards; it starts at the new read slot.
TEST_F(RingReadersTest, ATakeAcrossAResynchronisationCountsForNothing) {
  RingReader a{};
  RegisterRingReader(cycle_, lock_);
  ASSERT_TRUE(Write(1));
  ASSERT_TRUE(Write(2));
  RingRead read{};
  ASSERT_TRUE(BeginRingRead(*control_, read, &a));
  ASSERT_EQ(read.slot, &block_[0]);
  ResynchroniseRing(*control_);
  FinishRingRead(*control_, read, cycle_, lock_);
  EXPECT_EQ(control_->readSlot.load(), &block_[0]) << "the new read slot stays for the next take";
  EXPECT_EQ(cycle_.cycleCountdown, 1);

  ASSERT_TRUE(Write(3));  // into slot 1
  EXPECT_EQ(Read(a), 1) << "slot 0 as it stands, though the reader took it before";
  ASSERT_TRUE(Write(4));
  EXPECT_EQ(Read(a), 3);
}

// A reader alone in the cycle moves as the ring always moved it: after any
// pause it takes the read slot, the one after its last.
TEST_F(RingReadersTest, AReaderAloneTakesTheReadSlotAfterAnyPause) {
  RingReader a{};
  RegisterRingReader(cycle_, lock_);
  ASSERT_TRUE(Write(1));
  for (int pause : {0, 1, 4, 15, 27}) {  // the writer 2, 3, 7, 2 and 9 slots ahead
    for (int i = 0; i <= pause; ++i) {
      ASSERT_TRUE(Write(2));
    }
    ReferenceRingSlot* next = control_->readSlot.load();
    RingRead read{};
    ASSERT_TRUE(BeginRingRead(*control_, read, &a)) << pause;
    EXPECT_EQ(read.slot, next) << pause;
    FinishRingRead(*control_, read, cycle_, lock_);
    EXPECT_EQ(control_->readSlot.load(), &block_[(RingSlotIndex(*control_, next) + 1) % kRingSlotCount]);
  }
}

// --- The same on threads: a render thread, a capture thread that never
// stops and one that stops and resumes, in lock step by period ---

TEST_F(RingReadersTest, ThreadsInLockStepKeepTheRunningReaderSteady) {
  constexpr int kThreadPeriods = 3000;
  constexpr int kStopEvery = 200;  // the second reader stops for a while every 200 periods
  RingReader running{};
  RingReader pausing{};
  RegisterRingReader(cycle_, lock_);
  RegisterRingReader(cycle_, lock_);
  std::vector<int> runningTags(kThreadPeriods, kNoReference);
  std::vector<int> pausingTags(kThreadPeriods, kNoReference);
  auto pausingReads = [](int period) { return period % kStopEvery < kStopEvery / 2 || period % 7 == 0; };

  // Each period: the writer writes, then both readers read at once.
  std::atomic<int> written{0};
  std::atomic<int> readsDone{0};
  std::thread writer([&] {
    for (int p = 0; p < kThreadPeriods; ++p) {
      while (readsDone.load(std::memory_order_acquire) < 2 * p) {
        std::this_thread::yield();
      }
      Write(p + 1);
      written.store(p + 1, std::memory_order_release);
    }
  });
  auto reader = [&](RingReader& state, std::vector<int>& tags, bool always) {
    for (int p = 0; p < kThreadPeriods; ++p) {
      while (written.load(std::memory_order_acquire) < p + 1) {
        std::this_thread::yield();
      }
      if (always || pausingReads(p)) {
        tags[static_cast<size_t>(p)] = Read(state);
      }
      readsDone.fetch_add(1, std::memory_order_acq_rel);
    }
  };
  std::thread first(reader, std::ref(running), std::ref(runningTags), true);
  std::thread second(reader, std::ref(pausing), std::ref(pausingTags), false);
  writer.join();
  first.join();
  second.join();

  for (int p = 1; p < kThreadPeriods; ++p) {
    ASSERT_EQ(runningTags[static_cast<size_t>(p)], p) << "period " << p;
  }
  // The pausing reader: in step with the running one from its first buffer
  // after each pause.
  for (int p = 1; p < kThreadPeriods; ++p) {
    if (pausingReads(p)) {
      ASSERT_EQ(pausingTags[static_cast<size_t>(p)], p) << "period " << p;
    }
  }
}

}  // namespace
}  // namespace vl
