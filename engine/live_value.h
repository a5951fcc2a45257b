// Values a configuration thread hands to the real-time thread while a stream
// runs. Each is one naturally aligned field, written whole with StoreLive and
// read whole with LoadLive. Stores release and loads acquire, so a reader that
// sees a value also sees everything its writer did before storing it (the
// set-up behind engineReady, the pair behind a sequence count); on x86-64
// both are plain moves. Values that must agree travel in one field: the
// refreshed settings as one LiveSettings word.
#pragma once

#include <atomic>
#include <cstdint>

namespace vl {

template <class T>
T LoadLive(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}

template <class T>
void StoreLive(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// Bits of LiveSettings::switches, each a copy of its switch (0 or 1).
constexpr uint8_t kLiveEnabled = 0x1;        // switch 0
constexpr uint8_t kLiveTwoMic = 0x2;         // switch 1
constexpr uint8_t kLiveEchoCancel = 0x4;     // switch 2
constexpr uint8_t kLiveNoiseSuppress = 0x8;  // switch 3

// What a settings refresh changes on a running engine, as one 8-byte word:
// the driver takes it once per buffer, so no buffer sees one steering angle
// changed and the other not, or the enable mode half applied.
struct alignas(8) LiveSettings {
  uint8_t switches{};         // kLive* bits
  uint8_t unused{};           // keeps the word free of padding
  int16_t suppressionMode{};  // 0 off, 1 mild, 2 strong
  int16_t steerAngleNeg{};    // degrees
  int16_t steerAnglePos{};    // degrees
};
static_assert(sizeof(LiveSettings) == 8 && std::atomic_ref<LiveSettings>::is_always_lock_free);

}  // namespace vl
