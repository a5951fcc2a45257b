// The reference ring's slot layout and the protocol by which the render-side
// writer and the capture-side readers move through its ten slots. Portable:
// it works on any block of memory the caller maps or allocates; the Windows
// shell supplies the shared section, the lock and the process-wide lifetime.
//
// The section may be written by any process that can open it, so nothing
// read from it is trusted: positions move by index within this process's own
// view, a slot's number comes from its position, and every frame count read
// from a slot is clamped to the slot's capacity.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/stream_format.h"

namespace vl {

constexpr uint32_t kRingSlotCount = 10;     // slots in the section
constexpr uint32_t kRingSlotFrames = 1920;  // 10 ms at 192,000 Hz, the longest render buffer
constexpr int32_t kRingReadDistance = 2;    // the reader takes only slots the writer has left behind

// One slot of the shared section, little-endian, 7,720 bytes.
struct ReferenceRingSlot {
  uint64_t prev;                   // creator-view address of the previous slot; written, never read
  uint64_t next;                   // creator-view address of the next slot; written, never read
  uint32_t validFrames;            // frames held in samples; clamped to 1,920 when read
  uint32_t slotIndex;              // the slot's number 0 to 9; written, never read
  uint8_t reserved[16];            // never written
  float samples[kRingSlotFrames];  // mono at the render stream's rate
};
static_assert(sizeof(ReferenceRingSlot) == 7720);
static_assert(offsetof(ReferenceRingSlot, next) == 8);
static_assert(offsetof(ReferenceRingSlot, validFrames) == 16);
static_assert(offsetof(ReferenceRingSlot, slotIndex) == 20);
static_assert(offsetof(ReferenceRingSlot, samples) == 40);

constexpr uint32_t kRingSlotBytes = sizeof(ReferenceRingSlot);
constexpr uint32_t kRingSectionBytes = kRingSlotCount * kRingSlotBytes;  // 77,200
static_assert(kRingSectionBytes == 77200);

// The render stream's format, handed from a configuration thread to the
// capture threads without tearing: a sequence count, odd while a store runs,
// around the record held as relaxed atomic words.
struct RingWriterFormat {
  static constexpr size_t kWords = sizeof(StreamFormatRecord) / sizeof(uint32_t);
  std::atomic<uint32_t> sequence;       // even when the words are whole
  std::atomic<uint32_t> words[kWords];  // the StreamFormatRecord's bytes
};
static_assert(sizeof(StreamFormatRecord) == 48);
static_assert(sizeof(StreamFormatRecord) % sizeof(uint32_t) == 0);

// Looks a configuration thread takes at a sequence another writer holds
// (odd) before it takes the slot or format over. A live writer holds one for
// a few microseconds; a sequence that stays odd through all these looks
// belongs to a thread that stopped mid-write, and waiting on would hang the
// caller and leave the slot without a reference for good.
constexpr uint32_t kHeldSequenceLooks = 1u << 20;

// The process's control object, shared by every effect object of the process.
// slotSequence[i] orders the hand-over of slot i: a writer makes it odd
// before it changes the slot and even again after, with release; a reader
// that sees it change, or odd, while copying the slot has a torn buffer and
// uses no reference. A writer that finds a slot held takes it over once the
// holder has plainly stopped: it moves the odd count on by two (so the old
// holder's release no longer matches) and rewrites the slot whole. It lives
// here, not in the section, since writer and readers are effect objects of
// this process.
struct ReferenceRingControl {
  ReferenceRingSlot* view;                             // slot 0 of the mapped section; null when the ring is inert
  void* sectionHandle;                                 // the section; used only by the Windows shell
  std::atomic<ReferenceRingSlot*> readSlot;            // slot the readers take next; null when inert
  std::atomic<ReferenceRingSlot*> writeSlot;           // slot the writer fills next; null when inert
  std::atomic<uint8_t> writerLive;                     // 1 once a render buffer has run
  std::atomic<uint8_t> readerLive;                     // 1 once a capture buffer has run
  RingWriterFormat writerFormat;                       // format of the render stream
  std::atomic<uint32_t> slotSequence[kRingSlotCount];  // even when the slot is whole
  std::atomic<uint32_t> heldSequence[kRingSlotCount];  // odd count the writer found holding the slot on its last
                                                       // visit, one turn of the ring ago; 0 when none
  std::atomic<uint32_t> positionEpoch;                 // one up after every reset or resynchronisation of the
                                                       // positions
  std::atomic<uint32_t> writeCount;                    // buffers the writer has moved on by, wrapping
  std::atomic<int32_t> readSlotTakers;                 // readers that have taken the read slot in this cycle;
                                                       // written under the ring lock
};

// Readers in the cycle and readers still to take the current read slot in
// this cycle. Read and changed only under the ring lock. Only capture objects
// that read (their stream is locked) belong to the cycle: one that merely
// negotiates would otherwise hold every other slot back. The read slot moves
// on once every reader of the cycle has taken it, so readers in step take
// the same slot whatever their order. A reader that comes back for another
// slot before the cycle is complete does not wait for the others (one of them
// has stopped processing): it closes the cycle and takes the next slot, which
// becomes the read slot of a new cycle; the others find it when they read
// again.
struct ReaderCycle {
  int32_t registeredReaders;   // reading capture-side objects
  int32_t cycleCountdown;      // readers still to take the current slot
  uint32_t positionEpoch = 0;  // the ring's positionEpoch the countdown belongs to
};

// One capture object's own place in the readers' cycle: the slot it took
// last. Changed only by that object's real-time thread (and cleared while its
// stream is not processing).
struct RingReader {
  const ReferenceRingSlot* lastTaken;  // null before the first take
  uint32_t positionEpoch;              // the ring's positionEpoch when it took it
  uint32_t writeCount;                 // the ring's writeCount when it took it
};

// The exclusive lock around a ReaderCycle, held for a few instructions.
class RingCounterLock {
 public:
  virtual void Acquire() = 0;
  virtual void Release() = 0;

 protected:
  ~RingCounterLock() = default;
};

// --- Set-up ---

// Clears every field: no view, no positions, both flags 0, a zero format.
void ClearRingControl(ReferenceRingControl& control);

// Takes `block` of `size` bytes as the ring's view and initialises all ten
// slots (links in this process's addresses, 1,920 frames, zero samples, own
// number) with both positions at slot 0. A null, short or misaligned block
// leaves the ring inert and returns false.
bool ConnectRingView(ReferenceRingControl& control, void* block, size_t size);

// Back to the count, samples and number of a fresh slot in every slot; links
// untouched. Nothing for an inert ring. A slot a real-time writer holds is
// waited for; one still held after kHeldSequenceLooks looks is taken over.
void ResetRingSlots(ReferenceRingControl& control);

// --- Positions ---

// The number of `slot` within the view, or -1 for null or a pointer outside
// the view's slots.
int32_t RingSlotIndex(const ReferenceRingControl& control, const ReferenceRingSlot* slot);

// Slots from `read` forward to `write`, 0 to 9; -1 when either is not a slot.
int32_t RingDistance(const ReferenceRingControl& control, const ReferenceRingSlot* read,
                     const ReferenceRingSlot* write);

// Both positions at slot 0 (nothing for an inert ring).
void ResetRingPositions(ReferenceRingControl& control);

// Reader at slot 0, writer one ahead at slot 1, so the reader waits for one
// more written slot (nothing for an inert ring).
void ResynchroniseRing(ReferenceRingControl& control);

// Live flags: raise to 1 when 0; lower by one when not 0.
void RaiseLiveFlag(std::atomic<uint8_t>& flag);
void LowerLiveFlag(std::atomic<uint8_t>& flag);

// --- Writer (render side, once per played buffer) ---

// The slot this buffer goes into; null when the writer must leave the ring
// alone (inert ring, or no capture buffer has run yet).
ReferenceRingSlot* BeginRingWrite(const ReferenceRingControl& control);

// Ends the buffer begun on `slot`: with a non-null `mono` of at most 1,920
// frames, the slot takes its samples and `frames` as its count inside the
// slot's sequence. A slot another writer holds at that moment keeps its
// content, unless the writer found the same hold a whole turn of the ring
// ago: that holder has stopped, and the slot is taken over and written.
// Otherwise the slot keeps content and count. The writer then moves to the
// next slot unless a resynchronisation moved it meanwhile (the move publishes
// the slot with release), and is marked live. Returns whether the slot was
// written.
bool EndRingWrite(ReferenceRingControl& control, ReferenceRingSlot* slot, const float* mono, uint32_t frames);

// One whole buffer of `frames` mono samples: BeginRingWrite, then
// EndRingWrite; a null `mono` stands for a layout without a downmix rule.
// More than 1,920 frames write nothing. In both cases the writer still
// advances. Returns whether the slot was written.
bool WriteRingBuffer(ReferenceRingControl& control, const float* mono, uint32_t frames);

// --- Readers (capture side, once per captured buffer) ---

// What a reader found at its read slot.
struct RingRead {
  ReferenceRingSlot* slot;                       // the read slot as loaded once; null when no slot is usable
  uint32_t validFrames;                          // the slot's count, at most 1,920
  const std::atomic<uint32_t>* sequenceCounter;  // the slot's sequence
  uint32_t sequence;                             // its value when the count was read
  RingReader* reader = nullptr;                  // the reader taking it; null for one without a place of its own
  uint32_t positionEpoch = 0;                    // the ring's positionEpoch when the positions were loaded
  bool closesCycle = false;                      // the slot is the one after the read slot
  uint32_t writeCount = 0;                       // the ring's writeCount when the positions were loaded
};

// Loads both positions once (with acquire, so a slot the writer published is
// whole). The reader's slot is the read slot, or the slot after it when
// `reader` has taken the read slot already, or when it comes back from a
// pause and the slot after is usable: the readers that went on take that
// one. It comes back from a pause when its last slot is neither the read slot
// nor the one before, or when it missed buffers while others took the read
// slot. A reader alone in the cycle always takes the read slot. A slot is
// usable when the writer is live and at least two slots ahead of it; then
// `read` names it, its clamped count and its sequence. Returns false (and
// `read.slot` null) when none is usable. A `reader` that has not taken a slot
// since the positions were last reset, and a null one, take the read slot.
bool BeginRingRead(const ReferenceRingControl& control, RingRead& read, RingReader* reader = nullptr);

// Copies the slot's samples to `destination` when its count fits `capacity`;
// returns the samples copied: 0 when they do not fit, nothing was read, or a
// writer was changing the slot while it was read (then `destination` holds
// an unusable mix and counts as no reference).
uint32_t CopyRingSamples(const RingRead& read, float* destination, uint32_t capacity);

// Counts the slot as taken, under `lock`: once every reader of the cycle has
// taken the read slot, it moves on and the countdown starts again. A reader
// that took the slot after the read slot closes the cycle without the readers
// still missing and opens the next one with its slot. A take whose positions
// were reset or resynchronised meanwhile, or whose cycle another reader has
// closed, counts for nothing. The reader remembers the slot.
void FinishRingRead(ReferenceRingControl& control, const RingRead& read, ReaderCycle& cycle, RingCounterLock& lock);

// A reader starts afresh, as one that never took a slot (while its stream is
// not processing).
void ClearRingReader(RingReader& reader);

// --- Writer format ---

// Stores from several configuration threads take turns; a store held by a
// thread that stopped mid-store is taken over after kHeldSequenceLooks looks
// and the format rewritten whole.
void StoreWriterFormat(ReferenceRingControl& control, const StreamFormatRecord& format);

// Copies a whole format into `out`; false (and `out` untouched) when a store
// kept running for the few attempts a real-time reader can spare.
bool LoadWriterFormat(const ReferenceRingControl& control, StreamFormatRecord& out);

// --- Attach and detach, the protocol part ---

// A reader joins the cycle: both counters up by one, under `lock`.
void RegisterRingReader(ReaderCycle& cycle, RingCounterLock& lock);

// A reader leaves the cycle, under `lock`: the countdown goes down by one and
// stays at 1 or more while readers remain; the last one leaves it at 0, so
// the first read of the next reader advances the slot.
void LeaveRingReaderCycle(ReaderCycle& cycle, RingCounterLock& lock);

// While either side is not live, both positions go back to slot 0.
void ResetIdleRingPositions(ReferenceRingControl& control);

// An effect object leaves: ResetIdleRingPositions, and a reader leaves the cycle.
void UnregisterRingUser(ReferenceRingControl& control, bool isWriter, ReaderCycle& cycle, RingCounterLock& lock);

}  // namespace vl
