// The one place that instantiates the interface, class and property-key
// identifiers the module uses but no mingw-w64 import library provides
// (selectany definitions, so a second instantiation elsewhere is harmless).
#define INITGUID
#include <windows.h>
#include <mmdeviceapi.h>

#include "platform/atl_registrar.h"
#include "platform/audio_apo.h"
