// A second process for the reference ring test: opens the shared section by
// name, read only, and checks the slot layout from raw byte offsets.
//   ring_peer            the section exists; slot 0 holds 480 frames of 0.5,
//                        every other slot is fresh
//   ring_peer absent     the section does not exist
// Exit code 0 when the check holds; the reason is printed otherwise.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kSlots = 10;
constexpr uint32_t kSlotBytes = 7720;
constexpr uint32_t kSectionBytes = kSlots * kSlotBytes;
constexpr uint32_t kWrittenFrames = 480;
constexpr float kWrittenValue = 0.5f;

template <typename T>
T ReadAt(const uint8_t* bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof(T));
  return value;
}

int CheckLayout(const uint8_t* section) {
  // Slot 9's next is slot 0 in the creator's view: every link follows from it.
  const uint64_t base = ReadAt<uint64_t>(section, 9 * kSlotBytes + 8);
  for (uint32_t i = 0; i < kSlots; ++i) {
    const uint8_t* slot = section + i * kSlotBytes;
    const uint64_t prev = ReadAt<uint64_t>(slot, 0);
    const uint64_t next = ReadAt<uint64_t>(slot, 8);
    const uint32_t frames = ReadAt<uint32_t>(slot, 16);
    const uint32_t index = ReadAt<uint32_t>(slot, 20);
    if (index != i || prev != base + ((i + kSlots - 1) % kSlots) * kSlotBytes ||
        next != base + ((i + 1) % kSlots) * kSlotBytes) {
      std::printf("slot %u: index %u prev %llx next %llx base %llx\n", i, index, static_cast<unsigned long long>(prev),
                  static_cast<unsigned long long>(next), static_cast<unsigned long long>(base));
      return 4;
    }
    const uint32_t expectedFrames = i == 0 ? kWrittenFrames : 1920;
    const float expectedValue = i == 0 ? kWrittenValue : 0.0f;
    if (frames != expectedFrames) {
      std::printf("slot %u: %u frames\n", i, frames);
      return 5;
    }
    for (uint32_t k = 0; k < expectedFrames; ++k) {
      if (ReadAt<float>(slot, 40 + 4 * k) != expectedValue) {
        std::printf("slot %u: sample %u differs\n", i, k);
        return 5;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool expectAbsent = argc > 1 && std::strcmp(argv[1], "absent") == 0;
  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Vocalith");
  if (section == nullptr) {
    const DWORD error = GetLastError();
    if (expectAbsent && error == ERROR_FILE_NOT_FOUND) {
      return 0;
    }
    std::printf("open failed: %lu\n", error);
    return 2;
  }
  if (expectAbsent) {
    std::printf("section still exists\n");
    CloseHandle(section);
    return 6;
  }
  const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, kSectionBytes);
  if (view == nullptr) {
    std::printf("map failed: %lu\n", GetLastError());
    CloseHandle(section);
    return 3;
  }
  const int result = CheckLayout(static_cast<const uint8_t*>(view));
  UnmapViewOfFile(view);
  CloseHandle(section);
  return result;
}
