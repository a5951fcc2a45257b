// The process-wide reference ring on its shared section: creation, the
// section's access list, attach and detach over the ring's lifetime, the
// inert ring when the section cannot be made, attach and detach from many
// threads, and a second process that opens the section by name.
#include "apo/reference_ring.h"

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vl {
namespace {

class ReferenceRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CurrentReferenceRing(), nullptr) << "a ring was left attached";
    start_ = GetReferenceRingCounts();
  }
  void TearDown() override {
    while (CurrentReferenceRing() != nullptr) {
      DetachReferenceRing(true);
    }
  }

  // Counter changes since the test began: the reader counters are process-wide.
  int32_t Readers() { return GetReferenceRingCounts().registeredReaders - start_.registeredReaders; }
  int32_t Users() { return GetReferenceRingCounts().ringUserCount; }

  ReferenceRingCounts start_{};
};

// Runs the peer program next to this test with `argument`; its exit code.
DWORD RunPeer(const wchar_t* argument) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return 100;
  }
  std::wstring program(path, length);
  program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"vl_ring_peer.exe";
  std::wstring command = L"\"" + program + L"\" " + argument;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 101;
  }
  DWORD code = 102;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

bool SectionExists() {
  HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, kReferenceRingSectionName);
  if (h == nullptr) {
    return false;
  }
  CloseHandle(h);
  return true;
}

TEST_F(ReferenceRingTest, LifetimeAcrossAttachAndDetach) {
  ReferenceRingControl* writer = AttachReferenceRing(true);
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(writer->view, nullptr);
  EXPECT_NE(writer->sectionHandle, nullptr);
  EXPECT_EQ(writer->readSlot.load(), writer->view);
  EXPECT_EQ(writer->writeSlot.load(), writer->view);
  EXPECT_EQ(writer->writerLive.load(), 0);
  EXPECT_EQ(writer->readerLive.load(), 0);
  EXPECT_EQ(Users(), 1);
  EXPECT_EQ(Readers(), 0);
  EXPECT_TRUE(SectionExists());

  // Every object of the process shares the one control object.
  ReferenceRingControl* reader1 = AttachReferenceRing(false);
  ReferenceRingControl* reader2 = AttachReferenceRing(false);
  EXPECT_EQ(reader1, writer);
  EXPECT_EQ(reader2, writer);
  EXPECT_EQ(Users(), 3);
  EXPECT_EQ(Readers(), 0) << "attaching alone makes no reader";
  JoinReferenceReaders();
  JoinReferenceReaders();
  EXPECT_EQ(Readers(), 2);
  EXPECT_EQ(GetReferenceRingCounts().cycleCountdown, start_.cycleCountdown + 2);

  // A second view of the section sees this process's writes.
  HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, kReferenceRingSectionName);
  ASSERT_NE(h, nullptr);
  const auto* other = static_cast<const ReferenceRingSlot*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, kRingSectionBytes));
  ASSERT_NE(other, nullptr);
  RaiseLiveFlag(writer->readerLive);
  const std::vector<float> mono(441, 0.75f);
  EXPECT_TRUE(WriteRingBuffer(*writer, mono.data(), 441));
  EXPECT_EQ(other[0].validFrames, 441u);
  EXPECT_EQ(other[0].samples[440], 0.75f);
  EXPECT_EQ(other[9].next, reinterpret_cast<uintptr_t>(writer->view));
  UnmapViewOfFile(other);
  CloseHandle(h);

  LeaveReferenceReaders();
  DetachReferenceRing(false);
  EXPECT_EQ(Users(), 2);
  EXPECT_EQ(Readers(), 1);
  LeaveReferenceReaders();
  EXPECT_EQ(GetReferenceRingCounts().cycleCountdown, start_.cycleCountdown) << "the last reader leaves none";
  DetachReferenceRing(false);
  EXPECT_NE(CurrentReferenceRing(), nullptr);
  DetachReferenceRing(true);
  EXPECT_EQ(CurrentReferenceRing(), nullptr);
  EXPECT_EQ(Users(), 0);
  EXPECT_EQ(Readers(), 0);
  EXPECT_FALSE(SectionExists());

  // A detach without an attach changes nothing.
  DetachReferenceRing(false);
  EXPECT_EQ(Users(), 0);
  EXPECT_EQ(Readers(), 0);

  // Attaching again makes everything afresh.
  ReferenceRingControl* again = AttachReferenceRing(false);
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->view, nullptr);
  EXPECT_EQ(again->readerLive.load(), 0);
  for (uint32_t i = 0; i < kRingSlotCount; ++i) {
    EXPECT_EQ(again->view[i].validFrames, 1920u);
    EXPECT_EQ(again->view[i].slotIndex, i);
    EXPECT_EQ(again->view[i].samples[0], 0.0f);
  }
  DetachReferenceRing(false);
  EXPECT_EQ(CurrentReferenceRing(), nullptr);
}

// The section admits this process's account and the system, and no one else.
TEST_F(ReferenceRingTest, SectionAccessList) {
  ReferenceRingControl* ring = AttachReferenceRing(true);
  ASSERT_NE(ring, nullptr);
  ASSERT_NE(ring->sectionHandle, nullptr);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(ring->sectionHandle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "a null access list admits everyone";

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE userBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD bytes = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBuffer, sizeof(userBuffer), &bytes));
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
  BYTE system[SECURITY_MAX_SID_SIZE];
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD systemBytes = sizeof(system);
  DWORD everyoneBytes = sizeof(everyone);
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemBytes));
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &everyoneBytes));

  bool sawUser = false;
  bool sawSystem = false;
  EXPECT_EQ(dacl->AceCount, 2);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    EXPECT_FALSE(EqualSid(sid, everyone)) << "entry " << i << " admits Everyone";
    sawUser = sawUser || EqualSid(sid, user);
    sawSystem = sawSystem || EqualSid(sid, system);
    EXPECT_TRUE(EqualSid(sid, user) || EqualSid(sid, system)) << "entry " << i;
  }
  EXPECT_TRUE(sawUser);
  EXPECT_TRUE(sawSystem);
  LocalFree(descriptor);
  DetachReferenceRing(true);
}

// An object of another kind holds the name: the section cannot be made, and
// the ring is inert but attachable.
TEST_F(ReferenceRingTest, InertWhenTheSectionIsRefused) {
  HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, kReferenceRingSectionName);
  ASSERT_NE(squatter, nullptr);
  ReferenceRingControl* writer = AttachReferenceRing(true);
  ReferenceRingControl* reader = AttachReferenceRing(false);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(reader, writer);
  EXPECT_EQ(writer->view, nullptr);
  EXPECT_EQ(writer->sectionHandle, nullptr);
  EXPECT_EQ(writer->readSlot.load(), nullptr);
  EXPECT_EQ(writer->writeSlot.load(), nullptr);

  RaiseLiveFlag(writer->readerLive);
  const std::vector<float> mono(480, 1.0f);
  EXPECT_FALSE(WriteRingBuffer(*writer, mono.data(), 480));
  EXPECT_EQ(writer->writerLive.load(), 0);
  RingRead read{};
  EXPECT_FALSE(BeginRingRead(*writer, read));
  FinishReferenceRead(*writer, read);
  ResynchroniseRing(*writer);
  ResetRingSlots(*writer);
  EXPECT_EQ(writer->writeSlot.load(), nullptr);
  EXPECT_EQ(Users(), 2);

  DetachReferenceRing(false);
  DetachReferenceRing(true);
  EXPECT_EQ(CurrentReferenceRing(), nullptr);
  CloseHandle(squatter);

  // Once the name is free the next attach makes a real section.
  ReferenceRingControl* fresh = AttachReferenceRing(true);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh->view, nullptr);
  DetachReferenceRing(true);
}

// Creation and the last release never overlap: many threads attach and
// detach at once, and every attach finds a whole ring.
TEST_F(ReferenceRingTest, AttachAndDetachFromManyThreads) {
  std::atomic<int> broken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        const bool isWriter = ((i + t) % 3) == 0;
        ReferenceRingControl* ring = AttachReferenceRing(isWriter);
        if (ring == nullptr || ring->view == nullptr || ring->view[9].slotIndex != 9) {
          broken.fetch_add(1);
        }
        if (!isWriter) JoinReferenceReaders();
        if (!isWriter) LeaveReferenceReaders();
        DetachReferenceRing(isWriter);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(CurrentReferenceRing(), nullptr);
  EXPECT_EQ(Users(), 0);
  EXPECT_EQ(Readers(), 0);
  const ReferenceRingCounts counts = GetReferenceRingCounts();
  EXPECT_EQ(counts.cycleCountdown, start_.cycleCountdown);
}

// Another process opens "Vocalith" by name and finds the slot layout and
// what this process wrote; once the ring is released the name is gone.
TEST_F(ReferenceRingTest, SecondProcessSeesTheSlotLayout) {
  ReferenceRingControl* ring = AttachReferenceRing(true);
  ASSERT_NE(ring, nullptr);
  ASSERT_NE(ring->view, nullptr);
  RaiseLiveFlag(ring->readerLive);
  const std::vector<float> mono(480, 0.5f);
  ASSERT_TRUE(WriteRingBuffer(*ring, mono.data(), 480));
  EXPECT_EQ(RunPeer(L""), 0u);
  DetachReferenceRing(true);
  EXPECT_EQ(RunPeer(L"absent"), 0u);
}

}  // namespace
}  // namespace vl
