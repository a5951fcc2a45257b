// Message text of the host.
#include "host/win_text.h"

#include <cstdio>

#include "platform/audio_apo.h"

namespace vl::host {
namespace {

// Turns Windows text and error codes into UTF-8 for messages. HresultText starts from the
// hexadecimal code, adds a name from the table of these entries, and asks SystemMessage for the
// wording, falling back on the entry's own meaning. SystemMessage fetches the system's wide text,
// trims it, converts it with Narrow and fills in its placeholder.
struct NamedCode {
  HRESULT code;
  const char* name;
  const char* meaning;  // for codes the system has no message for
};

// Each code should appear once: the lookup does not stop at a match, so a repeated code would have
// its names printed one after the other.
constexpr NamedCode kNamedCodes[] = {
    {APOERR_ALREADY_INITIALIZED, "APOERR_ALREADY_INITIALIZED", "the object is already initialised"},
    {APOERR_NOT_INITIALIZED, "APOERR_NOT_INITIALIZED", "the object is not initialised"},
    {APOERR_FORMAT_NOT_SUPPORTED, "APOERR_FORMAT_NOT_SUPPORTED", "the format is not supported"},
    {APOERR_INVALID_APO_CLSID, "APOERR_INVALID_APO_CLSID", "the class identifier is not the object's"},
    {APOERR_BUFFERS_OVERLAP, "APOERR_BUFFERS_OVERLAP", "the buffers overlap"},
    {APOERR_ALREADY_UNLOCKED, "APOERR_ALREADY_UNLOCKED", "the object is not locked"},
    {APOERR_NUM_CONNECTIONS_INVALID, "APOERR_NUM_CONNECTIONS_INVALID", "wrong number of connections"},
    {APOERR_INVALID_OUTPUT_MAXFRAMECOUNT, "APOERR_INVALID_OUTPUT_MAXFRAMECOUNT", "wrong output frame count"},
    {APOERR_INVALID_CONNECTION_FORMAT, "APOERR_INVALID_CONNECTION_FORMAT", "wrong connection format"},
    {APOERR_APO_LOCKED, "APOERR_APO_LOCKED", "the object is locked"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE", "no such interface"},
    {E_POINTER, "E_POINTER", "null pointer"},
    {E_FAIL, "E_FAIL", "unspecified failure"},
    {E_INVALIDARG, "E_INVALIDARG", "invalid argument"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
    {S_FALSE, "S_FALSE", "refused without an error"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the module does not serve this class"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "the class is not registered"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", "COM is not initialised"},
};

}  // namespace

std::string Narrow(const std::wstring& text) {
  // Length -1 means up to the terminator, which is then counted in n: a single é gives n = 3 and a
  // 2-byte result after the resize. Text after an embedded null is dropped.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "?";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  // Failure gives an empty string here, where Narrow gives "?".
  if (n <= 0) return L"";
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string SystemMessage(DWORD code, const std::string& insert) {
  wchar_t* message = nullptr;
  // No arguments are passed, so inserts must be ignored; "%1" then stays in the text for the loop
  // below. The system allocates the buffer, which is why it is released with LocalFree.
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (n > 0 && message != nullptr) {
    std::wstring m(message, n);
    while (!m.empty() && (m.back() == L'\n' || m.back() == L'\r' || m.back() == L' ' || m.back() == L'.')) {
      m.pop_back();
    }
    text = Narrow(m);
  }
  if (message != nullptr) LocalFree(message);
  // The search resumes after the inserted text, so an insert that itself contains "%1" is not
  // expanded again and the loop ends.
  for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + insert.size())) {
    text.replace(at, 2, insert.empty() ? "the file" : insert);
  }
  return text;
}

std::string HresultText(HRESULT hr, const std::string& insert) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = code;
  const char* meaning = nullptr;
  for (const NamedCode& c : kNamedCodes) {
    if (c.code == hr) {
      text += std::string(" ") + c.name;
      meaning = c.meaning;
    }
  }
  std::string message = SystemMessage(static_cast<DWORD>(hr), insert);
  // The table's meaning is used only when the system has no text. A code with neither is shown as
  // the bare number.
  if (message.empty() && meaning != nullptr) message = meaning;
  if (!message.empty()) text += " (" + message + ")";
  return text;
}

}  // namespace vl::host
