// The APO interface identifiers, result codes and flag values must be the ones
// the Windows audio engine publishes, or the module will not talk to it.
#include <gtest/gtest.h>

#include <string>

#include "platform/atl_registrar.h"
#include "platform/audio_apo.h"

namespace {

// Compares the constants the module is built with against literals written out here: interface and
// class identifiers, result codes, flags, a descriptor tag and the size of the registration
// record. Identifiers are turned into text first, so a mismatch prints as a readable GUID. Nothing
// is created or registered, and the tests share no state.
std::wstring GuidText(const GUID& guid) {
  // The braced text form is 38 characters plus the terminator, so 40 is enough; StringFromGUID2
  // writes upper-case digits, and the literals below must do the same.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

struct IdentifierCase {
  const char* name;
  const GUID* id;
  const wchar_t* published;
};

TEST(ApoRecords, IdentifiersAreThePublishedOnes) {
  const IdentifierCase cases[] = {
      {"IAudioProcessingObject", &IID_IAudioProcessingObject, L"{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}"},
      {"IAudioProcessingObjectRT", &IID_IAudioProcessingObjectRT, L"{9E1D6A6D-DDBC-4E95-A4C7-AD64BA37846C}"},
      {"IAudioProcessingObjectConfiguration", &IID_IAudioProcessingObjectConfiguration,
       L"{0E5ED805-ABA6-49C3-8F9A-2B8C889C4FA8}"},
      {"IAudioSystemEffects", &IID_IAudioSystemEffects, L"{5FA00F27-ADD6-499A-8A9D-6B98521FA75B}"},
      {"IAudioMediaType", &IID_IAudioMediaType, L"{4E997F73-B71F-4798-873B-ED7DFCF15B4D}"},
      {"CLSID_Registrar", &CLSID_Registrar, L"{44EC053A-400F-11D0-9DCD-00A0C90391D3}"},
      {"IRegistrar", &IID_IRegistrar, L"{44EC053B-400F-11D0-9DCD-00A0C90391D3}"},
  };
  for (const IdentifierCase& c : cases) {
    EXPECT_EQ(GuidText(*c.id), c.published) << c.name;
  }
  // __uuidof and the IID_ symbols name the same identifiers.
  EXPECT_TRUE(IsEqualIID(__uuidof(IAudioProcessingObject), IID_IAudioProcessingObject));
  // The compiler's attribute and the linked symbol are defined separately, so one can be wrong
  // while the other is right.
  EXPECT_TRUE(IsEqualIID(__uuidof(IAudioMediaType), IID_IAudioMediaType));
  EXPECT_TRUE(IsEqualIID(__uuidof(IRegistrar), IID_IRegistrar));
}

TEST(ApoRecords, ResultCodesAndFlags) {
  const struct {
    HRESULT code;
    unsigned long value;
  } codes[] = {
      {APOERR_ALREADY_INITIALIZED, 0x887D0001},       {APOERR_NOT_INITIALIZED, 0x887D0002},
      {APOERR_FORMAT_NOT_SUPPORTED, 0x887D0003},      {APOERR_INVALID_APO_CLSID, 0x887D0004},
      {APOERR_BUFFERS_OVERLAP, 0x887D0005},           {APOERR_ALREADY_UNLOCKED, 0x887D0006},
      {APOERR_NUM_CONNECTIONS_INVALID, 0x887D0007},   {APOERR_INVALID_OUTPUT_MAXFRAMECOUNT, 0x887D0008},
      {APOERR_INVALID_CONNECTION_FORMAT, 0x887D0009}, {APOERR_APO_LOCKED, 0x887D000A},
  };
  for (const auto& c : codes) {
    EXPECT_TRUE(FAILED(c.code));
    EXPECT_EQ(static_cast<unsigned long>(c.code), c.value);
  }
  EXPECT_EQ(APO_FLAG_NONE, 0);
  EXPECT_EQ(APO_FLAG_INPLACE, 1);
  EXPECT_EQ(APO_FLAG_SAMPLESPERFRAME_MUST_MATCH, 2);
  EXPECT_EQ(APO_FLAG_FRAMESPERSECOND_MUST_MATCH, 4);
  EXPECT_EQ(APO_FLAG_BITSPERSAMPLE_MUST_MATCH, 8);
  EXPECT_EQ(APO_FLAG_MIXER, 16);
  EXPECT_EQ(APO_FLAG_DEFAULT, 14);
  EXPECT_EQ(BUFFER_INVALID, 0);
  EXPECT_EQ(BUFFER_VALID, 1);
  EXPECT_EQ(BUFFER_SILENT, 2);
  EXPECT_EQ(APO_CONNECTION_BUFFER_TYPE_ALLOCATED, 0);
  EXPECT_EQ(APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 1);
  EXPECT_EQ(APO_CONNECTION_BUFFER_TYPE_DEPENDANT, 2);
  EXPECT_EQ(AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES, 2);
  EXPECT_EQ(AUDIOMEDIATYPE_EQUAL_FORMAT_DATA, 4);
  EXPECT_EQ(AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA, 8);
  // The descriptor tag reads "SDCA" in memory order.
  const UINT32 signature = vl::kConnectionDescriptorSignature;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&signature), 4), "SDCA");
}

TEST(ApoRecords, RegistrationRecordSizeGrowsByOneIdentifierPerInterface) {
  // The fixed size already includes one 16-byte identifier, so three interfaces add only two more:
  // 1092 + 32 = 1124.
  EXPECT_EQ(vl::ApoRegPropertiesSize(1), 1092u);
  EXPECT_EQ(vl::ApoRegPropertiesSize(3), 1092u + 2 * 16);
}

}  // namespace
