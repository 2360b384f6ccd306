// soap_value_text.h: the lexical forms of the SOAP 1.1 simple values that the client's
// engine and the server-side services share: numbers, booleans and escaped text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/types.h"

namespace quorvel {

// xsd:double with 17 significant digits, plain notation down to 0.1, "INF", "-INF", "NaN".
std::string FormatSoapDouble(double value);

// An xsd:double (blanks around it allowed; all blanks read as 0); false for anything else,
// a value out of the double's range included.
bool ParseSoapDouble(std::u16string_view text, double* value);

// An xsd:double as XML Schema 1.1 rounds its literals: one beyond the double's range reads as
// INF or -INF, one too small to tell from zero as 0 or -0. False only for a text no double has.
bool ParseSoapDoubleRounded(std::u16string_view text, double* value);

// An xsd:double as ParseSoapDouble reads it, or an infinity or NaN as other stacks write them:
// "inf" or "infinity" in any case with an optional sign, "nan" in any case. For reading
// answers only: requests keep the strict forms. A literal beyond the double's range is still
// refused, as the client's engine has always read it.
bool ParseAnswerDouble(std::u16string_view text, double* value);

// A base-10 integer with the C library's rules: optional sign, blanks around it. With
// `unsignedResult` the 64-bit unsigned range into *unsignedValue, else the signed one into
// *signedValue; all blanks read as 0. False on overflow or any other text.
bool ParseSoapInteger(std::u16string_view text, bool unsignedResult, int64_t* signedValue,
                      uint64_t* unsignedValue);

// An xsd:boolean: "true", "1", "false" or "0"; false for an invalid text.
bool ReadSoapBoolean(const WCHAR* text, int length, bool* value);

// UTF-16 text as element content: &, <, > as references, printable ASCII as itself and every
// other character as a hexadecimal character reference.
std::string EscapeSoapText(const WCHAR* text, size_t length);

// UTF-8 text with the five XML special characters written as references.
std::string EscapeXml(std::string_view text);
void AppendEscapedXml(std::string_view text, std::string* out);

}  // namespace quorvel
