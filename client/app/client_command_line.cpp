// client_command_line.cpp: the options of QuorvelClient and the windowless conversion.
#include "client/app/client_command_line.h"

#include <charconv>
#include <string_view>

#include "client/app/apartment_scope.h"
#include "client/app/resource_ids.h"
#include "client/app/service_endpoint.h"
#include "platform/com/com.h"
#include "platform/toolkit/data_exchange.h"

namespace {

// Each UTF-16 unit is cut to one char, which keeps the text intact for ASCII alone. RunConversion
// passes it formatted numbers, including "nan" and "-inf".
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }  // ASCII digits

// "--name value" or "--name=value"; advances `i` past what it took.
std::optional<std::string> OptionValue(const std::vector<std::string>& arguments, size_t& i, std::string_view name) {
  const std::string& argument = arguments[i];
  // The length test comes first so that the index of the equals sign is in range. "--host=" yields
  // an empty string rather than no value, and the caller's own check has to refuse it.
  if (argument.size() > name.size() && argument.compare(0, name.size(), name) == 0 && argument[name.size()] == '=')
    return argument.substr(name.size() + 1);
  // The next argument is taken whatever it looks like, so "--c2f -40" reads -40 as the value and
  // not as an option. The index is left on the value, and the caller's loop then steps past it.
  if (argument != name || i + 1 >= arguments.size()) return std::nullopt;
  return arguments[++i];
}

// The whole text must be the number: the dialog's reading would send a prefix of "1,5",
// "0x10" or "12abc". The sign check refuses "inf" and "nan", which from_chars takes.
std::optional<double> ParseDecimalNumber(std::string_view text) {
  const size_t sign = !text.empty() && (text.front() == '+' || text.front() == '-') ? 1 : 0;
  // An empty text or a lone sign gives the null character here, which the next test refuses. After
  // that test the text is known not to be empty, so front() is valid.
  const char first = text.size() > sign ? text[sign] : '\0';
  if (!((first >= '0' && first <= '9') || first == '.')) return std::nullopt;
  // The character after the sign has already been checked, so "+-1" cannot reach this point and
  // turn into an acceptable "-1".
  if (text.front() == '+') text.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both conditions are needed: "1e400" fails with a range error, while "12abc" converts to 12
  // without an error but stops at the a.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Matches the same two spellings as OptionValue but takes nothing, so the caller can choose a
// branch before it moves the index. "--hostname" does not match "--host", because no equals sign
// follows the name.
bool IsOption(const std::string& argument, std::string_view name) {
  return argument == name || (argument.size() > name.size() && argument.compare(0, name.size(), name) == 0 &&
                              argument[name.size()] == '=');
}

}  // namespace

// Arguments are handled left to right and the first error, help or version ends the scan:
// "--version --bogus" succeeds, while "--bogus --version" is refused. Index 0 is the program's
// name. A repeated --host is allowed and the last one wins.
ParsedCommandLine ParseClientCommandLine(const std::vector<std::string>& arguments) {
  ClientOptions options;
  bool conversionSeen = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.action = ClientOptions::Action::Help;
      return {options, {}};
    }
    if (argument == "--version") {
      options.action = ClientOptions::Action::Version;
      return {options, {}};
    }
    if (IsOption(argument, "--host")) {
      const auto host = OptionValue(arguments, i, "--host");
      if (!host) return {std::nullopt, "--host needs HOST[:PORT]"};
      if (!IsValidServiceHost(*host)) return {std::nullopt, "not a host name with an optional port: " + *host};
      options.host = *host;
      continue;
    }
    const bool f2c = IsOption(argument, "--f2c");
    if (f2c || IsOption(argument, "--c2f")) {
      const std::string_view name = f2c ? "--f2c" : "--c2f";
      // This refuses a repeat of the same option too, such as "--f2c 1 --f2c 2", and does so
      // before the second value is looked at.
      if (conversionSeen) return {std::nullopt, "give only one of --f2c and --c2f"};
      const auto text = OptionValue(arguments, i, name);
      if (!text) return {std::nullopt, std::string(name) + " needs a VALUE"};
      const auto value = ParseDecimalNumber(*text);
      if (!value) return {std::nullopt, std::string(name) + " needs a decimal number, not \"" + *text + "\""};
      conversionSeen = true;
      options.action = ClientOptions::Action::Convert;
      options.fahrenheitToCelsius = f2c;
      options.value = *value;
      continue;
    }
    return {std::nullopt, "unknown argument: " + argument};
  }
  return {options, {}};
}

// The default host shown is what ServiceHost() returns at the time of the call, so a host set
// earlier would appear here as the default.
void PrintUsage(std::ostream& out) {
  out << "Usage: QuorvelClient [--host HOST[:PORT]] [--f2c VALUE | --c2f VALUE] [--help] [--version]\n"
         "\n"
         "Converts temperatures with the Quorvel web service at http://HOST[:PORT]/bin/Quorvel.dll.\n"
         "Without a conversion option it opens the converter dialog.\n"
         "\n"
         "  --host HOST[:PORT]  the service's host (default "
      << ServiceHost()
      << ", port 80 when none is given)\n"
         "  --f2c VALUE         print VALUE degrees Fahrenheit in Celsius and exit\n"
         "  --c2f VALUE         print VALUE degrees Celsius in Fahrenheit and exit\n"
         "  --help              show this text\n"
         "  --version           show the program's version ("
      << kClientVersion << ")\n";
}

int RunConversion(const ClientOptions& options, const TemperatureServiceFactory& factory, std::ostream& out,
                  std::ostream& err) {
  // Starting from failure makes a factory that returns no service end in the same message and exit
  // code as a failed call.
  HRESULT hr = E_FAIL;
  double result = 0.0;
  {
    // The apartment must enclose the proxy's whole life. The service pointer belongs to the if
    // statement, so it is released before the apartment's destructor calls CoUninitialize.
    const ApartmentScope apartment;
    if (std::unique_ptr<ITemperatureService> service = factory()) {
      hr = options.fahrenheitToCelsius ? service->ConTempFah2Cel(options.value, &result)
                                       : service->ConTempCel2Fah(options.value, &result);
    }
  }
  if (FAILED(hr)) {
    err << "Convert Service Failed!\n";
    return 1;
  }
  out << Narrow(FormatDouble(result)) << '\n';
  return 0;
}
