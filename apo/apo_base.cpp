// CApoBase: the COM shell of negotiation and locking around the portable
// format rules and the buffer-overlap search.
#include "apo/apo_base.h"

#include <cstring>

#include "apo/critical_section_guard.h"
#include "apo/media_type.h"
#include "apo/portable/buffer_overlap.h"

namespace vl {

namespace {

// Decides which audio formats a processing object takes and whether its connections may be locked.
// Platform descriptions are turned into portable ones, judged by the portable rules and turned
// back when a rule changed them. Negotiation answers with the requested type or a newly made
// suggestion. Locking records the first connection's values, holds the connections against them
// and against that same negotiation, and raises isLocked as its last step. baseLock serialises
// lock, unlock and the format probe; the recorded values outlast an unlock.
HRESULT ReadDescription(IAudioMediaType* format, UncompressedAudioFormat& d) {
  if (format == nullptr) {
    return E_POINTER;
  }
  UNCOMPRESSEDAUDIOFORMAT platform;
  const HRESULT hr = format->GetUncompressedAudioFormat(&platform);
  if (SUCCEEDED(hr)) {
    d = PortableDescription(platform);
  }
  return hr;
}

// True when every one of `count` entries is there.
bool AllPresent(UINT32 count, APO_CONNECTION_DESCRIPTOR** connections) {
  // A count of zero passes without touching the list, so a null list is accepted for a side that
  // has no connections.
  for (UINT32 i = 0; i < count; ++i) {
    if (connections[i] == nullptr) {
      return false;
    }
  }
  return true;
}

// Carries both descriptor lists through the overlap search's untyped context pointer. It borrows
// the caller's arrays and owns nothing.
struct OverlapConnections {
  APO_CONNECTION_DESCRIPTOR** inputs;
  APO_CONNECTION_DESCRIPTOR** outputs;
};

// Callback for FindBufferOverlap, which knows nothing of platform descriptors: it picks the list
// by side, then reports one connection as a span, as having no buffer, or as unreadable. The index
// must lie below the count given to the search for that side, as nothing here checks it.
ConnectionSpan ReadConnectionSpan(const void* context, bool isOutput, uint32_t index) {
  const OverlapConnections& c = *static_cast<const OverlapConnections*>(context);
  APO_CONNECTION_DESCRIPTOR** list = isOutput ? c.outputs : c.inputs;
  const ConnectionSpan unreadable = {SpanState::kUnreadable, {0, 0}};
  if (list == nullptr || list[index] == nullptr) {
    return unreadable;
  }
  const APO_CONNECTION_DESCRIPTOR& connection = *list[index];
  // Tested before the format is read, so a connection without a buffer is told apart from one
  // whose format cannot be read.
  if (connection.pBuffer == 0) {
    return {SpanState::kNoBuffer, {0, 0}};
  }
  UncompressedAudioFormat d;
  if (FAILED(ReadDescription(connection.pFormat, d))) {
    return unreadable;
  }
  return {SpanState::kSpan, MakeBufferSpan(connection.pBuffer, connection.u32MaxFrameCount, d.dwSamplesPerFrame,
                                           d.dwBytesPerSampleContainer)};
}

}  // namespace

// Keeps the pointer and makes no copy, so the flags and connection limits are read from the
// caller's record for the object's whole life.
CApoBase::CApoBase(const APO_REG_PROPERTIES* regProperties) : regProperties(regProperties) {
  InitializeCriticalSection(&baseLock);
}

CApoBase::~CApoBase() { DeleteCriticalSection(&baseLock); }

uint32_t CApoBase::ApoFlags() const { return static_cast<uint32_t>(regProperties->Flags); }

// Gathers the four separate fields into the portable struct that the format rules compare with and
// update.
LockedFormat CApoBase::LockedValues() const {
  return {lockedSamplesPerFrame, lockedBytesPerContainer, lockedValidBits, lockedFramesPerSecond};
}

// Reads a plain field without taking baseLock, so a real-time caller does not wait for a lock in
// progress. The value is the one BaseLockForProcess stored last.
VL_RT_CODE UINT32 CApoBase::GetLockedBytesPerContainer() const { return lockedBytesPerContainer; }

VL_RT_CODE UINT32 CApoBase::GetLockedSamplesPerFrame() const { return lockedSamplesPerFrame; }

STDMETHODIMP CApoBase::GetRegistrationProperties(APO_REG_PROPERTIES** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  // The record ends in a list of interface ids, so its size depends on their number and sizeof
  // alone would not give it.
  const size_t size = ApoRegPropertiesSize(regProperties->u32NumAPOInterfaces);
  // COM's task allocator is used because the caller takes ownership of the copy and releases it
  // with CoTaskMemFree.
  auto* copy = static_cast<APO_REG_PROPERTIES*>(CoTaskMemAlloc(size));
  if (copy == nullptr) {
    return E_OUTOFMEMORY;
  }
  std::memcpy(copy, regProperties, size);
  *out = copy;
  return S_OK;
}

STDMETHODIMP CApoBase::GetInputChannelCount(UINT32* out) {
  // Initialisation is tested before the pointer: an uninitialised object answers
  // APOERR_NOT_INITIALIZED even when out is null. After initialisation but before a first lock the
  // count reported is 0.
  if (isInitialized == 0) {
    return APOERR_NOT_INITIALIZED;
  }
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = lockedSamplesPerFrame;
  return S_OK;
}

STDMETHODIMP CApoBase::IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                               IAudioMediaType** out) {
  if (requested == nullptr || out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  return NegotiateFormat(opposite, requested, out);
}

// Works on a portable copy and writes back only when the rule changed something, so an S_OK leaves
// the caller's description untouched. Callers must compare with S_FALSE, since SUCCEEDED is true
// for both answers.
HRESULT CApoBase::ValidateDefaultFormat(UNCOMPRESSEDAUDIOFORMAT* description) {
  if (description == nullptr) {
    return E_POINTER;
  }
  UncompressedAudioFormat d = PortableDescription(*description);
  if (!ApplyDefaultFormatRule(d)) {
    return S_OK;
  }
  *description = PlatformDescription(d);
  return S_FALSE;
}

// Checks the opposite side, brings the requested side onto the default format, then fits it to the
// opposite side as the flags demand. A null opposite skips the first and last steps. On success
// the caller owns one reference to the type in *out.
HRESULT CApoBase::NegotiateFormat(IAudioMediaType* opposite, IAudioMediaType* requested, IAudioMediaType** out) {
  if (requested == nullptr || out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  UNCOMPRESSEDAUDIOFORMAT oppositeDescription{};
  if (opposite != nullptr) {
    HRESULT hr = opposite->GetUncompressedAudioFormat(&oppositeDescription);
    if (FAILED(hr)) {
      return hr;
    }
    hr = ValidateDefaultFormat(&oppositeDescription);
    if (FAILED(hr)) {
      return hr;
    }
    // The opposite side is already fixed: one it would have to change is refused.
    if (hr == S_FALSE) {
      return APOERR_FORMAT_NOT_SUPPORTED;
    }
  }

  UNCOMPRESSEDAUDIOFORMAT requestedDescription;
  HRESULT hr = requested->GetUncompressedAudioFormat(&requestedDescription);
  if (FAILED(hr)) {
    return hr;
  }
  hr = ValidateDefaultFormat(&requestedDescription);
  if (FAILED(hr)) {
    return hr;
  }
  // Remembers the default rule's verdict, because hr is reused and the opposite side may still
  // force a change.
  bool changed = hr == S_FALSE;
  if (opposite != nullptr) {
    UncompressedAudioFormat adjusted = PortableDescription(requestedDescription);
    if (MatchOppositeFormat(ApoFlags(), PortableDescription(oppositeDescription), adjusted)) {
      requestedDescription = PlatformDescription(adjusted);
      changed = true;
    }
  }

  if (!changed) {
    // The caller's own type is handed back, so it needs a reference of its own to match the
    // caller's later Release.
    requested->AddRef();
    *out = requested;
    return S_OK;
  }
  hr = CreateApoMediaTypeFromUncompressed(&requestedDescription, out);
  // A suggestion that was created without error still has to be reported as S_FALSE, otherwise the
  // caller would take it for the format it asked for.
  return FAILED(hr) ? hr : S_FALSE;
}

HRESULT CApoBase::CheckConnectionFormat(const UNCOMPRESSEDAUDIOFORMAT* description) {
  if (description == nullptr) {
    return E_POINTER;
  }
  return MatchesLockedFormat(ApoFlags(), LockedValues(), PortableDescription(*description))
             ? S_OK
             : APOERR_INVALID_CONNECTION_FORMAT;
}

bool CApoBase::CheckBufferOverlap(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                  APO_CONNECTION_DESCRIPTOR** outputs) {
  // Lives on the stack and is passed by address, which is enough because the search is finished
  // when this method returns.
  const OverlapConnections connections = {inputs, outputs};
  return FindBufferOverlap(inputCount, outputCount, ReadConnectionSpan, &connections);
}

HRESULT CApoBase::ProbeConnectionFormats(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                         APO_CONNECTION_DESCRIPTOR** outputs) {
  // BaseLockForProcess calls this with baseLock already held. A Windows critical section may be
  // entered again by the thread that owns it, so the nested guard does not block.
  CriticalSectionGuard guard(baseLock);
  UncompressedAudioFormat d;
  if (inputCount != 0) {
    if (inputs == nullptr || inputs[0] == nullptr) {
      return E_POINTER;
    }
    const HRESULT hr = ReadDescription(inputs[0]->pFormat, d);
    if (FAILED(hr)) {
      return hr;
    }
  }
  if (outputCount != 0) {
    if (outputs == nullptr || outputs[0] == nullptr) {
      return E_POINTER;
    }
    const HRESULT hr = ReadDescription(outputs[0]->pFormat, d);
    if (FAILED(hr)) {
      return hr;
    }
  }
  return S_OK;
}

// Every input against every output, asked both ways through the object's own
// negotiation; each answer is released before the next question.
HRESULT CApoBase::CheckConnectionPairs(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                       APO_CONNECTION_DESCRIPTOR** outputs) {
  for (UINT32 i = 0; i < inputCount; ++i) {
    for (UINT32 j = 0; j < outputCount; ++j) {
      IAudioMediaType* answer = nullptr;
      // A virtual call, so an effect's own override takes part in the lock checks. The input's
      // format is the fixed opposite side here and the output's the requested one; the second
      // question swaps the roles.
      HRESULT hr = IsOutputFormatSupported(inputs[i]->pFormat, outputs[j]->pFormat, &answer);
      if (answer != nullptr) {
        answer->Release();
        answer = nullptr;
      }
      // Compared with S_OK rather than tested with FAILED: S_FALSE means a different format was
      // suggested, and a lock cannot take a suggestion.
      if (hr != S_OK) {
        return APOERR_FORMAT_NOT_SUPPORTED;
      }
      hr = IsInputFormatSupported(outputs[j]->pFormat, inputs[i]->pFormat, &answer);
      if (answer != nullptr) {
        answer->Release();
      }
      if (hr != S_OK) {
        return APOERR_FORMAT_NOT_SUPPORTED;
      }
    }
  }
  return S_OK;
}

// Requires every entry to be non-null, which BaseLockForProcess has established, and the locked
// values to be recorded already. It stops at the first connection that fails.
HRESULT CApoBase::CheckConnections(UINT32 count, APO_CONNECTION_DESCRIPTOR** connections) {
  for (UINT32 i = 0; i < count; ++i) {
    const APO_CONNECTION_DESCRIPTOR& connection = *connections[i];
    if (connection.u32Signature != kConnectionSignature) {
      return E_INVALIDARG;
    }
    UncompressedAudioFormat d;
    const HRESULT hr = ReadDescription(connection.pFormat, d);
    if (FAILED(hr)) {
      return hr;
    }
    if (!MatchesLockedFormat(ApoFlags(), LockedValues(), d)) {
      return APOERR_INVALID_CONNECTION_FORMAT;
    }
  }
  return S_OK;
}

HRESULT CApoBase::BaseLockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                     APO_CONNECTION_DESCRIPTOR** outputs) {
  CriticalSectionGuard guard(baseLock);
  // Relaxed order is enough here because baseLock already orders lock and unlock against each
  // other.
  if (isLocked.load(std::memory_order_relaxed) != 0) {
    return APOERR_APO_LOCKED;
  }
  if ((inputCount != 0 && (inputs == nullptr || inputs[0] == nullptr)) ||
      (outputCount != 0 && (outputs == nullptr || outputs[0] == nullptr))) {
    return E_POINTER;
  }
  const ConnectionLimits limits = {regProperties->u32MinInputConnections, regProperties->u32MaxInputConnections,
                                   regProperties->u32MinOutputConnections, regProperties->u32MaxOutputConnections};
  // Counts outside the record's limits are refused before entries beyond the first are read.
  if (!ConnectionCountsValid(limits, inputCount, outputCount)) {
    return APOERR_NUM_CONNECTIONS_INVALID;
  }
  // Within the limits every entry is read below, not only the first.
  if (!AllPresent(inputCount, inputs) || !AllPresent(outputCount, outputs)) {
    return E_POINTER;
  }

  const uint32_t flags = ApoFlags();
  // The first input sets the locked values; the first output does so only when there are no
  // inputs.
  APO_CONNECTION_DESCRIPTOR* first = inputCount != 0 ? inputs[0] : (outputCount != 0 ? outputs[0] : nullptr);
  if (first != nullptr) {
    UncompressedAudioFormat d;
    const HRESULT hr = ReadDescription(first->pFormat, d);
    if (FAILED(hr)) {
      return hr;
    }
    // Starts from the present values, so a field the rule leaves alone keeps what it held. The
    // result must be stored before CheckConnections runs, as that compares against the members.
    LockedFormat locked = LockedValues();
    RecordLockedFormat(flags, d, locked);
    lockedSamplesPerFrame = locked.samplesPerFrame;
    lockedBytesPerContainer = locked.bytesPerContainer;
    lockedValidBits = locked.validBits;
    lockedFramesPerSecond = locked.framesPerSecond;
  }

  HRESULT hr = CheckConnectionPairs(inputCount, inputs, outputCount, outputs);
  if (FAILED(hr)) {
    return hr;
  }
  hr = CheckConnections(inputCount, inputs);
  if (FAILED(hr)) {
    return hr;
  }
  hr = CheckConnections(outputCount, outputs);
  if (FAILED(hr)) {
    return hr;
  }

  // Both sides are needed, since the checks inside read inputs[0] and outputs[0].
  if (inputCount != 0 && outputCount != 0) {
    if (!MaxFrameCountsValid(flags, inputs[0]->u32MaxFrameCount, outputs[0]->u32MaxFrameCount)) {
      return APOERR_INVALID_OUTPUT_MAXFRAMECOUNT;
    }
    // An object that works in place may share one buffer between input and output, so overlap
    // counts as an error only without that flag.
    if ((flags & kApoFlagInplace) == 0 && CheckBufferOverlap(inputCount, inputs, outputCount, outputs)) {
      return APOERR_BUFFERS_OVERLAP;
    }
  }

  hr = ProbeConnectionFormats(inputCount, inputs, outputCount, outputs);
  if (SUCCEEDED(hr)) {
    isLocked.store(1, std::memory_order_relaxed);
  }
  return hr;
}

// Clears the flag and nothing else: the locked format values stay readable until the next lock
// replaces them. A second unlock in a row gets APOERR_ALREADY_UNLOCKED.
HRESULT CApoBase::BaseUnlockForProcess() {
  CriticalSectionGuard guard(baseLock);
  if (isLocked.load(std::memory_order_relaxed) == 0) {
    return APOERR_ALREADY_UNLOCKED;
  }
  isLocked.store(0, std::memory_order_relaxed);
  return S_OK;
}

}  // namespace vl
