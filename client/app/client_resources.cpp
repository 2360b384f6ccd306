// client_resources.cpp: the two dialog templates, the About string and the icon.
#include "client/app/client_resources.h"

#include <QtGlobal>

#include "client/app/resource_ids.h"
#include "platform/toolkit/module_resources.h"
#include "platform/toolkit/window_constants.h"

namespace {

// Builds the client's resources in code and hands them to the toolkit's resource table. Each
// dialog function returns a complete template by value, with the controls listed as rows.
// AddClientResources is the way in: it first registers the compiled-in image collection, because
// the icon is named by a path inside it, then adds the dialogs, the string and the icon under the
// ids that the dialogs look up.
constexpr DWORD kDialogFont = DS_SETFONT | DS_FIXEDSYS;

// Row order is also tab order. WS_GROUP on the first radio button and on the static after the
// second makes the two radio buttons one group, so checking one clears the other. The group box
// spans x 27 to 217 and y 45 to 65, around the buttons at 38 to 118 and 127 to 207.
DialogTemplate MainDialog() {
  return DialogTemplate{
      IDD_QUORVELCLIENT_DIALOG,
      u"Quorvel Web Service Client",
      226, 92, 8,
      WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | kDialogFont,
      WS_EX_APPWINDOW,
      {
          {ControlClass::Button, IDOK, u"Quit", BS_DEFPUSHBUTTON | WS_TABSTOP, 118, 68, 50, 17},
          {ControlClass::Static, IDC_STATIC, u"F:", SS_CENTER | WS_GROUP, 13, 33, 11, 8},
          {ControlClass::Edit, IDC_FAHRENHEIT, u"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 25, 27, 80, 14},
          {ControlClass::Button, IDC_FAH2CEL, u"Fahrenheit to Celsius", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP,
           38, 51, 80, 10},
          {ControlClass::Button, IDC_CEL2FAH, u"Celsius To Fahrenheit", BS_AUTORADIOBUTTON | WS_TABSTOP,
           127, 51, 80, 10},
          {ControlClass::Static, IDC_STATIC, u"Quorvel Web Service Client", SS_CENTER | WS_GROUP, 47, 8, 130, 8},
          {ControlClass::Button, IDC_STATIC, u"", BS_GROUPBOX | WS_GROUP, 27, 45, 190, 20},
          {ControlClass::Static, IDC_STATIC, u"C:", SS_CENTER | WS_GROUP, 116, 33, 12, 8},
          {ControlClass::Edit, IDC_CELSIUS, u"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 128, 27, 80, 14},
          {ControlClass::Button, IDC_CONVERT, u"Convert", BS_PUSHBUTTON | WS_TABSTOP, 60, 68, 50, 17},
      }};
}

// The icon row has no text; its last value names the icon, so IDR_MAINFRAME must also be
// registered by AddClientResources.
DialogTemplate AboutDialog() {
  return DialogTemplate{
      IDD_ABOUTBOX,
      u"About Quorvel Web Service Client",
      235, 55, 8,
      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | kDialogFont,
      0,
      {
          {ControlClass::Static, IDC_STATIC, nullptr, SS_ICON, 11, 17, 20, 20, IDR_MAINFRAME},
          {ControlClass::Static, IDC_STATIC, u"Quorvel Web Service Client Version 1.0", SS_NOPREFIX, 43, 10, 119, 8},
          {ControlClass::Button, IDOK, u"OK", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 178, 7, 50, 16},
      }};
}

}  // namespace

// Qt's resource initialiser must be named at global scope.
static void InitClientImages() { Q_INIT_RESOURCE(client_images); }

void AddClientResources(CModuleResources& resources) {
  InitClientImages();
  resources.AddDialog(MainDialog());
  resources.AddDialog(AboutDialog());
  resources.AddString(IDS_ABOUTBOX, u"&About QuorvelClient...");
  resources.AddIcon(IDR_MAINFRAME, QStringLiteral(":/quorvel_client/thermometer.png"));
}
