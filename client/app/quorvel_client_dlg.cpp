// quorvel_client_dlg.cpp: the converter dialog's handlers and the conversion behind "Convert".
#include "client/app/quorvel_client_dlg.h"

#include <new>

#include "client/app/about_dlg.h"
#include "client/app/apartment_scope.h"
#include "platform/toolkit/application.h"

// Runs the converter dialog: the constructor wires the buttons, OnInitDialog prepares the window,
// and OnConvert does the work. Both direction buttons click "Convert", so each conversion takes
// the same path: fields into members, one call on a fresh service, result into the other member,
// members back into the fields. The icon is loaded once through the current application, so that
// object must exist before the dialog; without one the icon is null.
CQuorvelClientDlg::CQuorvelClientDlg(TemperatureServiceFactory serviceFactory, CModalDialog* parent)
    : CModalDialog(IDD_QUORVELCLIENT_DIALOG, parent),
      icon_(CToolkitApp::Current() ? CToolkitApp::Current()->LoadIcon(IDR_MAINFRAME) : nullptr),
      serviceFactory_(std::move(serviceFactory)) {
  OnClicked(IDC_CONVERT, [this] { OnConvert(); });
  OnClicked(IDC_CEL2FAH, [this] { OnDirectionClicked(); });
  OnClicked(IDC_FAH2CEL, [this] { OnDirectionClicked(); });
}

BOOL CQuorvelClientDlg::OnInitDialog() {
  CModalDialog::OnInitDialog();

  if (CSystemMenu* systemMenu = GetSystemMenu()) {
    // Without an application the text is empty, and neither the separator nor the entry is added.
    const std::u16string aboutText = CToolkitApp::Current() ? CToolkitApp::Current()->LoadString(IDS_ABOUTBOX) : u"";
    if (!aboutText.empty()) {
      systemMenu->AppendMenu(MF_SEPARATOR);
      systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutText.c_str());
    }
  }
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  GetDlgItem(IDC_FAH2CEL).SendMessage(BM_SETCHECK, BST_CHECKED);
  return TRUE;
}

void CQuorvelClientDlg::DoDataExchange(CDialogDataExchange& exchange) {
  CModalDialog::DoDataExchange(exchange);
  ExchangeDouble(exchange, IDC_FAHRENHEIT, FahrenheitValue);
  ExchangeDouble(exchange, IDC_CELSIUS, CelsiusValue);
}

void CQuorvelClientDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // The system uses the low four bits of a system command id itself, so they are masked off:
  // 0x0013 compares as 0x0010.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about(this);
    about.DoModal();
    return;
  }
  CModalDialog::OnSysCommand(id, lParam);
}

void CQuorvelClientDlg::OnPaint() {
  if (!IsIconic()) {
    CModalDialog::OnPaint();
    return;
  }
  CPaintContext paint(*this);
  SendMessage(WM_ICONERASEBKGND, paint.Handle(), 0);
  const QRect client = GetClientRect();
  // The added 1 gives an odd leftover pixel to the left side: 101 wide with a 32-pixel icon leaves
  // 69, so x is 35 with 34 on the right.
  const int x = (client.width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
  paint.DrawIcon(x, y, icon_);
}

HICON CQuorvelClientDlg::OnQueryDragIcon() { return icon_; }

void CQuorvelClientDlg::OnDirectionClicked() { GetDlgItem(IDC_CONVERT).SendMessage(BM_CLICK); }

void CQuorvelClientDlg::OnConvert() {
  UpdateData(TRUE);  // a field that fails to read keeps its member's value
  // Declared before `service`, so it is destroyed after the proxy and the COM reader the proxy
  // holds.
  const ApartmentScope apartment;

  // Stays 0 when neither button is checked; then no call is made and hr remains S_OK.
  int checked = 0;
  if (IsDlgButtonChecked(IDC_FAH2CEL) == BST_CHECKED) checked = IDC_FAH2CEL;
  else if (IsDlgButtonChecked(IDC_CEL2FAH) == BST_CHECKED) checked = IDC_CEL2FAH;

  GetDlgItem(IDC_CONVERT).EnableWindow(FALSE);

  std::unique_ptr<ITemperatureService> service;
  try {
    service = serviceFactory_();
  } catch (const std::bad_alloc&) {
    service = nullptr;
  }
  if (!service) {
    MessageBox(u"Out of memory.", nullptr, MB_OK | MB_ICONHAND);
    return;
  }

  HRESULT hr = S_OK;
  if (checked == IDC_FAH2CEL) {
    double celsius = 0.0;
    hr = service->ConTempFah2Cel(FahrenheitValue, &celsius);
    // The member changes only on success, so a failed call leaves the old temperature in place.
    if (SUCCEEDED(hr)) CelsiusValue = celsius;
  } else if (checked == IDC_CEL2FAH) {
    double fahrenheit = 0.0;
    hr = service->ConTempCel2Fah(CelsiusValue, &fahrenheit);
    if (SUCCEEDED(hr)) FahrenheitValue = fahrenheit;
  }

  if (FAILED(hr)) {
    MessageBox(u"Convert Service Failed!", u"Service Failed", MB_OK | MB_ICONHAND);
    return;
  }
  GetDlgItem(IDC_CONVERT).EnableWindow(TRUE);
  UpdateData(FALSE);
}
