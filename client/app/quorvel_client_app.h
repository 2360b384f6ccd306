// quorvel_client_app.h: the client program's application object: its resources, and a
// start-up that runs the converter dialog modally and ends with it.
#pragma once
#include "client/app/temperature_service.h"
#include "platform/toolkit/application.h"

class CQuorvelClientApp : public CToolkitApp {
 public:
  CQuorvelClientApp();

  BOOL InitInstance() override;
};
