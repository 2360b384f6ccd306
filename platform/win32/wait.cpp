// wait.cpp: CloseHandle and the wait functions.
#include "platform/win32/wait.h"

#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"

BOOL CloseHandle(HANDLE hObject) {
  return quorvel::platform::UnregisterHandle(hObject) ? TRUE : FALSE;
}
