// about_dlg.h: the About box: the icon, the program's name and version, and OK.
#pragma once
#include "client/app/resource_ids.h"
#include "platform/toolkit/dialog.h"

class CAboutDlg : public CModalDialog {
 public:
  explicit CAboutDlg(CModalDialog* parent = nullptr) : CModalDialog(IDD_ABOUTBOX, parent) {}
};
