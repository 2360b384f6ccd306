// dialog_window.cpp: Qt events of a dialog's window turned into the dialog's messages.
#include "platform/toolkit/dialog_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>

#include "platform/toolkit/dialog.h"

DialogWindow::DialogWindow(CModalDialog& owner, QWidget* parent) : QDialog(parent), owner_(owner) {
  // A window shortcut, so that an edit field with the focus does not take the keys as text.
  auto* systemMenuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
  connect(systemMenuKey, &QShortcut::activated, this, [this] { owner_.OpenSystemMenu(mapToGlobal(QPoint(0, 0))); });
}

void DialogWindow::reject() { owner_.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

void DialogWindow::closeEvent(QCloseEvent* event) {
  // The dialog decides whether it ends; EndDialog hides the window without coming here.
  event->ignore();
  owner_.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  owner_.Paint(painter);
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    owner_.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), BN_CLICKED), 0);
    return;
  }
  QDialog::keyPressEvent(event);  // Enter clicks the default button, Escape calls reject()
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) { owner_.OpenSystemMenu(event->globalPos()); }

bool DialogWindow::focusNextPrevChild(bool next) { return owner_.MoveFocus(next); }
