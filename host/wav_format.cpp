// WAV fmt chunk decoding and sample conversion.
#include "host/wav_format.h"

#include <cstring>

namespace vl::host {
namespace {

// Translates between WAV bytes and the host's floats, holding no state between calls.
// ParseWavFormat reduces a fmt chunk to a checked WavFormat, and DecodeSamples relies on the
// encoding and frame size found there. For output, FloatFormatChunk and EncodeFloat32 produce the
// matching header and data bytes. Multi-byte values are assembled byte by byte, so the result does
// not depend on the machine's byte order.
constexpr size_t kExtensibleFormatSize = 40;   // WAVEFORMATEXTENSIBLE with its 22 extra bytes
constexpr uint16_t kExtensibleExtraSize = 22;  // cbSize of WAVEFORMATEXTENSIBLE
// Bytes 2 to 15 of every KSDATAFORMAT_SUBTYPE_* derived from a format tag.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v & 0xFF));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    out->push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
}

}  // namespace

std::string ParseWavFormat(const uint8_t* bytes, size_t size, WavFormat* format) {
  if (bytes == nullptr || format == nullptr) return "no format chunk";
  // The fields read below end at byte 15. The byte rate at offset 8 is not read, so a wrong one
  // does not stop a file from opening.
  if (size < kMinFormatChunkBytes) return "format chunk too short (" + std::to_string(size) + " bytes)";
  WavFormat f;
  f.formatTag = Read16(bytes);
  f.channels = Read16(bytes + 2);
  f.sampleRate = Read32(bytes + 4);
  f.blockAlign = Read16(bytes + 12);
  f.bitsPerSample = Read16(bytes + 14);
  // Kept apart from f.formatTag, which stays as stored even when the sub-format decides the
  // encoding.
  uint16_t effectiveTag = f.formatTag;
  if (f.formatTag == kWaveFormatExtensible) {
    // The size is tested first, so the extra-size field at offset 16 is read only when it is
    // there.
    if (size < kExtensibleFormatSize || Read16(bytes + 16) < kExtensibleExtraSize) {
      return "extensible format chunk too short";
    }
    const uint16_t validBits = Read16(bytes + 18);
    f.channelMask = Read32(bytes + 20);
    const uint8_t* subFormat = bytes + 24;
    // The first two bytes of the sub-format hold an ordinary format tag if the other fourteen
    // match: 03 00 followed by this tail means float.
    if (std::memcmp(subFormat + 2, kSubFormatTail, sizeof kSubFormatTail) != 0) {
      return "unsupported extensible sub-format";
    }
    effectiveTag = Read16(subFormat);
    // Refuses, for example, 24 valid bits in a 32-bit container.
    if (validBits != f.bitsPerSample) return "valid bits differ from the container size";
  }
  if (effectiveTag == kWaveFormatPcm && f.bitsPerSample == 16) {
    f.encoding = SampleEncoding::kPcm16;
  } else if (effectiveTag == kWaveFormatIeeeFloat && f.bitsPerSample == 32) {
    f.encoding = SampleEncoding::kFloat32;
  } else {
    return "unsupported sample format (tag " + std::to_string(effectiveTag) + ", " + std::to_string(f.bitsPerSample) +
           " bits): only 16-bit PCM and 32-bit float are read; convert first, for example with "
           "sox in.wav -b 16 out.wav (or -e float -b 32)";
  }
  if (f.channels == 0 || f.channels > kMaxWavChannels) {
    return "unsupported channel count " + std::to_string(f.channels);
  }
  if (f.sampleRate == 0) return "sample rate 0";
  // 16-bit stereo needs 2 * (16 / 8) = 4. With channels and bits already checked, this also
  // guarantees a nonzero frame size for callers that divide by it.
  if (f.blockAlign != f.channels * (f.bitsPerSample / 8)) return "block align does not match the channels";
  *format = f;
  return "";
}

// -32768 becomes exactly -1.0 and 32767 just under 1.0, so the result never reaches +1.0.
float Pcm16ToFloat(int16_t sample) { return static_cast<float>(sample) / kPcm16Scale; }

std::string DecodeSamples(const WavFormat& format, const uint8_t* data, size_t size, std::vector<float>* samples) {
  if (samples == nullptr || format.blockAlign == 0) return "no sample format";
  if (size % format.blockAlign != 0) return "data chunk is not a whole number of frames";
  if (size != 0 && data == nullptr) return "no data";
  const size_t bytesPerSample = format.bitsPerSample / 8;
  const size_t count = size / bytesPerSample;
  // Decoded into a separate vector and swapped in at the end, which leaves the caller's samples
  // untouched on an error return.
  std::vector<float> decoded(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = data + i * bytesPerSample;
    if (format.encoding == SampleEncoding::kPcm16) {
      // The cast restores the sign: bytes 00 80 read as 0x8000, become -32768 and end as -1.0.
      decoded[i] = Pcm16ToFloat(static_cast<int16_t>(Read16(p)));
    } else {
      const uint32_t bits = Read32(p);
      // Copies the bit pattern, so values beyond full scale and NaNs pass through without
      // clamping.
      std::memcpy(&decoded[i], &bits, sizeof bits);
    }
  }
  samples->swap(decoded);
  return "";
}

std::vector<uint8_t> FloatFormatChunk(uint16_t channels, uint32_t sampleRate) {
  const uint16_t blockAlign = static_cast<uint16_t>(channels * 4);
  std::vector<uint8_t> chunk;
  Put16(&chunk, kWaveFormatIeeeFloat);
  Put16(&chunk, channels);
  Put32(&chunk, sampleRate);
  // Bytes per second: 48000 Hz in stereo gives 48000 * 8 = 384000.
  Put32(&chunk, sampleRate * blockAlign);
  Put16(&chunk, blockAlign);
  Put16(&chunk, 32);
  Put16(&chunk, 0);
  return chunk;
}

std::vector<uint8_t> EncodeFloat32(const std::vector<float>& samples) {
  std::vector<uint8_t> bytes;
  bytes.reserve(samples.size() * 4);
  for (float s : samples) {
    uint32_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    Put32(&bytes, bits);
  }
  return bytes;
}

}  // namespace vl::host
