// Processor identification, the process-wide processor level that every
// dispatch entry reads, and the SSE denormals-are-zero control.
#pragma once

#include <atomic>
#include <cstdint>

#include "primitives/processor_identification.h"

namespace vl {

// 0 baseline, 1 SSE3, 2 SSSE3; 0 until SelectProcessorLevel runs. Written and
// read from several threads with relaxed access (every writer stores the same
// value for a given processor).
extern std::atomic<int32_t> ProcessorLevel;

inline int32_t CurrentProcessorLevel() { return ProcessorLevel.load(std::memory_order_relaxed); }

// Sets the level from this processor's type code: 0 on an Intel processor,
// 20 (a warning, the level is set) otherwise.
int32_t SelectProcessorLevel();
// Sets the level from an explicit type code: 0, or 21 with the level unchanged
// for a code outside -1, 0, 32-35, 64-68.
int32_t SetProcessorLevelFromCode(int32_t code);
int32_t ProcessorTypeCodeOf();
int32_t CoreCountOrOne();
// Sets (flag non-zero) or clears denormals-are-zero for the calling thread and
// returns 0; -9998 with nothing changed where the processor lacks it. Whether
// the processor has it is decided on the first call, once per process.
int32_t SetDenormalsAreZero(int32_t flag);

// Whether the tuned kernels may use streaming stores on this process: chosen
// once from this processor's snapshot (by SelectProcessorLevel, or at first
// use), relaxed like the level.
bool StreamingStoresAllowed();
// Replaces the choice with the one for snapshot s (a test describes another
// processor; the choice changes how results are stored, never what they are).
void ChooseStreamingStoresFrom(const CpuidSnapshot& s);

// The decisions behind the routines above, from a given snapshot.
int32_t LevelForSelectedCode(int32_t code);
// Writes the level of an accepted explicit code; false for any other code.
bool LevelForExplicitCode(int32_t code, int32_t* level);
int32_t SelectProcessorLevelFrom(const CpuidSnapshot& s);
bool DenormalsAreZeroAvailable(const CpuidSnapshot& s, uint32_t mxcsrMaskWord);
int32_t SetDenormalsAreZeroFrom(const CpuidSnapshot& s, uint32_t mxcsrMaskWord, int32_t flag);

}  // namespace vl
