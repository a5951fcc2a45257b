// WAV sample formats the host reads and writes: the fmt chunk decoded from its
// bytes, samples converted to 32-bit float, and the float output format. Pure
// byte handling, no file access, so every rule is testable on any platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vl::host {

constexpr uint16_t kWaveFormatPcm = 1;              // WAVE_FORMAT_PCM
constexpr uint16_t kWaveFormatIeeeFloat = 3;        // WAVE_FORMAT_IEEE_FLOAT
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;  // WAVE_FORMAT_EXTENSIBLE
constexpr unsigned kMaxWavChannels = 8;             // 7.1 is the widest layout the effects take
constexpr float kPcm16Scale = 32768.0f;             // full scale of 16-bit samples
constexpr size_t kMinFormatChunkBytes = 16;         // WAVEFORMAT plus wBitsPerSample
constexpr size_t kMaxFormatChunkBytes = 4096;       // far beyond any real fmt chunk

enum class SampleEncoding { kPcm16, kFloat32 };

// What the host needs of a fmt chunk.
struct WavFormat {
  uint16_t formatTag = 0;      // as stored (1, 3 or 0xFFFE)
  uint16_t channels = 0;       // samples per frame
  uint32_t sampleRate = 0;     // frames per second
  uint16_t blockAlign = 0;     // bytes per frame
  uint16_t bitsPerSample = 0;  // container bits
  uint32_t channelMask = 0;    // speaker mask of an extensible format, 0 when the file gives none
  SampleEncoding encoding = SampleEncoding::kFloat32;
};

// Decodes a fmt chunk of `size` bytes. Only 16-bit PCM and 32-bit float (plain
// or extensible) with 1 to 8 channels are taken. Returns "" on success, else
// a message saying what is wrong; `format` is written only on success.
std::string ParseWavFormat(const uint8_t* bytes, size_t size, WavFormat* format);

// Converts a data chunk to interleaved floats: 16-bit samples as s / 32768,
// float samples as stored. The size must be a whole number of frames. Returns
// "" on success; `samples` is written only on success.
std::string DecodeSamples(const WavFormat& format, const uint8_t* data, size_t size, std::vector<float>* samples);

float Pcm16ToFloat(int16_t sample);

// The 18-byte fmt chunk (WAVEFORMATEX, cbSize 0) of 32-bit float audio.
std::vector<uint8_t> FloatFormatChunk(uint16_t channels, uint32_t sampleRate);

// Interleaved floats as little-endian data-chunk bytes.
std::vector<uint8_t> EncodeFloat32(const std::vector<float>& samples);

}  // namespace vl::host
