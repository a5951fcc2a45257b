// Holds a critical section for the lifetime of a scope.
#pragma once

#include <windows.h>

namespace vl {

class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
  ~CriticalSectionGuard() { LeaveCriticalSection(&lock_); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

}  // namespace vl
