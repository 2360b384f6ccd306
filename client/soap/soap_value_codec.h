// soap_value_codec.h: the lexical forms of SOAP values: one writer and one reader per type
// code, moving a value between its record field and the element text.
#pragma once
#include <string>

#include "client/soap/memory_manager.h"
#include "client/soap/soap_description.h"
#include "client/soap/write_stream.h"
#include "platform/win32/types.h"
#include "soap/soap_value_text.h"

namespace quorvel {

// Writes the text of the value at `field` (stored as the type code says) to `stream`.
HRESULT WriteValue(IWriteStream* stream, int32_t type, const void* field);

// Reads `text` into `field`; byte blocks are allocated through `memory`, strings with
// SysAllocStringLen (a string already in the field is freed first).
HRESULT ReadValue(IMemoryManager* memory, void* field, const WCHAR* text, int length, int32_t type);

// The enumeration constant named `text` (by hash, length and characters), or null.
const SoapDescriptionEntry* FindEnumConstant(const SoapDescriptionMap& map, const WCHAR* text, int length);

// The first constant of `map` whose value is `value`, or null.
const SoapDescriptionEntry* FindEnumName(const SoapDescriptionMap& map, int32_t value);

// The base64 form behind WriteValue (the other forms are in soap/soap_value_text.h).
std::string EncodeBase64Lines(const BYTE* bytes, size_t length);

}  // namespace quorvel
