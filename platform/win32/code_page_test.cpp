// code_page_test.cpp: UTF-8 <-> UTF-16 with surrogate pairs, invalid input and the
// buffer rules.
#include "platform/win32/code_page.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/last_error.h"

namespace {

// Converts with the size query first, as callers do.
bool ToWide(const std::string& utf8, DWORD flags, std::u16string* out) {
  // An empty string gives a source length of 0, which the converter refuses, so this returns false
  // for it with `*out` unchanged. The explicit length also means `needed` counts no terminating
  // NUL.
  const int needed = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (needed == 0) return false;
  out->assign(static_cast<size_t>(needed), u'\0');
  return MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), out->data(),
                             needed) == needed;
}

// Goes through CP_ACP where ToWide names CP_UTF8, so the tests cover both names of the code page.
// The last two arguments stay null because UTF-8 accepts no default character.
bool ToUtf8(const std::u16string& wide, DWORD flags, std::string* out) {
  const int needed = WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (needed == 0) return false;
  out->assign(static_cast<size_t>(needed), '\0');
  return WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()), out->data(), needed,
                             nullptr, nullptr) == needed;
}

TEST(CodePage, RoundTripsValidText) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"plain", u"plain"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC 5", u"\u20AC 5"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},          // a surrogate pair is one 4-byte sequence
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},          // the last code point
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  // Each direction starts from the table, not from the other's result, so two mistakes that cancel
  // out cannot pass as a round trip.
  for (const Case& c : cases) {
    std::u16string wide;
    ASSERT_TRUE(ToWide(c.utf8, MB_ERR_INVALID_CHARS, &wide)) << c.utf8;
    EXPECT_EQ(wide, c.utf16) << c.utf8;
    std::string narrow;
    ASSERT_TRUE(ToUtf8(c.utf16, WC_ERR_INVALID_CHARS, &narrow)) << c.utf8;
    EXPECT_EQ(narrow, c.utf8);
  }
}

// The replacement count depends on the lead byte. E0 80 AF has the shape of a whole sequence and
// becomes one U+FFFD, but C0 and F5 can start no sequence, so C0 AF becomes two and F5 80 80 80
// four.
TEST(CodePage, RejectsInvalidUtf8UnderTheFlagAndReplacesOtherwise) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string replaced;
  } cases[] = {
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong 3-byte", "\xE0\x80\xAF", u"\uFFFD"},
      {"overlong 4-byte", "\xF0\x80\x80\xAF", u"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"lead F5", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated at the end", "ok\xE2\x82", u"ok\uFFFD"},
      {"cut by ASCII", "\xE2\x82z", u"\uFFFDz"},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that the error checked below cannot be left over from the one
    // before.
    SetLastError(0);
    std::u16string wide;
    EXPECT_FALSE(ToWide(c.utf8, MB_ERR_INVALID_CHARS, &wide)) << c.name;
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION) << c.name;
    ASSERT_TRUE(ToWide(c.utf8, 0, &wide)) << c.name;
    EXPECT_EQ(wide, c.replaced) << c.name;
    EXPECT_FALSE(quorvel::platform::Utf8ToUtf16(c.utf8, &wide)) << c.name;
  }
}

// The cases are a high half alone, a low half alone, a high half between letters, and a pair in
// the wrong order.
TEST(CodePage, RejectsLoneSurrogatesUnderTheFlag) {
  const std::u16string cases[] = {
      {u'\xD83D'}, {u'\xDE00'}, {u'a', u'\xD83D', u'b'}, {u'\xDE00', u'\xD83D'}};
  for (const auto& wide : cases) {
    std::string narrow;
    EXPECT_FALSE(ToUtf8(wide, WC_ERR_INVALID_CHARS, &narrow));
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    ASSERT_TRUE(ToUtf8(wide, 0, &narrow));
    // EF BF BD is U+FFFD in UTF-8. Only its presence is checked, not how often it occurs.
    EXPECT_NE(narrow.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_FALSE(quorvel::platform::Utf16ToUtf8(wide, &narrow));
  }
}

TEST(CodePage, TerminatedInputCountsTheNulAndShortBuffersFail) {
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  WCHAR wide[4];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 4), 4);
  // This constructor reads up to a NUL, so it relies on the call above having written one to
  // wide[3].
  EXPECT_EQ(std::u16string(wide), u"abc");
  // Three units would hold the letters but not the NUL that -1 includes.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // C3 A9 and the NUL make 3 bytes, so the 2-byte buffer below fails although the character itself
  // would fit.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  char narrow[2];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePage, RefusesBadArguments) {
  WCHAR wide[8];
  BOOL used = FALSE;
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A source length of 0 is an error, not an empty conversion.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  char narrow[8];
  // Both default-character arguments are set at once, so this does not show which of them is
  // refused.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 8, "?", &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A truncated E2 82 steps by 1, although the conversion replaces both bytes with one U+FFFD. With
// E2 before a NUL the step is also 1, which lands on the NUL and not past it.
TEST(CodePage, CharNextStepsOverOneSequence) {
  struct Case {
    const char* text;
    int step;
  } cases[] = {
      {"a", 1}, {"\xC3\xA9x", 2}, {"\xE2\x82\xAC", 3}, {"\xF0\x9F\x98\x80!", 4},
      {"", 0}, {"\x80z", 1}, {"\xE2\x82", 1}, {"\xE2" "\0" "x", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharNextExA(CP_ACP, c.text, 0) - c.text, c.step) << c.text;
    EXPECT_EQ(CharNextA(c.text) - c.text, c.step);
  }
  EXPECT_EQ(GetACP(), CP_UTF8);
}

}  // namespace
