// WAV files: reading a recording into floats and writing the host's float
// output, for any file name the file system takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/signal_source.h"
#include "host/wav_format.h"

namespace vl::host {

// Opens a RIFF WAVE file for reading as it is needed: `source` keeps the file
// open and decodes the frames it is asked for, a block at a time, so a
// recording of any length is read in bounded memory. Returns "" on success
// (then `format` and `source` are written), else what is wrong with the file.
std::string OpenWavSource(const std::wstring& path, WavFormat* format, SignalSource* source);

// 32-bit float output of a known length written as it is produced, under a
// temporary name beside `path`, and put in place by Commit; until then (and
// when anything fails) no file of that name is left, not even an older one.
class FloatWavWriter {
 public:
  FloatWavWriter() = default;
  ~FloatWavWriter();  // removes a file not committed
  FloatWavWriter(const FloatWavWriter&) = delete;
  FloatWavWriter& operator=(const FloatWavWriter&) = delete;

  // Creates the temporary file with the header of `frames` frames. "" or why.
  std::string Open(const std::wstring& path, uint16_t channels, uint32_t sampleRate, size_t frames);
  // Appends interleaved samples (buffered; a write failure is told by Close).
  void Append(const float* samples, size_t count);
  // Writes what is buffered and closes the file, which must then hold every
  // frame announced. "" or why (then the file is gone).
  std::string Close();
  // The closed file, under its temporary name until Commit.
  const std::wstring& WrittenPath() const { return partial_; }
  // Renames the closed file into place. "" or why (then no file is left).
  std::string Commit();

 private:
  void Flush();
  void Remove();

  std::wstring path_, partial_;
  void* handle_ = nullptr;  // the open file, null once closed
  std::vector<float> buffer_;
  uint64_t expected_ = 0, written_ = 0;  // samples announced and samples written
  unsigned long error_ = 0;              // the first write failure's system error, 0 when none
  bool failed_ = false, committed_ = false;
};

// Whether two names lead to one file: the same full path (letter case aside),
// or, when both exist, the same file on the same volume (links and 8.3 names).
bool SameFile(const std::wstring& a, const std::wstring& b);

// Writes interleaved 32-bit float samples (with a fact chunk), complete or not
// at all: "" on success, else why, and then no file of that name is left
// (an older one is removed).
std::string WriteFloatWavFile(const std::wstring& path, uint16_t channels, uint32_t sampleRate,
                              const std::vector<float>& samples);

}  // namespace vl::host
