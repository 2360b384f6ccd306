// extension_module.cpp: loading and unloading the extension library.
#include "webserver/extension_module.h"

#include "platform/win32/module.h"

namespace quorvel::httpd {
namespace {

// Casting through void (*)() is the sanctioned way between function pointer types.
template <class Function>
Function EntryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

ExtensionModule::~ExtensionModule() { Unload(); }

bool ExtensionModule::Load(const std::string& path, std::string* error) {
  library_ = LoadLibraryA(path.c_str());
  if (library_ == nullptr) {
    *error = "cannot load " + path + ": " + quorvel::platform::LastLoadFailureText();
    return false;
  }
  // An export that is missing leaves its pointer null. DllMain and TerminateExtension may be
  // missing and are then skipped; the other two are required below.
  dllMain_ = EntryPoint<DllMainProc>(library_, "DllMain");
  getExtensionVersion_ = EntryPoint<PFN_GETEXTENSIONVERSION>(library_, "GetExtensionVersion");
  httpExtensionProc_ = EntryPoint<PFN_HTTPEXTENSIONPROC>(library_, "HttpExtensionProc");
  terminateExtension_ = EntryPoint<PFN_TERMINATEEXTENSION>(library_, "TerminateExtension");
  // Clearing library_ keeps the destructor's Unload from calling into a library already freed.
  auto fail = [&](std::string message) {
    *error = std::move(message);
    FreeLibrary(library_);
    library_ = nullptr;
    return false;
  };
  if (getExtensionVersion_ == nullptr || httpExtensionProc_ == nullptr)
    return fail(path + " does not export GetExtensionVersion and HttpExtensionProc");
  HINSTANCE instance = library_;
  if (dllMain_ != nullptr && !dllMain_(instance, DLL_PROCESS_ATTACH, nullptr))
    return fail(path + ": DllMain refused to attach");
  HSE_VERSION_INFO info{};
  if (!getExtensionVersion_(&info)) {
    // The attach above succeeded, so it is paired with a detach while the code is still mapped.
    // TerminateExtension is not called here.
    if (dllMain_ != nullptr) dllMain_(instance, DLL_PROCESS_DETACH, nullptr);
    return fail(path + ": GetExtensionVersion failed");
  }
  // The extension filled this array; a description that takes up all of it would otherwise send
  // the string copy past its end.
  info.lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN - 1] = '\0';
  description_ = info.lpszExtensionDesc;
  version_ = info.dwExtensionVersion;
  return true;
}

void ExtensionModule::Terminate() {
  if (library_ == nullptr || terminated_) return;
  terminated_ = true;
  // The result is ignored: Unload goes on whatever the extension answers.
  if (terminateExtension_ != nullptr) terminateExtension_(HSE_TERM_MUST_UNLOAD);
}

void ExtensionModule::Unload() {
  if (library_ == nullptr) return;
  // Both calls run code inside the library, so they come before FreeLibrary. The entry pointers
  // are not cleared, so no request may call HttpExtensionProc from here on.
  Terminate();
  if (dllMain_ != nullptr) dllMain_(library_, DLL_PROCESS_DETACH, nullptr);
  FreeLibrary(library_);
  library_ = nullptr;
}

}  // namespace quorvel::httpd
