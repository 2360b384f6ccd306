// number_text.h: a number as people read it, the one form of both the client's result field
// and the server's converter page: "%.*g" with 15 significant digits by default.
#pragma once
#include <string>

namespace quorvel {

// `value` with `digits` significant digits, independent of the process locale; "inf", "-inf",
// and "nan" whatever the NaN's sign bit.
std::string FormatNumberText(double value, int digits = 15);

}  // namespace quorvel
