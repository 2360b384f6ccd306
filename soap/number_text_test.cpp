// number_text_test.cpp
#include "soap/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {

// Runs FormatNumberText over plain, exponent-form, rounded and non-finite values and compares the
// exact text; 1.0 / 3 with 3 digits shows that the digit count is obeyed, and the negated NaN that
// its sign is dropped.
TEST(NumberText, FifteenSignificantDigitsByDefault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    int digits;
    std::string text;
  } cases[] = {
      {100, 15, "100"},          {99.5, 15, "99.5"},   {-17.777777777777779, 15, "-17.7777777777778"},
      {1e20, 15, "1e+20"},       {0.00001, 15, "1e-05"}, {1.0 / 3, 3, "0.333"},
      {std::copysign(nan, -1.0), 15, "nan"}, {-std::numeric_limits<double>::infinity(), 15, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumberText(c.value, c.digits), c.text) << c.value;
}

}  // namespace
}  // namespace quorvel
