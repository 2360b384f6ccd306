// main.cpp: QuorvelClient: the converter dialog, or one conversion from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "client/app/client_command_line.h"
#include "client/app/quorvel_client_app.h"
#include "client/app/resource_ids.h"
#include "client/app/service_endpoint.h"

// The program's one application object, made before start-up.
CQuorvelClientApp theApp;

// Parses the command line, then prints, converts once or opens the dialog. A parse error goes to
// standard error with the usage text and exit code 2. RunConversion and the application supply the
// exit code of the other two paths.
int main(int argc, char** argv) {
  const ParsedCommandLine parsed = ParseClientCommandLine(std::vector<std::string>(argv, argv + argc));
  if (!parsed.options) {
    std::cerr << "QuorvelClient: " << parsed.error << '\n';
    PrintUsage(std::cerr);
    return 2;
  }
  const ClientOptions& options = *parsed.options;
  // Must come before the switch: a proxy takes its endpoint from the host setting when it is
  // constructed.
  if (options.host) SetServiceHost(*options.host);
  switch (options.action) {
    case ClientOptions::Action::Help:
      PrintUsage(std::cout);
      return 0;
    case ClientOptions::Action::Version:
      std::cout << "QuorvelClient " << kClientVersion << '\n';
      return 0;
    case ClientOptions::Action::Convert:
      return RunConversion(options, CreateQuorvelService, std::cout, std::cerr);
    case ClientOptions::Action::OpenDialog:
      break;
  }
  return theApp.Run(argc, argv);
}
