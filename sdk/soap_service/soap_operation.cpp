// soap_operation.cpp
#include "sdk/soap_service/soap_operation.h"

#include "platform/win32/code_page.h"
#include "soap/soap_value_text.h"

namespace quorvel::soap_service {
namespace {

// Element content from UTF-8: escaped, CR as a reference so that the reader's line-end
// normalisation keeps it.
bool FormatString(const std::string& value, std::string* text) {
  // The UTF-16 copy serves only the checks; the output is built from the UTF-8 value.
  std::u16string wide;
  if (!platform::Utf8ToUtf16(value, &wide)) return false;
  for (char16_t c : wide) {
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
  }
  text->clear();
  // Going byte by byte is sound, since in UTF-8 a CR byte is never part of a longer character.
  for (char c : EscapeXml(value)) {
    if (c == '\r') {
      *text += "&#13;";
    } else {
      *text += c;
    }
  }
  return true;
}

}  // namespace

bool SameName(std::string_view narrow, std::u16string_view wide) {
  if (narrow.size() != wide.size()) return false;
  for (size_t i = 0; i < narrow.size(); ++i) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed and could not
    // equal its code unit.
    if (static_cast<unsigned char>(narrow[i]) != wide[i]) return false;
  }
  return true;
}

std::string_view XsdName(SoapType type) {
  switch (type) {
    case SoapType::Double: return "double";
    case SoapType::Int: return "int";
    case SoapType::String: return "string";
    case SoapType::Boolean: return "boolean";
  }
  return "anyType";
}

const SoapOperation* SoapService::Find(std::u16string_view ns, std::u16string_view local) const {
  if (!SameName(targetNamespace, ns)) return nullptr;
  // With two operations of one name, the first in the table answers.
  for (const SoapOperation& operation : operations) {
    if (SameName(operation.name, local)) return &operation;
  }
  return nullptr;
}

bool FormatSoapValue(const SoapValue& value, std::string* text) {
  // Depends on SoapType and SoapValue listing their types in the same order; otherwise std::get
  // would throw std::bad_variant_access.
  switch (TypeOf(value)) {
    case SoapType::Double: *text = FormatSoapDouble(std::get<double>(value)); return true;
    case SoapType::Int: *text = std::to_string(std::get<int32_t>(value)); return true;
    case SoapType::Boolean: *text = std::get<bool>(value) ? "true" : "false"; return true;
    // Only a string can fail, and *text then keeps its old content.
    case SoapType::String: return FormatString(std::get<std::string>(value), text);
  }
  return false;
}

}  // namespace quorvel::soap_service
