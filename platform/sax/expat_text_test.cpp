// expat_text_test.cpp: the reader's UTF-8 to UTF-16 conversion against the strict converter,
// over ASCII runs of every length around the eight-byte blocks and the chunks, mixed with
// longer sequences.
#include "platform/sax/expat_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/win32/code_page.h"

namespace quorvel::sax {
namespace {

// The reference result: a refused input is recorded as a failure and printed, yet the helper still
// returns, since ASSERT_TRUE needs a void function.
std::u16string Strict(const std::string& utf8) {
  std::u16string out;
  EXPECT_TRUE(platform::Utf8ToUtf16(utf8, &out)) << utf8;
  return out;
}

TEST(ExpatText, ConvertsLikeTheStrictConverter) {
  // Seven, eight and nine letters straddle the block size; "abcdefg\xC3\xA9" puts a lead byte in
  // the eighth place, so that block goes byte by byte.
  const char* const cases[] = {
      "", "a", "http://schemas.xmlsoap.org/soap/envelope/", "1234567", "12345678", "123456789",
      "\xC3\xA9", "abcdefg\xC3\xA9", "abcdefgh\xC3\xA9xyz", "\xE2\x82\xAC" "abcdefghijk",
      "\xF0\x9F\x98\x80", "abcdefgh\xF0\x9F\x98\x80" "abcdefgh", "\xEF\xBF\xBF\xC2\x80\x7F",
  };
  for (const char* text : cases) {
    // The prefix proves that appending keeps earlier text; the assignment below must then drop it.
    std::u16string converted = u"kept:";
    AppendUtf16(text, &converted);
    EXPECT_EQ(converted, u"kept:" + Strict(text)) << text;
    AssignUtf16(text, &converted);
    EXPECT_EQ(converted, Strict(text)) << text;
  }
}

TEST(ExpatText, ConvertsMixedTextsOfEveryLength) {
  const std::string pieces[] = {"a", "Z", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F"};
  // A fixed seed makes a failing text come back on every run.
  std::mt19937 random(20);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Every tenth round draws up to 699 pieces, the others up to 39.
    const int length = static_cast<int>(random() % (round % 10 ? 40 : 700));  // some past a chunk
    for (int i = 0; i < length; ++i) text += pieces[random() % 100 < 80 ? random() % 2 : 2 + random() % 4];
    std::u16string converted;
    AssignUtf16(text, &converted);
    ASSERT_EQ(converted, Strict(text)) << text;
  }
}

TEST(ExpatText, NamespaceNamesStayRightPastTheirCapacity) {
  NamespaceNames names;
  std::u16string out;
  for (int round = 0; round < 3; ++round) {
    // A hundred names against 32 entries: the 33rd already empties the cache, and later rounds
    // meet names whose entries are gone.
    for (int i = 0; i < 100; ++i) {
      const std::string uri = "urn:n" + std::to_string(i) + (i % 7 == 0 ? "\xC3\xA9" : "");
      names.Assign(uri, &out);
      ASSERT_EQ(out, Strict(uri));
    }
  }
  names.Assign("", &out);
  EXPECT_EQ(out, u"");
}

}  // namespace
}  // namespace quorvel::sax
