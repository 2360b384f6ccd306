// bstr_test.cpp: the BSTR block layout and its owner.
#include "platform/com/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorvel::com {
namespace {

// Reads the DWORD in front of a string's text, so that the tests can compare the stored byte count
// with what SysStringByteLen reports. They then follow strings from allocation to release,
// covering embedded zeros, odd byte lengths, null and reallocation. The last test passes one
// string between BStr owners and a raw pointer, where Detach leaves the source null and Adopt
// takes over the release.
DWORD PrefixOf(BSTR bstr) {
  DWORD prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<const BYTE*>(bstr) - sizeof(DWORD), sizeof prefix);
  return prefix;
}

TEST(Bstr, LengthPrefixCountsBytesAndTextIsTerminated) {
  BSTR bstr = SysAllocString(u"Quorvel");
  ASSERT_NE(bstr, nullptr);
  EXPECT_EQ(PrefixOf(bstr), 14u);
  EXPECT_EQ(SysStringLen(bstr), 7u);
  EXPECT_EQ(SysStringByteLen(bstr), 14u);
  EXPECT_EQ(bstr[7], u'\0');
  EXPECT_EQ(std::u16string_view(bstr), u"Quorvel");
  SysFreeString(bstr);
}

TEST(Bstr, KeepsEmbeddedNulsAndZeroesUnfilledText) {
  const char16_t text[] = {u'a', 0, u'b'};
  BSTR bstr = SysAllocStringLen(text, 3);
  ASSERT_NE(bstr, nullptr);
  EXPECT_EQ(SysStringLen(bstr), 3u);
  EXPECT_EQ(bstr[2], u'b');
  EXPECT_EQ(bstr[3], 0);
  SysFreeString(bstr);

  BSTR blank = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(blank, nullptr);
  // Index 4 is meant: it is the terminator behind the four requested characters.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(blank[i], 0) << i;
  SysFreeString(blank);
}

TEST(Bstr, ByteLengthMayBeOdd) {
  BSTR bstr = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(bstr, nullptr);
  EXPECT_EQ(SysStringByteLen(bstr), 3u);
  EXPECT_EQ(SysStringLen(bstr), 1u);
  // Five bytes are compared: three of data and a two-byte terminator, which here starts at the odd
  // offset 3. The length above is 3 / 2 = 1 whole character.
  EXPECT_EQ(std::memcmp(bstr, "abc\0\0", 5), 0);
  SysFreeString(bstr);
}

TEST(Bstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR empty = SysAllocString(u"");
  // Unlike null, an empty literal gives a real block, which has to be freed.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(Bstr, ReAllocReplacesTheString) {
  BSTR bstr = SysAllocString(u"old");
  ASSERT_TRUE(SysReAllocString(&bstr, u"newer"));
  EXPECT_EQ(std::u16string_view(bstr, SysStringLen(bstr)), u"newer");
  SysFreeString(bstr);
}

TEST(Bstr, OwnerFreesCopiesAndHandsOver) {
  BStr owner(u"text");
  BStr copy = owner;
  EXPECT_NE(copy.Get(), owner.Get());
  EXPECT_EQ(copy.View(), u"text");
  BSTR handed = copy.Detach();
  EXPECT_EQ(copy.Get(), nullptr);
  BStr adopted = BStr::Adopt(handed);
  EXPECT_EQ(adopted.Length(), 4u);
  *adopted.Receive() = SysAllocString(u"out");
  EXPECT_EQ(adopted.View(), u"out");
  EXPECT_EQ(BStr().View(), u"");
}

}  // namespace
}  // namespace quorvel::com
