// dialog_test.cpp: dialogs built from templates, driven with real key and mouse events on
// the offscreen platform: layout, tab order, radio groups, exchange, Enter, Escape, close box,
// the system menu and message boxes.
#include "platform/toolkit/dialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/toolkit/application.h"
#include "platform/toolkit/message_box.h"

namespace {

// Drives a small dialog through its whole life, from building and filling it to closing it by
// Enter, Escape, close box or menu. TestApp registers the template and TestDialog supplies the
// handlers, counting clicks, exchanges and system commands so that the tests can see what was
// routed where. The DialogTest fixture shows the dialog without blocking, while the later tests
// also cover DoModal, message boxes and label layout. An application object must exist before a
// dialog is built, because its resources hold the templates.
constexpr int kTemplateId = 300;
constexpr int kFirstEdit = 10, kSecondEdit = 11, kRadioA = 20, kRadioB = 21, kAction = 30;
constexpr UINT kAboutCommand = 0x0010;

// OK comes first although it sits at the bottom, so the expected tab order follows the template
// and not the position on screen. The first radio button opens a group that the second joins, and
// the WS_GROUP on the frame ends it.
DialogTemplate TestTemplate() {
  return DialogTemplate{
      kTemplateId, u"Test dialog", 200, 100, 8, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0,
      {
          {ControlClass::Button, IDOK, u"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 80, 50, 14},
          {ControlClass::Static, IDC_STATIC, u"A&&B", SS_CENTER | WS_GROUP, 10, 10, 30, 8},
          {ControlClass::Edit, kFirstEdit, u"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 40, 8, 60, 14},
          {ControlClass::Edit, kSecondEdit, u"", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 110, 8, 60, 14},
          {ControlClass::Button, kRadioA, u"First", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 20, 40, 60, 10},
          {ControlClass::Button, kRadioB, u"Second", BS_AUTORADIOBUTTON | WS_TABSTOP, 100, 40, 60, 10},
          {ControlClass::Button, IDC_STATIC, u"", BS_GROUPBOX | WS_GROUP, 10, 32, 180, 22},
          {ControlClass::Button, kAction, u"Act", WS_TABSTOP, 70, 80, 50, 14},
      }};
}

class TestApp : public CToolkitApp {
 public:
  TestApp() { Resources().AddDialog(TestTemplate()); }
};

// Records what reaches each handler. The click handlers are registered in the constructor, before
// there is a window, because the table belongs to the dialog object.
class TestDialog : public CModalDialog {
 public:
  TestDialog() : CModalDialog(kTemplateId) {
    OnClicked(kAction, [this] { ++actions; });
    OnClicked(kRadioB, [this] { ++radioBClicks; });
  }
  double first = 1.5, second = 2.5;
  int actions = 0, radioBClicks = 0, exchanges = 0;
  std::vector<UINT> sysCommands;

 protected:
  BOOL OnInitDialog() override {
    // The base version fills the edits from first and second, so the fields hold their start
    // values before anything else is set up.
    CModalDialog::OnInitDialog();
    if (CSystemMenu* menu = GetSystemMenu()) {
      menu->AppendMenu(MF_SEPARATOR);
      menu->AppendMenu(MF_STRING, kAboutCommand, u"&About...");
    }
    // Checking by message is not a click, so no click handler runs and the counters stay at zero.
    GetDlgItem(kRadioA).SendMessage(BM_SETCHECK, BST_CHECKED);
    return TRUE;
  }
  void DoDataExchange(CDialogDataExchange& exchange) override {
    // Counts both directions, including the first fill. Tests therefore compare with a value taken
    // just before their action.
    ++exchanges;
    // The order matters: when the first field fails to read, the second is left alone.
    ExchangeDouble(exchange, kFirstEdit, first);
    ExchangeDouble(exchange, kSecondEdit, second);
  }
  void OnSysCommand(UINT id, LPARAM lParam) override {
    sysCommands.push_back(id);
    // Passing the command on keeps Close working, since the base version turns SC_CLOSE into a
    // cancel.
    CModalDialog::OnSysCommand(id, lParam);
  }
};

// Gives null for a missing id as well as for a control of another class.
QLineEdit* Edit(CModalDialog& d, int id) { return qobject_cast<QLineEdit*>(d.GetDlgItem(id).Widget()); }
QAbstractButton* Button(CModalDialog& d, int id) { return qobject_cast<QAbstractButton*>(d.GetDlgItem(id).Widget()); }

// Runs `action` and answers the first modal box it opens; returns that box's text.
QString AnswerNextBox(const std::function<void()>& action) {
  QString text;
  // The action blocks while the box is open, so the answer has to be queued beforehand. The box's
  // own event loop then runs this timer, reads the text and closes the box, which lets the action
  // return.
  QTimer::singleShot(0, [&text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    text = box->text();
    box->accept();
  });
  action();
  return text;
}

class DialogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dialog.Create());
    // Create returns without waiting for the window to appear, so the wait belongs here, before
    // any key or mouse event is sent.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.Window()));
  }
  // Declared before the dialog, so it is constructed first and destroyed last and the template is
  // there for the dialog's whole life.
  TestApp app;
  TestDialog dialog;
};

TEST_F(DialogTest, LayoutFollowsDialogUnits) {
  const DialogBaseUnits units = dialog.BaseUnits();
  EXPECT_GT(units.x, 3);
  EXPECT_GT(units.y, 7);
  EXPECT_EQ(dialog.Window()->size(), QSize(MulDiv(200, units.x, 4), MulDiv(100, units.y, 8)));
  // Both edges are scaled from the dialog's origin and the size is their difference. With a
  // horizontal base unit of 7, the edges 40 and 100 become 70 and 175, which makes the field 105
  // pixels wide.
  EXPECT_EQ(Edit(dialog, kFirstEdit)->geometry(),
            QRect(MulDiv(40, units.x, 4), MulDiv(8, units.y, 8), MulDiv(100, units.x, 4) - MulDiv(40, units.x, 4),
                  MulDiv(22, units.y, 8) - MulDiv(8, units.y, 8)));
  EXPECT_EQ(dialog.Window()->windowTitle(), "Test dialog");
  auto labels = dialog.Window()->findChildren<QLabel*>();
  // The template has a single static text. The frame is a group box and not a label, so it is not
  // counted.
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), "A&B");
}

// The exact halves 7.5 and -7.5 become 8 and -8, and a zero divisor gives -1 instead of dividing.
TEST(MulDiv, RoundsHalfAwayFromZero) {
  EXPECT_EQ(MulDiv(226, 6, 4), 339);
  EXPECT_EQ(MulDiv(5, 3, 2), 8);
  EXPECT_EQ(MulDiv(-5, 3, 2), -8);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

// Covers the work of WM_INITDIALOG: values copied into the fields, the first radio button checked
// and the focus on the first tab stop, as OnInitDialog returned TRUE.
TEST_F(DialogTest, StartStateAndFocus) {
  EXPECT_EQ(Edit(dialog, kFirstEdit)->text(), "1.5");
  EXPECT_EQ(Edit(dialog, kSecondEdit)->text(), "2.5");
  EXPECT_EQ(dialog.IsDlgButtonChecked(kRadioA), BST_CHECKED);
  EXPECT_EQ(dialog.IsDlgButtonChecked(kRadioB), BST_UNCHECKED);
  // The first tab stop in template order has the focus.
  EXPECT_EQ(QApplication::focusWidget(), Button(dialog, IDOK));
  EXPECT_TRUE(qobject_cast<QPushButton*>(Button(dialog, IDOK))->isDefault());
}

TEST_F(DialogTest, TabFollowsTemplateOrder) {
  std::vector<QWidget*> order;
  // There are six tab stops, so the seventh entry shows the wrap back to OK. Each entry is taken
  // before its Tab key, which leaves the focus on the first field after the loop.
  for (int i = 0; i < 7; ++i) {
    order.push_back(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  const std::vector<QWidget*> expected = {Button(dialog, IDOK),   Edit(dialog, kFirstEdit), Edit(dialog, kSecondEdit),
                                          Button(dialog, kRadioA), Button(dialog, kRadioB), Button(dialog, kAction),
                                          Button(dialog, IDOK)};
  EXPECT_EQ(order, expected);  // every tab stop, the unchecked radio button too, then round again
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);  // back from the first field
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), Button(dialog, kAction));
  // A disabled control is passed over.
  dialog.GetDlgItem(kAction).EnableWindow(FALSE);
  // The disabled button lies between the second radio button and OK, so it is skipped in both
  // directions.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), Button(dialog, kRadioB));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Button(dialog, IDOK));
}

TEST_F(DialogTest, RadioGroupKeepsOneChecked) {
  // The first button loses its check through the button group both belong to, as CreateButton
  // turns off Qt's own exclusivity.
  QTest::mouseClick(Button(dialog, kRadioB), Qt::LeftButton);
  EXPECT_EQ(dialog.IsDlgButtonChecked(kRadioA), BST_UNCHECKED);
  EXPECT_EQ(dialog.IsDlgButtonChecked(kRadioB), BST_CHECKED);
  EXPECT_EQ(dialog.radioBClicks, 1);
  // Clicking the checked button notifies again and keeps it checked.
  QTest::mouseClick(Button(dialog, kRadioB), Qt::LeftButton);
  EXPECT_EQ(dialog.radioBClicks, 2);
  EXPECT_EQ(dialog.IsDlgButtonChecked(kRadioB), BST_CHECKED);
  // The program may still uncheck a button.
  dialog.GetDlgItem(kRadioB).SendMessage(BM_SETCHECK, BST_UNCHECKED);
  EXPECT_EQ(dialog.IsDlgButtonChecked(kRadioB), BST_UNCHECKED);
}

TEST_F(DialogTest, ClickRoutesToHandlerAndDisabledButtonIgnoresBmClick) {
  dialog.GetDlgItem(kAction).SendMessage(BM_CLICK);
  EXPECT_EQ(dialog.actions, 1);
  // EnableWindow tells whether the control was disabled before the call, hence false when
  // disabling an enabled button and true when enabling it again.
  EXPECT_FALSE(dialog.GetDlgItem(kAction).EnableWindow(FALSE));
  dialog.GetDlgItem(kAction).SendMessage(BM_CLICK);
  EXPECT_EQ(dialog.actions, 1);
  EXPECT_TRUE(dialog.GetDlgItem(kAction).EnableWindow(TRUE));
  EXPECT_FALSE(dialog.GetDlgItem(12345));  // a missing id is a null item that does nothing
  dialog.GetDlgItem(12345).SendMessage(BM_CLICK);
}

TEST_F(DialogTest, EnterInAnEditReadsTheFieldsAndCloses) {
  // Leading blanks and trailing letters are accepted, so this reads as 7.25.
  Edit(dialog, kFirstEdit)->setText("  7.25xyz");
  Edit(dialog, kSecondEdit)->setText("-3");
  Edit(dialog, kFirstEdit)->setFocus();
  // Enter in a field leads to OnOK, which reads both fields before it ends the dialog with IDOK.
  QTest::keyClick(Edit(dialog, kFirstEdit), Qt::Key_Return);
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_EQ(dialog.first, 7.25);
  EXPECT_EQ(dialog.second, -3);
}

TEST_F(DialogTest, BadFieldShowsPromptAndStopsThere) {
  Edit(dialog, kFirstEdit)->setText("abc");
  Edit(dialog, kSecondEdit)->setText("9");
  const int before = dialog.exchanges;
  // The key goes to the second field while the first holds the bad text, so the focus has to move
  // for the checks below to pass.
  const QString prompt = AnswerNextBox([&] { QTest::keyClick(Edit(dialog, kSecondEdit), Qt::Key_Return); });
  EXPECT_EQ(prompt, "Please enter a number.");
  EXPECT_TRUE(dialog.IsOpen());
  // A single exchange ran: the failed read stopped OnOK without a second attempt.
  EXPECT_EQ(dialog.exchanges, before + 1);
  EXPECT_EQ(dialog.first, 1.5);
  EXPECT_EQ(dialog.second, 2.5);  // the pair after the failed one is not read
  EXPECT_EQ(dialog.Window()->focusWidget(), Edit(dialog, kFirstEdit));
  EXPECT_TRUE(Edit(dialog, kFirstEdit)->hasSelectedText());
}

TEST_F(DialogTest, EscapeClosesWithoutExchange) {
  Edit(dialog, kFirstEdit)->setText("abc");
  // The unreadable text is there to show that cancelling reads nothing. An exchange would have
  // opened a prompt and raised the counter.
  const int before = dialog.exchanges;
  QTest::keyClick(Edit(dialog, kFirstEdit), Qt::Key_Escape);
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  EXPECT_EQ(dialog.exchanges, before);
}

TEST_F(DialogTest, CloseBoxSendsSysCloseAndCancels) {
  const int before = dialog.exchanges;
  dialog.Window()->close();
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  // The close request passes through OnSysCommand exactly once before it becomes a cancel.
  EXPECT_EQ(dialog.sysCommands, std::vector<UINT>{SC_CLOSE});
  EXPECT_EQ(dialog.exchanges, before);
}

// Null when no popup is open, which the callers assert on before they use the menu.
QMenu* OpenMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

TEST_F(DialogTest, AltSpaceOpensSystemMenuWithCloseAndAppendedItems) {
  Edit(dialog, kFirstEdit)->setFocus();
  QTest::keyClick(Edit(dialog, kFirstEdit), Qt::Key_Space, Qt::AltModifier);
  QMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Edit(dialog, kFirstEdit)->text(), "1.5");  // the keys did not reach the field
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "&Close");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "&About...");
  // Triggering the action sends WM_SYSCOMMAND with the appended id, without a mouse click on the
  // menu.
  actions[2]->trigger();
  EXPECT_EQ(dialog.sysCommands, std::vector<UINT>{kAboutCommand});
  EXPECT_TRUE(dialog.IsOpen());  // an unknown system command does nothing by default
  // Triggering an action from code does not close the popup, so it is closed here.
  menu->close();
}

TEST_F(DialogTest, RightClickOpensSystemMenu) {
  QWidget* window = dialog.Window();
  // The point is left of and above all the controls, so it belongs to the bare dialog surface.
  const QPoint inside(5, 5);
  QContextMenuEvent event(QContextMenuEvent::Mouse, inside, window->mapToGlobal(inside));
  QApplication::sendEvent(window, &event);
  QMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  menu->actions()[0]->trigger();  // Close
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
}

TEST(ToolkitMessageBox, StyleChoosesIconAndButtons) {
  struct Case {
    UINT style;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    // Escape gives the code of Cancel where there is such a button, otherwise IDNO for Yes and No,
    // and IDOK when OK is the only button.
    int escapeResult;
  } cases[] = {
      {MB_OK | MB_ICONHAND, QMessageBox::Critical, QMessageBox::Ok, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel, IDCANCEL},
      {MB_YESNO | MB_ICONEXCLAMATION, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, IDNO},
      {MB_RETRYCANCEL | MB_ICONASTERISK, QMessageBox::Information, QMessageBox::Retry | QMessageBox::Cancel, IDCANCEL},
      {MB_YESNOCANCEL, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, IDCANCEL},
  };
  for (const auto& c : cases) {
    QMessageBox::Icon icon{};
    QMessageBox::StandardButtons buttons;
    QString caption;
    // Runs inside the box's event loop while the call below is blocked, so the locals captured by
    // reference are still alive.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      icon = box->icon();
      buttons = box->standardButtons();
      caption = box->windowTitle();
      // The key ends the box, so its icon, buttons and caption are read first.
      QTest::keyClick(box, Qt::Key_Escape);
    });
    const int result = ToolkitMessageBox(nullptr, u"text", u"Caption", c.style);
    EXPECT_EQ(icon, c.icon) << c.style;
    EXPECT_EQ(buttons, c.buttons) << c.style;
    EXPECT_EQ(caption, "Caption");
    EXPECT_EQ(result, c.escapeResult) << c.style;
  }
}

}  // namespace

namespace {

constexpr int kNarrowTemplateId = 301;

TEST(ModalDialogRun, DoModalIsModalUntilEndDialogAndReturnsItsCode) {
  TestApp app;
  TestDialog dialog;
  bool wasModal = false;
  // Queued before DoModal, which does not return until the dialog ends. The Return key sent in
  // here is what ends it.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    wasModal = modal != nullptr && modal == dialog.Window();
    auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(kFirstEdit).Widget());
    edit->setText("42");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(wasModal);
  // The value is still available after the run, because the exchange stored it in the dialog
  // object before the window was deleted.
  EXPECT_EQ(dialog.first, 42);
  EXPECT_EQ(dialog.Window(), nullptr);  // the window is gone with the run
}

TEST(ModalDialogRun, MissingTemplateGivesMinusOne) {
  CToolkitApp app;
  // No template is registered under this id, so no window is built and no event loop starts.
  CModalDialog dialog(4711);
  EXPECT_EQ(dialog.DoModal(), -1);
}

TEST(ModalDialogLayout, OneLineTextTooWideForItsRectangleGrowsIntoFreeRoom) {
  CToolkitApp app;
  app.Resources().AddDialog(DialogTemplate{
      kNarrowTemplateId, u"Narrow", 200, 40, 8, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0,
      {
          {ControlClass::Static, IDC_STATIC, u"A rather long line of text", SS_NOPREFIX, 10, 10, 20, 8},
          {ControlClass::Static, IDC_STATIC, u"Blocked by the button", SS_NOPREFIX, 10, 25, 20, 8},
          {ControlClass::Button, 7, u"OK", BS_PUSHBUTTON, 40, 25, 40, 12},
      }});
  CModalDialog dialog(kNarrowTemplateId);
  ASSERT_TRUE(dialog.Create());
  auto labels = dialog.Window()->findChildren<QLabel*>();
  // The labels come in the order of their creation, which is the template's order.
  ASSERT_EQ(labels.size(), 2);
  QLabel* free = labels[0];
  QLabel* blocked = labels[1];
  EXPECT_GE(free->width(), free->fontMetrics().horizontalAdvance(free->text()));
  // The text is aligned left, so the label grows to the right and its left edge stays where the
  // template put it.
  EXPECT_EQ(free->x(), MulDiv(10, dialog.BaseUnits().x, 4));
  // The button shares the label's line, so the label stops short of it even though its text needs
  // more room.
  EXPECT_LT(blocked->geometry().right(), dialog.GetDlgItem(7).Widget()->x());
}

}  // namespace
