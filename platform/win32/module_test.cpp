// module_test.cpp: loading a real shared object named "*.dll", its exports, handles, file
// names, and the string table it registers.
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"
#include "platform/win32/string_resource.h"

#ifndef QUORVEL_MODULE_TEST_LIBRARY
#error "QUORVEL_MODULE_TEST_LIBRARY must name the test library"
#endif

namespace {

constexpr const char* kLibrary = QUORVEL_MODULE_TEST_LIBRARY;

class Library {
 public:
  Library() : module_(LoadLibraryA(kLibrary)) {}
  ~Library() {
    if (module_) FreeLibrary(module_);
  }
  HMODULE get() const { return module_; }

  template <class Function>
  Function* Export(const char* name) const {
    return reinterpret_cast<Function*>(GetProcAddress(module_, name));
  }

 private:
  HMODULE module_;
};

TEST(Module, LoadsADllNamedLibraryAndCallsItsExport) {
  ASSERT_TRUE(std::string(kLibrary).ends_with(".dll"));
  Library library;
  ASSERT_NE(library.get(), nullptr) << quorvel::platform::LastLoadFailureText();
  auto* add = library.Export<int(int, int)>("ModuleTestAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(40, 2), 42);

  EXPECT_EQ(GetProcAddress(library.get(), "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(library.get(), reinterpret_cast<LPCSTR>(1)), nullptr);  // an ordinal
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

TEST(Module, MissingLibrariesAreNotFound) {
  const char* cases[] = {"/nonexistent/Quorvel.dll", "", "/etc/hostname"};
  for (const char* path : cases) {
    EXPECT_EQ(LoadLibraryA(path), nullptr) << path;
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << path;
    EXPECT_FALSE(quorvel::platform::LastLoadFailureText().empty());
  }
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST(Module, HandlesAndFileNamesAgree) {
  Library library;
  ASSERT_NE(library.get(), nullptr);
  auto* ownHandle = library.Export<HMODULE()>("ModuleTestOwnHandle");
  ASSERT_NE(ownHandle, nullptr);
  EXPECT_EQ(ownHandle(), library.get());
  EXPECT_EQ(ModuleOfAddress(reinterpret_cast<const void*>(ownHandle)), library.get());
  EXPECT_EQ(GetModuleHandleA(kLibrary), library.get());

  // A second load is the same module with one more reference.
  HMODULE again = LoadLibraryA(kLibrary);
  EXPECT_EQ(again, library.get());
  EXPECT_TRUE(FreeLibrary(again));

  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(library.get(), path, MAX_PATH);
  EXPECT_EQ(std::string(path, length), std::filesystem::canonical(kLibrary).string());
  WCHAR wide[MAX_PATH];
  const DWORD wideLength = GetModuleFileNameW(library.get(), wide, MAX_PATH);
  std::string narrow;
  ASSERT_TRUE(quorvel::platform::Utf16ToUtf8({wide, wideLength}, &narrow));
  EXPECT_EQ(narrow, std::string(path, length));

  char shortBuffer[8];
  EXPECT_EQ(GetModuleFileNameA(library.get(), shortBuffer, sizeof shortBuffer), sizeof shortBuffer);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(shortBuffer), std::string(path, 7));
}

TEST(Module, TheProgramIsItsOwnModule) {
  HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  static int insideTheProgram = 0;
  EXPECT_EQ(ModuleOfAddress(&insideTheProgram), program);
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  EXPECT_EQ(std::string(path, length), std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(GetModuleFileNameA(program, path, MAX_PATH), length);
  EXPECT_EQ(GetModuleHandleA("/nonexistent/Quorvel.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Module, ItsStringTableLivesWhileItIsLoaded) {
  HMODULE module = nullptr;
  {
    Library library;
    ASSERT_NE(library.get(), nullptr);
    module = library.get();
    auto* tableModule = library.Export<HMODULE()>("ModuleTestTableModule");
    ASSERT_NE(tableModule, nullptr);
    EXPECT_EQ(tableModule(), module);

    char text[64];
    EXPECT_EQ(LoadStringA(module, 24604, text, sizeof text), 28);
    EXPECT_STREQ(text, "Request heap creation failed");
    WCHAR wide[64];
    EXPECT_EQ(LoadStringW(module, 7, wide, 64), 5);
    EXPECT_EQ(std::u16string(wide), u"Gr\u00FC\u00DFe");
    EXPECT_EQ(LoadStringA(module, 24603, text, sizeof text), 0);  // not in the table
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  // Unloading ran the module's destructors, which removed its table.
  char text[64];
  EXPECT_EQ(LoadStringA(module, 24604, text, sizeof text), 0);
}

}  // namespace
