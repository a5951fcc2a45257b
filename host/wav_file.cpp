// WAV file reading and writing with mmioOpen, mmioDescend, mmioRead,
// mmioCreateChunk, mmioWrite and mmioAscend.
#include "host/wav_file.h"

#include <windows.h>
#include <mmsystem.h>

#include <vector>

#include "host/win_text.h"

namespace vl::host {
namespace {

constexpr LONG kIoPiece = 1 << 20;                   // bytes per mmioRead/mmioWrite call
constexpr uint64_t kMaxRiffPayload = 0xFFFFFF00ull;  // a RIFF size is 32 bits

class MmioFile {
 public:
  MmioFile(const std::wstring& path, DWORD flags) {
    std::vector<wchar_t> name(path.begin(), path.end());
    name.push_back(L'\0');
    handle_ = mmioOpenW(name.data(), nullptr, flags);
  }
  ~MmioFile() {
    if (handle_ != nullptr) mmioClose(handle_, 0);
  }
  MmioFile(const MmioFile&) = delete;
  MmioFile& operator=(const MmioFile&) = delete;

  HMMIO Handle() const { return handle_; }
  // Closes and reports whether the buffered writes reached the file.
  bool Close() {
    const MMRESULT r = mmioClose(handle_, 0);
    handle_ = nullptr;
    return r == MMSYSERR_NOERROR;
  }

 private:
  HMMIO handle_ = nullptr;
};

bool ReadAll(HMMIO h, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const LONG want = static_cast<LONG>(size - done < static_cast<size_t>(kIoPiece) ? size - done : kIoPiece);
    const LONG got = mmioRead(h, reinterpret_cast<HPSTR>(data + done), want);
    if (got != want) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(HMMIO h, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const LONG want = static_cast<LONG>(size - done < static_cast<size_t>(kIoPiece) ? size - done : kIoPiece);
    if (mmioWrite(h, reinterpret_cast<const char*>(data + done), want) != want) return false;
    done += static_cast<size_t>(want);
  }
  return true;
}

// Why `path` cannot be read as a file, "" when it can.
std::string CannotRead(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return "cannot open: " + SystemMessage(error) + " (error " + std::to_string(error) + ")";
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a folder, not a WAV file";
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return "cannot open: " + SystemMessage(error) + " (error " + std::to_string(error) + ")";
  }
  CloseHandle(file);
  return "";
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD m = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(m < n ? m : 0);
  return full;
}

// Volume serial and file index of an existing file, false when it cannot be opened.
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(file, info) != 0;
  CloseHandle(file);
  return ok;
}

}  // namespace

bool SameFile(const std::wstring& a, const std::wstring& b) {
  const std::wstring fa = FullPath(a), fb = FullPath(b);
  if (CompareStringOrdinal(fa.c_str(), static_cast<int>(fa.size()), fb.c_str(), static_cast<int>(fb.size()), TRUE) ==
      CSTR_EQUAL) {
    return true;
  }
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  return FileIdentity(a, &ia) && FileIdentity(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::string ReadWavFile(const std::wstring& path, WavData* out) {
  const std::string name = Narrow(path);
  const std::string unreadable = CannotRead(path);
  if (!unreadable.empty()) return name + ": " + unreadable;
  MmioFile file(path, MMIO_READ | MMIO_ALLOCBUF | MMIO_DENYWRITE);
  HMMIO h = file.Handle();
  if (h == nullptr) return name + ": cannot open";
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  if (mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) return name + ": not a RIFF WAVE file";
  // The fmt and data chunks in either order, other chunks skipped.
  WavData data;
  bool haveFormat = false, haveData = false;
  MMCKINFO dataChunk{};
  for (;;) {
    MMCKINFO chunk{};
    if (mmioDescend(h, &chunk, &riff, 0) != MMSYSERR_NOERROR) break;
    if (chunk.ckid == mmioFOURCC('f', 'm', 't', ' ') && !haveFormat) {
      if (chunk.cksize > kMaxFormatChunkBytes) {
        return name + ": fmt chunk of " + std::to_string(chunk.cksize) + " bytes (at most " +
               std::to_string(kMaxFormatChunkBytes) + " are read)";
      }
      std::vector<uint8_t> formatBytes(chunk.cksize);
      if (!ReadAll(h, formatBytes.data(), formatBytes.size())) return name + ": fmt chunk truncated";
      const std::string error = ParseWavFormat(formatBytes.data(), formatBytes.size(), &data.format);
      if (!error.empty()) return name + ": " + error;
      haveFormat = true;
    } else if (chunk.ckid == mmioFOURCC('d', 'a', 't', 'a') && !haveData) {
      dataChunk = chunk;
      haveData = true;
    }
    if (mmioAscend(h, &chunk, 0) != MMSYSERR_NOERROR) break;
  }
  if (!haveFormat && !haveData) return name + ": no fmt chunk and no data chunk";
  if (!haveFormat) return name + ": no fmt chunk";
  if (!haveData) return name + ": no data chunk";
  // The chunk may claim more than the file holds: the read then comes up short.
  const LONG here = mmioSeek(h, static_cast<LONG>(dataChunk.dwDataOffset), SEEK_SET);
  const LONG end = mmioSeek(h, 0, SEEK_END);
  if (here < 0 || end < here || static_cast<uint64_t>(end - here) < dataChunk.cksize) {
    return name + ": data chunk truncated";
  }
  mmioSeek(h, here, SEEK_SET);
  std::vector<uint8_t> bytes(dataChunk.cksize);
  if (!ReadAll(h, bytes.data(), bytes.size())) return name + ": data chunk truncated";
  const std::string error = DecodeSamples(data.format, bytes.data(), bytes.size(), &data.samples);
  if (!error.empty()) return name + ": " + error;
  data.frames = data.samples.size() / data.format.channels;
  *out = std::move(data);
  return "";
}

std::string WriteFloatWavFile(const std::wstring& path, uint16_t channels, uint32_t sampleRate,
                              const std::vector<float>& samples) {
  const std::string name = Narrow(path);
  if (channels == 0) return name + ": no channels";
  const uint64_t dataBytes = static_cast<uint64_t>(samples.size()) * 4;
  if (dataBytes > kMaxRiffPayload) return name + ": output too long for a WAV file";
  // The system's reason when the file cannot be made (mmioOpen gives none).
  HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return name + ": cannot create: " + SystemMessage(error) + " (error " + std::to_string(error) + ")";
  }
  CloseHandle(probe);
  MmioFile file(path, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
  HMMIO h = file.Handle();
  if (h == nullptr) return name + ": cannot create";
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  if (mmioCreateChunk(h, &riff, MMIO_CREATERIFF) != MMSYSERR_NOERROR) return name + ": write failed";
  const std::vector<uint8_t> format = FloatFormatChunk(channels, sampleRate);
  MMCKINFO chunk{};
  chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
  if (mmioCreateChunk(h, &chunk, 0) != MMSYSERR_NOERROR || !WriteAll(h, format.data(), format.size()) ||
      mmioAscend(h, &chunk, 0) != MMSYSERR_NOERROR) {
    return name + ": write failed";
  }
  // A non-PCM format carries the frame count in a fact chunk.
  const uint32_t frames = static_cast<uint32_t>(samples.size() / channels);
  const uint8_t fact[4] = {static_cast<uint8_t>(frames), static_cast<uint8_t>(frames >> 8),
                           static_cast<uint8_t>(frames >> 16), static_cast<uint8_t>(frames >> 24)};
  chunk = MMCKINFO{};
  chunk.ckid = mmioFOURCC('f', 'a', 'c', 't');
  if (mmioCreateChunk(h, &chunk, 0) != MMSYSERR_NOERROR || !WriteAll(h, fact, sizeof fact) ||
      mmioAscend(h, &chunk, 0) != MMSYSERR_NOERROR) {
    return name + ": write failed";
  }
  const std::vector<uint8_t> bytes = EncodeFloat32(samples);
  chunk = MMCKINFO{};
  chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
  if (mmioCreateChunk(h, &chunk, 0) != MMSYSERR_NOERROR || !WriteAll(h, bytes.data(), bytes.size()) ||
      mmioAscend(h, &chunk, 0) != MMSYSERR_NOERROR || mmioAscend(h, &riff, 0) != MMSYSERR_NOERROR) {
    return name + ": write failed";
  }
  if (!file.Close()) return name + ": write failed";
  return "";
}

}  // namespace vl::host
