// dialog_window.h: the Qt window behind a CModalDialog; it turns Qt's events into the
// dialog's messages (paint, close box, Escape, F1, the system-menu keys and right click).
#pragma once
#include <QDialog>

class CModalDialog;

class DialogWindow : public QDialog {
 public:
  DialogWindow(CModalDialog& owner, QWidget* parent);

  void reject() override;  // Escape

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool focusNextPrevChild(bool next) override;  // Tab and Shift+Tab follow the template's tab stops

 private:
  CModalDialog& owner_;
};
