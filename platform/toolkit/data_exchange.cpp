// data_exchange.cpp: reading and writing doubles in edit controls, and the prompt on a bad value.
#include "platform/toolkit/data_exchange.h"

#include <charconv>
#include <string>

#include "platform/toolkit/dialog.h"
#include "platform/toolkit/message_box.h"
#include "platform/toolkit/window_constants.h"
#include "soap/number_text.h"

namespace {

// Moves doubles between edit controls and variables; the exchange object decides the direction.
// For reading, a scan finds the numeric prefix of the text and from_chars converts just that part.
// A failed parse prompts, focuses the control and stops the pass, so later ExchangeDouble calls on
// the same exchange return at once and leave their values as they were.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Length of the run of digits starting at `pos`.
std::size_t DigitRun(std::u16string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && IsDigit(text[end])) ++end;
  return end - pos;
}

}  // namespace

void CDialogDataExchange::Fail(int controlId, const std::u16string& prompt) {
  ToolkitMessageBox(dialog_.Window(), prompt.c_str(), nullptr, MB_OK | MB_ICONEXCLAMATION);
  dialog_.FocusControl(controlId);
  stopped_ = true;
}

std::optional<double> ParseLeadingDouble(std::u16string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  const std::size_t start = pos;
  if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) ++pos;
  const std::size_t integerDigits = DigitRun(text, pos);
  pos += integerDigits;
  std::size_t fractionDigits = 0;
  if (pos < text.size() && text[pos] == u'.') {
    fractionDigits = DigitRun(text, pos + 1);
    // The point needs a digit on at least one side: "5." and ".5" are taken whole, while a lone
    // "." is rejected below.
    if (integerDigits > 0 || fractionDigits > 0) pos += 1 + fractionDigits;
  }
  if (integerDigits == 0 && fractionDigits == 0) return std::nullopt;
  // An exponent counts only when digits follow it: "2e" and "2e+" read as 2.
  if (pos < text.size() && (text[pos] == u'e' || text[pos] == u'E')) {
    std::size_t exponent = pos + 1;
    if (exponent < text.size() && (text[exponent] == u'+' || text[exponent] == u'-')) ++exponent;
    const std::size_t exponentDigits = DigitRun(text, exponent);
    if (exponentDigits > 0) pos = exponent + exponentDigits;
  }

  // For " +2.5e3kg", start is 1 and pos is 7, so the copy is "2.5e3" and the result 2500.
  std::string ascii;
  ascii.reserve(pos - start);
  for (std::size_t i = start; i < pos; ++i) {
    if (i == start && text[i] == u'+') continue;  // from_chars takes no plus sign
    // The scan let through only ASCII characters, so the narrowing loses nothing.
    ascii.push_back(static_cast<char>(text[i]));
  }
  double value = 0;
  const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // The prefix is already well formed, so this mainly catches range: "1e999" yields no number.
  if (error != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
  return value;
}

std::u16string FormatDouble(double value, int digits) {
  const std::string text = quorvel::FormatNumberText(value, digits);
  return std::u16string(text.begin(), text.end());  // ASCII only
}

void ExchangeDouble(CDialogDataExchange& exchange, int controlId, double& value) {
  if (exchange.Stopped()) return;
  CModalDialog& dialog = exchange.Dialog();
  if (!exchange.SaveAndValidate()) {
    dialog.SetDlgItemText(controlId, FormatDouble(value));
    return;
  }
  std::u16string text = dialog.GetDlgItemText(controlId);
  // Leading blanks count towards the limit, so a number that starts after 400 of them is not
  // found.
  if (text.size() > kMaxNumberTextLength) text.resize(kMaxNumberTextLength);
  const std::optional<double> parsed = ParseLeadingDouble(text);
  if (!parsed) {
    exchange.Fail(controlId, kPromptEnterNumber);
    return;
  }
  // Reached only after a successful parse; a bad entry leaves the old value.
  value = *parsed;
}
