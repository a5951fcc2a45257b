// The dedicated real-time thread the host processes on, with the audio-thread
// priority the platform offers: the "Pro Audio" multimedia class (avrt.dll)
// when available, else THREAD_PRIORITY_TIME_CRITICAL.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace vl::host {

class RealtimeThread {
 public:
  ~RealtimeThread() { Join(); }
  // Starts `body` on the new thread after raising its priority.
  void Start(std::function<void()> body);
  void Join();
  // "mmcss", "time-critical" or "normal": what the thread got.
  const std::string& Priority() const { return priority_; }

 private:
  std::thread thread_;
  std::string priority_ = "normal";
};

}  // namespace vl::host
