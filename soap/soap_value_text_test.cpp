// soap_value_text_test.cpp: the shared value forms, written and read back.
#include "soap/soap_value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Checks the writers against exact strings and the readers against value, sign and refusal. Tables
// hold the edge cases, while random numbers from fixed seeds, and so repeatable, cover the
// whole-number shortcuts on both the writing and the reading side. The three double readers meet
// some of the same literals, which pins down where they differ: 1e400 is refused by the strict
// reader and becomes infinity in the rounding one.
TEST(SoapValueText, FormatsDoublesWithSeventeenDigits) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{100, "100"},
               {-40, "-40"},
               {0.1, "0.10000000000000001"},
               {-0.0, "-0"},
               {1e20, "100000000000000000000"},
               {0.05, "5.0000000000000003e-002"},
               {std::numeric_limits<double>::infinity(), "INF"},
               {-std::numeric_limits<double>::infinity(), "-INF"},
               {std::nan(""), "NaN"}};
  for (const Case& c : cases) EXPECT_EQ(FormatSoapDouble(c.value), c.text) << c.text;
}

// Whole numbers take a short way below 10^15; on both sides of it they read as integers.
TEST(SoapValueText, FormatsWholeDoublesAsTheirIntegers) {
  // 999'999'999'999'999 is the last value to take the shortcut, and the two after it already go
  // through the scientific form. 9'007'199'254'740'992 is 2^53; up to there a double holds every
  // whole number, so the casts below lose nothing.
  std::vector<int64_t> values = {1, -1, 7, 212, -459, 999'999'999'999'999, 1'000'000'000'000'000,
                                 1'000'000'000'000'001, -999'999'999'999'999, 4'503'599'627'370'497,
                                 9'007'199'254'740'992};
  std::mt19937_64 random(15);
  for (int i = 0; i < 2000; ++i) {
    // The remainder stays below 2^53, and the shift by 0 to 52 bits spreads the lengths; without
    // it most values would have 16 digits.
    const int64_t magnitude = static_cast<int64_t>(random() % 9'007'199'254'740'992ull) >> (random() % 53);
    values.push_back(i % 2 ? magnitude : -magnitude);
  }
  for (const int64_t value : values) {
    if (value == 0) continue;
    EXPECT_EQ(FormatSoapDouble(static_cast<double>(value)), std::to_string(value)) << value;
  }
  EXPECT_EQ(FormatSoapDouble(0.5), "0.5");
  EXPECT_EQ(FormatSoapDouble(-2.5), "-2.5");
}

// Whole numbers of up to 15 digits take a short way; every length reads as the C library does.
TEST(SoapValueText, ReadsWholeNumbersOfEveryLengthExactly) {
  std::mt19937 random(212);
  for (int i = 0; i < 3000; ++i) {
    std::string text = i % 3 == 0 ? "-" : i % 3 == 1 ? "+" : "";
    // One to 19 digits: up to 15 are read by ReadShortWholeNumber, longer ones by from_chars, and
    // strtod judges both.
    const int digits = 1 + static_cast<int>(random() % 19);
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
    const std::u16string wide(text.begin(), text.end());
    double value = 1;
    ASSERT_TRUE(ParseSoapDouble(wide, &value)) << text;
    const double expected = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(value, expected) << text;
    // EXPECT_EQ takes -0.0 and 0.0 as equal, so a lost sign on a text such as "-0" shows up only
    // here.
    EXPECT_EQ(std::signbit(value), std::signbit(expected)) << text;
  }
  double zero = 1;
  ASSERT_TRUE(ParseSoapDouble(u"-0", &zero));
  EXPECT_TRUE(std::signbit(zero));
}

// U+0661 is a digit in Unicode but not in an xsd:double, so it must not be read as 1. "1e400" is
// well formed and refused for its size alone.
TEST(SoapValueText, ReadsDoublesAndRefusesOtherText) {
  struct Case {
    const char16_t* text;
    bool ok;
    double value;
  } cases[] = {{u"212", true, 212},     {u" -40 ", true, -40},  {u"+1.5e3", true, 1500}, {u"", true, 0},
               {u"INF", true, INFINITY}, {u"12abc", false, 0}, {u"1e400", false, 0},    {u"1,5", false, 0},
               {u"\u0661", false, 0},    {u".", false, 0}};
  // The message prints the first unit as a number, since a char16_t text has no useful stream
  // output; for the empty text that is its terminator, 0.
  for (const Case& c : cases) {
    double value = -1;
    EXPECT_EQ(ParseSoapDouble(c.text, &value), c.ok) << static_cast<int>(c.text[0]);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(SoapValueText, AnswersMaySpellInfinityAndNaNAsOtherStacksDoRequestsMayNot) {
  struct Case {
    const char16_t* text;
    // What ParseSoapDouble must return for the text; ParseAnswerDouble has to accept each row
    // whatever this says.
    bool strict;
    double value;
  } cases[] = {{u"INF", true, INFINITY},        {u"-INF", true, -INFINITY},     {u"Inf", false, INFINITY},
               {u"inf", false, INFINITY},       {u"Infinity", false, INFINITY}, {u"+Infinity", false, INFINITY},
               {u"-Infinity", false, -INFINITY}, {u"-inf", false, -INFINITY},   {u"37.5", true, 37.5}};
  for (const Case& c : cases) {
    double value = 0;
    EXPECT_EQ(ParseSoapDouble(c.text, &value), c.strict) << static_cast<int>(c.text[1]);
    ASSERT_TRUE(ParseAnswerDouble(c.text, &value)) << static_cast<int>(c.text[1]);
    EXPECT_EQ(value, c.value);
  }
  // NaN has a table of its own because it is unequal even to itself, so the EXPECT_EQ on the value
  // above could not pass.
  struct NaNCase {
    const char16_t* text;
    bool strict;
  } nans[] = {{u"NaN", true}, {u"nan", false}, {u"NAN", false}};
  for (const NaNCase& c : nans) {
    double value = 0;
    EXPECT_EQ(ParseSoapDouble(c.text, &value), c.strict) << static_cast<int>(c.text[1]);
    ASSERT_TRUE(ParseAnswerDouble(c.text, &value)) << static_cast<int>(c.text[1]);
    EXPECT_TRUE(std::isnan(value));
  }
  // Near misses: a word cut short or running on, two signs, a signed NaN. They show that the extra
  // spellings are compared whole and not by prefix.
  for (const char16_t* text : {u"infinite", u"+-inf", u"in", u"nan1", u" inf", u"-nan", u"12abc"}) {
    double value = 0;
    EXPECT_FALSE(ParseAnswerDouble(text, &value)) << static_cast<int>(text[1]);
  }
}

TEST(SoapValueText, RoundsLiteralsBeyondTheRangeToInfinityOrZero) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // "0.0001e313" and "1000e306" are both 1e309, so the exponent alone does not settle the size.
  // "2e-324" lies under half of the smallest double, about 4.94e-324, and rounds to zero, whereas
  // "-4.9e-324" rounds to that smallest double and stays in range.
  struct Case {
    const char16_t* text;
    bool ok;
    double value;
  } cases[] = {{u"1e400", true, kInf},          {u"-1e400", true, -kInf},       {u"1e-400", true, 0.0},
               {u"-1e-400", true, -0.0},         {u"2e-324", true, 0.0},         {u"0.0001e313", true, kInf},
               {u"123456e-330", true, 0.0},      {u"1000e306", true, kInf},      {u"0.000e99999", true, 0.0},
               {u"1e-99999999999999", true, 0.0}, {u"-4.9e-324", true, -4.9406564584124654e-324},
               {u"1.7976931348623157e308", true, 1.7976931348623157e308}, {u"1e400x", false, 0},
               {u"e400", false, 0}};
  for (const Case& c : cases) {
    double value = -1;
    ASSERT_EQ(ParseSoapDoubleRounded(c.text, &value), c.ok) << static_cast<int>(c.text[0]);
    if (!c.ok) continue;
    EXPECT_EQ(value, c.value) << static_cast<int>(c.text[1]);
    EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << static_cast<int>(c.text[1]);
  }
  // ReadDouble has a rounded zero ready for this text; the -1 must survive, which shows that the
  // strict reader keeps it from the caller.
  double strict = -1;
  EXPECT_FALSE(ParseSoapDouble(u"1e-400", &strict));
  EXPECT_EQ(strict, -1);
}

TEST(SoapValueText, ReadsIntegersInTheirRange) {
  // The rows sit on both sides of the limits: -2^63 fits and 2^63 does not as signed, 2^64 - 1
  // fits and 2^64 does not as unsigned.
  struct Case {
    const char16_t* text;
    bool unsignedResult, ok;
    int64_t signedValue;
    uint64_t unsignedValue;
  } cases[] = {{u"-9223372036854775808", false, true, INT64_MIN, 0},
               {u"9223372036854775808", false, false, 0, 0},
               {u"18446744073709551615", true, true, 0, UINT64_MAX},
               {u"18446744073709551616", true, false, 0, 0},
               {u"-1", true, false, 0, 0},
               {u" 42 ", false, true, 42, 0},
               {u"4 2", false, false, 0, 0},
               {u"0x10", false, false, 0, 0}};
  for (const Case& c : cases) {
    // Both start at 7 and the rows expect 0 in the output that was not asked for, so a successful
    // read must have cleared it.
    int64_t s = 7;
    uint64_t u = 7;
    EXPECT_EQ(ParseSoapInteger(c.text, c.unsignedResult, &s, &u), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(s, c.signedValue);
    EXPECT_EQ(u, c.unsignedValue);
  }
}

TEST(SoapValueText, ReadsTheFourBooleanForms) {
  struct Case {
    const char16_t* text;
    bool ok, value;
  } cases[] = {{u"true", true, true}, {u"1", true, true},   {u"false", true, false},
               {u"0", true, false},   {u"TRUE", false, false}, {u" true", false, false}};
  for (const Case& c : cases) {
    // Starting from the opposite of the expected value catches a reader that returns true without
    // writing.
    bool value = !c.value;
    EXPECT_EQ(ReadSoapBoolean(c.text, static_cast<int>(std::char_traits<char16_t>::length(c.text)), &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(SoapValueText, EscapesText) {
  EXPECT_EQ(EscapeXml("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
  EXPECT_EQ(EscapeXml("\xC3\xA9"), "\xC3\xA9");
  // U+00E9 is one unit and gets four hexadecimal digits; U+1F600 is two units in UTF-16 and must
  // come out as a single reference with six.
  const std::u16string wide = u"a<&\u00E9\U0001F600";
  EXPECT_EQ(EscapeSoapText(wide.data(), wide.size()), "a&lt;&amp;&#x00E9;&#x01F600;");
}

}  // namespace
}  // namespace quorvel
