// The in-memory property store: PROPVARIANT copies, the IPropertyStore
// contract for absent keys and bad arguments, and per-key failure injection.
#include <gtest/gtest.h>

#include "platform/memory_property_store.h"

namespace {

// A and B share the format identifier and differ in pid, 7 against 8. A and C share pid 7 and
// differ in the first field of the identifier. A store comparing just one half of the key would
// mix up one of these pairs.
const PROPERTYKEY kKeyA = {{0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 7};
const PROPERTYKEY kKeyB = {{0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 8};
const PROPERTYKEY kKeyC = {{0x2da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 7};

// VT_UI4 owns no memory, so the results can be passed as temporaries and overwritten without
// PropVariantClear.
PROPVARIANT Uint32Value(ULONG v) {
  PROPVARIANT p;
  PropVariantInit(&p);
  p.vt = VT_UI4;
  p.ulVal = v;
  return p;
}

// A value that pre-fills out-parameters, to prove they are reset.
PROPVARIANT Sentinel() { return Uint32Value(0xdeadbeef); }

class MemoryStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vl::MemoryPropertyStore::Create(&store_), S_OK); }
  // Create hands over one reference, so a count other than zero here means the store or a test
  // left one behind.
  void TearDown() override { EXPECT_EQ(store_->Release(), 0u); }

  vl::MemoryPropertyStore* store_ = nullptr;
};

TEST_F(MemoryStore, HoldsDeepCopiesAndAnswersAbsentKeysEmpty) {
  ASSERT_EQ(store_->SetValue(kKeyA, Uint32Value(1)), S_OK);
  wchar_t text[] = L"abc";
  PROPVARIANT source;
  PropVariantInit(&source);
  // The string lives in a local array, not in COM task memory, so source must not go through
  // PropVariantClear, which would try to free it.
  source.vt = VT_LPWSTR;
  source.pwszVal = text;
  ASSERT_EQ(store_->SetValue(kKeyB, source), S_OK);
  text[0] = L'x';  // the store kept its own copy

  PROPVARIANT value = Sentinel();
  ASSERT_EQ(store_->GetValue(kKeyA, &value), S_OK);
  EXPECT_EQ(value.vt, VT_UI4);
  EXPECT_EQ(value.ulVal, 1u);
  ASSERT_EQ(store_->GetValue(kKeyB, &value), S_OK);
  ASSERT_EQ(value.vt, VT_LPWSTR);
  EXPECT_STREQ(value.pwszVal, L"abc");
  // Unlike source, this string was handed out by GetValue and belongs to the caller, who frees it
  // here.
  PropVariantClear(&value);

  // Same format identifier, other pid (and the reverse) is another key.
  value = Sentinel();
  // Reading an absent key is a success with VT_EMPTY, not an error; callers have to look at vt to
  // tell the difference.
  EXPECT_EQ(store_->GetValue(kKeyC, &value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);

  ASSERT_EQ(store_->SetValue(kKeyA, Uint32Value(5)), S_OK);
  ASSERT_EQ(store_->GetValue(kKeyA, &value), S_OK);
  EXPECT_EQ(value.ulVal, 5u);

  DWORD count = 0;
  ASSERT_EQ(store_->GetCount(&count), S_OK);
  EXPECT_EQ(count, 2u) << "a key only read is not held";
  PROPERTYKEY key{};
  // Index 1 is still B after A was written a second time, so overwriting neither adds an entry nor
  // moves one.
  ASSERT_EQ(store_->GetAt(1, &key), S_OK);
  EXPECT_TRUE(IsEqualPropertyKey(key, kKeyB));
  EXPECT_EQ(store_->GetAt(2, &key), E_INVALIDARG);
  EXPECT_EQ(store_->GetAt(0, nullptr), E_POINTER);
  EXPECT_EQ(store_->GetCount(nullptr), E_POINTER);
  EXPECT_EQ(store_->GetValue(kKeyA, nullptr), E_POINTER);
  EXPECT_EQ(store_->Commit(), S_OK);
}

TEST_F(MemoryStore, InjectedFailuresHitOnlyTheirKeyAndOperation) {
  ASSERT_EQ(store_->SetValue(kKeyA, Uint32Value(1)), S_OK);
  ASSERT_EQ(store_->SetValue(kKeyB, Uint32Value(2)), S_OK);
  store_->FailGetValue(kKeyA, E_ACCESSDENIED);
  store_->FailSetValue(kKeyB, E_OUTOFMEMORY);
  store_->FailGetValue(kKeyC, E_FAIL);  // a key without a value fails too

  PROPVARIANT value = Sentinel();
  EXPECT_EQ(store_->GetValue(kKeyA, &value), E_ACCESSDENIED);
  EXPECT_EQ(value.vt, VT_EMPTY) << "a failed read leaves an empty value";
  EXPECT_EQ(store_->GetValue(kKeyC, &value), E_FAIL);
  // This write takes effect although A cannot be read at the moment; the 10 shows up once the
  // failures are cleared.
  EXPECT_EQ(store_->SetValue(kKeyA, Uint32Value(10)), S_OK) << "only reads of A fail";
  EXPECT_EQ(store_->SetValue(kKeyB, Uint32Value(20)), E_OUTOFMEMORY);
  ASSERT_EQ(store_->GetValue(kKeyB, &value), S_OK);
  EXPECT_EQ(value.ulVal, 2u) << "a failed write keeps the old value";
  // Failed reads count as well: the one read of A was refused, the one read of B succeeded, and
  // writes add nothing.
  EXPECT_EQ(store_->GetValueCalls(kKeyA), 1u);
  EXPECT_EQ(store_->GetValueCalls(kKeyB), 1u);

  store_->ClearFailures();
  ASSERT_EQ(store_->GetValue(kKeyA, &value), S_OK);
  EXPECT_EQ(value.ulVal, 10u);
  EXPECT_EQ(store_->SetValue(kKeyB, Uint32Value(20)), S_OK);
  store_->FailGetValue(kKeyB, E_FAIL);
  store_->FailGetValue(kKeyB, S_OK);  // S_OK removes one injection
  EXPECT_EQ(store_->GetValue(kKeyB, &value), S_OK);
  EXPECT_EQ(value.ulVal, 20u);
}

TEST_F(MemoryStore, IsAnOrdinaryComObject) {
  IPropertyStore* asStore = nullptr;
  ASSERT_EQ(store_->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&asStore)), S_OK);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(store_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(asStore));
  // Starts out non-null so that the check below proves a refused query clears the pointer.
  void* other = reinterpret_cast<void*>(0xdeadbeef);
  EXPECT_EQ(store_->QueryInterface(IID_IPersist, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // Create and the two successful queries make three references. These releases leave 2 and then
  // 1, and TearDown drops the last.
  EXPECT_EQ(unknown->Release(), 2u);
  EXPECT_EQ(asStore->Release(), 1u);
}

}  // namespace
