// The real-time path allocates nothing: after a few buffers of warm-up, many
// buffers at every level and setting (rates, the 448-frame mode, the
// close-pair stage, each stage switched on and off, the reference dropping
// out and coming back) make no heap call at all. This program replaces the
// global operator new and delete with counting versions, counts the
// library's allocation hooks and, on glibc without a sanitizer, malloc and
// its relatives as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#ifdef _WIN32
#include <malloc.h>
#endif
#include <new>
#include <vector>

#include "engine/engine_storage.h"
#include "primitives/aligned_alloc.h"
#include "primitives/processor_level.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/engine_scene.h"

namespace {

std::atomic<int64_t> gHeapCalls{0};
std::atomic<bool> gCounting{false};

void Count() {
  if (gCounting.load(std::memory_order_relaxed)) gHeapCalls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Global operator new and delete, every form, counted and forwarded to malloc.
// GCC takes the replaced operator delete's call to free for a mismatch with
// the operator new it pairs with, which here is malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  Count();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  Count();
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) {
  Count();
  const std::size_t al = static_cast<std::size_t>(a);
#ifdef _WIN32
  if (void* p = _aligned_malloc(n == 0 ? 1 : n, al)) return p;
#else
  if (void* p = std::aligned_alloc(al, (n + al) / al * al)) return p;
#endif
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept {
  if (p != nullptr) Count();
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept {
  if (p != nullptr) Count();
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}
void operator delete[](void* p, std::align_val_t a) noexcept { operator delete(p, a); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { operator delete(p, a); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { operator delete(p, a); }

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
#define VL_COUNT_MALLOC 1
// malloc and its relatives, counted and forwarded to glibc's own.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
  Count();
  return __libc_malloc(n);
}
void* calloc(size_t c, size_t n) {
  Count();
  return __libc_calloc(c, n);
}
void* realloc(void* p, size_t n) {
  Count();
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p != nullptr) Count();
  __libc_free(p);
}
void* memalign(size_t a, size_t n) {
  Count();
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  Count();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  Count();
  void* p = __libc_memalign(a, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}
#endif

namespace vl {
namespace {

using test::EngineFixture;
using test::EngineSettings;
using test::Scene;

// The library's own hooks as well: a heap call the engine makes through
// them counts even where malloc itself is not replaced.
void* HookAllocate(size_t n) {
  Count();
  return std::malloc(n);
}
void* HookAllocateZeroed(size_t c, size_t n) {
  Count();
  return std::calloc(c, n);
}
void* HookReallocate(void* p, size_t n) {
  Count();
  return std::realloc(p, n);
}
void HookRelease(void* p) {
  if (p != nullptr) Count();
  std::free(p);
}

struct SettingCase {
  const char* name;
  EngineSettings settings;  // every stage on at 48 kHz, 50 mm, where not given
};

const SettingCase kSettings[] = {
    {"AllOn48k", {}},
    {"AllOn44k", {.captureRate = 44100}},
    {"AllOn44k448", {.captureRate = 44100, .is448Mode = 1, .micSpacing = 80, .suppressionMode = 2}},
    {"AllOn96k", {.captureRate = 96000, .micSpacing = 150}},
    {"AllOn192k", {.captureRate = 192000, .suppressionMode = 0}},
    {"ClosePair48k", {.micSpacing = 30}},
    {"ClosePair44k448", {.captureRate = 44100, .is448Mode = 1, .micSpacing = 30}},
    {"ClosePairOneMic", {.micSpacing = 30, .isTwoMic = 0}},
    {"OneMic", {.isTwoMic = 0}},
    {"NoEcho", {.isEchoCancel = 0}},
    {"NoSuppressor", {.captureRate = 96000, .isNoiseSuppress = 0}},
    {"Disabled", {.isEnabled = 0}},
    {"Bypass", {.captureRate = 44100, .isBypass = 1}},
};

class SteadyState : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    saved_ = CurrentProcessorLevel();
    savedHooks_ = gAllocationHooks;
    gAllocationHooks = {HookAllocate, HookAllocateZeroed, HookReallocate, HookRelease};
  }
  void TearDown() override {
    gCounting.store(false);
    gAllocationHooks = savedHooks_;
    ProcessorLevel.store(saved_, std::memory_order_relaxed);
  }

 private:
  int32_t saved_ = 0;
  AllocationHooks savedHooks_{};
};

TEST_P(SteadyState, BuffersMakeNoHeapCall) {
  const int32_t level = GetParam();
  if ((level == 1 && HasSse3() == 0) || (level == 2 && HasSsse3() == 0))
    GTEST_SKIP() << "processor lacks level " << level;
  constexpr int32_t kWarmUp = 10;
  constexpr int32_t kCounted = 160;
  for (const SettingCase& c : kSettings) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    f.SetUp(c.settings);
    ASSERT_TRUE(RunEngineAtLevel(level));
    Scene scene(c.settings.captureRate, f.Frames(), 48000, 480);
    std::vector<float> out0(static_cast<size_t>(f.Frames()));
    std::vector<float> out1(out0.size());
    for (int32_t b = 0; b < kWarmUp + kCounted; ++b) {
      scene.Next();
      if (b == kWarmUp) {
        gHeapCalls.store(0);
        gCounting.store(true);
      }
      // The reference goes away for a while and comes back.
      const bool referenceHere = b < kWarmUp + 60 || b >= kWarmUp + 90;
      f.RunBuffer(scene.Mic0(), scene.Mic1(), referenceHere ? scene.Far() : nullptr, out0.data(), out1.data());
    }
    gCounting.store(false);
    EXPECT_EQ(gHeapCalls.load(), 0);
  }
}

// The counters see a heap call when one is made, through each route.
TEST(SteadyStateCounters, SeeEveryRoute) {
  const AllocationHooks saved = gAllocationHooks;
  gAllocationHooks = {HookAllocate, HookAllocateZeroed, HookReallocate, HookRelease};
  struct Route {
    const char* name;
    void (*run)();
    int64_t calls;
  };
  const Route routes[] = {
      {"new and delete", [] { delete new volatile int(3); }, 2},
      {"vector",
       [] {
         std::vector<float> v(100);
         v[3] = 1.0f;
       },
       2},
      {"aligned block", [] { AlignedFree(AlignedMalloc(64)); }, 2},
#ifdef VL_COUNT_MALLOC
      {"malloc", [] { std::free(std::malloc(10)); }, 2},
#endif
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(r.name);
    gHeapCalls.store(0);
    gCounting.store(true);
    r.run();
    gCounting.store(false);
    // Routes that go through malloc underneath count twice where malloc is counted.
    EXPECT_GE(gHeapCalls.load(), r.calls);
  }
  gAllocationHooks = saved;
}

INSTANTIATE_TEST_SUITE_P(Levels, SteadyState, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "Level" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace vl
