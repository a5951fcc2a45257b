// The stream format the host adapter records for the capture and the render
// side. The engine is portable, so the wave format is a plain mirror of the
// platform's extensible wave format; the host adapter copies field by field.
#pragma once

#include <cstdint>

namespace vl {

struct FormatGuid {
  uint32_t data1{};
  uint16_t data2{};
  uint16_t data3{};
  uint8_t data4[8]{};
};

struct WaveFormatRecord {
  uint16_t formatTag{};           // format tag of the accepted format
  uint16_t channels{};            // interleaved channels
  uint32_t samplesPerSec{};       // frames per second
  uint32_t avgBytesPerSec{};      // bytes per second
  uint16_t blockAlign{};          // bytes per frame
  uint16_t bitsPerSample{};       // container bits per sample
  uint16_t extraSize{};           // bytes of extension after the basic format
  uint16_t validBitsPerSample{};  // valid bits of the uncompressed description
  uint32_t channelMask{};         // speaker positions: 4 front centre, 3 front left and right
  FormatGuid subFormat{};         // sub-format identifier
};

struct StreamFormatRecord {
  WaveFormatRecord waveFormat{};
  int32_t framesPerBuffer{};  // frames in one 10 ms buffer: rate / 100, or 448 at 44,100 Hz in 448-frame mode
  int32_t sampleRate{};       // frames per second
};

}  // namespace vl
