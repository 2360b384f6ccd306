// message_box.cpp: the message box on QMessageBox, its buttons and icon chosen by the style.
#include "platform/toolkit/message_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <utility>
#include <vector>

#include "platform/toolkit/window_constants.h"

namespace {

// Builds a QMessageBox from a style value, runs it modally and turns the pressed button back into
// a command id. The icon bits and the button bits are masked apart, so any icon goes with any
// button set, and style bits above the low eight have no effect. The list from ButtonsOf serves
// three times: for the buttons shown, for the default button and for the id lookup after exec().
QMessageBox::Icon IconOf(UINT style) {
  switch (style & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

using ButtonList = std::vector<std::pair<QMessageBox::StandardButton, int>>;

// Order matters here, because the caller makes the first entry the default button. An unlisted
// type value falls back to a lone OK, the same as MB_OK.
ButtonList ButtonsOf(UINT style) {
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default: return {{QMessageBox::Ok, IDOK}};
  }
}

}  // namespace

int ToolkitMessageBox(QWidget* owner, const char16_t* text, const char16_t* caption, UINT style) {
  QMessageBox box(owner);
  box.setIcon(IconOf(style));
  box.setWindowTitle(caption ? QString::fromUtf16(caption) : QCoreApplication::applicationName());
  box.setText(text ? QString::fromUtf16(text) : QString());
  const ButtonList buttons = ButtonsOf(style);
  QMessageBox::StandardButtons set;
  for (const auto& [button, id] : buttons) set |= button;
  box.setStandardButtons(set);
  box.setDefaultButton(buttons.front().first);
  // Escape answers Cancel, or the only button; otherwise the toolkit picks (No for Yes/No).
  if (set.testFlag(QMessageBox::Cancel)) box.setEscapeButton(QMessageBox::Cancel);
  else if (buttons.size() == 1) box.setEscapeButton(buttons.front().first);
  const int pressed = box.exec();
  for (const auto& [button, id] : buttons)
    if (pressed == button) return id;
  // Reached when exec() returns a value that matches no listed button. A one-button box then
  // answers with its own id, and a larger one with IDCANCEL, even if it shows no Cancel button.
  return buttons.size() == 1 ? buttons.front().second : IDCANCEL;
}
