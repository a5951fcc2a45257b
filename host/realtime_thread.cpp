// Real-time thread with the multimedia class scheduler's "Pro Audio" task.
#include "host/realtime_thread.h"

#include <windows.h>
#include <objbase.h>

namespace vl::host {
namespace {

// avrt.dll is looked up at run time: hosts without it fall back to a plain priority.
using SetCharacteristics = HANDLE(WINAPI*)(LPCWSTR task, LPDWORD taskIndex);
using RevertCharacteristics = BOOL(WINAPI*)(HANDLE task);

}  // namespace

void RealtimeThread::Start(std::function<void()> body) {
  // The priority is settled before Start returns, so Priority() is stable once processing runs.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread([this, body = std::move(body), ready] {
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    HMODULE avrt = LoadLibraryW(L"avrt.dll");
    HANDLE task = nullptr;
    RevertCharacteristics revert = nullptr;
    if (avrt != nullptr) {
      auto set = reinterpret_cast<SetCharacteristics>(
          reinterpret_cast<void*>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW")));
      revert = reinterpret_cast<RevertCharacteristics>(
          reinterpret_cast<void*>(GetProcAddress(avrt, "AvRevertMmThreadCharacteristics")));
      DWORD taskIndex = 0;
      if (set != nullptr) task = set(L"Pro Audio", &taskIndex);
    }
    if (task != nullptr) {
      priority_ = "mmcss";
    } else if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
      priority_ = "time-critical";
    }
    if (ready != nullptr) SetEvent(ready);
    body();
    if (task != nullptr && revert != nullptr) revert(task);
    if (avrt != nullptr) FreeLibrary(avrt);
    if (com) CoUninitialize();
  });
  if (ready != nullptr) {
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }
}

void RealtimeThread::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vl::host
