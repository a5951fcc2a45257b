// Wave formats and uncompressed descriptions as the audio engine hands them
// over, with the rules that judge, convert and compare them. Portable: the
// records are byte-for-byte the platform's, so the Windows shell copies its
// structures into them and back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl {

// Layout of the platform's GUID.
struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(Guid) == 16);

bool operator==(const Guid& a, const Guid& b);

#pragma pack(push, 1)
// Layout of the platform's WAVEFORMATEX.
struct WaveFormatEx {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;   // frames per second
  uint32_t nAvgBytesPerSec;  // bytes per second
  uint16_t nBlockAlign;      // bytes per frame
  uint16_t wBitsPerSample;   // container bits
  uint16_t cbSize;           // bytes that follow this header
};

// Layout of the platform's WAVEFORMATEXTENSIBLE.
struct WaveFormatExtensible {
  WaveFormatEx Format;           // cbSize at least 22
  uint16_t wValidBitsPerSample;  // bits of each container that carry signal
  uint32_t dwChannelMask;        // speaker positions
  Guid SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatEx) == 18);
static_assert(sizeof(WaveFormatExtensible) == 40);
static_assert(offsetof(WaveFormatExtensible, SubFormat) == 24);

// Layout of the platform's UNCOMPRESSEDAUDIOFORMAT.
struct UncompressedAudioFormat {
  Guid guidFormatType;
  uint32_t dwSamplesPerFrame;          // channels
  uint32_t dwBytesPerSampleContainer;  // bytes
  uint32_t dwValidBitsPerSample;       // bits
  float fFramesPerSecond;              // Hz
  uint32_t dwChannelMask;              // speaker positions
};
static_assert(sizeof(UncompressedAudioFormat) == 36);

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatIeeeFloat = 3;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
constexpr uint32_t kWaveFormatExSize = sizeof(WaveFormatEx);
constexpr uint32_t kWaveFormatExtensibleSize = sizeof(WaveFormatExtensible);
// Extra bytes an extensible format needs: valid bits, channel mask, sub-format.
constexpr uint16_t kExtensibleExtraSize = kWaveFormatExtensibleSize - kWaveFormatExSize;

// {00000000-0000-0010-8000-00AA00389B71}: a sub-format carrying a plain
// format tag in its first field.
constexpr Guid kBaseSubFormat = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid kSubFormatPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr Guid kSubFormatIeeeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The base sub-format with its first field set to a format tag.
Guid SubFormatForTag(uint16_t tag);

// The format tag a format stands for: the stored tag, or for an extensible
// format the tag its sub-format carries (0 for a foreign sub-format). The
// format must hold its whole extensible tail when the tag is 0xFFFE.
uint16_t EffectiveFormatTag(const WaveFormatExtensible& w);

bool ValidatePcmFormat(const WaveFormatEx& w);
bool ValidateFloatFormat(const WaveFormatEx& w);

// Checks a format of `size` bytes at `w`; reads nothing beyond `size`. A
// format is unusable when it is shorter than its header plus cbSize, or when
// an extensible tag comes without its whole tail.
bool ValidateWaveFormat(const void* w, size_t size);

// Bytes a media type keeps of a format: the header alone for PCM, else the
// header and cbSize extra bytes.
uint32_t StoredWaveFormatSize(const WaveFormatEx& header);

// The compressed flag after taking a format: `previous` for tag 0; 0 for PCM,
// IEEE float and extensible PCM or float; 1 otherwise. `w` must be valid.
int32_t CompressedFlagForFormat(const WaveFormatExtensible& w, int32_t previous);

// Frames per second as a whole number: truncated, a NaN or a negative rate
// gives 0, rates beyond the 32-bit range saturate.
uint32_t FramesPerSecondToInteger(float framesPerSecond);

// The wave format a description stands for: a plain 18-byte format for mono
// or stereo PCM or float with full containers, else a 40-byte extensible one.
// Returns the format's size in bytes (18 or 40).
uint32_t WaveFormatFromDescription(const UncompressedAudioFormat& d, WaveFormatExtensible& out);

// The description of a stored (valid) format, before any rate override.
UncompressedAudioFormat DescriptionFromWaveFormat(const WaveFormatExtensible& w);

// Agreement flags of CompareWaveFormats, as the platform numbers them.
constexpr uint32_t kEqualFormatTypes = 0x2;
constexpr uint32_t kEqualFormatData = 0x4;
constexpr uint32_t kEqualFormatUserData = 0x8;
constexpr uint32_t kEqualEverything = kEqualFormatTypes | kEqualFormatData | kEqualFormatUserData;

// Compares two stored formats with zero header fields acting as wildcards.
// Each pointer must hold its header and, unless its tag is PCM, cbSize more
// bytes. Writes how far they agree to `flags`; true when equal throughout.
bool CompareWaveFormats(const uint8_t* a, const uint8_t* b, uint32_t& flags);

}  // namespace vl
