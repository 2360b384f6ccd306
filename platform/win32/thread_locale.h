// thread_locale.h: the calling thread's locale identifier, saved and restored around
// registration work.
#pragma once
#include "platform/win32/types.h"

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_DEFAULT 0x01
#define SORT_DEFAULT 0x0
#define MAKELANGID(p, s) static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
#define MAKELCID(lgid, srtid) static_cast<DWORD>((static_cast<DWORD>(srtid) << 16) | static_cast<WORD>(lgid))
#define LANGIDFROMLCID(lcid) static_cast<WORD>(lcid)
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3FF)

#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_INVARIANT 0x007Fu

// Every thread starts in the process locale, English (United States), 0x0409.
LCID GetThreadLocale();
// The default identifiers resolve to the process locale; an identifier without a primary
// language fails with ERROR_INVALID_PARAMETER.
BOOL SetThreadLocale(LCID Locale);
