// Registry scripts run through the platform's ATL registrar with their
// replacements, and the module's resources found by type and id.
#include <gtest/gtest.h>

#include <string>

#include <windows.h>
#include <objbase.h>

#include "platform/com_registration.h"

namespace {

constexpr UINT kScriptId = 301;  // REGISTRY resource of platform_test.rc
constexpr wchar_t kScriptKey[] = L"Software\\VorlaneFrameworkTest";

// A null value name reads the key's default value. RegGetValueW counts in bytes, so size starts at
// 1024 for the 512 characters. An absent key, a type other than REG_SZ and text that does not fit
// all come back as "<missing>", so a comparison fails readably.
std::wstring ReadString(const wchar_t* key, const wchar_t* value) {
  wchar_t text[512] = {};
  DWORD size = sizeof(text);
  if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return text;
}

bool KeyExists(const wchar_t* key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

class ComRegistration : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override {
    // Runs even when an ASSERT ended the test early, so keys left by one test cannot upset the
    // KeyExists check of the next.
    RegDeleteTreeW(HKEY_CURRENT_USER, kScriptKey);
    CoUninitialize();
  }
};

TEST_F(ComRegistration, ScriptRunsWithReplacementsAndIsRemovedAgain) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  // Script strings are delimited by apostrophes, so this path would end its string early unless
  // escaped: it's goes in as it''s and is stored as it's.
  const std::wstring raw = L"C:\\it's here\\x.dll";
  const std::wstring escaped = vl::EscapeRegistryScriptValue(raw);
  const vl::RegistryReplacement replacements[] = {{L"Value", escaped.c_str()}, {L"Value_Raw", L"plain"}};

  ASSERT_EQ(vl::RunRegistryScript(module, kScriptId, true, replacements), S_OK);
  EXPECT_EQ(ReadString(kScriptKey, nullptr), L"framework test");
  EXPECT_EQ(ReadString(kScriptKey, L"Escaped"), raw) << "a doubled quote reads back as one";
  EXPECT_EQ(ReadString(kScriptKey, L"Raw"), L"plain");
  DWORD number = 0;
  DWORD size = sizeof(number);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\VorlaneFrameworkTest\\Child", L"Number", RRF_RT_REG_DWORD,
                         nullptr, &number, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 42u);

  ASSERT_EQ(vl::RunRegistryScript(module, kScriptId, false, replacements), S_OK);
  EXPECT_FALSE(KeyExists(kScriptKey));
  EXPECT_TRUE(KeyExists(L"Software")) << "NoRemove keys stay";
}

TEST_F(ComRegistration, MissingScriptOrReplacementFailsWithoutWriting) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  // A null replacement value has to be refused with exactly E_INVALIDARG; the absent script, id
  // 302, may fail with any error code.
  const vl::RegistryReplacement none[] = {{L"Value", nullptr}};
  EXPECT_TRUE(FAILED(vl::RunRegistryScript(module, kScriptId + 1, true, {})));
  EXPECT_EQ(vl::RunRegistryScript(module, kScriptId, true, none), E_INVALIDARG);
  EXPECT_FALSE(KeyExists(kScriptKey));
}

TEST(ComResources, FoundByTypeAndId) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  std::span<const BYTE> data;
  ASSERT_EQ(vl::FindModuleResource(module, L"REGISTRY", kScriptId, &data), S_OK);
  // Built from pointer and length because the span, not a terminator, marks the end of the
  // resource. The rfind below, limited to position 0, is a starts-with test.
  const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
  EXPECT_EQ(text.rfind("HKCU", 0), 0u);
  EXPECT_NE(text.find("VorlaneFrameworkTest"), std::string::npos);

  // Made non-empty beforehand, so that the empty span after the failed lookup proves the function
  // reset it.
  data = std::span<const BYTE>(reinterpret_cast<const BYTE*>(&module), 1);
  EXPECT_TRUE(FAILED(vl::FindModuleResource(module, L"REGISTRY", 999, &data)));
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(FAILED(vl::FindModuleResource(module, L"TYPELIB", kScriptId, &data)));
  EXPECT_EQ(vl::FindModuleResource(module, L"REGISTRY", kScriptId, nullptr), E_POINTER);
}

TEST(ComResources, ModulePathAndEscaping) {
  std::wstring path;
  ASSERT_EQ(vl::GetModulePath(GetModuleHandleW(nullptr), &path), S_OK);
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path.substr(path.size() - 4), L".exe");

  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {{L"", L""}, {L"C:\\a\\b.dll", L"C:\\a\\b.dll"}, {L"'", L"''"}, {L"a''b'", L"a''''b''"}};
  for (const auto& c : cases)
    EXPECT_EQ(vl::EscapeRegistryScriptValue(c.in), c.out) << c.in;
}

}  // namespace
