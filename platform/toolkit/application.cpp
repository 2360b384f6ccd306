// application.cpp: the current application object, its run loop and command routing.
#include "platform/toolkit/application.h"

#include <QApplication>

#include "platform/toolkit/message_box.h"
#include "platform/toolkit/window_constants.h"

namespace {
// Constructing a CToolkitApp makes it the current one, and Run then takes it through InitInstance,
// the Qt event loop and ExitInstance. ExitInstance runs even when InitInstance returns FALSE, and
// its result is what Run returns. Command ids find their handlers in a map that OnCommandId fills.
CToolkitApp* currentApp = nullptr;
}  // namespace

CToolkitApp::CToolkitApp(const char16_t* appName) {
  currentApp = this;
  if (appName) QCoreApplication::setApplicationName(QString::fromUtf16(appName));
}

CToolkitApp::~CToolkitApp() {
  // If a later object has taken over as current, its pointer stays.
  if (currentApp == this) currentApp = nullptr;
}

CToolkitApp* CToolkitApp::Current() { return currentApp; }

int CToolkitApp::Run(int argc, char** argv) {
  argc_ = argc;
  // QApplication keeps a reference to argc, so it gets the member, not the parameter.
  if (!QApplication::instance()) guiApplication_ = std::make_unique<QApplication>(argc_, argv);
  if (InitInstance()) QApplication::exec();
  const int code = ExitInstance();
  // Comes after ExitInstance so that code can still use Qt.
  guiApplication_.reset();
  return code;
}

BOOL CToolkitApp::OnCmdMsg(UINT id) {
  const auto it = commandHandlers_.find(id);
  if (it == commandHandlers_.end()) return FALSE;
  it->second();
  return TRUE;
}

void CToolkitApp::OnHelp() {
  ToolkitMessageBox(QApplication::activeWindow(), u"No help is available for this program.", nullptr,
                    MB_OK | MB_ICONASTERISK);
}

void CToolkitApp::OnCommandId(UINT id, std::function<void()> handler) { commandHandlers_[id] = std::move(handler); }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  return init != nullptr && init->dwSize == sizeof(INITCOMMONCONTROLSEX);
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON: return 32;
    default: return 0;
  }
}
