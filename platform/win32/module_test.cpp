// module_test.cpp: loading a real shared object named "*.dll", its exports, handles, file
// names, and the string table it registers; damaged files refused before the system loader
// sees them, and a loaded library that outlives a rewrite of its file.
#include "platform/win32/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/win32/code_page.h"
#include "platform/win32/last_error.h"
#include "platform/win32/string_resource.h"

#ifndef QUORVEL_MODULE_TEST_LIBRARY
#error "QUORVEL_MODULE_TEST_LIBRARY must name the test library"
#endif

namespace {

namespace fs = std::filesystem;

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
  const char* cases[] = {"/nonexistent/Quorvel.dll", "", "no/such/relative.dll"};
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

// Copies and damaged copies of the test library in a temporary folder.
class LibraryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvel-module-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    std::ifstream in(kLibrary, std::ios::binary);
    library_.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(library_.size(), 8192u);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;  // in place when it exists
    return path;
  }

  // The library with its ELF header changed by `patch`.
  std::string Patched(const std::function<void(Elf64_Ehdr*)>& patch) const {
    std::string bytes = library_;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    patch(&header);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
  }

  // The library with the file offset of its first segment moved to `offset`.
  std::string FirstSegmentAt(Elf64_Off offset) const {
    std::string bytes = library_;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    std::memcpy(bytes.data() + header.e_phoff + offsetof(Elf64_Phdr, p_offset), &offset, sizeof offset);
    return bytes;
  }

  fs::path folder_;
  std::string library_;
};

TEST_F(LibraryFiles, DamagedFilesAreRefusedBeforeTheLoaderMapsThem) {
  struct Case {
    std::string what;
    std::string bytes;
    std::string reason;  // in the load failure text
  } cases[] = {
      {"truncated at 4 KiB", library_.substr(0, 4096), "truncated: segment"},
      {"truncated inside the program headers", library_.substr(0, sizeof(Elf64_Ehdr) + 80), "program header table"},
      {"empty", "", "shorter than an ELF header"},
      {"text", std::string(200, 'x'), "not an ELF file"},
      {"32-bit", Patched([](Elf64_Ehdr* h) { h->e_ident[EI_CLASS] = ELFCLASS32; }), "not a 64-bit"},
      {"big-endian", Patched([](Elf64_Ehdr* h) { h->e_ident[EI_DATA] = ELFDATA2MSB; }), "not a little-endian"},
      {"another machine", Patched([](Elf64_Ehdr* h) { h->e_machine = EM_RISCV; }), "another machine"},
      {"a program", Patched([](Elf64_Ehdr* h) { h->e_type = ET_EXEC; }), "not an ELF shared object"},
      {"no program headers", Patched([](Elf64_Ehdr* h) { h->e_phnum = 0; }), "no usable program header table"},
      {"a segment offset that wraps", FirstSegmentAt(~Elf64_Off{0} - 16), "truncated: segment 0"},
  };
  for (const Case& c : cases) {
    const std::string path = Write("x.dll", c.bytes);
    EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT) << c.what;
    const std::string failure = quorvel::platform::LastLoadFailureText();
    EXPECT_NE(failure.find(path), std::string::npos) << c.what << ": " << failure;
    EXPECT_NE(failure.find(c.reason), std::string::npos) << c.what << ": " << failure;
  }
}

TEST_F(LibraryFiles, FilesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
  const std::string folder = (folder_ / "folder.dll").string();
  const std::string fifo = (folder_ / "fifo.dll").string();
  ASSERT_TRUE(fs::create_directory(folder));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer ever comes
  for (const std::string& path : {folder, fifo}) {
    EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr) << path;
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT) << path;
    EXPECT_NE(quorvel::platform::LastLoadFailureText().find("not a regular file"), std::string::npos)
        << quorvel::platform::LastLoadFailureText();
  }
}

// What went wrong calling into the library loaded from `path` after its file was rewritten in
// place (truncated, then other bytes written); empty when nothing did.
std::string CallAfterRewrite(const std::string& path, const std::function<void()>& rewrite) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) return "not loaded: " + quorvel::platform::LastLoadFailureText();
  rewrite();
  auto* add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(module, "ModuleTestAdd"));
  if (!add || add(40, 2) != 42) return "its export does not work";
  char text[64];
  if (LoadStringA(module, 24604, text, sizeof text) != 28) return "its string table is gone";
  char name[MAX_PATH];
  if (std::string(name, GetModuleFileNameA(module, name, MAX_PATH)) != path) return "another file name";
  // The path still names the library loaded from it, whatever the file holds now.
  HMODULE again = LoadLibraryA(path.c_str());
  if (again != module) return "a second load is another module";
  FreeLibrary(again);
  FreeLibrary(module);
  // Once unloaded, the path is loaded from the file as it is now.
  if (LoadLibraryA(path.c_str()) || GetLastError() != ERROR_BAD_EXE_FORMAT) return "the rewritten file was loaded";
  return "";
}

// The loader maps a private copy: a library keeps working however its file changes, and the
// process does not die at the next touch of a page the file no longer has.
TEST_F(LibraryFiles, ALibraryRewrittenInPlaceWhileLoadedKeepsWorking) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = Write("Rewritten.dll", library_);
  const auto rewrite = [&] { Write("Rewritten.dll", std::string(4096, 'z')); };
  EXPECT_EXIT(
      {
        const std::string problem = CallAfterRewrite(path, rewrite);
        std::fputs(problem.c_str(), stderr);
        std::exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// A library that stays loaded after its last FreeLibrary (one with unique symbols, or one
// still held by a direct dlopen as here) keeps its copy, so the next library loaded is not
// mistaken for it; once it is really gone, its path loads afresh.
TEST_F(LibraryFiles, ALibraryStillLoadedKeepsItsCopy) {
  const std::string first = Write("First.dll", library_);
  const std::string second = Write("Second.dll", library_);
  HMODULE module = LoadLibraryA(first.c_str());
  ASSERT_NE(module, nullptr) << quorvel::platform::LastLoadFailureText();
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(GetProcAddress(module, "ModuleTestAdd")), &info), 0);
  void* held = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_EQ(held, module);
  ASSERT_TRUE(FreeLibrary(module));

  HMODULE other = LoadLibraryA(second.c_str());
  ASSERT_NE(other, nullptr) << quorvel::platform::LastLoadFailureText();
  EXPECT_NE(other, module);
  auto* ownHandle = reinterpret_cast<HMODULE (*)()>(GetProcAddress(other, "ModuleTestOwnHandle"));
  ASSERT_NE(ownHandle, nullptr);
  EXPECT_EQ(ownHandle(), other);
  char name[MAX_PATH];
  EXPECT_EQ(std::string(name, GetModuleFileNameA(other, name, MAX_PATH)), second);
  EXPECT_EQ(std::string(name, GetModuleFileNameA(module, name, MAX_PATH)), first);
  EXPECT_TRUE(FreeLibrary(other));

  ASSERT_EQ(dlclose(held), 0);  // now unloaded, behind the loader's back
  HMODULE again = LoadLibraryA(first.c_str());
  ASSERT_NE(again, nullptr) << quorvel::platform::LastLoadFailureText();
  auto* add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(again, "ModuleTestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(40, 2), 42);
  EXPECT_TRUE(FreeLibrary(again));
}

}  // namespace
