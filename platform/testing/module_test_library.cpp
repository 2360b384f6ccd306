// module_test_library.cpp: a small module for the loader tests, named like a handler
// library (".dll"). It exports C functions and registers its string table when loaded.
#include "platform/win32/module.h"
#include "platform/win32/string_resource.h"

namespace {

const quorvel::platform::StringTableRegistration kStrings{
    {24604, "Request heap creation failed"},
    {7, "Gr\xC3\xBC\xC3\x9F" "e"},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int ModuleTestAdd(int a, int b) { return a + b; }

// The module's handle as it finds it itself.
extern "C" __attribute__((visibility("default"))) HMODULE ModuleTestOwnHandle() {
  return ModuleOfAddress(reinterpret_cast<const void*>(&ModuleTestAdd));
}

extern "C" __attribute__((visibility("default"))) HMODULE ModuleTestTableModule() {
  return kStrings.Module();
}
