// soap_value_text.cpp
#include "soap/soap_value_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvel {
namespace {

// Reads doubles, integers and booleans from UTF-16 text, and writes doubles and escaped text as
// narrow strings. The number readers narrow the text to bytes, skip leading blanks and scan the
// number by hand, so the accepted grammar is decided here and not by a library parser. ReadDouble
// does this for doubles and reports one of three outcomes; ParseSoapDouble and
// ParseSoapDoubleRounded differ in the outcomes they accept, and ParseAnswerDouble tries the
// strict reader before its extra spellings. No mutable state is shared, so the functions can be
// called in any order.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The set isspace accepts in the C locale, listed by hand so the process locale has no influence.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The text as bytes for the number readers; a unit outside ASCII becomes a byte no number has.
std::string NarrowForNumber(std::u16string_view text) {
  std::string narrow(text.size(), '\0');
  // Plain truncation would be wrong here: U+0131 would lose its high byte and turn into 0x31, the
  // digit '1'. The byte 1 is neither blank nor digit, so both the scan and the trailing-blank
  // check stop at it.
  for (size_t i = 0; i < text.size(); ++i) narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '\x01';
  return narrow;
}

bool OnlyBlanksFrom(std::string_view text, size_t pos) {
  for (; pos < text.size(); ++pos) {
    if (!IsBlank(text[pos])) return false;
  }
  return true;
}

// Returns text.size() when nothing but blanks is there, which both number readers take as the
// value 0.
size_t SkipBlanks(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of a decimal number (sign, digits, optional point and fraction, optional
// exponent) at the start of `text`; 0 when none is there.
size_t ScanDecimal(std::string_view text) {
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  size_t digits = 0;
  while (pos < text.size() && IsDigit(text[pos])) ++pos, ++digits;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "+" do not.
  if (digits == 0) return 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    size_t exp = pos + 1;
    if (exp < text.size() && (text[exp] == '+' || text[exp] == '-')) ++exp;
    // An exponent counts only with a digit in it. For "1e+" the length stays 1, and the caller
    // then refuses the text because "e+" is not blank.
    if (exp < text.size() && IsDigit(text[exp])) {
      while (exp < text.size() && IsDigit(text[exp])) ++exp;
      pos = exp;
    }
  }
  return pos;
}

// The power of ten of the first significant digit of a decimal literal (no sign) that has
// one; the exponent is clamped, so a literal of any length gives the right side of zero.
int64_t DecimalMagnitude(std::string_view number) {
  // For "1000e306" this reaches 4, and 306 + 4 - 1 = 309. For "0.0001e313" the zero before the
  // point is skipped and the three after it give -3, so 313 - 3 - 1 = 309 as well.
  int64_t position = 0;  // significant digits before the point, or minus the zeros after it
  bool afterPoint = false;
  size_t pos = 0;
  for (; pos < number.size() && number[pos] != 'e' && number[pos] != 'E'; ++pos) {
    const char c = number[pos];
    if (c == '.') {
      afterPoint = true;
    } else if (!afterPoint) {
      if (c != '0' || position > 0) ++position;
    } else {
      // Once the whole part has a significant digit, the fraction cannot change the magnitude;
      // otherwise its first nonzero digit ends the count.
      if (position > 0 || c != '0') break;
      --position;
    }
  }
  while (pos < number.size() && number[pos] != 'e' && number[pos] != 'E') ++pos;
  int64_t exponent = 0;
  if (pos < number.size()) {
    size_t at = pos + 1;
    const bool negative = at < number.size() && number[at] == '-';
    if (at < number.size() && (number[at] == '+' || number[at] == '-')) ++at;
    // Stopping at 10^9 keeps the exponent at 9,999,999,999 or less however many digits follow, so
    // the int64_t cannot overflow.
    for (; at < number.size() && exponent < 1'000'000'000; ++at) exponent = exponent * 10 + (number[at] - '0');
    if (negative) exponent = -exponent;
  }
  return exponent + position - 1;
}

// An optional minus and at most 15 digits: a whole number every double holds exactly, so its
// value needs none of from_chars's general work; false for any other literal.
bool ReadShortWholeNumber(std::string_view number, double* out) {
  // The sign is applied to the finished double, not to the integer, because int64_t has no minus
  // zero and "-0" must read as -0.0.
  const bool negative = !number.empty() && number[0] == '-';
  const std::string_view digits = number.substr(negative ? 1 : 0);
  // Fifteen digits end at 999,999,999,999,999, well under 2^53 (9,007,199,254,740,992); sixteen
  // could pass it and need rounding.
  if (digits.empty() || digits.size() > 15) return false;
  int64_t value = 0;
  for (const char c : digits) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  *out = negative ? -static_cast<double>(value) : static_cast<double>(value);
  return true;
}

// OutOfRange still comes with a usable, rounded value in *out, while Invalid leaves *out
// untouched; callers choose their strictness by the results they accept.
enum class DoubleReading { Invalid, InRange, OutOfRange };

// Reads an xsd:double; a literal beyond the range is ±INF and one too small to tell from zero
// is ±0, as XML Schema rounds them, with OutOfRange saying so.
DoubleReading ReadDouble(std::u16string_view wide, double* out) {
  if (wide == u"INF") return *out = std::numeric_limits<double>::infinity(), DoubleReading::InRange;
  if (wide == u"-INF") return *out = -std::numeric_limits<double>::infinity(), DoubleReading::InRange;
  if (wide == u"NaN") {
    // A quiet NaN with the sign bit set, copied as bits so that exactly this pattern is stored.
    const uint64_t bits = 0xFFF8000000000000ull;
    std::memcpy(out, &bits, sizeof bits);
    return DoubleReading::InRange;
  }
  const std::string narrow = NarrowForNumber(wide);
  const std::string_view all(narrow);
  const size_t start = SkipBlanks(all);
  if (start == all.size()) return *out = 0.0, DoubleReading::InRange;
  const std::string_view rest = all.substr(start);
  const size_t used = ScanDecimal(rest);
  if (used == 0 || !OnlyBlanksFrom(rest, used)) return DoubleReading::Invalid;
  std::string_view number = rest.substr(0, used);
  const bool negative = number[0] == '-';
  // from_chars takes a leading minus but not a plus. ScanDecimal has already found a digit, so the
  // number cannot become empty.
  if (number[0] == '+') number.remove_prefix(1);
  double value = 0;
  if (ReadShortWholeNumber(number, &value)) return *out = value, DoubleReading::InRange;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (end != number.data() + number.size()) return DoubleReading::Invalid;
  if (error == std::errc::result_out_of_range) {
    // from_chars reports too large and too small with the same error and leaves the value
    // unchanged, so the power of ten has to tell them apart: 1e400 gives 400 and infinity, 1e-400
    // gives -400 and zero.
    const bool large = DecimalMagnitude(negative ? number.substr(1) : number) >= 0;
    const double magnitude = large ? std::numeric_limits<double>::infinity() : 0.0;
    *out = negative ? -magnitude : magnitude;
    return DoubleReading::OutOfRange;
  }
  if (error != std::errc()) return DoubleReading::Invalid;
  *out = value;
  return DoubleReading::InRange;
}

}  // namespace

bool ParseSoapDouble(std::u16string_view text, double* out) {
  // A local takes the result because ReadDouble also writes on OutOfRange; the caller's variable
  // changes only on success.
  double value = 0;
  if (ReadDouble(text, &value) != DoubleReading::InRange) return false;
  *out = value;
  return true;
}

bool ParseSoapDoubleRounded(std::u16string_view text, double* out) {
  return ReadDouble(text, out) != DoubleReading::Invalid;
}

bool ParseAnswerDouble(std::u16string_view wide, double* out) {
  if (ParseSoapDouble(wide, out)) return true;
  std::string word = NarrowForNumber(wide);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "nan") return ParseSoapDouble(u"NaN", out);
  std::string_view magnitude = word;
  const bool negative = magnitude.starts_with('-');
  // Only one sign is removed, so "+-inf" leaves "-inf" and matches nothing. "-nan" fails too, as
  // "nan" was compared with its sign still on.
  if (negative || magnitude.starts_with('+')) magnitude.remove_prefix(1);
  if (magnitude != "inf" && magnitude != "infinity") return false;
  *out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  return true;
}

// Both outputs are zeroed before the text is checked, so after a failure they hold 0 and not their
// earlier values.
bool ParseSoapInteger(std::u16string_view text, bool unsignedResult, int64_t* signedOut, uint64_t* unsignedOut) {
  const std::string narrow = NarrowForNumber(text);
  const std::string_view all(narrow);
  size_t pos = SkipBlanks(all);
  *signedOut = 0;
  *unsignedOut = 0;
  if (pos == all.size()) return true;
  bool negative = false;
  if (all[pos] == '+' || all[pos] == '-') negative = all[pos++] == '-';
  const size_t digitsStart = pos;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; pos < all.size() && IsDigit(all[pos]); ++pos) {
    const uint64_t digit = static_cast<uint64_t>(all[pos] - '0');
    // Tests before multiplying whether the next step would pass the maximum. After
    // 1844674407370955161 a digit 5 still fits, giving 18446744073709551615, but with 6 the limit
    // drops to 1844674407370955160 and the flag is set. It stays set, since the wrapped magnitude
    // means nothing.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
    magnitude = magnitude * 10 + digit;
  }
  if (pos == digitsStart || !OnlyBlanksFrom(all, pos)) return false;
  if (overflow) return false;
  if (unsignedResult) {
    // A minus sign would wrap around to a huge value: only "-0" is an unsigned number.
    if (negative && magnitude != 0) return false;
    *unsignedOut = magnitude;
    return true;
  }
  // The negative side reaches one further: 2^63 is valid with a minus and too large without.
  // Negating as unsigned, 0 - magnitude, avoids the signed overflow that negating INT64_MIN would
  // be.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (negative ? magnitude > kLimit : magnitude >= kLimit) return false;
  *signedOut = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

std::string FormatSoapDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // -0.0 compares equal to 0, so only signbit can tell the two apart.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // A whole number below 10^15 has no more than 17 significant digits and nothing after the
  // point: its integer digits are the whole answer, without the round trip through text.
  if (std::fabs(value) < 1e15 && std::trunc(value) == value) {
    // The 10^15 bound also keeps the cast to int64_t in range; the text needs at most 16
    // characters, sign included.
    char whole[24];
    const auto end = std::to_chars(whole, whole + sizeof whole, static_cast<int64_t>(value)).ptr;
    return std::string(whole, end);
  }
  // Scientific form with 17 significant digits: "d.dddddddddddddddde[+-]x".
  char sci[40];
  // Precision 16 counts the digits after the point, so 17 in all. Taking fabs keeps the first
  // digit at index 0 and the point at index 1, which the copying below relies on.
  const auto result = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, 16);
  const std::string_view text(sci, static_cast<size_t>(result.ptr - sci));
  const size_t ePos = text.find('e');
  char digits[17];
  digits[0] = text[0];
  std::memcpy(digits + 1, text.data() + 2, 16);
  int exponent = 0;
  // from_chars refuses a plus, so "e+20" is read from the 2, but "e-02" from its minus.
  std::from_chars(text.data() + ePos + (text[ePos + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);

  std::string out;
  if (value < 0) out += '-';
  // 0.1 is 1.0000000000000001e-01 here: exponent -1 puts all 17 digits behind "0.", giving
  // 0.10000000000000001.
  if (exponent >= -1) {
    std::string fraction;
    if (exponent < 0) {
      out += '0';
      fraction.assign(digits, 17);
    } else {
      // Places past the 17 known digits are filled with zeros: 1e20 has exponent 20 and becomes a
      // 1 with twenty zeros.
      for (int i = 0; i <= exponent; ++i) out += i < 17 ? digits[i] : '0';
      if (exponent < 16) fraction.assign(digits + exponent + 1, static_cast<size_t>(16 - exponent));
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) out += '.' + fraction;
    return out;
  }
  std::string rest(digits + 1, 16);
  while (!rest.empty() && rest.back() == '0') rest.pop_back();
  out += digits[0];
  out += '.';
  out += rest;
  char exp[8];
  // Only exponents of -2 and below get here, so the sign is fixed; the smallest double has -324,
  // which fits the three digits. 0.05 ends in "e-002".
  const int magnitude = -exponent;
  exp[0] = 'e';
  exp[1] = '-';
  exp[2] = static_cast<char>('0' + magnitude / 100 % 10);
  exp[3] = static_cast<char>('0' + magnitude / 10 % 10);
  exp[4] = static_cast<char>('0' + magnitude % 10);
  out.append(exp, 5);
  return out;
}

std::string EscapeSoapText(const WCHAR* text, size_t length) {
  std::string out;
  out.reserve(length);
  char reference[16];
  auto hexUnits = [&reference](uint32_t value, int digits) {
    reference[0] = '&';
    reference[1] = '#';
    reference[2] = 'x';
    // The highest digit comes first: 0xE9 with 4 digits is shifted by 12, 8, 4 and 0 bits and
    // gives 00E9.
    for (int i = 0; i < digits; ++i) reference[3 + i] = kHexDigits[value >> (4 * (digits - 1 - i)) & 0xF];
    reference[3 + digits] = ';';
    // The view points into the shared buffer and holds only until the next call, so it is appended
    // at once.
    return std::string_view(reference, static_cast<size_t>(4 + digits));
  };
  for (size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (c == u'&') {
      out += "&amp;";
    } else if (c == u'<') {
      out += "&lt;";
    } else if (c == u'>') {
      out += "&gt;";
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low
      // half is then stepped over so that it isn't written again.
      const uint32_t point = 0x10000 + ((uint32_t{c} - 0xD800) << 10) + (uint32_t{text[i + 1]} - 0xDC00);
      out += hexUnits(point, 6);
      ++i;
    } else {
      out += hexUnits(c, 4);
    }
  }
  return out;
}

// Matches the whole text exactly and leaves *value alone on failure. The length must not be
// negative, as the cast would make it huge.
bool ReadSoapBoolean(const WCHAR* text, int length, bool* value) {
  const std::u16string_view t(text, static_cast<size_t>(length));
  if (t == u"true" || t == u"1") return *value = true, true;
  if (t == u"false" || t == u"0") return *value = false, true;
  return false;
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedXml(text, &out);
  return out;
}

// Working byte by byte suits UTF-8, whose multi-byte sequences contain no byte below 0x80 and so
// cannot match a special character. The text must not be a view into *out, which may reallocate
// while growing.
void AppendEscapedXml(std::string_view text, std::string* out) {
  for (char c : text) {
    switch (c) {
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '&': *out += "&amp;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&apos;"; break;
      default: *out += c;
    }
  }
}

}  // namespace quorvel
