// Runs vorlane_host.exe (next to the test program) and collects what it says:
// the exit code, stdout with its key=value report, and stderr. Also reads the
// data chunk of a WAV file byte by byte, independently of the host's reader.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vl::host::test {

struct HostRun {
  unsigned long exitCode = 0xFFFFFFFF;
  std::string out;
  std::string err;
  std::map<std::string, std::string> report;  // key=value lines of stdout

  bool Has(const std::string& key) const { return report.count(key) != 0; }
  double Number(const std::string& key) const;  // NaN when missing
  std::string Text(const std::string& key) const;
};

// The directory of the test program, with a trailing backslash.
std::string TestDirectory();

// A fresh directory for one test's files (under the test program's directory).
std::string ScratchDirectory(const std::string& name);

// Runs the host with `args` (each quoted), waits for it and parses stdout.
HostRun RunHostProgram(const std::vector<std::string>& args);

// The whole file, or empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Whether `path` names a file or folder.
bool FileExists(const std::string& path);

// Writes `bytes` to `path`.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A plain 32-bit float WAV file (fmt and data chunks) of interleaved samples.
std::vector<uint8_t> FloatWavBytes(unsigned channels, uint32_t rate, const std::vector<float>& samples);

// Interleaved 32-bit floats of the file's data chunk (walking the RIFF chunks
// by hand); false when there is no data chunk.
bool ReadFloatData(const std::string& path, std::vector<float>* samples);

}  // namespace vl::host::test
