// The process-wide reference ring on a named paging-file section.
#include "apo/reference_ring.h"

#include <windows.h>

#include <atomic>
#include <new>

namespace vl {
namespace {

ReferenceRingControl* theRingControl = nullptr;  // guarded by ringAttachLock
std::atomic<int32_t> ringUserCount{0};           // attached effect objects
SRWLOCK ringLock = SRWLOCK_INIT;                 // the readers' cycle counters, held for a few instructions
ReaderCycle ringReaders{};                       // guarded by ringLock
// Attach and detach run whole under this lock, so creation and the last
// release never overlap. Never held on a real-time thread.
SRWLOCK ringAttachLock = SRWLOCK_INIT;

class RingLock final : public RingCounterLock {
 public:
  void Acquire() override { AcquireSRWLockExclusive(&ringLock); }
  void Release() override { ReleaseSRWLockExclusive(&ringLock); }
};
RingLock ringCounterLock;

class AttachGuard {
 public:
  AttachGuard() { AcquireSRWLockExclusive(&ringAttachLock); }
  ~AttachGuard() { ReleaseSRWLockExclusive(&ringAttachLock); }
  AttachGuard(const AttachGuard&) = delete;
  AttachGuard& operator=(const AttachGuard&) = delete;
};

// Security for the section: full access for the account of this process and
// for the system, nobody else; the list is protected from inherited entries.
class RingSecurity {
 public:
  bool Build() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return false;
    }
    DWORD userBytes = 0;
    const BOOL gotUser = GetTokenInformation(token, TokenUser, userBuffer_, sizeof(userBuffer_), &userBytes);
    CloseHandle(token);
    if (!gotUser) {
      return false;
    }
    PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer_)->User.Sid;
    DWORD systemBytes = sizeof(systemSid_);
    PSID system = systemSid_;
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemBytes)) {
      return false;
    }
    PACL acl = reinterpret_cast<PACL>(aclBuffer_);
    const DWORD aclBytes =
        sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(user) + GetLengthSid(system);
    if (aclBytes > sizeof(aclBuffer_) || !InitializeAcl(acl, aclBytes, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_MAP_ALL_ACCESS, user) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_MAP_ALL_ACCESS, system)) {
      return false;
    }
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return false;
    }
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return true;
  }

  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  alignas(8) BYTE userBuffer_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE]{};
  alignas(8) BYTE systemSid_[SECURITY_MAX_SID_SIZE]{};
  alignas(8) BYTE aclBuffer_[sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)]{};
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Makes (or opens) the section and maps it whole; false leaves no handle open.
bool MapRingSection(ReferenceRingControl& control) {
  RingSecurity security;
  if (!security.Build()) {
    return false;
  }
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0, kRingSectionBytes,
                                      kReferenceRingSectionName);
  if (section == nullptr) {
    return false;
  }
  // A section that already exists with less than a ring's size fails here.
  void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, kRingSectionBytes);
  if (view == nullptr) {
    CloseHandle(section);
    return false;
  }
  if (!ConnectRingView(control, view, kRingSectionBytes)) {
    UnmapViewOfFile(view);
    CloseHandle(section);
    return false;
  }
  control.sectionHandle = section;
  return true;
}

void ReleaseReferenceRing(ReferenceRingControl* control) {
  control->readSlot.store(nullptr);
  control->writeSlot.store(nullptr);
  if (control->view != nullptr) {
    UnmapViewOfFile(control->view);
  }
  if (control->sectionHandle != nullptr) {
    CloseHandle(control->sectionHandle);
  }
  delete control;
}

}  // namespace

bool CreateReferenceRing(ReferenceRingControl* control) {
  if (control == nullptr) {
    return false;
  }
  ClearRingControl(*control);
  ringUserCount.store(0);
  // No object is attached, so nobody holds the ring lock.
  InitializeSRWLock(&ringLock);
  const bool mapped = MapRingSection(*control);
  theRingControl = control;
  return mapped;
}

// Writer and readers attach alike; a reader joins the readers' cycle only
// while its stream is locked (JoinReferenceReaders).
ReferenceRingControl* AttachReferenceRing(bool /*isWriter*/) {
  AttachGuard guard;
  if (theRingControl == nullptr) {
    ReferenceRingControl* control = new (std::nothrow) ReferenceRingControl();
    if (control == nullptr) {
      return nullptr;
    }
    CreateReferenceRing(control);
  }
  ringUserCount.fetch_add(1);
  return theRingControl;
}

void DetachReferenceRing(bool /*isWriter*/) {
  AttachGuard guard;
  if (theRingControl == nullptr || ringUserCount.load() <= 0) {
    return;
  }
  const int32_t remaining = ringUserCount.fetch_sub(1) - 1;
  ResetIdleRingPositions(*theRingControl);
  if (remaining == 0) {
    ReferenceRingControl* control = theRingControl;
    theRingControl = nullptr;
    ReleaseReferenceRing(control);
  }
}

void JoinReferenceReaders() { RegisterRingReader(ringReaders, ringCounterLock); }

void LeaveReferenceReaders() { LeaveRingReaderCycle(ringReaders, ringCounterLock); }

void FinishReferenceRead(ReferenceRingControl& control, const RingRead& read) {
  FinishRingRead(control, read, ringReaders, ringCounterLock);
}

ReferenceRingCounts GetReferenceRingCounts() {
  ReferenceRingCounts counts{};
  counts.ringUserCount = ringUserCount.load();
  ringCounterLock.Acquire();
  counts.registeredReaders = ringReaders.registeredReaders;
  counts.cycleCountdown = ringReaders.cycleCountdown;
  ringCounterLock.Release();
  return counts;
}

ReferenceRingControl* CurrentReferenceRing() {
  AttachGuard guard;
  return theRingControl;
}

}  // namespace vl
