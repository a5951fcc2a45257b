// The ring lock as the threaded tests take it: a plain mutex.
#pragma once

#include <mutex>

#include "apo/portable/reference_ring_protocol.h"

namespace vl::test {

class MutexLock final : public RingCounterLock {
 public:
  void Acquire() override { mutex_.lock(); }
  void Release() override { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

}  // namespace vl::test
