// Rules over wave formats: validation before a media type keeps a copy,
// conversion between wave formats and uncompressed descriptions, and the
// wildcard comparison behind IAudioMediaType::IsEqual.
#include "apo/portable/wave_format.h"

#include <cmath>
#include <cstring>

namespace vl {

namespace {

// A rate tolerance of one twentieth either side of the exact byte rate.
constexpr uint64_t kAvgBytesToleranceDivisor = 20;
// 2^32: the first frame rate that no longer fits a 32-bit count.
constexpr float kFirstRateBeyondUint32 = 4294967296.0f;

// In 64 bits: the exact rate and its tolerance reach past 2^32 for formats the
// default rule produces (thousands of channels at high rates), and a wrapped
// bound would refuse them, or accept a byte rate far off.
bool AvgBytesWithinTolerance(const WaveFormatEx& w) {
  const uint64_t x = static_cast<uint64_t>(w.nSamplesPerSec) * w.nBlockAlign;
  const uint64_t slack = x / kAvgBytesToleranceDivisor;
  const uint64_t avg = w.nAvgBytesPerSec;
  return x - slack <= avg && avg <= x + slack;
}

// Copies through memcpy, so `bytes` needs no alignment. The caller must have made sure that a
// whole header is there.
WaveFormatEx ReadHeader(const uint8_t* bytes) {
  WaveFormatEx h;
  std::memcpy(&h, bytes, sizeof h);
  return h;
}

bool HeadersEqual(const WaveFormatEx& a, const WaveFormatEx& b) {
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
         a.nAvgBytesPerSec == b.nAvgBytesPerSec && a.nBlockAlign == b.nBlockAlign &&
         a.wBitsPerSample == b.wBitsPerSample && a.cbSize == b.cbSize;
}

// A zero field of `from` hides that field, and the fields derived from it, on `to`.
void ApplyWildcards(const WaveFormatEx& from, WaveFormatEx& to) {
  if (from.nChannels == 0) {
    to.nChannels = 0;
    to.nAvgBytesPerSec = 0;
    to.nBlockAlign = 0;
  }
  if (from.nSamplesPerSec == 0) {
    to.nSamplesPerSec = 0;
    to.nAvgBytesPerSec = 0;
  }
  if (from.wBitsPerSample == 0) {
    to.wBitsPerSample = 0;
    to.nBlockAlign = 0;
  }
  // A zero tag hides nothing but the tag; cbSize still has to match.
  if (from.wFormatTag == 0) {
    to.wFormatTag = 0;
  }
}

}  // namespace

bool operator==(const Guid& a, const Guid& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

// The tag replaces the whole of Data1, so the upper 16 bits of the result's Data1 are zero.
Guid SubFormatForTag(uint16_t tag) {
  Guid g = kBaseSubFormat;
  g.Data1 = tag;
  return g;
}

uint16_t EffectiveFormatTag(const WaveFormatExtensible& w) {
  if (w.Format.wFormatTag != kWaveFormatExtensible) {
    return w.Format.wFormatTag;
  }
  // Bytes 2 to 15 of the sub-format must be those of the base GUID.
  const Guid& s = w.SubFormat;
  const bool baseTail = (s.Data1 >> 16) == (kBaseSubFormat.Data1 >> 16) && s.Data2 == kBaseSubFormat.Data2 &&
                        s.Data3 == kBaseSubFormat.Data3 &&
                        std::memcmp(s.Data4, kBaseSubFormat.Data4, sizeof s.Data4) == 0;
  // A sub-format outside the base family gives 0, which ValidateWaveFormat sends to its default
  // case, past the PCM and float rules.
  return baseTail ? static_cast<uint16_t>(s.Data1 & 0xFFFF) : 0;
}

bool ValidatePcmFormat(const WaveFormatEx& w) {
  if (w.nChannels == 0) {
    return false;
  }
  const uint32_t bits = w.wBitsPerSample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return false;
  }
  // The block align must be exact, with no padding: 24-bit stereo needs 3 x 2 = 6.
  if (w.nBlockAlign != (bits / 8) * w.nChannels) {
    return false;
  }
  return AvgBytesWithinTolerance(w);
}

bool ValidateFloatFormat(const WaveFormatEx& w) {
  if (w.nChannels == 0) {
    return false;
  }
  const uint32_t bits = w.wBitsPerSample;
  if (bits != 32 && bits != 64) {
    return false;
  }
  if (w.nBlockAlign != bits * w.nChannels / 8) {
    return false;
  }
  return AvgBytesWithinTolerance(w);
}

bool ValidateWaveFormat(const void* w, size_t size) {
  if (w == nullptr || size < kWaveFormatExSize) {
    return false;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(w);
  const WaveFormatEx header = ReadHeader(bytes);
  // cbSize comes from the block itself, so it is checked against `size` before anything relies on
  // the bytes it claims.
  if (size < kWaveFormatExSize + static_cast<size_t>(header.cbSize)) {
    return false;
  }
  // The tail is read only once the format is known to hold it.
  const bool extensible = header.wFormatTag == kWaveFormatExtensible;
  if (extensible && header.cbSize < kExtensibleExtraSize) {
    return false;
  }
  // Zeroed first because a plain format fills in the header alone; copying the extensible size
  // there could read past the end of the block.
  WaveFormatExtensible full{};
  std::memcpy(&full, bytes, extensible ? kWaveFormatExtensibleSize : kWaveFormatExSize);

  bool valid = true;
  switch (EffectiveFormatTag(full)) {
    case kWaveFormatPcm:
      valid = ValidatePcmFormat(full.Format);
      break;
    case kWaveFormatIeeeFloat:
      valid = ValidateFloatFormat(full.Format);
      break;
    // Other tags pass with no check of channels, block align or byte rate.
    default:
      break;
  }
  if (valid && extensible) {
    // Valid bits may be fewer than the container's, such as 24 in 32, but not more. This holds for
    // every extensible format, including those the switch let through unchecked.
    valid = full.wValidBitsPerSample <= full.Format.wBitsPerSample;
  }
  return valid;
}

uint32_t StoredWaveFormatSize(const WaveFormatEx& header) {
  if (header.wFormatTag == kWaveFormatPcm) {
    return kWaveFormatExSize;
  }
  return kWaveFormatExSize + header.cbSize;
}

int32_t CompressedFlagForFormat(const WaveFormatExtensible& w, int32_t previous) {
  switch (w.Format.wFormatTag) {
    // Tag 0 says nothing about compression, so the earlier flag stands.
    case 0:
      return previous;
    case kWaveFormatPcm:
    case kWaveFormatIeeeFloat:
      return 0;
    case kWaveFormatExtensible:
      return (w.SubFormat == kSubFormatPcm || w.SubFormat == kSubFormatIeeeFloat) ? 0 : 1;
    default:
      return 1;
  }
}

uint32_t FramesPerSecondToInteger(float framesPerSecond) {
  // Both range checks must come before the cast, since converting a NaN or out-of-range float to
  // an integer is undefined. In range, the fraction is dropped: 44,100.7 becomes 44,100.
  if (std::isnan(framesPerSecond) || framesPerSecond <= 0.0f) {
    return 0;
  }
  if (framesPerSecond >= kFirstRateBeyondUint32) {
    return UINT32_MAX;
  }
  return static_cast<uint32_t>(framesPerSecond);
}

// Derives the size fields from the container, not the valid bits: 4-byte stereo at 48,000 Hz gives
// 32 bits, block align 8 and 384,000 bytes per second. Returns how many bytes of `out` make up the
// format; the rest stay zero.
uint32_t WaveFormatFromDescription(const UncompressedAudioFormat& d, WaveFormatExtensible& out) {
  const uint32_t c = d.dwBytesPerSampleContainer;
  const uint32_t n = d.dwSamplesPerFrame;
  const uint32_t r = FramesPerSecondToInteger(d.fFramesPerSecond);

  out = WaveFormatExtensible{};
  WaveFormatEx& f = out.Format;
  f.nChannels = static_cast<uint16_t>(n);
  f.nSamplesPerSec = r;
  f.wBitsPerSample = static_cast<uint16_t>(8 * c);
  f.nBlockAlign = static_cast<uint16_t>(c * n);
  f.nAvgBytesPerSec = f.nBlockAlign * r;

  const bool isPcm = d.guidFormatType == kSubFormatPcm;
  const bool isFloat = d.guidFormatType == kSubFormatIeeeFloat;
  // The plain header has no place for valid bits or a channel mask, so it is used when the valid
  // bits fill the container, and the mask is dropped. 24 valid bits in a 4-byte container take the
  // extensible form.
  if (n <= 2 && d.dwValidBitsPerSample == 8 * c && (isPcm || isFloat)) {
    f.wFormatTag = isPcm ? kWaveFormatPcm : kWaveFormatIeeeFloat;
    f.cbSize = 0;
    return kWaveFormatExSize;
  }
  f.wFormatTag = kWaveFormatExtensible;
  f.cbSize = kExtensibleExtraSize;
  out.wValidBitsPerSample = static_cast<uint16_t>(d.dwValidBitsPerSample);
  out.dwChannelMask = d.dwChannelMask;
  out.SubFormat = d.guidFormatType;
  return kWaveFormatExtensibleSize;
}

UncompressedAudioFormat DescriptionFromWaveFormat(const WaveFormatExtensible& w) {
  UncompressedAudioFormat d{};
  d.dwSamplesPerFrame = w.Format.nChannels;
  d.dwBytesPerSampleContainer = w.Format.wBitsPerSample / 8u;
  d.fFramesPerSecond = static_cast<float>(w.Format.nSamplesPerSec);
  if (w.Format.wFormatTag == kWaveFormatExtensible) {
    d.guidFormatType = w.SubFormat;
    d.dwValidBitsPerSample = w.wValidBitsPerSample;
    d.dwChannelMask = w.dwChannelMask;
  } else {
    d.guidFormatType = SubFormatForTag(w.Format.wFormatTag);
    d.dwValidBitsPerSample = w.Format.wBitsPerSample;
    // A plain format carries no speaker positions, so a mask dropped by WaveFormatFromDescription
    // comes back as 0.
    d.dwChannelMask = 0;
  }
  return d;
}

// Compares in stages, type, header, then extra bytes, and sets a flag as each one passes, so
// `flags` tells how far a false result got. Both buffers must hold the header and the cbSize bytes
// it announces.
bool CompareWaveFormats(const uint8_t* a, const uint8_t* b, uint32_t& flags) {
  flags = 0;
  const WaveFormatEx storedA = ReadHeader(a);
  const WaveFormatEx storedB = ReadHeader(b);
  WaveFormatEx ha = storedA;
  WaveFormatEx hb = storedB;
  ApplyWildcards(ha, hb);
  // The second pass carries hidden fields back. If `a` has 0 channels, the first pass clears
  // channels, byte rate and block align in `hb`; this one then clears the same three in `ha`, so
  // the derived fields agree too.
  ApplyWildcards(hb, ha);
  if (ha.wFormatTag == kWaveFormatPcm) {
    ha.cbSize = 0;
  }
  if (hb.wFormatTag == kWaveFormatPcm) {
    hb.cbSize = 0;
  }

  if (ha.wFormatTag != hb.wFormatTag || ha.cbSize != hb.cbSize) {
    return false;
  }
  if (storedA.wFormatTag == kWaveFormatExtensible && storedB.wFormatTag == kWaveFormatExtensible) {
    // Equal sizes by now; the sub-formats are compared only when both hold them.
    if (storedA.cbSize < kExtensibleExtraSize) {
      return false;
    }
    Guid sa;
    Guid sb;
    std::memcpy(&sa, a + offsetof(WaveFormatExtensible, SubFormat), sizeof sa);
    std::memcpy(&sb, b + offsetof(WaveFormatExtensible, SubFormat), sizeof sb);
    // Differing sub-formats count as differing types, so `flags` stays 0.
    if (!(sa == sb)) {
      return false;
    }
  }

  flags |= kEqualFormatTypes;
  if (!HeadersEqual(ha, hb)) {
    return false;
  }
  flags |= kEqualFormatData;
  // Lengths come from the stored headers, before wildcards. A PCM header ignores its cbSize here
  // while a zero tag counts it, so the two can differ in length even after their headers matched.
  const uint32_t lengthA = StoredWaveFormatSize(storedA);
  if (lengthA != StoredWaveFormatSize(storedB)) {
    return false;
  }
  // For two extensible formats these bytes include the valid bits and channel mask, so a different
  // mask fails here with the first two flags set. With no extra bytes the comparison succeeds.
  if (std::memcmp(a + kWaveFormatExSize, b + kWaveFormatExSize, lengthA - kWaveFormatExSize) != 0) {
    return false;
  }
  flags |= kEqualFormatUserData;
  return true;
}

}  // namespace vl
