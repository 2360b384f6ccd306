// quorvel_client_app.cpp: start-up of the client program: resources, help command, the modal dialog.
#include "client/app/quorvel_client_app.h"

#include <QGuiApplication>

#include "client/app/client_resources.h"
#include "client/app/quorvel_client_dlg.h"
#include "client/app/resource_ids.h"
#include "platform/toolkit/window_constants.h"

CQuorvelClientApp::CQuorvelClientApp() : CToolkitApp(nullptr) {
  QCoreApplication::setApplicationVersion(kClientVersion);
  QGuiApplication::setDesktopFileName(QStringLiteral("QuorvelClient"));  // QuorvelClient.desktop
  AddClientResources(Resources());
  OnCommandId(ID_HELP, [this] { OnHelp(); });
}

BOOL CQuorvelClientApp::InitInstance() {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  CToolkitApp::InitInstance();
  EnableControlHosting();

  CQuorvelClientDlg dialog;
  SetMainWindow(&dialog);
  dialog.DoModal();
  SetMainWindow(nullptr);
  // The program ends with the dialog: no message loop of its own.
  return FALSE;
}
