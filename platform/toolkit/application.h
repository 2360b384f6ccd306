// application.h: the application object of a dialog program: its resources, its start-up
// through InitInstance, its main window and the routing of commands no dialog handled.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/toolkit/module_resources.h"

class QApplication;
class CModalDialog;

class CToolkitApp {
 public:
  // A null name leaves the program's file name as the application name.
  explicit CToolkitApp(const char16_t* appName = nullptr);
  virtual ~CToolkitApp();
  CToolkitApp(const CToolkitApp&) = delete;
  CToolkitApp& operator=(const CToolkitApp&) = delete;

  // The one application object of the process, or null.
  static CToolkitApp* Current();

  // Makes the GUI application when there is none, runs InitInstance and, when it returns
  // TRUE, the message loop; returns ExitInstance's code.
  int Run(int argc, char** argv);

  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }

  // Command routing: a command id that a dialog did not handle. TRUE when handled.
  virtual BOOL OnCmdMsg(UINT id);
  // The default help handler: this toolkit has no help viewer, so it says so.
  void OnHelp();

  // Embedded controls are native widgets here; kept so start-up reads as it should.
  void EnableControlHosting() {}

  CModuleResources& Resources() { return resources_; }
  HICON LoadIcon(int id) { return resources_.LoadIcon(id); }
  std::u16string LoadString(UINT id) const { return resources_.LoadString(id); }

  CModalDialog* MainWindow() const { return mainWindow_; }
  void SetMainWindow(CModalDialog* dialog) { mainWindow_ = dialog; }

 protected:
  // A command-map entry of the application.
  void OnCommandId(UINT id, std::function<void()> handler);

 private:
  CModuleResources resources_;
  std::map<UINT, std::function<void()>> commandHandlers_;
  CModalDialog* mainWindow_ = nullptr;
  std::unique_ptr<QApplication> guiApplication_;
  int argc_ = 0;
};
