// Processor identification, the process-wide processor level that every
// dispatch entry reads, and the SSE denormals-are-zero control.
#pragma once

#include <atomic>
#include <cstdint>

namespace vl {

// 0 baseline, 1 SSE3, 2 SSSE3; 0 until SelectProcessorLevel runs.
extern std::atomic<int32_t> ProcessorLevel;

inline int32_t CurrentProcessorLevel() { return ProcessorLevel.load(std::memory_order_relaxed); }

int32_t SelectProcessorLevel();
int32_t SetProcessorLevelFromCode(int32_t code);
int32_t ProcessorTypeCodeOf();
int32_t CoreCountOrOne();
int32_t SetDenormalsAreZero(int32_t flag);

}  // namespace vl
