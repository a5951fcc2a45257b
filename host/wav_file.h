// WAV files: reading a recording into floats and writing the host's float
// output, for any file name the file system takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/wav_format.h"

namespace vl::host {

struct WavData {
  WavFormat format;
  std::vector<float> samples;  // interleaved, format.channels per frame
  size_t frames = 0;
};

// Reads a RIFF WAVE file. Returns "" on success, else what is wrong with it.
std::string ReadWavFile(const std::wstring& path, WavData* out);

// Whether two names lead to one file: the same full path (letter case aside),
// or, when both exist, the same file on the same volume (links and 8.3 names).
bool SameFile(const std::wstring& a, const std::wstring& b);

// Writes interleaved 32-bit float samples (with a fact chunk), complete or not
// at all: "" on success, else why, and then no file of that name is left
// (an older one is removed).
std::string WriteFloatWavFile(const std::wstring& path, uint16_t channels, uint32_t sampleRate,
                              const std::vector<float>& samples);

}  // namespace vl::host
