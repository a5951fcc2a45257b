// The Windows standard system effect each of our effects wraps as its inner
// effect: created and initialised with our own Initialize record, locked and
// unlocked with us, and dropped when it fails a lock or an unlock, after
// which our effect goes on alone.
#pragma once

#include <windows.h>

#include "platform/audio_apo.h"

namespace vl {

struct InnerEffect {
  IAudioProcessingObject* innerApo = nullptr;                     // held
  IAudioProcessingObjectRT* innerApoRt = nullptr;                 // held: its real-time interface
  IAudioProcessingObjectConfiguration* innerApoConfig = nullptr;  // held: its configuration interface

  // Creates the effect of `clsid` in-process, queries its real-time and
  // configuration interfaces and initialises it with `size` and `data`: the
  // first failing call's result, E_POINTER for a call that succeeds with a
  // null interface. Nothing is held after a failure.
  HRESULT Create(const CLSID& clsid, UINT32 size, BYTE* data);

  // Passes our lock and unlock on; an inner effect that fails them is dropped,
  // and the failure is not ours.
  void Lock(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
            APO_CONNECTION_DESCRIPTOR** outputs);
  void Unlock();

  // Our GetLatency: E_POINTER for a null `time`, APOERR_ALREADY_UNLOCKED when
  // we are not locked; else the inner effect's latency (0 without one; its
  // result code is not ours) and S_OK.
  HRESULT ReportLatency(bool locked, HNSTIME* time) const;

  // Releases and clears the three interfaces.
  void Release();
};

}  // namespace vl
