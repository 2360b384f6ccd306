// quorvel_client_dlg.h: the converter dialog: two temperature fields, the direction
// radio buttons, "Convert" and "Quit", and the About entry of the system menu.
#pragma once
#include "client/app/resource_ids.h"
#include "client/app/temperature_service.h"
#include "platform/toolkit/dialog.h"

class CQuorvelClientDlg : public CModalDialog {
 public:
  // `serviceFactory` makes the proxy of each conversion; by default the remote service.
  explicit CQuorvelClientDlg(TemperatureServiceFactory serviceFactory = CreateQuorvelService,
                             CModalDialog* parent = nullptr);

  double FahrenheitValue = 0.0;  // exchanged with the "F:" field
  double CelsiusValue = 0.0;     // exchanged with the "C:" field

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDialogDataExchange& exchange) override;
  void OnSysCommand(UINT id, LPARAM lParam) override;
  void OnPaint() override;
  HICON OnQueryDragIcon() override;

 private:
  void OnConvert();
  void OnDirectionClicked();

  HICON icon_;
  TemperatureServiceFactory serviceFactory_;
};
