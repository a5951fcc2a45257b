// The reference ring's slot protocol over a caller-given block of memory.
#include "apo/portable/reference_ring_protocol.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace vl {
namespace {

// A reader gives up on a format store after this many tries and keeps the
// format it copied last; stores are rare, so one retry nearly always does.
constexpr int kFormatLoadAttempts = 16;

// Counts in the slots are read and written whole, exactly once per use, so a
// value clamped here is the value used. Like the samples, a count is stored
// with release and loaded with acquire: a reader that sees a new count also
// sees the odd sequence, and its second look at the sequence stays after the
// count.
uint32_t LoadSlotFrames(ReferenceRingSlot& slot) {
  return std::atomic_ref<uint32_t>(slot.validFrames).load(std::memory_order_acquire);
}

void StoreSlotFrames(ReferenceRingSlot& slot, uint32_t frames) {
  std::atomic_ref<uint32_t>(slot.validFrames).store(frames, std::memory_order_release);
}

// Slot samples are stored and loaded one word at a time: a reader may copy a
// slot while a lapping writer fills it, and the slot's sequence, not the
// copy, tells whether the samples belong together.
void StoreSlotSamples(ReferenceRingSlot& slot, const float* mono, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    std::atomic_ref<float>(slot.samples[i]).store(mono != nullptr ? mono[i] : 0.0f, std::memory_order_release);
  }
}

void LoadSlotSamples(ReferenceRingSlot& slot, float* destination, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    destination[i] = std::atomic_ref<float>(slot.samples[i]).load(std::memory_order_acquire);
  }
}

// A configuration thread lets a held sequence's holder run now and then
// while it waits.
constexpr uint32_t kLooksBetweenYields = 1024;

// Makes `sequence` odd for this caller alone and returns the odd value it
// holds. An even count is claimed at once; an odd one is another writer's,
// waited for; one that stays the same odd value through `looks` looks is
// taken over: moved on by two, still odd, so the stopped holder's release no
// longer matches.
uint32_t ClaimSequence(std::atomic<uint32_t>& sequence, uint32_t looks) {
  uint32_t seen = sequence.load(std::memory_order_relaxed);
  uint32_t unchanged = 0;
  for (;;) {
    if ((seen & 1u) == 0) {
      if (sequence.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) {
        return seen + 1;
      }
      unchanged = 0;
      continue;
    }
    if (unchanged >= looks) {
      if (sequence.compare_exchange_strong(seen, seen + 2, std::memory_order_relaxed)) {
        return seen + 2;
      }
      unchanged = 0;
      continue;
    }
    ++unchanged;
    if (unchanged % kLooksBetweenYields == 0) {
      std::this_thread::yield();
    }
    const uint32_t now = sequence.load(std::memory_order_relaxed);
    if (now != seen) {
      seen = now;
      unchanged = 0;
    }
  }
}

// Makes the count even again, with release; a holder that was taken over
// (the count moved on meanwhile) leaves it alone.
void ReleaseSequence(std::atomic<uint32_t>& sequence, uint32_t held) {
  sequence.compare_exchange_strong(held, held + 1, std::memory_order_release, std::memory_order_relaxed);
}

// The real-time writer never waits: a slot another writer holds keeps its
// content, unless the writer found the same hold on its last visit, a whole
// turn of the ring ago; that holder has stopped, and the slot is taken over.
// Returns whether the slot is the writer's, with the odd value it holds.
bool ClaimSlotForWrite(ReferenceRingControl& control, uint32_t index, uint32_t& held) {
  std::atomic<uint32_t>& sequence = control.slotSequence[index];
  uint32_t seen = sequence.load(std::memory_order_relaxed);
  if ((seen & 1u) == 0) {
    if (!sequence.compare_exchange_strong(seen, seen + 1, std::memory_order_relaxed)) {
      return false;
    }
    held = seen + 1;
    return true;
  }
  if (control.heldSequence[index].exchange(seen, std::memory_order_relaxed) != seen ||
      !sequence.compare_exchange_strong(seen, seen + 2, std::memory_order_relaxed)) {
    return false;
  }
  control.heldSequence[index].store(0, std::memory_order_relaxed);
  held = seen + 2;
  return true;
}

// The slot after `slot` in this process's view; null when `slot` is not one.
ReferenceRingSlot* NextSlot(const ReferenceRingControl& control, const ReferenceRingSlot* slot) {
  const int32_t index = RingSlotIndex(control, slot);
  if (index < 0) {
    return nullptr;
  }
  // The successor is computed from the index, not taken from the slot's stored link, so a damaged
  // link in the block cannot lead outside the view. The last slot wraps to the first.
  return control.view + (static_cast<uint32_t>(index) + 1) % kRingSlotCount;
}

uint64_t SlotAddress(const ReferenceRingSlot* slot) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(slot)); }

// Moves `position` from `from` to the slot after it; a position that no
// longer holds `from` was moved by someone else and stays where it is.
void AdvancePosition(const ReferenceRingControl& control, std::atomic<ReferenceRingSlot*>& position,
                     ReferenceRingSlot* from) {
  ReferenceRingSlot* next = NextSlot(control, from);
  if (next != nullptr) {
    // The exchange succeeds only while the position still holds the slot the caller worked on, so
    // a reset or another advance in between is not overwritten.
    position.compare_exchange_strong(from, next);
  }
}

}  // namespace

void ClearRingControl(ReferenceRingControl& control) {
  control.view = nullptr;
  control.sectionHandle = nullptr;
  control.readSlot.store(nullptr);
  control.writeSlot.store(nullptr);
  control.writerLive.store(0);
  control.readerLive.store(0);
  control.writerFormat.sequence.store(0);
  for (auto& word : control.writerFormat.words) {
    word.store(0);
  }
  for (auto& sequence : control.slotSequence) {
    sequence.store(0);
  }
  for (auto& held : control.heldSequence) {
    held.store(0);
  }
  control.positionEpoch.store(0);
  control.writeCount.store(0);
  control.readSlotTakers.store(0);
}

bool ConnectRingView(ReferenceRingControl& control, void* block, size_t size) {
  if (block == nullptr || size < kRingSectionBytes ||
      reinterpret_cast<uintptr_t>(block) % alignof(ReferenceRingSlot) != 0) {
    return false;
  }
  ReferenceRingSlot* slots = static_cast<ReferenceRingSlot*>(block);
  control.view = slots;
  for (uint32_t i = 0; i < kRingSlotCount; ++i) {
    slots[i].prev = SlotAddress(&slots[(i + kRingSlotCount - 1) % kRingSlotCount]);
    slots[i].next = SlotAddress(&slots[(i + 1) % kRingSlotCount]);
  }
  ResetRingSlots(control);
  ResetRingPositions(control);
  return true;
}

void ResetRingSlots(ReferenceRingControl& control) {
  if (control.view == nullptr) {
    return;
  }
  for (uint32_t i = 0; i < kRingSlotCount; ++i) {
    ReferenceRingSlot& slot = control.view[i];
    // A configuration thread: it waits out a real-time writer on the slot,
    // but not a writer that stopped in it.
    const uint32_t held = ClaimSequence(control.slotSequence[i], kHeldSequenceLooks);
    // Each sample is stored with release: a reader that sees any new sample
    // also sees the odd count before it.
    StoreSlotFrames(slot, kRingSlotFrames);
    StoreSlotSamples(slot, nullptr, kRingSlotFrames);
    std::atomic_ref<uint32_t>(slot.slotIndex).store(i, std::memory_order_relaxed);
    ReleaseSequence(control.slotSequence[i], held);
  }
}

int32_t RingSlotIndex(const ReferenceRingControl& control, const ReferenceRingSlot* slot) {
  if (control.view == nullptr || slot == nullptr) {
    return -1;
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(control.view);
  const uintptr_t at = reinterpret_cast<uintptr_t>(slot);
  // Addresses below the base are rejected first, since the unsigned subtraction would wrap. The
  // remainder test refuses pointers into the middle of a slot, so every accepted pointer can be
  // used as a whole slot.
  if (at < base || at - base >= kRingSectionBytes || (at - base) % kRingSlotBytes != 0) {
    return -1;
  }
  return static_cast<int32_t>((at - base) / kRingSlotBytes);
}

int32_t RingDistance(const ReferenceRingControl& control, const ReferenceRingSlot* read,
                     const ReferenceRingSlot* write) {
  const int32_t readIndex = RingSlotIndex(control, read);
  const int32_t writeIndex = RingSlotIndex(control, write);
  if (readIndex < 0 || writeIndex < 0) {
    return -1;
  }
  // The write position may have wrapped past the end. With N slots, reading at N - 1 and writing
  // at 1 gives 2 - N, and adding N gives the true lead of 2. Equal positions give 0, so a writer a
  // full lap ahead looks the same as no lead.
  int32_t distance = writeIndex - readIndex;
  if (distance < 0) {
    distance += static_cast<int32_t>(kRingSlotCount);
  }
  return distance;
}

void ResetRingPositions(ReferenceRingControl& control) {
  if (control.view == nullptr) {
    return;
  }
  control.readSlot.exchange(control.view);
  control.writeSlot.exchange(control.view);
  // After the moves: a reader that sees the new epoch sees the new positions.
  control.positionEpoch.fetch_add(1);
}

void ResynchroniseRing(ReferenceRingControl& control) {
  if (control.view == nullptr) {
    return;
  }
  control.readSlot.exchange(control.view);
  control.writeSlot.exchange(control.view);
  control.writeSlot.exchange(NextSlot(control, control.view));
  control.positionEpoch.fetch_add(1);
}

void RaiseLiveFlag(std::atomic<uint8_t>& flag) {
  // The load first spares a write to shared memory on each buffer once the mark is up.
  if (flag.load(std::memory_order_relaxed) == 0) {
    flag.store(1, std::memory_order_relaxed);
  }
}

void LowerLiveFlag(std::atomic<uint8_t>& flag) {
  uint8_t value = flag.load(std::memory_order_relaxed);
  // A failed exchange reloads the value, so the loop retries with the current count. It stops at
  // zero, which keeps the byte from wrapping to 255.
  while (value != 0 && !flag.compare_exchange_weak(value, static_cast<uint8_t>(value - 1))) {
  }
}

ReferenceRingSlot* BeginRingWrite(const ReferenceRingControl& control) {
  ReferenceRingSlot* slot = control.writeSlot.load(std::memory_order_relaxed);
  // Without a live reader nothing is written and the write position stands still. A returned slot
  // must be handed to EndRingWrite, which is what moves the position.
  if (slot == nullptr || control.readerLive.load(std::memory_order_relaxed) == 0) {
    return nullptr;
  }
  return RingSlotIndex(control, slot) < 0 ? nullptr : slot;
}

bool EndRingWrite(ReferenceRingControl& control, ReferenceRingSlot* slot, const float* mono, uint32_t frames) {
  const int32_t index = RingSlotIndex(control, slot);
  if (index < 0) {
    return false;
  }
  bool filled = false;
  uint32_t held = 0;
  if (mono != nullptr && frames <= kRingSlotFrames && ClaimSlotForWrite(control, static_cast<uint32_t>(index), held)) {
    // Released samples: a reader that sees any new one also sees the odd count.
    StoreSlotSamples(*slot, mono, frames);
    StoreSlotFrames(*slot, frames);
    ReleaseSequence(control.slotSequence[index], held);
    filled = true;
  }
  AdvancePosition(control, control.writeSlot, slot);
  control.writeCount.fetch_add(1, std::memory_order_relaxed);
  RaiseLiveFlag(control.writerLive);
  return filled;
}

bool WriteRingBuffer(ReferenceRingControl& control, const float* mono, uint32_t frames) {
  ReferenceRingSlot* slot = BeginRingWrite(control);
  if (slot == nullptr) {
    return false;
  }
  return EndRingWrite(control, slot, mono, frames);
}

bool BeginRingRead(const ReferenceRingControl& control, RingRead& read, RingReader* reader) {
  read = RingRead{nullptr, 0, nullptr, 0};
  if (control.writerLive.load(std::memory_order_acquire) == 0) {
    return false;
  }
  // The epoch first: positions loaded after a new epoch are the new ones.
  const uint32_t epoch = control.positionEpoch.load(std::memory_order_acquire);
  ReferenceRingSlot* readSlot = control.readSlot.load(std::memory_order_acquire);
  ReferenceRingSlot* writeSlot = control.writeSlot.load(std::memory_order_acquire);
  const uint32_t writeCount = control.writeCount.load(std::memory_order_relaxed);
  bool closesCycle = false;
  if (reader != nullptr && readSlot != nullptr && reader->lastTaken != nullptr && reader->positionEpoch == epoch) {
    ReferenceRingSlot* after = NextSlot(control, readSlot);
    // A slot taken before the writer last went round says nothing of the cycle.
    const uint32_t buffersSince = writeCount - reader->writeCount;
    const bool recent = buffersSince < kRingSlotCount;
    // Others have taken the read slot while this reader missed buffers: they
    // take the slot after it now.
    const bool othersWentOn =
        (!recent || buffersSince > 1) && control.readSlotTakers.load(std::memory_order_relaxed) > 0;
    if (recent && reader->lastTaken == readSlot) {
      // Taken already: the next slot, or none until the writer is far enough.
      readSlot = after;
      closesCycle = true;
    } else if ((NextSlot(control, reader->lastTaken) != readSlot || othersWentOn) &&
               RingDistance(control, after, writeSlot) >= kRingReadDistance) {
      // Back after a pause: in step with the readers that went on, which
      // take the slot after the one they left for it.
      readSlot = after;
      closesCycle = true;
    }
  }
  if (RingDistance(control, readSlot, writeSlot) < kRingReadDistance) {
    return false;
  }
  const int32_t index = RingSlotIndex(control, readSlot);
  read.slot = readSlot;
  read.reader = reader;
  read.positionEpoch = epoch;
  read.closesCycle = closesCycle;
  read.writeCount = writeCount;
  read.sequenceCounter = &control.slotSequence[index];
  read.sequence = read.sequenceCounter->load(std::memory_order_acquire);
  read.validFrames = std::min(LoadSlotFrames(*readSlot), kRingSlotFrames);
  return true;
}

uint32_t CopyRingSamples(const RingRead& read, float* destination, uint32_t capacity) {
  if (read.slot == nullptr || read.sequenceCounter == nullptr || destination == nullptr ||
      read.validFrames > capacity) {
    return 0;
  }
  const uint32_t frames = std::min(read.validFrames, kRingSlotFrames);
  // Each sample is loaded with acquire, which keeps the second look at the
  // sequence after the copy: a sample of a newer write seen in the copy means
  // the count has moved on.
  LoadSlotSamples(*read.slot, destination, frames);
  const uint32_t after = read.sequenceCounter->load(std::memory_order_relaxed);
  if ((read.sequence & 1u) != 0 || after != read.sequence) {
    return 0;
  }
  return frames;
}

void FinishRingRead(ReferenceRingControl& control, const RingRead& read, ReaderCycle& cycle, RingCounterLock& lock) {
  if (read.slot == nullptr) {
    return;
  }
  lock.Acquire();
  const uint32_t epoch = control.positionEpoch.load(std::memory_order_acquire);
  if (cycle.positionEpoch != epoch) {
    // New positions: the cycle starts again at the new read slot.
    cycle.positionEpoch = epoch;
    cycle.cycleCountdown = cycle.registeredReaders;
  }
  if (read.positionEpoch == epoch) {
    ReferenceRingSlot* current = control.readSlot.load(std::memory_order_relaxed);
    bool counted = false;
    if (read.slot == current) {
      cycle.cycleCountdown -= 1;
      counted = true;
    } else if (read.closesCycle && read.slot == NextSlot(control, current)) {
      // The readers still missing the read slot are not waited for: this
      // reader's slot opens the next cycle.
      AdvancePosition(control, control.readSlot, current);
      cycle.cycleCountdown = cycle.registeredReaders - 1;
      counted = true;
    }
    if (counted && cycle.cycleCountdown <= 0) {
      AdvancePosition(control, control.readSlot, read.slot);
      cycle.cycleCountdown = cycle.registeredReaders;
    }
  }
  control.readSlotTakers.store(std::max(cycle.registeredReaders - cycle.cycleCountdown, 0), std::memory_order_relaxed);
  if (read.reader != nullptr) {
    read.reader->lastTaken = read.slot;
    read.reader->positionEpoch = read.positionEpoch;
    read.reader->writeCount = read.writeCount;
  }
  lock.Release();
}

void ClearRingReader(RingReader& reader) {
  reader.lastTaken = nullptr;
  reader.positionEpoch = 0;
  reader.writeCount = 0;
}

void StoreWriterFormat(ReferenceRingControl& control, const StreamFormatRecord& format) {
  RingWriterFormat& box = control.writerFormat;
  uint32_t words[RingWriterFormat::kWords];
  std::memcpy(words, &format, sizeof(words));

  // Stores from several configuration threads take turns: the one that makes
  // the count odd owns the words until it makes the count even again.
  const uint32_t held = ClaimSequence(box.sequence, kHeldSequenceLooks);
  // Released words: a reader that sees one also sees the odd count.
  for (size_t i = 0; i < RingWriterFormat::kWords; ++i) {
    box.words[i].store(words[i], std::memory_order_release);
  }
  ReleaseSequence(box.sequence, held);
}

bool LoadWriterFormat(const ReferenceRingControl& control, StreamFormatRecord& out) {
  const RingWriterFormat& box = control.writerFormat;
  uint32_t words[RingWriterFormat::kWords];
  for (int attempt = 0; attempt < kFormatLoadAttempts; ++attempt) {
    const uint32_t before = box.sequence.load(std::memory_order_acquire);
    if ((before & 1u) != 0) {
      continue;
    }
    // Acquired words keep the second look at the count after them.
    for (size_t i = 0; i < RingWriterFormat::kWords; ++i) {
      words[i] = box.words[i].load(std::memory_order_acquire);
    }
    if (box.sequence.load(std::memory_order_relaxed) == before) {
      std::memcpy(&out, words, sizeof(words));
      return true;
    }
  }
  return false;
}

void RegisterRingReader(ReaderCycle& cycle, RingCounterLock& lock) {
  lock.Acquire();
  // Both counters rise together under the lock, so a join in mid-round adds one finish to that
  // round and keeps the difference that FinishRingRead compares.
  cycle.registeredReaders += 1;
  cycle.cycleCountdown += 1;
  lock.Release();
}

void LeaveRingReaderCycle(ReaderCycle& cycle, RingCounterLock& lock) {
  lock.Acquire();
  cycle.registeredReaders -= 1;
  cycle.cycleCountdown = cycle.registeredReaders <= 0 ? 0 : std::max(cycle.cycleCountdown - 1, 1);
  lock.Release();
}

void ResetIdleRingPositions(ReferenceRingControl& control) {
  if (control.readerLive.load(std::memory_order_relaxed) == 0 ||
      control.writerLive.load(std::memory_order_relaxed) == 0) {
    ResetRingPositions(control);
  }
}

void UnregisterRingUser(ReferenceRingControl& control, bool isWriter, ReaderCycle& cycle, RingCounterLock& lock) {
  ResetIdleRingPositions(control);
  if (!isWriter) {
    LeaveRingReaderCycle(cycle, lock);
  }
}

}  // namespace vl
