// message_box.h: the toolkit's message box: text, caption and a style value whose low four
// bits choose the buttons and whose next four choose the icon.
#pragma once
#include "platform/win32/types.h"

class QWidget;

// Shows a modal box owned by `owner` (or none) and returns the id of the button pressed
// (IDOK, IDCANCEL, IDYES, ...). A null caption gives the application's name.
int ToolkitMessageBox(QWidget* owner, const char16_t* text, const char16_t* caption, UINT style);
