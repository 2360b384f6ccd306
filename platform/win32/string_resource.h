// string_resource.h: string tables of modules. A module registers its table (id -> text,
// UTF-8) under its own HMODULE, usually from a static StringTableRegistration, and
// LoadStringA/LoadStringW read from it.
#pragma once
#include <initializer_list>
#include <span>

#include "platform/win32/types.h"

// Copies string `uID` of `hInstance`'s table (NULL: the program's) into `lpBuffer`, cut to
// cchBufferMax - 1 characters (whole UTF-8 sequences for LoadStringA) and terminated.
// Returns the characters copied without the NUL; 0 when the string is missing
// (ERROR_RESOURCE_NAME_NOT_FOUND) or the buffer is unusable.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
// As LoadStringA in UTF-16. cchBufferMax 0: *(LPCWSTR*)lpBuffer receives a read-only
// pointer to the text (valid while the table is registered, not terminated by contract)
// and the result is its length.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

namespace quorvel::platform {

struct StringResource {
  UINT id;
  const char* text;  // UTF-8
};

// Replaces `module`'s table with a copy of `entries`. False when a text is not valid UTF-8.
bool RegisterStringTable(HMODULE module, std::span<const StringResource> entries);
void UnregisterStringTable(HMODULE module);

// Registers the table of the module that contains this object for the object's lifetime:
//   static const quorvel::platform::StringTableRegistration strings{{{24604, "..."}, ...}};
class StringTableRegistration {
 public:
  StringTableRegistration(std::initializer_list<StringResource> entries);
  ~StringTableRegistration();
  StringTableRegistration(const StringTableRegistration&) = delete;
  StringTableRegistration& operator=(const StringTableRegistration&) = delete;

  HMODULE Module() const { return module_; }

 private:
  HMODULE module_;
};

}  // namespace quorvel::platform
