// data_exchange.h: moving values between a dialog's controls and its members, with the
// reading and writing rules of the toolkit's standard exchange for doubles.
#pragma once
#include <optional>
#include <string>
#include <string_view>

class CModalDialog;

// One pass over a dialog's exchange pairs. Once a pair fails the pass is stopped: later
// pairs are neither read nor written.
class CDialogDataExchange {
 public:
  CDialogDataExchange(CModalDialog& dialog, bool saveAndValidate)
      : dialog_(dialog), saveAndValidate_(saveAndValidate) {}

  CModalDialog& Dialog() const { return dialog_; }
  bool SaveAndValidate() const { return saveAndValidate_; }
  bool Stopped() const { return stopped_; }

  // Shows `prompt`, moves the focus to the control (its text selected) and stops the pass.
  void Fail(int controlId, const std::u16string& prompt);

 private:
  CModalDialog& dialog_;
  const bool saveAndValidate_;
  bool stopped_ = false;
};

// The text shown when a field that must hold a number does not start with one.
inline constexpr char16_t kPromptEnterNumber[] = u"Please enter a number.";
// How much of a control's text a numeric exchange reads.
inline constexpr std::size_t kMaxNumberTextLength = 400;

// Control text <-> double: reading takes the number at the start of the text (leading
// blanks skipped, anything after it ignored); writing uses "%.*g" with 15 digits.
void ExchangeDouble(CDialogDataExchange& exchange, int controlId, double& value);

// The decimal number at the start of `text` after leading blanks, or nothing.
std::optional<double> ParseLeadingDouble(std::u16string_view text);
// `value` as FormatNumberText (soap/number_text.h) writes it: the form the converter page shares.
std::u16string FormatDouble(double value, int digits = 15);
