// client_command_line_test.cpp: options of the command line and the windowless conversion.
#include "client/app/client_command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

namespace {

using Action = ClientOptions::Action;

// An empty host in a row stands for no --host given. For refused rows just the refusal and a
// non-empty error are checked; the other columns are fillers, as are the direction and value of
// accepted rows that do not convert.
TEST(ClientCommandLine, Options) {
  struct Case {
    std::vector<std::string> arguments;
    bool ok;
    Action action;
    std::string host;
    bool f2c;
    double value;
  } cases[] = {
      {{"QuorvelClient"}, true, Action::OpenDialog, "", true, 0},
      {{"QuorvelClient", "--f2c", "212"}, true, Action::Convert, "", true, 212},
      {{"QuorvelClient", "--c2f=37.5"}, true, Action::Convert, "", false, 37.5},
      {{"QuorvelClient", "--host", "127.0.0.1:9000", "--c2f", "-40"},
       true,
       Action::Convert,
       "127.0.0.1:9000",
       false,
       -40},
      {{"QuorvelClient", "--host=svc.example"}, true, Action::OpenDialog, "svc.example", true, 0},
      {{"QuorvelClient", "--version", "--bogus"}, true, Action::Version, "", true, 0},
      {{"QuorvelClient", "--help"}, true, Action::Help, "", true, 0},
      {{"QuorvelClient", "--f2c", "1", "--c2f", "2"}, false, Action::OpenDialog, "", true, 0},
      {{"QuorvelClient", "--f2c"}, false, Action::OpenDialog, "", true, 0},
      {{"QuorvelClient", "--f2c", "abc"}, false, Action::OpenDialog, "", true, 0},
      {{"QuorvelClient", "--host"}, false, Action::OpenDialog, "", true, 0},
      {{"QuorvelClient", "--host", "a/b"}, false, Action::OpenDialog, "", true, 0},
      {{"QuorvelClient", "--host", "a:0"}, false, Action::OpenDialog, "", true, 0},
      {{"QuorvelClient", "--host", "a:65536"}, false, Action::OpenDialog, "", true, 0},
      {{"QuorvelClient", "--host", ":80"}, false, Action::OpenDialog, "", true, 0},
      {{"QuorvelClient", "--host", "user@a"}, false, Action::OpenDialog, "", true, 0},
      {{"QuorvelClient", "--frobnicate"}, false, Action::OpenDialog, "", true, 0},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = ParseClientCommandLine(c.arguments);
    const std::string line = testing::PrintToString(c.arguments);
    // This has to be an assertion that ends the test, because the lines below dereference the
    // options, which are empty when parsing was refused.
    ASSERT_EQ(parsed.options.has_value(), c.ok) << line << " " << parsed.error;
    if (!c.ok) {
      EXPECT_FALSE(parsed.error.empty()) << line;
      continue;
    }
    EXPECT_EQ(parsed.options->action, c.action) << line;
    EXPECT_EQ(parsed.options->host.value_or(""), c.host) << line;
    if (c.action == Action::Convert) {
      EXPECT_EQ(parsed.options->fahrenheitToCelsius, c.f2c) << line;
      EXPECT_EQ(parsed.options->value, c.value) << line;
    }
  }
}

// A row with an empty optional must be refused. The rows cover both ways a conversion can go
// wrong: text left over after a valid prefix, as in "1,5" or "12 ", and text that is no finite
// decimal at all, as in "inf" or "1e400".
TEST(ClientCommandLine, ValueIsADecimalNumberFromItsFirstCharacterToItsLast) {
  struct Case {
    std::string text;
    std::optional<double> value;
  } cases[] = {
      {"212", 212},   {"-40", -40},   {"+3.5", 3.5},  {".5", 0.5},     {"5.", 5},       {"1e3", 1000},
      {"1E-2", 0.01}, {"-0", -0.0},   {"0010", 10},   {"1,5", {}},     {"0x10", {}},    {"12abc", {}},
      {"", {}},       {" 12", {}},    {"12 ", {}},    {"\t12", {}},    {"12\n", {}},    {"inf", {}},
      {"-inf", {}},   {"nan", {}},    {"1e", {}},     {"2e+", {}},     {"+-1", {}},     {"--1", {}},
      {"-", {}},      {".", {}},      {"1.5.2", {}},  {"1e400", {}},   {"98.6 F", {}},  {"١٢", {}},
  };
  for (const auto& c : cases) {
    // Both options go through the same table, so neither can drift to a looser reading of numbers
    // than the other.
    for (const std::string option : {"--f2c", "--c2f"}) {
      const ParsedCommandLine parsed = ParseClientCommandLine({"QuorvelClient", option, c.text});
      EXPECT_EQ(parsed.options.has_value(), c.value.has_value()) << option << " \"" << c.text << "\"";
      if (!parsed.options) {
        // The message must name the option that was typed, which catches an error text that
        // mentions --f2c when --c2f was given.
        EXPECT_NE(parsed.error.find(option), std::string::npos) << parsed.error;
        continue;
      }
      // Reached when a text was accepted that should have been refused. The mismatch is already
      // recorded above, and going on would dereference an empty optional.
      if (!c.value) continue;
      EXPECT_EQ(parsed.options->value, *c.value) << c.text;
      // Negative zero compares equal to zero, so the value check alone would let "-0" lose its
      // sign.
      EXPECT_EQ(std::signbit(parsed.options->value), std::signbit(*c.value)) << c.text;
    }
  }
}

class FixedAnswer final : public ITemperatureService {
 public:
  FixedAnswer(HRESULT hr, double answer, std::vector<std::string>* calls) : hr_(hr), answer_(answer), calls_(calls) {}
  HRESULT ConTempFah2Cel(double value, double* result) override { return Answer("f2c", value, result); }
  HRESULT ConTempCel2Fah(double value, double* result) override { return Answer("c2f", value, result); }

 private:
  HRESULT Answer(const char* operation, double value, double* result) {
    // std::to_string writes six decimals, so a call with 0 is logged as "f2c 0.000000" and the
    // tests below compare with that form.
    calls_->push_back(std::string(operation) + " " + std::to_string(value));
    // On failure the result is left untouched, so the caller's own initial value stays in place.
    if (SUCCEEDED(hr_)) *result = answer_;
    return hr_;
  }
  HRESULT hr_;
  double answer_;
  std::vector<std::string>* calls_;
};

// The answer is 0 degrees Fahrenheit in Celsius, -160/9, written with 17 significant digits. The
// expected text has 15, so the tail 777779 is rounded to 78 and the noise of the last binary
// digits does not show.
TEST(RunConversion, PrintsTheValueAsTheDialogShowsIt) {
  std::vector<std::string> calls;
  ClientOptions options;
  options.action = Action::Convert;
  options.fahrenheitToCelsius = true;
  options.value = 0;
  std::ostringstream out, err;
  const int code = RunConversion(
      options, [&] { return std::make_unique<FixedAnswer>(S_OK, -17.777777777777779, &calls); }, out, err);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.str(), "-17.7777777777778\n");
  EXPECT_EQ(err.str(), "");
  // Comparing the whole log proves that there was exactly one call, in the requested direction and
  // with the requested value.
  EXPECT_EQ(calls, std::vector<std::string>{"f2c 0.000000"});
}

TEST(RunConversion, PrintsNonFiniteResultsAsNanAndInf) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double answer;
    // A NaN can carry a sign bit, and the second row sets it on purpose: it must print without a
    // minus sign, whereas negative infinity keeps its own.
    std::string printed;
  } cases[] = {{nan, "nan\n"}, {std::copysign(nan, -1.0), "nan\n"}, {inf, "inf\n"}, {-inf, "-inf\n"}};
  for (const Case& c : cases) {
    std::vector<std::string> calls;
    ClientOptions options;
    options.action = Action::Convert;
    std::ostringstream out, err;
    const int code =
        RunConversion(options, [&] { return std::make_unique<FixedAnswer>(S_OK, c.answer, &calls); }, out, err);
    // A non-finite answer from a call that succeeded is still a success; failure is decided by the
    // HRESULT and not by the number.
    EXPECT_EQ(code, 0) << c.printed;
    EXPECT_EQ(out.str(), c.printed);
    EXPECT_EQ(err.str(), "");
  }
}

TEST(RunConversion, FailureGoesToStandardError) {
  std::vector<std::string> calls;
  ClientOptions options;
  options.action = Action::Convert;
  // The failure case takes the Celsius direction, so between them the tests run both branches of
  // the conversion.
  options.fahrenheitToCelsius = false;
  options.value = 100;
  std::ostringstream out, err;
  const int code = RunConversion(options, [&] { return std::make_unique<FixedAnswer>(E_FAIL, 0, &calls); }, out, err);
  EXPECT_EQ(code, 1);
  // Nothing may reach standard output on failure, not even the initial 0, or a script reading it
  // would take that for a temperature.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "Convert Service Failed!\n");
  // A single entry also shows that a failed call is not tried again.
  EXPECT_EQ(calls, std::vector<std::string>{"c2f 100.000000"});
}

}  // namespace
