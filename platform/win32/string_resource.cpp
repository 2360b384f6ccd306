// string_resource.cpp: the process-wide set of module string tables.
#include "platform/win32/string_resource.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"

namespace quorvel::platform {
namespace {

// Holds each module's strings in one locked, process-wide map, in UTF-8 and UTF-16 side by side.
// Registration converts a whole table first and then swaps it in under the lock. The two load
// functions find a string by module and id and copy it out while the lock is held, cutting it only
// between whole characters. A static registration object ties a table to the lifetime of the
// module that contains it.
struct StoredString {
  std::string utf8;
  std::u16string utf16;
};

using StringTable = std::map<UINT, StoredString>;

class StringTables {
 public:
  void Replace(HMODULE module, StringTable table) {
    std::lock_guard lock(mutex_);
    tables_[module] = std::move(table);
  }

  void Remove(HMODULE module) {
    std::lock_guard lock(mutex_);
    tables_.erase(module);
  }

  // Runs `use` on the string under the lock; false when there is none.
  template <class Use>
  bool With(HMODULE module, UINT id, Use use) {
    // The mutex is not recursive, so the callback must not register, remove or load strings.
    std::lock_guard lock(mutex_);
    const auto table = tables_.find(module);
    if (table == tables_.end()) return false;
    const auto entry = table->second.find(id);
    if (entry == table->second.end()) return false;
    use(entry->second);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<HMODULE, StringTable> tables_;
};

// Never destroyed: modules unregister from their static destructors in any order.
StringTables& Tables() {
  static StringTables* tables = new StringTables;
  return *tables;
}

// A null instance means the program itself, which has to be looked up under its real handle.
HMODULE TableKey(HINSTANCE instance) { return instance ? instance : GetModuleHandleA(nullptr); }

// Bytes of `text` that fit `capacity` bytes without cutting a UTF-8 sequence.
size_t WholeSequencesWithin(const std::string& text, size_t capacity) {
  if (text.size() <= capacity) return text.size();
  // text[end] is the first byte left out. If it is a continuation byte, the cut lies inside a
  // sequence and moves back to its lead byte: a three-byte character with capacity 2 steps 2, 1, 0
  // and nothing is copied.
  size_t end = capacity;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

int NotFound() {
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return 0;
}

}  // namespace

bool RegisterStringTable(HMODULE module, std::span<const StringResource> entries) {
  StringTable table;
  for (const StringResource& entry : entries) {
    StoredString stored{entry.text ? entry.text : "", {}};
    // Returning here leaves the module's previous table untouched, because the new one is not yet
    // installed.
    if (!Utf8ToUtf16(stored.utf8, &stored.utf16)) return false;
    // For a repeated id the last entry wins.
    table[entry.id] = std::move(stored);
  }
  Tables().Replace(module, std::move(table));
  return true;
}

void UnregisterStringTable(HMODULE module) { Tables().Remove(module); }

// The module is found from the object's own address, so the object must be stored inside the
// module, as a static is, and not on the heap or stack.
StringTableRegistration::StringTableRegistration(std::initializer_list<StringResource> entries)
    : module_(ModuleOfAddress(this)) {
  RegisterStringTable(module_, std::span(entries.begin(), entries.size()));
}

StringTableRegistration::~StringTableRegistration() { UnregisterStringTable(module_); }

}  // namespace quorvel::platform

int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int copied = 0;
  const bool found = quorvel::platform::Tables().With(
      quorvel::platform::TableKey(hInstance), uID, [&](const quorvel::platform::StoredString& s) {
        // One byte is held back for the NUL.
        const size_t n = quorvel::platform::WholeSequencesWithin(s.utf8, static_cast<size_t>(cchBufferMax) - 1);
        std::memcpy(lpBuffer, s.utf8.data(), n);
        lpBuffer[n] = '\0';
        copied = static_cast<int>(n);
      });
  if (!found) {
    lpBuffer[0] = '\0';
    return quorvel::platform::NotFound();
  }
  return copied;
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int copied = 0;
  const bool found = quorvel::platform::Tables().With(
      quorvel::platform::TableKey(hInstance), uID, [&](const quorvel::platform::StoredString& s) {
        // Here lpBuffer is really the address of a pointer. The pointer leads into the stored
        // table, so replacing or removing that table ends its validity.
        if (cchBufferMax == 0) {
          *reinterpret_cast<LPCWSTR*>(lpBuffer) = s.utf16.c_str();
          copied = static_cast<int>(s.utf16.size());
          return;
        }
        // A pair followed by "x" has 3 units; with capacity 2, n starts at 1, lands on the high
        // surrogate and drops to 0.
        size_t n = std::min(s.utf16.size(), static_cast<size_t>(cchBufferMax) - 1);
        // Keep a surrogate pair whole.
        if (n > 0 && n < s.utf16.size() && s.utf16[n - 1] >= 0xD800 && s.utf16[n - 1] <= 0xDBFF) --n;
        s.utf16.copy(lpBuffer, n);
        lpBuffer[n] = 0;
        copied = static_cast<int>(n);
      });
  if (!found) {
    // With capacity 0 there is no character buffer to terminate.
    if (cchBufferMax > 0) lpBuffer[0] = 0;
    return quorvel::platform::NotFound();
  }
  return copied;
}
