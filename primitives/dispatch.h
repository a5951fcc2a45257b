// One table of three builds (levels 0, 1, 2) per primitive, and the entry
// helper that calls the build of the current processor level.
#pragma once

#include <array>
#include <cstdint>

#include "primitives/processor_level.h"

namespace vl {

template <typename Fn>
using DispatchTable = std::array<Fn*, 3>;

// Calls the build of the current level with the caller's arguments untouched.
// The level is read on every call.
template <typename Fn, typename... Args>
inline auto Dispatch(const DispatchTable<Fn>& table, Args... args) {
  return table[static_cast<uint32_t>(CurrentProcessorLevel()) % 3u](args...);
}

}  // namespace vl
