// data_exchange_test.cpp: the reading and writing rules of the double exchange.
#include "platform/toolkit/data_exchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Runs tables of inputs through ParseLeadingDouble and FormatDouble and compares each result with
// the expected one. Parsing skips leading blanks, takes the number at the start and ignores what
// follows, so "2e+" gives 2 and "0x10" gives 0. Text that starts with no number, or with one too
// large for a double such as 1e400, gives no value.
TEST(ParseLeadingDouble, NumberAtTheStart) {
  struct Case {
    std::u16string text;
    std::optional<double> value;
  } cases[] = {
      {u"212", 212},           {u"  -40", -40},       {u"\t12abc", 12},     {u"12abc", 12},
      {u"+3.5", 3.5},          {u".5", 0.5},          {u"5.", 5},           {u"1e3", 1000},
      {u"1E-2x", 0.01},        {u"2e", 2},            {u"2e+", 2},          {u"-0", -0.0},
      {u"98.6 F", 98.6},       {u"abc", std::nullopt}, {u"", std::nullopt},  {u"   ", std::nullopt},
      {u"-", std::nullopt},    {u".", std::nullopt},  {u"+.e1", std::nullopt}, {u"inf", std::nullopt},
      {u"nan", std::nullopt},  {u"0x10", 0},          {u"1e400", std::nullopt}, {u"1,5", 1},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseLeadingDouble(c.text);
    // A mismatch ends the test here, so the dereference below runs only when both sides hold a
    // value.
    ASSERT_EQ(parsed.has_value(), c.value.has_value()) << std::string(c.text.begin(), c.text.end());
    if (c.value) {
      EXPECT_EQ(*parsed, *c.value) << std::string(c.text.begin(), c.text.end());
    }
  }
}

TEST(FormatDouble, FifteenSignificantDigits) {
  struct Case {
    double value;
    std::u16string text;
  } cases[] = {
      {0.0, u"0"},
      {212, u"212"},
      {100, u"100"},
      {-17.777777777777779, u"-17.7777777777778"},
      {98.6, u"98.6"},
      {1e20, u"1e+20"},
      {0.0001, u"0.0001"},
      {0.00001, u"1e-05"},
      {123456789012345678.0, u"1.23456789012346e+17"},
  };
  // Trailing zeros are dropped, and small numbers change to the exponent form between 0.0001 and
  // 0.00001.
  for (const auto& c : cases) EXPECT_EQ(FormatDouble(c.value), c.text) << c.value;
}

TEST(FormatDouble, NonFiniteValuesWithoutTheSignOfANaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::u16string text;
  } cases[] = {{nan, u"nan"}, {std::copysign(nan, -1.0), u"nan"}, {inf, u"inf"}, {-inf, u"-inf"}};
  // The sign bit is printed because it is what tells the two NaN cases apart.
  for (const auto& c : cases) EXPECT_EQ(FormatDouble(c.value), c.text) << std::signbit(c.value);
}
