// extension_module.h: the extension library as loaded by the server: its entry points, the
// load sequence (DllMain attach, GetExtensionVersion) and the unload sequence.
#pragma once
#include <string>

#include "platform/isapi/httpext.h"

namespace quorvel::httpd {

class ExtensionModule {
 public:
  ExtensionModule() = default;
  ExtensionModule(const ExtensionModule&) = delete;
  ExtensionModule& operator=(const ExtensionModule&) = delete;
  ~ExtensionModule();  // unloads when still loaded

  // LoadLibraryA (dlopen), DllMain(DLL_PROCESS_ATTACH), GetExtensionVersion. False with `error` set when the
  // library cannot be loaded, lacks an entry point or refuses.
  bool Load(const std::string& path, std::string* error);

  // TerminateExtension(HSE_TERM_MUST_UNLOAD), once.
  void Terminate();

  // Terminate when not done yet, then DllMain(DLL_PROCESS_DETACH) and FreeLibrary (dlclose).
  void Unload();

  [[nodiscard]] DWORD CallHttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) const { return httpExtensionProc_(ecb); }
  const std::string& description() const { return description_; }
  DWORD version() const { return version_; }

 private:
  using DllMainProc = BOOL (*)(HINSTANCE, DWORD, LPVOID);

  HMODULE library_ = nullptr;
  DllMainProc dllMain_ = nullptr;
  PFN_GETEXTENSIONVERSION getExtensionVersion_ = nullptr;
  PFN_HTTPEXTENSIONPROC httpExtensionProc_ = nullptr;
  PFN_TERMINATEEXTENSION terminateExtension_ = nullptr;
  bool terminated_ = false;
  std::string description_;
  DWORD version_ = 0;
};

}  // namespace quorvel::httpd
