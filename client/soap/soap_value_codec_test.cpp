// soap_value_codec_test.cpp: the written and accepted text of every value type.
#include "client/soap/soap_value_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "client/soap/crt_heap.h"
#include "client/soap/write_stream_on_cstring.h"
#include "platform/com/bstr.h"

namespace quorvel {
namespace {

// Pins down the text that WriteValue produces and the text that ReadValue accepts, along with the
// lookups and type tables they rest on. Written passes a value's address to the codec with a
// string-backed stream and returns the collected text; Read sends a text with an explicit length
// into a caller's field. Most tests are tables of text, expected result and value run through
// these two helpers. Byte blocks read here come from the global CRT heap and must be freed there,
// while strings are released with SysFreeString.
template <class T>
std::string Written(int32_t type, const T& value) {
  CWriteStreamOnCString stream;
  EXPECT_EQ(WriteValue(&stream, type, &value), S_OK);
  return stream.Text();
}

// The length comes from the view, so the text may hold a zero character or lack a terminator. The
// field must match the type code, because ReadValue sees only an untyped pointer.
template <class T>
HRESULT Read(int32_t type, std::u16string_view text, T* value) {
  return ReadValue(&GlobalCrtHeap(), value, text.data(), static_cast<int>(text.size()), type);
}

// Small values show where the notation changes: 0.1 stays in plain form, while 0.05 and 0.01 take
// an exponent of three digits. Large values such as 1e20 are written out in full, and a whole
// mantissa keeps its point before the exponent, as in "1.e-002".
TEST(SoapValueCodec, WritesDoublesWithSeventeenDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {212, "212"},
      {37.5, "37.5"},
      {-40, "-40"},
      {100, "100"},
      {0.1, "0.10000000000000001"},
      {98.6, "98.599999999999994"},
      {1.0 / 3, "0.33333333333333331"},
      {0.05, "5.0000000000000003e-002"},
      {0.01, "1.e-002"},
      {1e-5, "1.0000000000000001e-005"},
      {1e20, "100000000000000000000"},
      {-0.0, "-0"},
      {0.0, "0"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::signaling_NaN(), "NaN"},
      {1e-300, "1.e-300"},
      {4.9406564584124654e-324, "4.9406564584124654e-324"},
      {-123456.789, "-123456.789"},
      {0.25, "0.25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written(XsdDouble, c.value), c.text) << c.text;
    EXPECT_EQ(Written(XsdDecimal, c.value), c.text) << c.text;
  }
  // The largest double has 309 digits before the point: the 17 significant ones, then 292 zeros in
  // place of an exponent.
  EXPECT_EQ(Written(XsdDouble, 1.7976931348623157e308), "17976931348623157" + std::string(292, '0'));
  EXPECT_EQ(Written(XsdFloat, 37.5f), "37.5");
  // A float is widened to double before it is written, so the digits show the float nearest to 0.1
  // and not 0.1 itself.
  EXPECT_EQ(Written(XsdFloat, 0.1f), "0.10000000149011612");
}

// Blanks around a number are skipped and blank text reads as 0, but the words for infinity must
// stand alone: " INF" fails although " 100 " passes. A no-break space does not count as a blank,
// and values beyond the range of a double fail in both directions, 1e400 as well as 1e-400.
TEST(SoapValueCodec, ReadsDoubles) {
  const struct {
    const char16_t* text;
    HRESULT result;
    double value;
  } cases[] = {
      {u"100", S_OK, 100},
      {u" 100 ", S_OK, 100},
      {u" 37.5 ", S_OK, 37.5},
      {u"\t\n-40\r\n", S_OK, -40},
      {u"+2.5e1", S_OK, 25},
      {u".5", S_OK, 0.5},
      {u"5.", S_OK, 5},
      {u"98.599999999999994", S_OK, 98.6},
      {u"5.0000000000000003e-002", S_OK, 0.05},
      {u"1.e-002", S_OK, 0.01},
      {u"", S_OK, 0},
      {u"   ", S_OK, 0},
      {u"37.5x", E_FAIL, 0},
      {u"1e400", E_FAIL, 0},
      {u"-1e400", E_FAIL, 0},
      {u"1e-400", E_FAIL, 0},
      {u"abc", E_FAIL, 0},
      {u".", E_FAIL, 0},
      {u"1 2", E_FAIL, 0},
      {u"+-1", E_FAIL, 0},
      {u"0x10", E_FAIL, 0},
      {u" INF", E_FAIL, 0},
      {u"INF ", E_FAIL, 0},
      {u"Inf", S_OK, INFINITY},
      {u"inf", S_OK, INFINITY},
      {u"Infinity", S_OK, INFINITY},
      {u"+Infinity", S_OK, INFINITY},
      {u"-Infinity", S_OK, -INFINITY},
      {u"-inf", S_OK, -INFINITY},
      {u"infinite", E_FAIL, 0},
      {u"--inf", E_FAIL, 0},
      {u"in", E_FAIL, 0},
      {u"1\u00A0", E_FAIL, 0},
  };
  for (const auto& c : cases) {
    // Starting from -1 proves that the reader stores something: for empty text the expected 0
    // would not appear if the field were left alone.
    double value = -1;
    const std::u16string_view text(c.text);
    EXPECT_EQ(Read(XsdDouble, text, &value), c.result) << std::string(text.begin(), text.end());
    if (c.result == S_OK) {
      EXPECT_EQ(value, c.value) << std::string(text.begin(), text.end());
    }
  }
  double extreme = 0;
  ASSERT_EQ(Read(XsdDouble, u"INF", &extreme), S_OK);
  EXPECT_EQ(extreme, std::numeric_limits<double>::infinity());
  ASSERT_EQ(Read(XsdDouble, u"-INF", &extreme), S_OK);
  EXPECT_EQ(extreme, -std::numeric_limits<double>::infinity());
  // NaN compares unequal even to itself, so it can't go in the table above; its bits are compared
  // instead. The expected pattern is a quiet NaN with the sign bit set, whatever the letter case
  // of the text.
  for (const char16_t* nan : {u"NaN", u"nan", u"NAN"}) {
    ASSERT_EQ(Read(XsdDouble, nan, &extreme), S_OK);
    uint64_t bits = 0;
    std::memcpy(&bits, &extreme, sizeof bits);
    EXPECT_EQ(bits, 0xFFF8000000000000ull);
  }
  // A sign is accepted before infinity but not before NaN.
  EXPECT_EQ(Read(XsdDouble, u"-nan", &extreme), E_FAIL);
  float narrow = 0;
  ASSERT_EQ(Read(XsdFloat, u"0.5", &narrow), S_OK);
  EXPECT_EQ(narrow, 0.5f);
  // The text fits a double but not a float, whose largest magnitude is about 3.4e38. The read
  // succeeds and yields infinity, unlike 1e400 for a double, which fails.
  ASSERT_EQ(Read(XsdFloat, u"-1e300", &narrow), S_OK);
  EXPECT_EQ(narrow, -std::numeric_limits<float>::infinity());
}

// Seventeen significant digits are enough to identify any double, so equality here is exact and
// needs no tolerance. The list includes the smallest normal magnitude, 2.2250738585072014e-308,
// and values written in exponent form.
TEST(SoapValueCodec, WrittenDoublesReadBackExactly) {
  for (double value : {98.6, 0.05, 0.01, 1e-5, 1e20, 1.0 / 3, -2.2250738585072014e-308, 123456789.123456789}) {
    const std::string text = Written(XsdDouble, value);
    // The written number is plain ASCII, so widening it byte by byte gives the same text in
    // UTF-16.
    const std::u16string wide(text.begin(), text.end());
    double back = 0;
    ASSERT_EQ(Read(XsdDouble, wide, &back), S_OK) << text;
    EXPECT_EQ(back, value) << text;
  }
}

// Only a byte of exactly 1 is written as "true"; 2 gives "false". Reading is strict too: letter
// case counts, and neither blanks nor empty text are accepted, unlike for numbers.
TEST(SoapValueCodec, Booleans) {
  EXPECT_EQ(Written(XsdBoolean, BYTE{1}), "true");
  EXPECT_EQ(Written(XsdBoolean, BYTE{0}), "false");
  EXPECT_EQ(Written(XsdBoolean, BYTE{2}), "false");
  const struct {
    const char16_t* text;
    HRESULT result;
    BYTE value;
  } cases[] = {{u"true", S_OK, 1},  {u"1", S_OK, 1},       {u"false", S_OK, 0}, {u"0", S_OK, 0},
               {u"TRUE", E_FAIL, 0}, {u" true", E_FAIL, 0}, {u"yes", E_FAIL, 0}, {u"", E_FAIL, 0}};
  for (const auto& c : cases) {
    // 7 is neither of the two valid results, so a successful read that stored nothing would be
    // noticed.
    BYTE value = 7;
    EXPECT_EQ(Read(XsdBoolean, c.text, &value), c.result);
    if (c.result == S_OK) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// The extreme values show that the type code decides both how many bytes are read from the field
// and whether the top bit is a sign: the byte 0x80 is -128 as a signed byte.
TEST(SoapValueCodec, WritesIntegersByWidthAndSign) {
  // The minimum is formed by subtraction because 2147483648 does not fit in an int.
  EXPECT_EQ(Written(XsdInt, int32_t{-2147483647 - 1}), "-2147483648");
  EXPECT_EQ(Written(XsdInt, int32_t{0}), "0");
  EXPECT_EQ(Written(XsdShort, int16_t{-32768}), "-32768");
  EXPECT_EQ(Written(XsdByte, int8_t{-128}), "-128");
  EXPECT_EQ(Written(XsdUnsignedByte, uint8_t{255}), "255");
  EXPECT_EQ(Written(XsdUnsignedShort, uint16_t{65535}), "65535");
  EXPECT_EQ(Written(XsdUnsignedInt, uint32_t{4294967295u}), "4294967295");
  EXPECT_EQ(Written(XsdLong, int64_t{INT64_MIN}), "-9223372036854775808");
  EXPECT_EQ(Written(XsdInteger, int64_t{42}), "42");
  EXPECT_EQ(Written(XsdUnsignedLong, uint64_t{UINT64_MAX}), "18446744073709551615");
  EXPECT_EQ(Written(XsdPositiveInteger, uint64_t{7}), "7");
}

// Rows sit on both sides of a type's limits, so a value one step too far must fail and not wrap.
// As with doubles, surrounding blanks, a plus sign and empty text are accepted.
TEST(SoapValueCodec, ReadsIntegersWithinTheirRanges) {
  const struct {
    int32_t type;
    const char16_t* text;
    HRESULT result;
    int64_t value;
  } cases[] = {
      {XsdInt, u"2147483647", S_OK, 2147483647},
      {XsdInt, u"-2147483648", S_OK, -2147483648LL},
      {XsdInt, u"2147483648", E_FAIL, 0},
      {XsdInt, u"-2147483649", E_FAIL, 0},
      {XsdInt, u" +12 ", S_OK, 12},
      {XsdInt, u"", S_OK, 0},
      {XsdInt, u"  ", S_OK, 0},
      {XsdInt, u"12a", E_FAIL, 0},
      {XsdInt, u"1.5", E_FAIL, 0},
      {XsdInt, u"-", E_FAIL, 0},
      {XsdLong, u"2147483648", S_OK, 2147483648LL},
      {XsdLong, u"9223372036854775807", S_OK, INT64_MAX},
      {XsdLong, u"-9223372036854775808", S_OK, INT64_MIN},
      {XsdLong, u"9223372036854775808", E_FAIL, 0},
      {XsdShort, u"32767", S_OK, 32767},
      {XsdShort, u"-32769", E_FAIL, 0},
      {XsdByte, u"-128", S_OK, -128},
      {XsdByte, u"128", E_FAIL, 0},
      {XsdUnsignedInt, u"4294967295", S_OK, 4294967295LL},
      {XsdUnsignedInt, u"4294967296", E_FAIL, 0},
      {XsdUnsignedInt, u"-1", E_FAIL, 0},
      {XsdUnsignedShort, u"65535", S_OK, 65535},
      {XsdUnsignedShort, u"65536", E_FAIL, 0},
      {XsdUnsignedByte, u"255", S_OK, 255},
      {XsdUnsignedByte, u"256", E_FAIL, 0},
      {XsdUnsignedByte, u"-1", E_FAIL, 0},
  };
  for (const auto& c : cases) {
    // Eight zeroed bytes hold the widest integer, so one variable serves as the field for all the
    // types in the table.
    int64_t field = 0;
    const std::u16string_view text(c.text);
    ASSERT_EQ(Read(c.type, text, &field), c.result) << c.type << " " << std::string(text.begin(), text.end());
    if (c.result != S_OK) continue;
    int64_t value = 0;
    // The reader fills only the low bytes of the field, so the value is cut to the type's width
    // and then extended by its sign. Reading "-128" as a signed byte leaves 0x80, which is 128 in
    // the wide field and becomes -128 after the cast. This relies on little-endian storage.
    switch (XsdTypeSize(c.type)) {
      case 1: value = c.type == XsdByte ? int64_t{static_cast<int8_t>(field)} : int64_t{static_cast<uint8_t>(field)}; break;
      case 2: value = c.type == XsdShort ? int64_t{static_cast<int16_t>(field)} : int64_t{static_cast<uint16_t>(field)}; break;
      case 4: value = c.type == XsdInt ? int64_t{static_cast<int32_t>(field)} : int64_t{static_cast<uint32_t>(field)}; break;
      default: value = field;
    }
    EXPECT_EQ(value, c.value) << std::string(text.begin(), text.end());
  }
  uint64_t big = 0;
  ASSERT_EQ(Read(XsdUnsignedLong, u"18446744073709551615", &big), S_OK);
  EXPECT_EQ(big, UINT64_MAX);
  EXPECT_EQ(Read(XsdUnsignedLong, u"18446744073709551616", &big), E_FAIL);
  // A minus sign must not wrap around to a huge unsigned value.
  EXPECT_EQ(Read(XsdUnsignedLong, u"-1", &big), E_FAIL);
  // The minus sign itself is allowed on an unsigned type as long as the value is zero.
  EXPECT_EQ(Read(XsdNonNegativeInteger, u"-0", &big), S_OK);
  EXPECT_EQ(big, 0u);
  // A narrow field is written with its own width only.
  uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  ASSERT_EQ(Read(XsdUnsignedByte, u"7", bytes), S_OK);
  EXPECT_EQ(bytes[0], 7);
  // A 32-bit store of 7 would have turned this neighbour into 0.
  EXPECT_EQ(bytes[1], 0xAA);
}

// Digits are written in upper case and read in either case, two per byte.
TEST(SoapValueCodec, HexBinary) {
  BYTE data[] = {0x00, 0x1F, 0xAB, 0xFF};
  SoapByteBlock block{4, data};
  EXPECT_EQ(Written(XsdHexBinary, block), "001FABFF");

  SoapByteBlock read{0, nullptr};
  ASSERT_EQ(Read(XsdHexBinary, u"001fABff", &read), S_OK);
  ASSERT_EQ(read.Length, 4);
  EXPECT_EQ(std::memcmp(read.Bytes, data, 4), 0);
  EXPECT_EQ(Read(XsdHexBinary, u"00", &read), E_INVALIDARG);  // the field already holds bytes
  GlobalCrtHeap().Free(read.Bytes);

  // An odd digit count, a letter outside the hex range and non-ASCII characters all give S_OK with
  // an empty block, so the result code alone does not tell malformed hex from an empty value.
  for (const char16_t* bad : {u"ABC", u"0G", u"\u00E9\u00E9"}) {
    SoapByteBlock empty{0, nullptr};
    EXPECT_EQ(Read(XsdHexBinary, bad, &empty), S_OK);
    EXPECT_EQ(empty.Bytes, nullptr);
    EXPECT_EQ(empty.Length, 0);
  }
}

// A line of 76 characters carries 57 bytes: 19 groups of three bytes, each giving four characters.
// The 57 and 58 byte blocks therefore sit on either side of the first line break.
TEST(SoapValueCodec, Base64InLinesOfSeventySix) {
  std::string bytes57(57, '\0'), bytes58(58, '\0');
  // Multiplying by 7 varies the bytes; the last index gives 57 * 7 = 399, which is 0x8F once cut
  // to a byte.
  for (size_t i = 0; i < 58; ++i) bytes58[i] = static_cast<char>(i * 7);
  bytes57 = bytes58.substr(0, 57);
  SoapByteBlock block57{57, reinterpret_cast<BYTE*>(bytes57.data())};
  SoapByteBlock block58{58, reinterpret_cast<BYTE*>(bytes58.data())};
  const std::string line = Written(XsdBase64Binary, block57);
  EXPECT_EQ(line.size(), 76u);
  // The break separates lines and does not end them, so one exactly full line has none.
  EXPECT_EQ(line.find('\r'), std::string::npos);
  const std::string two = Written(XsdBase64Binary, block58);
  ASSERT_EQ(two.size(), 76u + 2 + 4);
  EXPECT_EQ(two.substr(0, 76), line);
  EXPECT_EQ(two.substr(76, 2), "\r\n");
  EXPECT_EQ(two.substr(78), "jw==");  // the 58th byte is 0x8F

  const BYTE hello[] = {'M', 'a', 'n', 'M', 'a'};
  SoapByteBlock small{5, const_cast<BYTE*>(hello)};
  // "Man" fills a whole group, TWFu; the two bytes left over give three characters and one padding
  // sign.
  EXPECT_EQ(Written(XsdBase64Binary, small), "TWFuTWE=");
  SoapByteBlock one{1, const_cast<BYTE*>(hello)};
  EXPECT_EQ(Written(XsdBase64Binary, one), "TQ==");

  // Blanks and line breaks are skipped and the padding may be missing. A single character holds
  // only six bits and yields no byte. A zero character ends the data: "TW" before it carries
  // twelve bits, enough for "M" alone. That text needs its length of 5 spelled out, or the literal
  // would stop at the zero.
  const struct {
    std::u16string text;
    std::string bytes;
  } reads[] = {
      {u"TWFuTWE=", "ManMa"}, {u"TWFu\r\nTWE", "ManMa"}, {u" T W F u ", "Man"}, {u"TQ==", "M"},
      {u"T", ""},             {u"", ""},                  {std::u16string(u"TW\0Fu", 5), "M"},
  };
  for (const auto& r : reads) {
    SoapByteBlock out{0, nullptr};
    const std::u16string_view text(r.text);
    ASSERT_EQ(Read(XsdBase64Binary, text, &out), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.Bytes), static_cast<size_t>(out.Length)), r.bytes);
    GlobalCrtHeap().Free(out.Bytes);
  }

  // Decodes the two-line text from above, so the line break in the middle must not disturb the
  // bytes around it.
  SoapByteBlock round{0, nullptr};
  const std::string text = two;
  const std::u16string wide(text.begin(), text.end());
  ASSERT_EQ(Read(XsdBase64Binary, wide, &round), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(round.Bytes), 58), bytes58);
  GlobalCrtHeap().Free(round.Bytes);
}

// Output is pure ASCII: other characters become hexadecimal references, four digits for é and six
// for the emoji, whose two UTF-16 units are joined into one code point.
TEST(SoapValueCodec, StringsAreEscapedToAscii) {
  const std::u16string text = u"a<b\u00E9\U0001F600";
  BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // The field of a string type is the BSTR pointer itself, so the codec receives the address of
  // that pointer.
  EXPECT_EQ(Written(XsdString, value), "a&lt;b&#x00E9;&#x01F600;");
  SysFreeString(value);

  // Quotes stay as they are, since only &, < and > have named forms here. Control characters
  // including tab, CR and LF are written as references, and an unpaired surrogate is written under
  // its own code instead of failing.
  const struct {
    std::u16string in;
    const char* out;
  } cases[] = {
      {u"&<>\"'", "&amp;&lt;&gt;\"'"},
      {u"tab\there\r\n", "tab&#x0009;here&#x000D;&#x000A;"},
      {u"\u007F\u0080", "&#x007F;&#x0080;"},
      {std::u16string(1, u'\xD800') + u"x", "&#xD800;x"},
      {std::u16string(1, u'\xDC00'), "&#xDC00;"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    BSTR s = SysAllocStringLen(c.in.data(), static_cast<UINT>(c.in.size()));
    // Dates travel as strings, so this type code must escape just as XsdString does.
    EXPECT_EQ(Written(XsdDateTime, s), c.out);
    SysFreeString(s);
  }
}

// The reader neither trims blanks nor interprets markup; the text is stored as it comes.
TEST(SoapValueCodec, ReadsStringsUnchanged) {
  BSTR field = nullptr;
  const std::u16string_view text = u" a<b \u00E9 ";
  ASSERT_EQ(Read(XsdString, text, &field), S_OK);
  EXPECT_EQ(std::u16string_view(field, SysStringLen(field)), text);
  // ReadValue frees the old string here, so the test releases only the last one. The field must
  // start as null or a valid BSTR for that reason.
  ASSERT_EQ(Read(XsdAnyUri, u"second", &field), S_OK);  // a later value replaces the first
  EXPECT_EQ(std::u16string_view(field, SysStringLen(field)), u"second");
  SysFreeString(field);
}

// Codes without a text form must fail in both directions. Null arguments are told apart: the
// writer answers E_INVALIDARG, the reader E_POINTER for a null field.
TEST(SoapValueCodec, CodesThatAreNotValuesFail) {
  double field = 0;
  CWriteStreamOnCString stream;
  for (int32_t type : {int32_t{XsdNested}, int32_t{XsdUnusable}, int32_t{XsdUnusableAlt}, int32_t{44}}) {
    EXPECT_EQ(WriteValue(&stream, type, &field), E_FAIL);
    EXPECT_EQ(ReadValue(&GlobalCrtHeap(), &field, u"1", 1, type), E_FAIL);
  }
  EXPECT_EQ(WriteValue(nullptr, XsdDouble, &field), E_INVALIDARG);
  EXPECT_EQ(WriteValue(&stream, XsdDouble, nullptr), E_INVALIDARG);
  EXPECT_EQ(ReadValue(&GlobalCrtHeap(), nullptr, u"1", 1, XsdDouble), E_POINTER);
}

// For an enumeration the Type member holds the constant's value, here 10 and 20, and the number
// after the names is the name's length. The last row has no name.
const SoapDescriptionEntry kColourEntries[] = {
    {SoapNameHash(u"Red"), "Red", u"Red", 3, 10, 0, 0, nullptr, nullptr, -1, 0, nullptr, nullptr, 0},
    {SoapNameHash(u"Green"), "Green", u"Green", 5, 20, 0, 0, nullptr, nullptr, -1, 0, nullptr, nullptr, 0},
    {0, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, -1, 0, nullptr, nullptr, 0},
};
const SoapDescriptionMap kColour = {SoapNameHash(u"Colour"), "Colour", u"Colour", 6, 6, MapEnumeration, kColourEntries,
                                    4, 1, -1, 0, 0, nullptr, nullptr, 0};

// Names must match in case and full length, so neither "green" nor the prefix "Gree" finds Green.
// An unknown name or value gives null.
TEST(SoapValueCodec, EnumerationsByNameAndValue) {
  ASSERT_NE(FindEnumConstant(kColour, u"Green", 5), nullptr);
  EXPECT_EQ(FindEnumConstant(kColour, u"Green", 5)->Type, 20);
  EXPECT_EQ(FindEnumConstant(kColour, u"green", 5), nullptr);
  EXPECT_EQ(FindEnumConstant(kColour, u"Gree", 4), nullptr);
  ASSERT_NE(FindEnumName(kColour, 10), nullptr);
  EXPECT_STREQ(FindEnumName(kColour, 10)->Name, "Red");
  EXPECT_EQ(FindEnumName(kColour, 11), nullptr);
}

// The hashes are fixed numbers because descriptions store them; the wide and narrow forms of a
// name must agree. Codes outside the table have a null name, and a type without a field has size
// 0.
TEST(SoapDescription, NameHashAndTypeTable) {
  EXPECT_EQ(SoapNameHash(u"return"), 0x11515F60u);
  EXPECT_EQ(SoapNameHash(u"ConTempFah2Cel"), 0x3B1DDA8Bu);
  EXPECT_EQ(SoapNameHash(u"ConTempCel2Fah"), 0x5DCC350Bu);
  EXPECT_EQ(SoapNameHash(u"dFahrenheit"), 0x8C092922u);
  EXPECT_EQ(SoapNameHash(u"dCelsius"), 0x62B14A1Cu);
  EXPECT_EQ(SoapNameHash("return"), 0x11515F60u);
  EXPECT_STREQ(XsdTypeName(XsdDouble), "double");
  EXPECT_STREQ(XsdTypeName(XsdBase64Binary), "base64Binary");
  EXPECT_STREQ(XsdTypeName(XsdGDay), "gDay");
  EXPECT_STREQ(XsdTypeName(XsdUnsignedInt), "unsignedInt");
  EXPECT_EQ(XsdTypeName(44), nullptr);
  EXPECT_EQ(XsdTypeName(-1), nullptr);
  EXPECT_EQ(XsdTypeSize(XsdHexBinary), sizeof(SoapByteBlock));
  EXPECT_EQ(XsdTypeSize(XsdQName), sizeof(BSTR));
  EXPECT_EQ(XsdTypeSize(XsdUnusable), 0u);
}

}  // namespace
}  // namespace quorvel
