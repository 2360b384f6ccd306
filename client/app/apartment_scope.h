// apartment_scope.h: ApartmentScope, a single-threaded COM apartment on the calling thread for
// the length of a scope (one conversion of the dialog or of the command line).
#pragma once
#include "platform/com/com.h"

class ApartmentScope {
 public:
  ApartmentScope() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ApartmentScope() { CoUninitialize(); }
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;
};
