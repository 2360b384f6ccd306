// number_text.cpp
#include "soap/number_text.h"

#include <charconv>
#include <cmath>

namespace quorvel {

std::string FormatNumberText(double value, int digits) {
  if (std::isnan(value)) return "nan";  // the sign of a NaN means nothing to a reader
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  return std::string(buffer, result.ptr);
}

}  // namespace quorvel
