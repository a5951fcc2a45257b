// The module's two APO registration records, which the audio engine reads
// through GetRegistrationProperties and from the registry, and the APO
// values that self-registration writes under
// HKEY_CLASSES_ROOT\AudioEngine\AudioProcessingObjects.
#pragma once

#include "platform/audio_apo.h"

namespace vl {

// Fills one record: the class, its one interface and the module's fixed
// values; the names are copied with at most 255 characters and a terminator.
void InitApoRegProperties(APO_REG_PROPERTIES& record, const CLSID& clsid, const IID& iid, const wchar_t* friendlyName,
                          const wchar_t* copyright);

// The records registration walks, in order (render side, then capture side),
// ended by a null entry.
const APO_REG_PROPERTIES* const* ApoRegistrationList();

// Writes the APO values of one record: its key under AudioProcessingObjects
// is removed and written anew. HRESULT_FROM_WIN32 of a registry error;
// E_INVALIDARG for a name or copyright of more than 255 characters.
HRESULT RegisterApoProperties(const APO_REG_PROPERTIES* record);

// Removes the APO values of one class.
HRESULT UnregisterApoProperties(const CLSID& clsid);

}  // namespace vl
