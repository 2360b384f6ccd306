// dll_cache_handlers.cpp: a handler library for the DLL cache tests, built three times:
// with all three exports, without the two optional ones, and without the required lookup.
// Each call appends one line ("<export> <library file>") to the file named by
// QUORVEL_TEST_HANDLER_LOG, so a test can see calls even after the library is unloaded.
#include <cstdio>
#include <cstdlib>

#include "platform/win32/module.h"
#include "shared/web_request_handler.h"

namespace {

void Log(const char* what) {
  const char* path = std::getenv("QUORVEL_TEST_HANDLER_LOG");
  if (path == nullptr) return;
  // Not dladdr's name: the loader knows the library by the name of its private copy.
  char self[MAX_PATH] = "?";
  GetModuleFileNameA(ModuleOfAddress(reinterpret_cast<const void*>(&Log)), self, MAX_PATH);
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s %s\n", what, self);
    std::fclose(file);
  }
}

}  // namespace

extern "C" {

#if defined(TEST_HANDLER_OPTIONAL_EXPORTS)
__attribute__((visibility("default"))) BOOL InitializeHandlers(quorvel::IHttpServerContext* context,
                                                               quorvel::IIsapiExtension* extension) {
  Log(context && extension ? "init-with-context" : "init");
  return TRUE;
}

__attribute__((visibility("default"))) void UninitializeHandlers() { Log("uninit"); }
#endif

#if defined(TEST_HANDLER_LOOKUP_EXPORT)
__attribute__((visibility("default"))) BOOL GetHandlerByName(LPCSTR, quorvel::IIsapiExtension*,
                                                             IUnknown** handler) {
  if (handler) *handler = nullptr;
  Log("lookup");
  return FALSE;
}
#endif

}  // extern "C"
