// Text for the host's messages on Windows: UTF-8 and UTF-16 conversion, the
// system's message for an error code, and HRESULTs decoded by name.
#pragma once

#include <windows.h>

#include <string>

namespace vl::host {

std::string Narrow(const std::wstring& text);
std::wstring Wide(const std::string& text);

// The system's message for a Win32 error or HRESULT (without the final full
// stop), "" when it has none; "%1" in it is filled with `insert`.
std::string SystemMessage(DWORD code, const std::string& insert = "");

// "0x887D0003 APOERR_FORMAT_NOT_SUPPORTED (text)": the code, its name when it
// is one of the audio-processing or COM codes the host meets, and the
// system's message when there is one.
std::string HresultText(HRESULT hr, const std::string& insert = "");

}  // namespace vl::host
