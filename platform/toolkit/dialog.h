// dialog.h: a dialog built from a template, its controls addressed by id, its messages
// routed to virtual handlers and to a table of click handlers, and its system menu.
#pragma once
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/toolkit/data_exchange.h"
#include "platform/toolkit/dialog_template.h"
#include "platform/toolkit/dialog_units.h"
#include "platform/toolkit/module_resources.h"
#include "platform/toolkit/window_constants.h"

class QAbstractButton;
class QButtonGroup;
class QMenu;
class QPainter;
class QString;
class QWidget;
class DialogWindow;

// A control of a dialog, as a handle: every operation on a missing control does nothing.
class CDialogItem {
 public:
  explicit CDialogItem(QWidget* widget = nullptr) : widget_(widget) {}
  QWidget* Widget() const { return widget_; }
  explicit operator bool() const { return widget_ != nullptr; }

  // BM_CLICK, BM_SETCHECK and BM_GETCHECK on buttons.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  // Returns whether the control was disabled before.
  BOOL EnableWindow(BOOL enable) const;
  BOOL IsWindowEnabled() const;
  std::u16string GetWindowText() const;
  void SetWindowText(const std::u16string& text) const;

 private:
  QWidget* widget_;
};

// The window menu: "Close" and whatever the program appends; each item sends WM_SYSCOMMAND.
class CSystemMenu {
 public:
  explicit CSystemMenu(QMenu* menu) : menu_(menu) {}
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char16_t* text = nullptr);
  QMenu* Menu() const { return menu_; }

 private:
  QMenu* menu_;
};

// Drawing on a dialog from inside its paint handler.
class CPaintContext {
 public:
  explicit CPaintContext(class CModalDialog& dialog);
  QPainter& Painter() const { return *painter_; }
  // The value WM_ICONERASEBKGND carries in wParam.
  WPARAM Handle() const { return reinterpret_cast<WPARAM>(painter_); }
  void DrawIcon(int x, int y, HICON icon) const;

 private:
  QPainter* painter_;
};

class CModalDialog {
 public:
  // `parent` owns the dialog's window; without one the active window does.
  explicit CModalDialog(int templateId, CModalDialog* parent = nullptr);
  virtual ~CModalDialog();
  CModalDialog(const CModalDialog&) = delete;
  CModalDialog& operator=(const CModalDialog&) = delete;

  // Builds the window, initialises it and runs it until EndDialog; returns the end code,
  // or -1 when the template is missing.
  INT_PTR DoModal();
  // Builds, initialises and shows the window without waiting for it to end.
  BOOL Create();
  void EndDialog(int result);
  bool IsOpen() const;
  int Result() const { return result_; }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  CDialogItem GetDlgItem(int id) const;
  std::u16string GetDlgItemText(int id) const { return GetDlgItem(id).GetWindowText(); }
  void SetDlgItemText(int id, const std::u16string& text) { GetDlgItem(id).SetWindowText(text); }
  UINT IsDlgButtonChecked(int id) const { return static_cast<UINT>(GetDlgItem(id).SendMessage(BM_GETCHECK)); }
  void FocusControl(int id);
  // Runs DoDataExchange in one direction; FALSE when a field failed to read.
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  // Null when the template has no system menu.
  CSystemMenu* GetSystemMenu();
  void OpenSystemMenu(const QPoint& globalPosition);
  BOOL IsIconic() const;
  QRect GetClientRect() const;
  int MessageBox(const char16_t* text, const char16_t* caption = nullptr, UINT style = MB_OK);
  QWidget* Window() const;
  const DialogBaseUnits& BaseUnits() const { return baseUnits_; }

 protected:
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDialogDataExchange& exchange);
  virtual void OnOK();
  virtual void OnCancel();
  virtual void OnSysCommand(UINT id, LPARAM lParam);
  virtual void OnPaint();
  virtual HICON OnQueryDragIcon();
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

  // A message-map entry: BN_CLICKED from control `id` runs `handler`.
  void OnClicked(int id, std::function<void()> handler);
  // What the window system does with a message that no handler took.
  LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  friend class DialogWindow;
  friend class CPaintContext;

  BOOL Initialize();  // builds the window and runs WM_INITDIALOG, without showing it
  BOOL BuildWindow();
  void BuildSystemMenu();
  void CreateControls(const DialogTemplate& dialogTemplate);
  QWidget* CreateControl(const ControlTemplate& control);
  QWidget* CreateButton(const ControlTemplate& control, const QString& text);
  QWidget* CreateStatic(const ControlTemplate& control);
  void WidenClippedLabels();
  // The leftmost and rightmost x a label may grow to: the margin or the next control on its line.
  std::pair<int, int> FreeRoomBeside(const QWidget* label, int margin) const;
  void FocusFirstTabStop();
  bool MoveFocus(bool forward);
  void Paint(QPainter& painter);
  void EraseBackground(QPainter* painter);
  HICON SetIcon(HICON icon, WPARAM which);

  const int templateId_;
  CModalDialog* const parent_;
  QPointer<DialogWindow> window_;
  DialogBaseUnits baseUnits_{1, 1};
  std::map<int, QWidget*> controls_;
  std::vector<QWidget*> tabStops_;  // in template order
  std::unique_ptr<CSystemMenu> systemMenu_;
  std::map<int, std::function<void()>> clickHandlers_;
  QPainter* painter_ = nullptr;  // set while a paint handler runs
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  int result_ = 0;
  bool ended_ = false;
};
