// thread_locale.cpp: the locale identifier of each thread.
#include "platform/win32/thread_locale.h"

#include "platform/win32/last_error.h"

namespace {

// (1 << 10) | 9 gives 0x0409.
constexpr LCID kProcessLocale = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), SORT_DEFAULT);

thread_local LCID t_locale = kProcessLocale;

}  // namespace

LCID GetThreadLocale() { return t_locale; }

BOOL SetThreadLocale(LCID Locale) {
  // This must come before the check below: 0x0800 and 0x0400 both have zero in the low ten bits,
  // so they would be refused as having no primary language.
  if (Locale == LOCALE_SYSTEM_DEFAULT || Locale == LOCALE_USER_DEFAULT) Locale = kProcessLocale;
  if (Locale != LOCALE_INVARIANT && PRIMARYLANGID(LANGIDFROMLCID(Locale)) == LANG_NEUTRAL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t_locale = Locale;
  return TRUE;
}
