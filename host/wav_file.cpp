// WAV file reading and writing on the system's wide-character file calls, so
// any name the file system takes works; the output is written under a
// temporary name beside it and renamed into place only when it is complete.
#include "host/wav_file.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "host/win_text.h"

namespace vl::host {
namespace {

// Reads WAV recordings through a source that decodes frames on demand, and writes float output
// that takes its final name only once it is whole. OpenWavSource walks the chunks, checks the
// format and data sizes, then hands the open handle to a WavReader that the source's callbacks
// keep alive. For output, a FloatWavWriter is opened, fed by Append, closed and committed in that
// order, and WriteFloatWavFile runs those steps for samples already in memory. The header goes out
// first with its final sizes, so Close has to compare the samples received with the number
// announced.
constexpr DWORD kIoPiece = 1 << 20;                  // bytes per ReadFile/WriteFile call
// The margin below 4 GiB leaves room for the 50 bytes that Open adds to the payload: 0xFFFFFF00 +
// 50 is 0xFFFFFF32, which still fits in 32 bits.
constexpr uint64_t kMaxRiffPayload = 0xFFFFFF00ull;  // a RIFF size is 32 bits
constexpr wchar_t kPartialSuffix[] = L".partial";    // the output while it is being written

// Owns one Windows handle and closes it when it goes out of scope. INVALID_HANDLE_VALUE marks the
// empty state, which is also what CreateFileW returns on failure, so a failed open can be wrapped
// first and tested with Open() afterwards.
class File {
 public:
  explicit File(HANDLE handle) : handle_(handle) {}
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return handle_; }
  void Release() { handle_ = INVALID_HANDLE_VALUE; }  // the handle passes to another owner
  bool Close() {
    // An empty object counts as closed successfully, so the destructor may run after an explicit
    // Close or a Release.
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    const bool ok = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE handle_;
};

// Joins four bytes, lowest first, whatever the alignment of `p`: 10 B1 02 00 gives 0x0002B110, or
// 176400.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8)
    b.push_back(static_cast<uint8_t>(v >> s));
}

// Copies exactly four characters and no terminator, so shorter names need their padding in the
// literal, as in "fmt ".
void PutTag(std::vector<uint8_t>& b, const char* tag) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(tag[i]));
}

// Reads `size` bytes at `offset`; false when the file holds fewer.
bool ReadAt(HANDLE h, uint64_t offset, uint8_t* data, size_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return false;
  size_t done = 0;
  // A request of 2.5 MiB becomes reads of 1, 1 and 0.5 MiB. ReadFile reports the end of the file
  // as success with fewer bytes, so the count has to be compared as well.
  while (done < size) {
    const DWORD want = static_cast<DWORD>(size - done < kIoPiece ? size - done : kIoPiece);
    DWORD got = 0;
    if (!ReadFile(h, data + done, want, &got, nullptr) || got != want) return false;
    done += got;
  }
  return true;
}

// Writes at the handle's current position, so successive calls follow one another in the file. A
// short write counts as a failure.
bool WriteAll(HANDLE h, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const DWORD want = static_cast<DWORD>(size - done < kIoPiece ? size - done : kIoPiece);
    DWORD put = 0;
    if (!WriteFile(h, data + done, want, &put, nullptr) || put != want) return false;
    done += put;
  }
  return true;
}

std::string SystemReason(DWORD error) { return SystemMessage(error) + " (error " + std::to_string(error) + ")"; }

// Why `path` cannot be read as a file, "" when it can.
std::string CannotRead(const std::wstring& path) {
  // The attributes are looked up first so that a folder gets its own message; CreateFileW without
  // backup semantics would only report that access is denied.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return "cannot open: " + SystemMessage(error) + " (error " + std::to_string(error) + ")";
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a folder, not a WAV file";
  // A trial open that is closed again at once. Sharing for reading only makes it fail while
  // another program has the file open for writing.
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
  // With no buffer the call returns the size including the terminator, and with a large enough one
  // the length without it. For C:\a.wav that is n = 9 and then m = 8, so m < n means the name
  // fitted.
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD m = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(m < n ? m : 0);
  return full;
}

// Volume serial and file index of an existing file, false when it cannot be opened.
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
  // Access 0 asks for metadata only, which together with full sharing works even while others hold
  // the file open. Backup semantics let folders be opened too.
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
  // Comparing names needs no file on disk, so this also recognises an output that does not exist
  // yet.
  if (CompareStringOrdinal(fa.c_str(), static_cast<int>(fa.size()), fb.c_str(), static_cast<int>(fb.size()), TRUE) ==
      CSTR_EQUAL) {
    return true;
  }
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  // A file index is unique only within its volume, so the serial number has to match as well.
  return FileIdentity(a, &ia) && FileIdentity(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

namespace {

// One recording's data chunk, decoded a block at a time as frames are asked for.
class WavReader {
 public:
  WavReader(HANDLE handle, const WavFormat& format, uint64_t dataOffset, size_t frames, std::string name)
      : file_(handle), format_(format), dataOffset_(dataOffset), frames_(frames), name_(std::move(name)) {
    // Frames per block, 262144 for 16-bit stereo with its 4-byte frames. The format must have
    // passed ParseWavFormat, which rules out a blockAlign of zero.
    blockCapacity_ = kIoPiece / format.blockAlign;
  }

  // Frames [first, first + count) into `out`: zeros past the end, and zeros
  // from a failed read on (error() says why).
  void Read(size_t first, size_t count, float* out) {
    const unsigned channels = format_.channels;
    for (size_t done = 0; done < count;) {
      const size_t at = first + done;
      // The end is tested before Load, which subtracts `at` from frames_ in unsigned arithmetic.
      // With 10 frames, Read(8, 5) copies two frames and then zeros the other three.
      if (at >= frames_ || ((at < blockFirst_ || at >= blockFirst_ + blockFrames_) && !Load(at))) {
        std::memset(out + done * channels, 0, (count - done) * channels * sizeof(float));
        return;
      }
      const size_t left = blockFirst_ + blockFrames_ - at;
      const size_t n = count - done < left ? count - done : left;
      std::memcpy(out + done * channels, block_.data() + (at - blockFirst_) * channels, n * channels * sizeof(float));
      done += n;
    }
  }
  const std::string& Error() const { return error_; }

 private:
  bool Load(size_t at) {
    // Emptied before anything can fail, so that a failed load never leaves Read a block whose
    // range and contents disagree; the next Read simply tries again.
    blockFrames_ = 0;
    const size_t n = frames_ - at < blockCapacity_ ? frames_ - at : blockCapacity_;
    bytes_.resize(n * format_.blockAlign);
    if (!ReadAt(file_.Handle(), dataOffset_ + static_cast<uint64_t>(at) * format_.blockAlign, bytes_.data(),
                bytes_.size())) {
      // Only the first failure is kept, since later ones tend to follow from it.
      if (error_.empty()) error_ = name_ + ": read failed: " + SystemReason(GetLastError());
      return false;
    }
    const std::string e = DecodeSamples(format_, bytes_.data(), bytes_.size(), &block_);
    if (!e.empty()) {
      if (error_.empty()) error_ = name_ + ": " + e;
      return false;
    }
    blockFirst_ = at;
    blockFrames_ = n;
    return true;
  }

  File file_;
  WavFormat format_;
  uint64_t dataOffset_;
  size_t frames_, blockCapacity_ = 0;
  std::string name_, error_;
  std::vector<uint8_t> bytes_;
  std::vector<float> block_;  // frames [blockFirst_, blockFirst_ + blockFrames_)
  size_t blockFirst_ = 0, blockFrames_ = 0;
};

}  // namespace

std::string OpenWavSource(const std::wstring& path, WavFormat* format, SignalSource* source) {
  const std::string name = Narrow(path);
  const std::string unreadable = CannotRead(path);
  if (!unreadable.empty()) return name + ": " + unreadable;
  // Others may still read, rename or delete the file while the source is open, but not write to
  // it, so the sizes checked below stay true.
  File file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.Open()) return name + ": cannot open: " + SystemReason(GetLastError());
  HANDLE h = file.Handle();
  LARGE_INTEGER fileSize{};
  if (!GetFileSizeEx(h, &fileSize)) return name + ": cannot read its size: " + SystemReason(GetLastError());
  const uint64_t size = static_cast<uint64_t>(fileSize.QuadPart);
  uint8_t header[12];
  // The length test comes first, so a file under 12 bytes gets this message and not a read error.
  if (size < sizeof header || !ReadAt(h, 0, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    return name + ": not a RIFF WAVE file";
  }
  // The chunks inside the RIFF chunk (or the file, when it claims more), each
  // padded to an even size; the fmt and data chunks in either order.
  const uint64_t riffEnd = 8 + static_cast<uint64_t>(Le32(header + 4)) < size ? 8 + Le32(header + 4) : size;
  WavFormat wav;
  bool haveFormat = false, haveData = false;
  uint64_t dataOffset = 0, dataSize = 0;
  // `at` is 64 bits wide so that a chunk size near 4 GiB cannot wrap it round and make the walk
  // loop. If a chunk header cannot be read, the checks after the loop report what was not found.
  for (uint64_t at = 12; at + 8 <= riffEnd;) {
    uint8_t chunk[8];
    if (!ReadAt(h, at, chunk, sizeof chunk)) break;
    const uint32_t chunkSize = Le32(chunk + 4);
    // The first fmt chunk counts and later ones are stepped over; the same holds for data.
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
      // Checked before the vector is allocated, because the size comes straight from the file.
      if (chunkSize > kMaxFormatChunkBytes) {
        return name + ": fmt chunk of " + std::to_string(chunkSize) + " bytes (at most " +
               std::to_string(kMaxFormatChunkBytes) + " are read)";
      }
      std::vector<uint8_t> formatBytes(chunkSize);
      if (!ReadAt(h, at + 8, formatBytes.data(), formatBytes.size())) return name + ": fmt chunk truncated";
      const std::string error = ParseWavFormat(formatBytes.data(), formatBytes.size(), &wav);
      if (!error.empty()) return name + ": " + error;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0 && !haveData) {
      dataOffset = at + 8;
      dataSize = chunkSize;
      haveData = true;
    }
    // A 16-byte fmt chunk at 12 puts the next one at 36; a chunk of 5 bytes advances by 8 + 5 + 1
    // = 14.
    at += 8 + static_cast<uint64_t>(chunkSize) + (chunkSize & 1);
  }
  if (!haveFormat && !haveData) return name + ": no fmt chunk and no data chunk";
  if (!haveFormat) return name + ": no fmt chunk";
  if (!haveData) return name + ": no data chunk";
  // The chunk may claim more than the file holds.
  if (dataOffset + dataSize > size) return name + ": data chunk truncated";
  // blockAlign is nonzero here because ParseWavFormat accepted it. With 4-byte frames, 1002 data
  // bytes are refused, while an empty data chunk passes as 0 frames.
  if (dataSize % wav.blockAlign != 0) return name + ": data chunk is not a whole number of frames";
  const size_t frames = static_cast<size_t>(dataSize / wav.blockAlign);
  auto reader = std::make_shared<WavReader>(h, wav, dataOffset, frames, name);
  // The reader owns the handle from here on; without this, `file` would close it on return and
  // later reads would fail.
  file.Release();
  SignalSource s;
  s.rate = wav.sampleRate;
  s.channels = wav.channels;
  s.frames = frames;
  // Both callbacks share one reader, so copies of the source use the same block and the same
  // error, and the file closes when the last copy goes. Nothing here locks, so calls must not
  // overlap.
  s.read = [reader](size_t first, size_t count, float* out) { reader->Read(first, count, out); };
  s.error = [reader] { return reader->Error(); };
  *format = wav;
  *source = std::move(s);
  return "";
}

FloatWavWriter::~FloatWavWriter() {
  // Also covers a file that was closed but never committed. An empty partial_ means no file was
  // created, so there is nothing to delete.
  if (!committed_ && !partial_.empty()) Remove();
}

std::string FloatWavWriter::Open(const std::wstring& path, uint16_t channels, uint32_t sampleRate, size_t frames) {
  const std::string name = Narrow(path);
  if (channels == 0) return name + ": no channels";
  const uint64_t dataBytes = static_cast<uint64_t>(frames) * channels * 4;
  if (dataBytes > kMaxRiffPayload) return name + ": output too long for a WAV file";
  // RIFF, fmt, fact (a non-PCM format carries its frame count) and the data chunk's header.
  const std::vector<uint8_t> format = FloatFormatChunk(channels, sampleRate);
  std::vector<uint8_t> head;
  PutTag(head, "RIFF");
  // Counts what follows the size field: WAVE, the fmt chunk, 12 bytes of fact and the data header,
  // 50 bytes in all. 48000 stereo frames give 384000 + 50 = 384050.
  Put32(head, static_cast<uint32_t>(4 + 8 + format.size() + 12 + 8 + dataBytes));
  PutTag(head, "WAVE");
  PutTag(head, "fmt ");
  Put32(head, static_cast<uint32_t>(format.size()));
  head.insert(head.end(), format.begin(), format.end());
  PutTag(head, "fact");
  Put32(head, 4);
  Put32(head, static_cast<uint32_t>(frames));
  PutTag(head, "data");
  Put32(head, static_cast<uint32_t>(dataBytes));
  // Written under a temporary name and renamed when complete: a failed run
  // leaves neither a partial file nor a stale one under the output's name.
  path_ = path;
  partial_ = path + kPartialSuffix;
  // No sharing: others cannot open the file until Close has released it.
  HANDLE h = CreateFileW(partial_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Saved before DeleteFileW, which may replace the thread's last error.
    const DWORD error = GetLastError();
    partial_.clear();
    DeleteFileW(path.c_str());
    return name + ": cannot create: " + SystemReason(error);
  }
  handle_ = h;
  expected_ = static_cast<uint64_t>(frames) * channels;
  // Append uses the capacity as its block size, so this must come before the first sample.
  buffer_.reserve(kIoPiece / sizeof(float));
  if (!WriteAll(h, head.data(), head.size())) {
    const DWORD error = GetLastError();
    Remove();
    return name + ": write failed: " + SystemReason(error);
  }
  return "";
}

void FloatWavWriter::Append(const float* samples, size_t count) {
  // Samples that arrive before Open, after Close or after a failed write are dropped; the loss
  // shows up in Close.
  while (count > 0 && handle_ != nullptr && !failed_) {
    const size_t room = buffer_.capacity() - buffer_.size();
    const size_t n = count < room ? count : room;
    buffer_.insert(buffer_.end(), samples, samples + n);
    samples += n;
    count -= n;
    // Flushing as soon as the buffer is full keeps `room` above zero on the next pass. With a
    // capacity of 262144, appending 300000 samples writes one block and leaves 37856 buffered.
    if (buffer_.size() == buffer_.capacity()) Flush();
  }
}

void FloatWavWriter::Flush() {
  if (buffer_.empty() || handle_ == nullptr || failed_) return;
  const std::vector<uint8_t> bytes = EncodeFloat32(buffer_);
  if (!WriteAll(static_cast<HANDLE>(handle_), bytes.data(), bytes.size())) {
    failed_ = true;
    error_ = GetLastError();
  }
  // Counts the samples even when the write failed, which is why Close looks at failed_ before it
  // compares totals. clear() keeps the capacity reserved in Open.
  written_ += buffer_.size();
  buffer_.clear();
}

std::string FloatWavWriter::Close() {
  const std::string name = Narrow(path_);
  if (handle_ == nullptr) return name + ": write failed: the file is not open";
  Flush();
  // Closing can itself report a failure, which counts like a failed write unless an earlier one is
  // already recorded.
  if (!CloseHandle(static_cast<HANDLE>(handle_)) && !failed_) {
    failed_ = true;
    error_ = GetLastError();
  }
  handle_ = nullptr;
  if (failed_) {
    Remove();
    return name + ": write failed: " + SystemReason(error_);
  }
  // The header already states the length, so too few or too many samples make the file wrong.
  // After announcing 100 stereo frames, 198 samples give "198 of 200".
  if (written_ != expected_) {
    Remove();
    return name + ": write failed: " + std::to_string(written_) + " of " + std::to_string(expected_) +
           " samples produced";
  }
  return "";
}

std::string FloatWavWriter::Commit() {
  const std::string name = Narrow(path_);
  if (handle_ != nullptr || partial_.empty()) return name + ": cannot create: the file is not complete";
  // Both names are in the same folder, so this is a rename and not a copy, and it replaces an
  // older output.
  if (!MoveFileExW(partial_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    Remove();
    return name + ": cannot create: " + SystemReason(error);
  }
  committed_ = true;
  return "";
}

void FloatWavWriter::Remove() {
  // The handle must go first: the file was opened without sharing, so DeleteFileW would fail while
  // it is open.
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  DeleteFileW(partial_.c_str());
  DeleteFileW(path_.c_str());
}

std::string WriteFloatWavFile(const std::wstring& path, uint16_t channels, uint32_t sampleRate,
                              const std::vector<float>& samples) {
  FloatWavWriter writer;
  // Zero channels are passed on for Open to refuse, without dividing by zero. Leftover samples are
  // caught by Close: 5 samples in 2 channels announce 2 frames, and 5 of 4 is an error.
  std::string e = writer.Open(path, channels, sampleRate, channels != 0 ? samples.size() / channels : 0);
  if (!e.empty()) return e;
  writer.Append(samples.data(), samples.size());
  e = writer.Close();
  return e.empty() ? writer.Commit() : e;
}

}  // namespace vl::host
