// guid_test.cpp: parsing, formatting, comparison and hashing of identifiers.
#include "platform/com/guid.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

#include "platform/com/stream.h"
#include "platform/com/unknown.h"

namespace quorvel::com {
namespace {

// Checks the text form of identifiers in both directions, then their comparison and hashing.
// Parsing runs at compile time through ParseGuid and at run time through TryParseGuid, which must
// leave its output alone when it fails. Formatting the interface ids ties the declared interfaces
// to their expected identifiers.
TEST(Guid, ParsesTheBracedForm) {
  constexpr GUID reader = ParseGuid("{079AA557-4A18-424A-8EEE-E39F0A8D41B9}");
  EXPECT_EQ(reader.Data1, 0x079AA557u);
  EXPECT_EQ(reader.Data2, 0x4A18);
  EXPECT_EQ(reader.Data3, 0x424A);
  // The last two groups of the text fill Data4 byte by byte in written order, so 8EEE gives 0x8E,
  // then 0xEE.
  const BYTE tail[8] = {0x8E, 0xEE, 0xE3, 0x9F, 0x0A, 0x8D, 0x41, 0xB9};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(reader.Data4[i], tail[i]) << i;
}

TEST(Guid, RejectsMalformedText) {
  const char* cases[] = {
      "",
      "079AA557-4A18-424A-8EEE-E39F0A8D41B9",     // no braces
      "{079AA557-4A18-424A-8EEE-E39F0A8D41B}",    // one digit short
      "{079AA557-4A18-424A-8EEE-E39F0A8D41B9 }",  // one character long
      "{079AA557-4A18-424A-8EEEE39F0A8D41B9-}",   // dash moved
      "{079AA557-4A18-424A-8EEE-E39F0A8D41BG}",   // not a hex digit
      "(079AA557-4A18-424A-8EEE-E39F0A8D41B9)",   // wrong brackets
  };
  for (const char* text : cases) {
    // Starting each case from GUID_NULL exposes a partial write: the text ending in G fails only
    // at the last byte, after the other fields were read.
    GUID guid = GUID_NULL;
    EXPECT_FALSE(TryParseGuid(text, &guid)) << text;
    EXPECT_EQ(guid, GUID_NULL) << text;
  }
}

TEST(Guid, FormatsAsUpperCaseAndRoundTrips) {
  GUID guid = GUID_NULL;
  ASSERT_TRUE(TryParseGuid("{a4f96ed0-f829-476e-81c0-cdc7bd2a0802}", &guid));
  EXPECT_EQ(FormatGuid(guid), "{A4F96ED0-F829-476E-81C0-CDC7BD2A0802}");
  GUID again = GUID_NULL;
  ASSERT_TRUE(TryParseGuid(FormatGuid(guid), &again));
  EXPECT_TRUE(IsEqualGUID(guid, again));
}

TEST(Guid, InterfaceIdsAreNamedByTheirInterface) {
  static_assert(IidOf<IUnknown>() == ParseGuid("{00000000-0000-0000-C000-000000000046}"));
  EXPECT_EQ(FormatGuid(IidOf<IStream>()), "{0000000C-0000-0000-C000-000000000046}");
  EXPECT_EQ(FormatGuid(IidOf<ISequentialStream>()), "{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
  EXPECT_FALSE(IsEqualIID(IidOf<IStream>(), IidOf<ISequentialStream>()));
}

TEST(Guid, OrdersAndHashesForMaps) {
  const GUID a = ParseGuid("{00000001-0000-0000-0000-000000000000}");
  const GUID b = ParseGuid("{00000001-0000-0000-0000-000000000001}");
  const GUID c = ParseGuid("{00000002-0000-0000-0000-000000000000}");
  // a and b differ only in the last byte of Data4, so the comparison has to reach it; c is already
  // larger in Data1.
  EXPECT_TRUE(a < b && b < c && !(b < a));
  std::map<GUID, int> ordered{{c, 3}, {a, 1}, {b, 2}};
  EXPECT_EQ(ordered.begin()->second, 1);
  // a is given twice, so four values leave three entries.
  std::unordered_set<GUID> hashed{a, b, c, a};
  EXPECT_EQ(hashed.size(), 3u);
  EXPECT_TRUE(hashed.count(b));
}

}  // namespace
}  // namespace quorvel::com
