// exports_test.cpp: the built QuorvelIsapi.so exports exactly its eight entry points, and
// the module-level ones answer as a library that serves no classes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "platform/com/guid.h"
#include "platform/isapi/httpext.h"
#include "platform/win32/win32.h"

namespace {

// Tests the built shared library from outside, in two ways. One test lists its defined dynamic
// symbols with the nm tool and compares them with the expected names; the other loads it with
// dlopen and calls the module-level functions through dlsym. Both need the library at the path the
// build supplies, and the first also needs nm.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  FILE* pipe = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
  // The empty set differs from the expected names, so a failed start of the command fails the
  // test.
  if (!pipe) return names;
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), pipe)) {
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // nm puts the name last, after the address and type: from "0000000000001139 T DllMain" the
    // text after the last space is "DllMain".
    const size_t space = text.rfind(' ');
    if (space != std::string::npos) names.insert(text.substr(space + 1));
  }
  pclose(pipe);
  return names;
}

TEST(Exports, ExactlyTheEightEntryPoints) {
  const std::set<std::string> expected = {"GetExtensionVersion", "HttpExtensionProc", "TerminateExtension",
                                          "DllMain", "DllRegisterServer", "DllUnregisterServer",
                                          "DllGetClassObject", "DllCanUnloadNow"};
  // Comparing whole sets catches an extra export as well as a missing one.
  EXPECT_EQ(DefinedDynamicSymbols(QUORVEL_ISAPI_LIBRARY), expected);
}

TEST(Exports, ModuleEntryPoints) {
  // RTLD_NOW resolves undefined functions at load time, so a missing one fails here and not in a
  // later call.
  void* library = dlopen(QUORVEL_ISAPI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(library, "DllMain"));
  auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllCanUnloadNow"));
  auto getClass = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(library, "DllGetClassObject"));
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  auto unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllUnregisterServer"));
  auto version = reinterpret_cast<BOOL (*)(HSE_VERSION_INFO*)>(dlsym(library, "GetExtensionVersion"));
  ASSERT_TRUE(dllMain && canUnload && getClass && registerServer && unregisterServer && version);
  EXPECT_TRUE(dllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_TRUE(dllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(canUnload(), S_OK);
  // Starts out non-null, so the null check below proves that the call cleared it.
  void* object = &library;
  EXPECT_EQ(getClass(GUID_NULL, GUID_NULL, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  // Kept to show that registering and unregistering leave the thread's locale as they found it.
  const LCID locale = GetThreadLocale();
  EXPECT_EQ(registerServer(), S_OK);
  EXPECT_EQ(unregisterServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), locale);
  EXPECT_FALSE(version(nullptr));
  dlclose(library);
}

}  // namespace
