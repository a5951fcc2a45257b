// Running the host program and reading its files for the tests.
#include "host_process.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>

namespace vl::host::test {
namespace {

// Starts the host program that lies beside the test executable, collects both of its output
// streams and turns its key=value lines into a report for the tests to query. The remaining
// helpers write and read the files exchanged with it, including float WAV files. Command lines and
// file names pass through one UTF-8 to UTF-16 conversion before they reach Windows. Failures come
// back as values, such as false, an empty vector or a text in the error output, so the calling
// test decides what they mean.
std::wstring Wide(const std::string& text) {
  // A length of -1 makes the count include the terminator: "ab" gives 3, and the last character is
  // cut off again below. A failed conversion gives 0 and ends as an empty string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

// Reads until the pipe breaks, which happens once every write handle to it is closed, this
// process's own copy included.
std::string ReadPipe(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  return text;
}

// Widening before the shift matters: a byte of 0x80 or more shifted by 24 as a plain int would run
// into the sign bit.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

constexpr int kStartAttempts = 3;     // tries to start the host program
constexpr DWORD kStartRetryMs = 200;  // pause between two tries

}  // namespace

// A missing key gives NaN, which fails ordinary comparisons and so fails the test instead of
// passing as 0. A value that is not numeric makes std::stod throw.
double HostRun::Number(const std::string& key) const {
  const auto it = report.find(key);
  return it == report.end() ? std::numeric_limits<double>::quiet_NaN() : std::stod(it->second);
}

// The marker keeps an absent key apart from a key reported with an empty value.
std::string HostRun::Text(const std::string& key) const {
  const auto it = report.find(key);
  return it == report.end() ? "<missing>" : it->second;
}

// Keeps the trailing separator, so callers append a file name directly.
std::string TestDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/") + 1);
}

// The result of the creation is ignored because the directory may exist from an earlier run; files
// left in it stay.
std::string ScratchDirectory(const std::string& name) {
  const std::string dir = TestDirectory() + "scratch_" + name + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

HostRun RunHostProgram(const std::vector<std::string>& args) {
  HostRun run;
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) inside
  // libstdc++ on a literal + std::string.
  std::string command = "\"";
  command += TestDirectory();
  command += "vorlane_host.exe\"";
  for (const std::string& a : args)
    command += " \"" + a + "\"";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return run;
  // The security attributes made both ends inheritable, but the child needs only the write ends.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  // CreateProcessW may modify the command line in place, so it gets a writable buffer.
  std::wstring wide = Wide(command);
  // Wine's process start can fail for a moment while many programs start and
  // end on one wineserver: a few tries, then the failure with its code.
  BOOL started = FALSE;
  DWORD startError = 0;
  for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
    if (attempt > 0) Sleep(kStartRetryMs);
    started = CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    if (!started) startError = GetLastError();
  }
  // Without closing these copies the reads below would never see the end of the output.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (started) {
    // Both pipes drain at once, so a full stderr never blocks the host.
    std::thread errReader([&] { run.err = ReadPipe(errRead); });
    run.out = ReadPipe(outRead);
    errReader.join();
    // Waiting comes after draining; a child blocked on a full pipe would never exit.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exitCode = code;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else {
    run.err = "cannot start (error " + std::to_string(startError) + ") " + command;
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    // A carriage return left by a Windows line end would turn the value "1" into something unequal
    // to "1".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first equals sign divides, and a repeated key keeps its last value.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) run.report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return run;
}

// A file that cannot be opened gives the same empty result as an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = _wfopen(Wide(path).c_str(), L"rb");
  if (file == nullptr) return bytes;
  uint8_t buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(file);
  return bytes;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = _wfopen(Wide(path).c_str(), L"wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The close comes first in the condition so that it also happens after a short write, and a
  // failure while flushing counts too.
  return std::fclose(file) == 0 && ok;
}

bool FileExists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<uint8_t> FloatWavBytes(unsigned channels, uint32_t rate, const std::vector<float>& samples) {
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 4);
  // Eleven little-endian words, 44 bytes. Words holding two 16-bit fields put the earlier field in
  // the low half: two channels give 0x00020003. The RIFF size leaves out its own first 8 bytes,
  // hence 36 plus the data.
  const uint32_t header[11] = {0x46464952,  // "RIFF"
                               36 + dataBytes,
                               0x45564157,  // "WAVE"
                               0x20746d66,  // "fmt "
                               16,
                               3u | (channels << 16),  // IEEE float, channels
                               rate,
                               rate * channels * 4,
                               (channels * 4) | (32u << 16),  // block align, bits
                               0x61746164,                    // "data"
                               dataBytes};
  std::vector<uint8_t> b(sizeof header + dataBytes);
  std::memcpy(b.data(), header, sizeof header);
  if (dataBytes != 0) std::memcpy(b.data() + sizeof header, samples.data(), dataBytes);
  return b;
}

// Walks the chunks to the data chunk without looking at the format, so the caller must know the
// file holds floats. On failure the output vector is left as it was.
bool ReadFloatData(const std::string& path, std::vector<float>* samples) {
  const std::vector<uint8_t> b = ReadFileBytes(path);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const uint32_t size = Le32(b.data() + at + 4);
    if (std::memcmp(b.data() + at, "data", 4) == 0) {
      if (at + 8 + size > b.size()) return false;
      samples->resize(size / 4);
      std::memcpy(samples->data(), b.data() + at + 8, samples->size() * 4);
      return true;
    }
    // Chunks are padded to even length: a size of 5 advances 14 bytes, a size of 16 advances 24.
    at += 8 + size + (size & 1);
  }
  return false;
}

}  // namespace vl::host::test
