// test_handler_library.cpp: a handler library for the cache tests, built three times:
// with all three exports, without the two optional ones, and without the required lookup.
// Each call appends one line ("<export> <library file>") to the file named by
// QUORVEL_TEST_HANDLER_LOG, so a test can see calls even after the library is unloaded.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "shared/web_request_handler.h"

namespace {

void Log(const char* what) {
  const char* path = std::getenv("QUORVEL_TEST_HANDLER_LOG");
  if (path == nullptr) return;
  Dl_info self{};
  dladdr(reinterpret_cast<void*>(&Log), &self);
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s %s\n", what, self.dli_fname ? self.dli_fname : "?");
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
