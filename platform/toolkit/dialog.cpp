// dialog.cpp: building a dialog's window and controls from its template, focus order, and
// the routing of its messages.
#include "platform/toolkit/dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <stdexcept>

#include "platform/toolkit/application.h"
#include "platform/toolkit/dialog_window.h"
#include "platform/toolkit/message_box.h"

namespace {

// Turns a dialog template into a Qt window with its controls and runs it, modally or not. DoModal
// and Create both go through Initialize, which builds the window and then sends WM_INITDIALOG.
// Clicks, system menu choices and paint requests come back through SendMessage to virtual
// handlers, with Default as the fallback. EndDialog stores the result, sets ended_ and finishes
// the window, and ended_ also covers a dialog that ends before it is shown. The control map and
// the system menu point into the window and have to be dropped with it.
QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
// The code units are copied as they are, and passing the size keeps embedded null characters.
std::u16string ToU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

// A static text's "&x" marks a mnemonic and "&&" stands for "&"; neither is shown.
QString StaticText(const char16_t* text, DWORD style) {
  const QString raw = text ? QString::fromUtf16(text) : QString();
  if (style & SS_NOPREFIX) return raw;
  QString shown;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    // Stepping over the ampersand makes the next character be appended unseen, so "A&&B" becomes
    // "A&B" and "&File" becomes "File". A single ampersand at the very end is dropped by the next
    // branch.
    if (raw[i] == u'&' && i + 1 < raw.size()) ++i;
    else if (raw[i] == u'&') continue;
    shown += raw[i];
  }
  return shown;
}

// Gives null while no application object exists, so callers check the result before they look up a
// template or an icon.
CModuleResources* AppResources() {
  CToolkitApp* app = CToolkitApp::Current();
  return app ? &app->Resources() : nullptr;
}

}  // namespace

// ---- CDialogItem ----------------------------------------------------------------------

LRESULT CDialogItem::SendMessage(UINT message, WPARAM wParam, LPARAM) const {
  // The cast gives null for a missing widget as well as for one that is not a button, so one test
  // covers both.
  auto* button = qobject_cast<QAbstractButton*>(widget_);
  if (!button) return 0;
  switch (message) {
    case BM_CLICK:
      button->click();  // a disabled button ignores it
      return 0;
    case BM_GETCHECK:
      return button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK: {
      // Any value other than BST_CHECKED unchecks the button.
      const bool checked = wParam == BST_CHECKED;
      QButtonGroup* group = button->group();
      // An exclusive group refuses to uncheck its checked button; a program may do it.
      const bool exclusive = group && group->exclusive();
      if (exclusive && !checked) group->setExclusive(false);
      button->setChecked(checked);
      // Exclusivity comes back at once, so the next click again leaves a single button checked.
      // Checking needs no such detour, because the group itself unchecks the former button.
      if (exclusive && !checked) group->setExclusive(true);
      return 0;
    }
    default:
      return 0;
  }
}

BOOL CDialogItem::EnableWindow(BOOL enable) const {
  if (!widget_) return FALSE;
  const BOOL wasDisabled = !widget_->isEnabled();
  widget_->setEnabled(enable != FALSE);
  return wasDisabled;
}

BOOL CDialogItem::IsWindowEnabled() const { return widget_ && widget_->isEnabled(); }

// A control that is neither an edit, a button nor a label, such as a group box, gives an empty
// text.
std::u16string CDialogItem::GetWindowText() const {
  if (auto* edit = qobject_cast<QLineEdit*>(widget_)) return ToU16(edit->text());
  if (auto* button = qobject_cast<QAbstractButton*>(widget_)) return ToU16(button->text());
  if (auto* label = qobject_cast<QLabel*>(widget_)) return ToU16(label->text());
  return {};
}

void CDialogItem::SetWindowText(const std::u16string& text) const {
  if (auto* edit = qobject_cast<QLineEdit*>(widget_)) edit->setText(ToQString(text));
  else if (auto* button = qobject_cast<QAbstractButton*>(widget_)) button->setText(ToQString(text));
  else if (auto* label = qobject_cast<QLabel*>(widget_)) label->setText(ToQString(text));
}

// ---- CSystemMenu ----------------------------------------------------------------------

BOOL CSystemMenu::AppendMenu(UINT flags, UINT_PTR id, const char16_t* text) {
  if (flags & MF_SEPARATOR) {
    menu_->addSeparator();
    return TRUE;
  }
  if (!text) return FALSE;
  QAction* action = menu_->addAction(QString::fromUtf16(text));
  // The id travels in the action's data. The handler connected in BuildSystemMenu reads it back
  // and sends it as the wParam of WM_SYSCOMMAND.
  action->setData(QVariant::fromValue<qulonglong>(id));
  return TRUE;
}

// ---- CPaintContext --------------------------------------------------------------------

CPaintContext::CPaintContext(CModalDialog& dialog) : painter_(dialog.painter_) {
  if (!painter_) throw std::logic_error("CPaintContext outside a paint handler");
}

void CPaintContext::DrawIcon(int x, int y, HICON icon) const {
  if (!icon) return;
  const int size = GetSystemMetrics(SM_CXICON);
  icon->icon.paint(painter_, QRect(x, y, size, size));
}

// ---- CModalDialog ---------------------------------------------------------------------

CModalDialog::CModalDialog(int templateId, CModalDialog* parent) : templateId_(templateId), parent_(parent) {}

// The window may already be gone, deleted by Qt together with its owner. The QPointer is null
// then, and the delete does nothing.
CModalDialog::~CModalDialog() { delete window_.data(); }

INT_PTR CModalDialog::DoModal() {
  if (!Initialize()) return -1;
  // exec() shows the window itself: a window shown before would not become modal.
  if (!ended_) window_->exec();
  const int result = result_;
  // Finishing the window only hides it, so it is deleted here. The map and the menu wrapper hold
  // plain pointers to its children and are emptied along with it.
  delete window_.data();
  controls_.clear();
  systemMenu_.reset();
  return result;
}

BOOL CModalDialog::Create() {
  if (!Initialize()) return FALSE;
  if (!ended_) window_->show();
  return TRUE;
}

BOOL CModalDialog::Initialize() {
  if (!BuildWindow()) return FALSE;
  // Reset before WM_INITDIALOG and not after it, so that an EndDialog called by the handler is
  // kept.
  ended_ = false;
  result_ = 0;
  // A nonzero answer leaves the focus to the dialog. A handler that has set the focus itself
  // returns zero to keep it.
  if (SendMessage(WM_INITDIALOG, 0, 0)) FocusFirstTabStop();
  return TRUE;
}

void CModalDialog::EndDialog(int result) {
  // Both fields are set before done(), so whatever runs while the window finishes already sees the
  // dialog as ended.
  result_ = result;
  ended_ = true;
  if (window_) window_->done(result);
}

bool CModalDialog::IsOpen() const { return window_ && window_->isVisible() && !ended_; }

BOOL CModalDialog::BuildWindow() {
  const CModuleResources* resources = AppResources();
  const DialogTemplate* dialogTemplate = resources ? resources->FindDialog(templateId_) : nullptr;
  // Checked before anything is torn down: a missing template leaves an earlier window and its
  // controls in place.
  if (!dialogTemplate) return FALSE;
  delete window_.data();
  controls_.clear();

  // Without a parent dialog the owner is whatever window is active, and that may be none.
  QWidget* owner = parent_ ? parent_->Window() : QApplication::activeWindow();
  window_ = new DialogWindow(*this, owner);
  // CustomizeWindowHint turns off the default title bar hints, so the caption and the close button
  // appear only when the template's style asks for them.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint;
  if (dialogTemplate->style & WS_CAPTION) flags |= Qt::WindowTitleHint;
  if (dialogTemplate->style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  window_->setWindowFlags(flags);
  window_->setWindowTitle(QString::fromUtf16(dialogTemplate->caption));
  window_->setSizeGripEnabled(false);

  QFont font = QApplication::font();
  font.setPointSize(dialogTemplate->fontPointSize);
  window_->setFont(font);
  // Measured from the dialog's own font and before any layout, since all template coordinates are
  // scaled by it. With a horizontal base unit of 6, a width of 200 becomes 200 * 6 / 4 = 300
  // pixels.
  baseUnits_ = BaseUnitsOf(font);
  const QRect client = DialogUnitsToPixels(baseUnits_, 0, 0, dialogTemplate->width, dialogTemplate->height);
  window_->setFixedSize(client.size());

  systemMenu_.reset();
  if (dialogTemplate->style & WS_SYSMENU) BuildSystemMenu();
  CreateControls(*dialogTemplate);
  return TRUE;
}

void CModalDialog::BuildSystemMenu() {
  // The window owns the menu and deletes it. CSystemMenu only wraps the pointer, which is why it
  // is reset whenever the window is replaced.
  auto* menu = new QMenu(window_);
  QAction* close = menu->addAction(QStringLiteral("&Close"));
  close->setData(QVariant::fromValue<qulonglong>(SC_CLOSE));
  // With the window as context object the connection ends when the window is destroyed, so a late
  // trigger cannot reach the dialog through it.
  QObject::connect(menu, &QMenu::triggered, window_, [this](QAction* action) {
    SendMessage(WM_SYSCOMMAND, static_cast<WPARAM>(action->data().toULongLong()), 0);
  });
  systemMenu_ = std::make_unique<CSystemMenu>(menu);
}

// Walks the template once, so tabStops_ ends up in template order. Group boxes are collected on
// the way and treated after the loop, when the controls they surround exist.
void CModalDialog::CreateControls(const DialogTemplate& dialogTemplate) {
  QButtonGroup* radioGroup = nullptr;
  tabStops_.clear();
  std::vector<QWidget*> groupBoxes;
  for (const ControlTemplate& control : dialogTemplate.controls) {
    if (control.style & WS_GROUP) radioGroup = nullptr;  // a group runs up to the next WS_GROUP
    QWidget* widget = CreateControl(control);
    widget->setGeometry(DialogUnitsToPixels(baseUnits_, control.x, control.y, control.width, control.height));
    if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
      // The group is created at the first radio button after a WS_GROUP control, and the radio
      // buttons that follow join it until the next WS_GROUP.
      if (!radioGroup) radioGroup = new QButtonGroup(window_);
      radioGroup->addButton(radio);
    }
    if (qobject_cast<QGroupBox*>(widget)) groupBoxes.push_back(widget);
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !qobject_cast<QGroupBox*>(widget)) {
      const int id = control.id;
      QObject::connect(button, &QAbstractButton::clicked, window_, [this, id, button] {
        SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
      });
    }
    // A control without this style keeps the focus policy it was created with, click or none, and
    // MoveFocus does not visit it.
    if (control.style & WS_TABSTOP) {
      widget->setFocusPolicy(Qt::StrongFocus);
      tabStops_.push_back(widget);
    }
    // Controls with IDC_STATIC share that id and cannot be looked up. If another id occurs twice,
    // the later control replaces the earlier one in the map.
    if (control.id != IDC_STATIC) controls_[control.id] = widget;
  }
  // A frame is drawn under the controls it surrounds and never takes their clicks.
  for (QWidget* box : groupBoxes) {
    box->lower();
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Has to come last, because the free room beside a label depends on the final geometry of its
  // neighbours.
  WidenClippedLabels();
}

// A one-line text that the font makes wider than its template rectangle would be cut off:
// the label grows into the free room beside it (up to the next control on its line or the
// dialog's margin), keeping its alignment.
void CModalDialog::WidenClippedLabels() {
  const int margin = MulDiv(4, baseUnits_.x, 4);
  for (QLabel* label : window_->findChildren<QLabel*>()) {
    // Icon labels carry a pixmap and no text, so they are passed over here.
    if (label->text().isEmpty()) continue;
    const QRect rect = label->geometry();
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 1;
    if (needed <= rect.width()) continue;
    const auto [leftLimit, rightLimit] = FreeRoomBeside(label, margin);
    const int grow = needed - rect.width();
    int left = rect.left();
    int right = rect.right();
    // An odd surplus puts its extra pixel on the right: 5 missing pixels become 2 on the left and
    // 3 on the right.
    if (label->alignment() & Qt::AlignHCenter) {
      left -= grow / 2;
      right += grow - grow / 2;
    } else if (label->alignment() & Qt::AlignRight) {
      left -= grow;
    } else {
      right += grow;
    }
    // A limit that lies inside the old rectangle gives way to the old edge, so a label never
    // shrinks. With the old left edge at 10, a limit of 15 and a wish for 4, min gives 10 and max
    // keeps 10.
    left = std::max(left, std::min(leftLimit, rect.left()));
    right = std::min(right, std::max(rightLimit, rect.right()));
    label->setGeometry(QRect(QPoint(left, rect.top()), QPoint(right, rect.bottom())));
  }
}

// Starts from the margins and narrows them for each control that shares some height with the
// label. Group boxes are ignored, since they surround labels rather than stand beside them.
std::pair<int, int> CModalDialog::FreeRoomBeside(const QWidget* label, int margin) const {
  const QRect rect = label->geometry();
  int leftLimit = margin;
  int rightLimit = window_->width() - margin;
  for (QWidget* other : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QRect r = other->geometry();
    if (other == label || qobject_cast<QGroupBox*>(other) || r.bottom() < rect.top() || r.top() > rect.bottom())
      continue;
    // Half a margin stays free before a neighbour: with a margin of 6 and a button at x = 60, the
    // label may reach 57.
    if (r.left() >= rect.right()) rightLimit = std::min(rightLimit, r.left() - margin / 2);
    if (r.right() <= rect.left()) leftLimit = std::max(leftLimit, r.right() + margin / 2);
  }
  return {leftLimit, rightLimit};
}

QWidget* CModalDialog::CreateControl(const ControlTemplate& control) {
  const QString text = control.text ? QString::fromUtf16(control.text) : QString();
  switch (control.controlClass) {
    case ControlClass::Edit: {
      auto* edit = new QLineEdit(text, window_);
      edit->setFrame((control.style & WS_BORDER) != 0);
      edit->setFocusPolicy(Qt::ClickFocus);
      return edit;
    }
    case ControlClass::Button: return CreateButton(control, text);
    case ControlClass::Static:
    default: return CreateStatic(control);
  }
}

QWidget* CModalDialog::CreateButton(const ControlTemplate& control, const QString& text) {
  // The button kind is a number in the low style bits and not a set of flags, so it is masked out
  // and compared as a whole.
  const DWORD kind = control.style & BS_TYPEMASK;
  if (kind == BS_GROUPBOX) {
    auto* box = new QGroupBox(text, window_);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
  }
  if (kind == BS_AUTORADIOBUTTON) {
    auto* radio = new QRadioButton(text, window_);
    radio->setAutoExclusive(false);  // the button group of its template group decides
    radio->setFocusPolicy(Qt::ClickFocus);
    return radio;
  }
  auto* button = new QPushButton(text, window_);
  // A push button with the focus takes over as the one Enter presses. The BS_DEFPUSHBUTTON button
  // has that role while no other push button is focused.
  button->setAutoDefault(true);
  button->setDefault(kind == BS_DEFPUSHBUTTON);
  button->setFocusPolicy(Qt::ClickFocus);
  return button;
}

QWidget* CModalDialog::CreateStatic(const ControlTemplate& control) {
  auto* label = new QLabel(window_);
  label->setFocusPolicy(Qt::NoFocus);
  if ((control.style & SS_TYPEMASK) == SS_ICON) {
    CModuleResources* resources = AppResources();
    HICON icon = resources ? resources->LoadIcon(control.iconId) : nullptr;
    const int size = GetSystemMetrics(SM_CXICON);
    // An icon that cannot be loaded leaves the label empty, but the control still exists and keeps
    // its place.
    if (icon) label->setPixmap(icon->icon.pixmap(size, size));
    return label;
  }
  // Without this, Qt could take a text that looks like markup for rich text and format it instead
  // of showing it literally.
  label->setTextFormat(Qt::PlainText);
  label->setText(StaticText(control.text, control.style));
  label->setWordWrap(true);
  const DWORD align = control.style & SS_TYPEMASK;
  const Qt::Alignment horizontal =
      align == SS_CENTER ? Qt::AlignHCenter : align == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
  label->setAlignment(Qt::AlignTop | horizontal);
  return label;
}

// Disabled tab stops are skipped. If none is enabled, the focus stays where it is.
void CModalDialog::FocusFirstTabStop() {
  for (QWidget* widget : tabStops_) {
    if (widget->isEnabled()) {
      widget->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

bool CModalDialog::MoveFocus(bool forward) {
  const int count = static_cast<int>(tabStops_.size());
  if (count == 0) return false;
  QWidget* focus = window_->focusWidget();
  // Stays -1 when the focus is on no tab stop. Forward then begins at the first entry and backward
  // at the last.
  int current = -1;
  for (int i = 0; i < count; ++i)
    if (tabStops_[i] == focus || tabStops_[i]->isAncestorOf(focus)) current = i;
  // Runs a full round, so the last candidate is the current control itself and a sole enabled tab
  // stop keeps the focus.
  for (int step = 1; step <= count; ++step) {
    const int start = current < 0 ? (forward ? -1 : 0) : current;
    // The remainder of a negative number is negative in C++, hence the added count. With 6 stops,
    // going back from index 0 gives (-1 % 6 + 6) % 6 = 5.
    QWidget* candidate = tabStops_[((start + (forward ? step : -step)) % count + count) % count];
    if (candidate->isEnabled() && !candidate->isHidden()) {
      candidate->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return false;
}

// Calls the handler directly and returns its answer, so the dialog may already have ended when
// this returns.
LRESULT CModalDialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: return OnInitDialog();
    case WM_COMMAND: return OnCommand(wParam, lParam);
    case WM_SYSCOMMAND: OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;
    case WM_PAINT: OnPaint(); return 0;
    case WM_QUERYDRAGICON: return reinterpret_cast<LRESULT>(OnQueryDragIcon());
    default: return Default(message, wParam, lParam);
  }
}

LRESULT CModalDialog::Default(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSCOMMAND:
      // The low four bits are not part of a system command and are masked off before comparing.
      // Appended menu items end up at the zero below unless OnSysCommand handles them.
      if ((wParam & 0xFFF0) == SC_CLOSE) return Default(WM_CLOSE, 0, 0);
      return 0;
    case WM_CLOSE:
      // A dialog answers its close box like Cancel.
      return OnCommand(MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    case WM_SETICON:
      return reinterpret_cast<LRESULT>(SetIcon(reinterpret_cast<HICON>(lParam), wParam));
    case WM_ICONERASEBKGND:
      // The painter travels as an integer in wParam, the value CPaintContext::Handle returns.
      EraseBackground(reinterpret_cast<QPainter*>(wParam));
      return 1;
    default:
      return 0;
  }
}

BOOL CModalDialog::OnInitDialog() {
  // Moves the values from the program into the controls. An override that does not call this
  // version has to do so itself.
  UpdateData(FALSE);
  return TRUE;
}

void CModalDialog::DoDataExchange(CDialogDataExchange&) {}

void CModalDialog::OnOK() {
  // A field that could not be read keeps the dialog open, with the exchange stopped at that field.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CModalDialog::OnCancel() { EndDialog(IDCANCEL); }

// An override has to pass on the commands it does not handle, or the close box stops working.
void CModalDialog::OnSysCommand(UINT id, LPARAM lParam) { Default(WM_SYSCOMMAND, id, lParam); }

void CModalDialog::OnPaint() {}  // the window's background and controls draw themselves

HICON CModalDialog::OnQueryDragIcon() { return bigIcon_; }

// Registered click handlers come first, so one for IDOK or IDCANCEL replaces OnOK or OnCancel.
// Whatever is left goes to the application, and FALSE means that nobody took the command.
BOOL CModalDialog::OnCommand(WPARAM wParam, LPARAM) {
  // The sender cut the id to 16 bits. Reading it as signed restores negative ids, so -1 sent as
  // 0xFFFF is looked up as -1 again.
  const int id = static_cast<short>(LOWORD(wParam));
  const WORD code = HIWORD(wParam);
  if (code == BN_CLICKED) {
    if (const auto it = clickHandlers_.find(id); it != clickHandlers_.end()) {
      it->second();
      return TRUE;
    }
  }
  if (id == IDOK) {
    OnOK();
    return TRUE;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  CToolkitApp* app = CToolkitApp::Current();
  return app ? app->OnCmdMsg(static_cast<UINT>(LOWORD(wParam))) : FALSE;
}

// There is one handler per id, and a second registration replaces the first. The table is not tied
// to the window and stays valid when the window is rebuilt.
void CModalDialog::OnClicked(int id, std::function<void()> handler) { clickHandlers_[id] = std::move(handler); }

CDialogItem CModalDialog::GetDlgItem(int id) const {
  const auto it = controls_.find(id);
  return CDialogItem(it == controls_.end() ? nullptr : it->second);
}

void CModalDialog::FocusControl(int id) {
  QWidget* widget = GetDlgItem(id).Widget();
  if (!widget) return;
  widget->setFocus(Qt::OtherFocusReason);
  // Selecting the text lets the next key typed replace it.
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
}

BOOL CModalDialog::UpdateData(BOOL saveAndValidate) {
  // Without a window there are no controls to exchange with, so this counts as a failure and
  // DoDataExchange is not called.
  if (!window_) return FALSE;
  CDialogDataExchange exchange(*this, saveAndValidate != FALSE);
  DoDataExchange(exchange);
  return exchange.Stopped() ? FALSE : TRUE;
}

CSystemMenu* CModalDialog::GetSystemMenu() { return systemMenu_.get(); }

void CModalDialog::OpenSystemMenu(const QPoint& globalPosition) {
  if (systemMenu_) systemMenu_->Menu()->popup(globalPosition);
}

BOOL CModalDialog::IsIconic() const { return window_ && window_->isMinimized(); }

QRect CModalDialog::GetClientRect() const { return window_ ? window_->rect() : QRect(); }

int CModalDialog::MessageBox(const char16_t* text, const char16_t* caption, UINT style) {
  return ToolkitMessageBox(window_, text, caption, style);
}

QWidget* CModalDialog::Window() const { return window_; }

void CModalDialog::Paint(QPainter& painter) {
  // Set for the length of one WM_PAINT only. A CPaintContext copies this pointer, so it must not
  // outlive the handler that made it.
  painter_ = &painter;
  SendMessage(WM_PAINT, 0, 0);
  painter_ = nullptr;
}

void CModalDialog::EraseBackground(QPainter* painter) {
  if (painter && window_) painter->fillRect(window_->rect(), window_->palette().window());
}

HICON CModalDialog::SetIcon(HICON icon, WPARAM which) {
  // Any value other than ICON_BIG selects the small slot. The previous icon of that slot goes back
  // to the caller.
  HICON& slot = which == ICON_BIG ? bigIcon_ : smallIcon_;
  HICON previous = slot;
  slot = icon;
  // One window icon serves both sizes; the large one wins when both are set.
  HICON shown = bigIcon_ ? bigIcon_ : smallIcon_;
  if (window_) window_->setWindowIcon(shown ? shown->icon : QIcon());
  return previous;
}
