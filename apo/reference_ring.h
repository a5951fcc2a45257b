// The process-wide reference ring: the shared section "Vocalith" on the
// paging file, the one control object every effect object of the process
// attaches to, and the ring lock around the readers' cycle counters. The slot
// protocol itself is portable (reference_ring_protocol.h); the effects use it
// directly on the control object this file hands out:
//   render side, per buffer: BeginRingWrite, EndRingWrite with the downmix;
//   capture side, per buffer: BeginRingRead with the object's own
//     RingReader, LoadWriterFormat, CopyRingSamples, FinishReferenceRead,
//     RaiseLiveFlag(readerLive);
//   configuration: StoreWriterFormat, ResynchroniseRing, ResetRingSlots,
//     ClearRingReader and JoinReferenceReaders on a capture lock,
//     LeaveReferenceReaders on unlock;
//   destruction: ResetRingPositions, LowerLiveFlag, DetachReferenceRing.
#pragma once

#include <cstdint>

#include "apo/portable/reference_ring_protocol.h"

namespace vl {

constexpr wchar_t kReferenceRingSectionName[] = L"Vocalith";

// The process's control object, created with the section on first use; the
// render side attaches as writer, the capture side as reader (it joins the
// readers' cycle only while its stream is locked). Null only when
// the control object cannot be allocated. A ring whose section could not be
// made or mapped is still returned, inert.
ReferenceRingControl* AttachReferenceRing(bool isWriter);

// Undoes one attach; the last detach unmaps and closes the section and frees
// the control object. A detach without an attach changes nothing.
void DetachReferenceRing(bool isWriter);

// Clears `control`, makes and maps the section, initialises the slots and
// publishes the control object. Returns whether the section is mapped (the
// object is published either way). Called by the first attach, under the
// attach lock.
bool CreateReferenceRing(ReferenceRingControl* control);

// A capture object whose stream is locked joins the readers' cycle; it
// leaves when the stream is unlocked or the object goes. Attaching alone
// does not make a reader: an object that only negotiates never holds the
// ring back.
void JoinReferenceReaders();
void LeaveReferenceReaders();

// Counts the slot `read` named as taken by this reader, under the ring lock.
void FinishReferenceRead(ReferenceRingControl& control, const RingRead& read);

// A snapshot of the process-wide counters.
struct ReferenceRingCounts {
  int32_t ringUserCount;      // attached effect objects
  int32_t registeredReaders;  // reading capture-side objects (locked streams)
  int32_t cycleCountdown;     // readers still to take the current slot
};
ReferenceRingCounts GetReferenceRingCounts();

// The published control object, or null when none exists.
ReferenceRingControl* CurrentReferenceRing();

}  // namespace vl
