// client_command_line.h: the program's command line:
//   QuorvelClient [--host HOST[:PORT]] [--f2c VALUE | --c2f VALUE] [--help] [--version]
// With a conversion option the program converts once without a window.
#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/app/temperature_service.h"

struct ClientOptions {
  enum class Action { OpenDialog, Convert, Help, Version };
  Action action = Action::OpenDialog;
  std::optional<std::string> host;
  bool fahrenheitToCelsius = true;  // with Action::Convert
  double value = 0.0;               // with Action::Convert
};

struct ParsedCommandLine {
  std::optional<ClientOptions> options;
  std::string error;  // set when options is empty
};

ParsedCommandLine ParseClientCommandLine(const std::vector<std::string>& arguments);

void PrintUsage(std::ostream& out);

// One conversion through a proxy from `factory`: the value on `out` as the dialog shows it,
// exit code 0; or "Convert Service Failed!" on `err`, exit code 1.
int RunConversion(const ClientOptions& options, const TemperatureServiceFactory& factory, std::ostream& out,
                  std::ostream& err);
