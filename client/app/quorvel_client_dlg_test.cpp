// quorvel_client_dlg_test.cpp: the converter dialog on the offscreen platform, driven with
// clicks and keys against a scripted service on 127.0.0.1 through the real proxy.
#include "client/app/quorvel_client_dlg.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "client/app/quorvel_client_app.h"
#include "client/testing/scripted_conversion_service.h"
#include "client/app/service_endpoint.h"

namespace {

using quorvel::test::CScriptedServer;
using quorvel::test::ConvertingService;

// Drives the real dialog with simulated clicks and keys, and checks its fields, its message boxes
// and the requests a scripted local server received. The fixture owns the application, the server
// and the dialog, and redirects the process-wide service host, which it restores at the end. A
// test starts the server before it presses anything, since the host is read when a press creates
// its proxy. Modal windows block the call that opened them, so timers answer them from inside
// their own event loops.
struct ShownBox {
  QString text;
  QString caption;
  QMessageBox::Icon icon;
};

// Answers every message box that opens while it lives, and records each one.
class BoxAnswerer {
 public:
  BoxAnswerer() {
    // The box runs a nested event loop inside the click that opened it, and the timer fires in
    // that loop. Without an answerer, a click that raises a box would not return.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Other modal widgets are left alone, and so is a box that is not yet shown or already
      // closed, which keeps one box from being recorded twice.
      if (!box || !box->isVisible()) return;
      boxes.push_back({box->text(), box->windowTitle(), box->icon()});
      box->accept();
    });
    timer_.start(5);
  }
  std::vector<ShownBox> boxes;

 private:
  QTimer timer_;
};

// An unset or empty variable falls back to "artifacts" under the working directory. The folder is
// created on demand.
QString ArtifactPath(const QString& name) {
  const QByteArray dir = qgetenv("QUORVEL_ARTIFACTS_DIR");
  const QString folder = dir.isEmpty() ? QStringLiteral("artifacts") : QString::fromLocal8Bit(dir);
  QDir().mkpath(folder);
  return folder + "/" + name;
}

// Member order matters. The host is saved before a test can change it, and app_ precedes dialog_
// because the dialog's constructor asks the current application for its icon; destruction then
// runs the other way round.
class ClientDialogTest : public testing::Test {
 protected:
  ~ClientDialogTest() override { SetServiceHost(savedHost_); }

  // Points the dialog at a scripted service that serves `connections` presses.
  void StartService(size_t connections) {
    // One script per connection, and each press makes a new proxy with its own connection, so
    // `connections` equals the number of presses expected to reach the server.
    server_ = std::make_unique<CScriptedServer>(std::vector<CScriptedServer::Script>(connections, ConvertingService()));
    SetServiceHost("127.0.0.1:" + std::to_string(server_->Port()));
  }
  void OpenDialog() {
    ASSERT_TRUE(dialog_.Create());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.Window()));
  }
  // Empty when the test started no server.
  std::vector<std::string> Requests() { return server_ ? server_->Requests() : std::vector<std::string>{}; }

  // The cast gives null when the id belongs to another kind of control, so callers must pass the
  // id of an edit field.
  QLineEdit* Field(int id) { return qobject_cast<QLineEdit*>(dialog_.GetDlgItem(id).Widget()); }
  QAbstractButton* Button(int id) { return qobject_cast<QAbstractButton*>(dialog_.GetDlgItem(id).Widget()); }
  void Type(int id, const QString& text) {
    // Key clicks insert into the existing text, so "212" typed into a field showing "0" would not
    // read as 212 without this.
    Field(id)->clear();
    QTest::keyClicks(Field(id), text);
  }
  // The click handler, conversion included, has finished when this returns, so tests can check the
  // fields at once.
  void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton); }

  const std::string savedHost_ = ServiceHost();
  CQuorvelClientApp app_;
  std::unique_ptr<CScriptedServer> server_;
  CQuorvelClientDlg dialog_;
};

// Both fields show "0" because the members start at 0.0 and are written out when the dialog opens.
TEST_F(ClientDialogTest, StartState) {
  OpenDialog();
  EXPECT_EQ(dialog_.Window()->windowTitle(), "Quorvel Web Service Client");
  EXPECT_EQ(Field(IDC_FAHRENHEIT)->text(), "0");
  EXPECT_EQ(Field(IDC_CELSIUS)->text(), "0");
  EXPECT_TRUE(Button(IDC_FAH2CEL)->isChecked());
  EXPECT_FALSE(Button(IDC_CEL2FAH)->isChecked());
  EXPECT_TRUE(Button(IDC_CONVERT)->isEnabled());
  EXPECT_TRUE(qobject_cast<QPushButton*>(Button(IDOK))->isDefault());
  EXPECT_EQ(Button(IDOK)->text(), "Quit");
  EXPECT_FALSE(dialog_.Window()->windowIcon().isNull());
  dialog_.Window()->grab().save(ArtifactPath("quorvel_client_dialog_start.png"));
}

// Draws the minimised window into an image and looks for the icon where OnPaint centres it.
TEST_F(ClientDialogTest, MinimisedDialogPaintsItsIconInTheMiddle) {
  OpenDialog();
  dialog_.Window()->showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog_.Window()->isMinimized(); }, 2000));
  EXPECT_EQ(dialog_.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(app_.LoadIcon(IDR_MAINFRAME)));
  const QImage image = dialog_.Window()->grab().toImage();
  const QRect client = dialog_.GetClientRect();
  // Same rounding as OnPaint, with 32 standing in for the system icon size; the two must agree or
  // the wrong square is searched.
  const QRect icon((client.width() - 32 + 1) / 2, (client.height() - 32 + 1) / 2, 32, 32);
  const QColor background = dialog_.Window()->palette().window().color();
  // Counts the pixels in the icon's square that differ from the window background; a missing icon
  // would leave the count at 0.
  int drawn = 0;
  for (int y = icon.top(); y <= icon.bottom(); ++y)
    for (int x = icon.left(); x <= icon.right(); ++x) drawn += image.pixelColor(x, y) != background;
  EXPECT_GT(drawn, 50);  // the thermometer
  EXPECT_EQ(image.pixelColor(2, 2), background);  // erased around it
}

// 212 F is (212 - 32) * 5 / 9 = 100 C. The single request shows that one press makes one call.
TEST_F(ClientDialogTest, ConvertsFahrenheitOnceIntoCelsius) {
  StartService(1);
  OpenDialog();
  Type(IDC_FAHRENHEIT, "212");
  Click(IDC_CONVERT);
  EXPECT_EQ(Field(IDC_CELSIUS)->text(), "100");
  EXPECT_EQ(Field(IDC_FAHRENHEIT)->text(), "212");
  EXPECT_TRUE(Button(IDC_CONVERT)->isEnabled());
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("<dFahrenheit>212</dFahrenheit>"), std::string::npos);
  dialog_.Window()->grab().save(ArtifactPath("quorvel_client_dialog.png"));
}

// The Fahrenheit field holds 55 to show that the unused input is neither sent nor kept: the result
// 212 replaces it.
TEST_F(ClientDialogTest, ConvertsCelsiusIntoFahrenheitOnly) {
  StartService(1);
  OpenDialog();
  Type(IDC_FAHRENHEIT, "55");
  Type(IDC_CELSIUS, "100");
  // Setting the check state runs no click handler, unlike Click, which would convert at once and
  // use up the only scripted connection.
  dialog_.GetDlgItem(IDC_CEL2FAH).SendMessage(BM_SETCHECK, BST_CHECKED);  // choose without converting
  Click(IDC_CONVERT);
  EXPECT_EQ(Field(IDC_FAHRENHEIT)->text(), "212");
  EXPECT_EQ(Field(IDC_CELSIUS)->text(), "100");
  EXPECT_EQ(dialog_.CelsiusValue, 100);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("<dCelsius>100</dCelsius>"), std::string::npos);
  EXPECT_EQ(requests[0].find("dFahrenheit"), std::string::npos);
}

// The second click feeds the first result back: 37.5 C gives 99.5 F, and 99.5 F gives 37.5 C
// again. Each click needs its own connection, hence two.
TEST_F(ClientDialogTest, ChoosingADirectionConvertsAtOnce) {
  StartService(2);
  OpenDialog();
  Type(IDC_CELSIUS, "37.5");
  Click(IDC_CEL2FAH);
  EXPECT_TRUE(Button(IDC_CEL2FAH)->isChecked());
  EXPECT_EQ(Field(IDC_FAHRENHEIT)->text(), "99.5");
  Click(IDC_FAH2CEL);
  EXPECT_EQ(Field(IDC_CELSIUS)->text(), "37.5");
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("#ConTempCel2Fah"), std::string::npos);
  EXPECT_NE(requests[1].find("#ConTempFah2Cel"), std::string::npos);
}

// 0 F is -160/9 C. The field shows two digits before the point and thirteen after it, while the
// member keeps the full double because the final exchange only writes to the field.
TEST_F(ClientDialogTest, WritesFifteenSignificantDigits) {
  StartService(1);
  OpenDialog();
  Click(IDC_CONVERT);  // 0 F
  EXPECT_EQ(Field(IDC_CELSIUS)->text(), "-17.7777777777778");
  EXPECT_DOUBLE_EQ(dialog_.CelsiusValue, -17.777777777777779);
}

// The server is built by hand here because each connection must return a different literal.
TEST_F(ClientDialogTest, WritesNonFiniteResultsAsNanAndInf) {
  struct Case {
    std::string returned, shown;
  } cases[] = {{"NaN", "nan"}, {"INF", "inf"}, {"-INF", "-inf"}};
  std::vector<CScriptedServer::Script> scripts;  // one connection per press
  for (const Case& c : cases) {
    scripts.push_back(quorvel::test::Answer({quorvel::test::HttpResponse(
        200, "OK", quorvel::test::ResponseEnvelope("ConTempFah2Cel", "<return>" + c.returned + "</return>"))}));
  }
  server_ = std::make_unique<CScriptedServer>(std::move(scripts));
  SetServiceHost("127.0.0.1:" + std::to_string(server_->Port()));
  OpenDialog();
  for (const Case& c : cases) {
    // The previous round left "nan" or "inf" in this field, and OnConvert reads both fields even
    // though only Fahrenheit is sent.
    Type(IDC_CELSIUS, "0");  // the field is read before the press converts
    Click(IDC_CONVERT);
    EXPECT_EQ(Field(IDC_CELSIUS)->text().toStdString(), c.shown) << c.returned;
  }
}

// Nothing listens on the chosen port, so the call fails. The result member is untouched, which
// leaves Celsius at "0".
TEST_F(ClientDialogTest, ServiceDownShowsOneBoxPerPressAndKeepsConvertDisabled) {
  SetServiceHost("127.0.0.1:" + std::to_string(quorvel::test::UnusedLoopbackPort()));
  OpenDialog();
  Type(IDC_FAHRENHEIT, "212");
  BoxAnswerer answerer;
  Click(IDC_CONVERT);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, "Convert Service Failed!");
  EXPECT_EQ(answerer.boxes[0].caption, "Service Failed");
  EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(Button(IDC_CONVERT)->isEnabled());
  EXPECT_EQ(Field(IDC_CELSIUS)->text(), "0");
  // With "Convert" disabled a direction click converts nothing and shows nothing.
  Click(IDC_CEL2FAH);
  // Lasts for several 5 ms ticks of the answerer, so a late second box would be recorded before
  // the count is checked.
  QTest::qWait(30);
  EXPECT_EQ(answerer.boxes.size(), 1u);
}

// The bad text leaves the member at 0 and the press goes on with that value, so 0 is what travels
// to the server. The one box comes from reading the field, not from the service.
TEST_F(ClientDialogTest, TextThatIsNotANumberIsReportedAndTheOldValueConverted) {
  StartService(1);
  OpenDialog();
  Type(IDC_FAHRENHEIT, "abc");
  BoxAnswerer answerer;
  Click(IDC_CONVERT);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, "Please enter a number.");
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("<dFahrenheit>0</dFahrenheit>"), std::string::npos);
  EXPECT_EQ(Field(IDC_CELSIUS)->text(), "-17.7777777777778");
  EXPECT_EQ(Field(IDC_FAHRENHEIT)->text(), "0");  // rewritten from its member
}

// Reading stops at the first character that cannot belong to the number: "12abc" gives 12 without
// a box, and (12 - 32) * 5 / 9 is -11.11... C.
TEST_F(ClientDialogTest, ReadsTheNumberAtTheStartOfTheField) {
  StartService(1);
  OpenDialog();
  Type(IDC_FAHRENHEIT, "12abc");
  Click(IDC_CONVERT);
  EXPECT_EQ(Field(IDC_FAHRENHEIT)->text(), "12");
  EXPECT_EQ(Field(IDC_CELSIUS)->text(), "-11.1111111111111");
}

// Return presses the default button, "Quit", which reads the fields before closing. An unreadable
// field therefore keeps the dialog open; once both read, the values reach the members.
TEST_F(ClientDialogTest, EnterClosesWhenBothFieldsHoldNumbers) {
  OpenDialog();
  Type(IDC_FAHRENHEIT, "abc");
  {
    BoxAnswerer answerer;
    QTest::keyClick(Field(IDC_FAHRENHEIT), Qt::Key_Return);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, "Please enter a number.");
  }
  EXPECT_TRUE(dialog_.IsOpen());
  Type(IDC_FAHRENHEIT, "5");
  Type(IDC_CELSIUS, "6");
  QTest::keyClick(Field(IDC_CELSIUS), Qt::Key_Return);
  EXPECT_FALSE(dialog_.IsOpen());
  EXPECT_EQ(dialog_.Result(), IDOK);
  EXPECT_EQ(dialog_.FahrenheitValue, 5);
  EXPECT_EQ(dialog_.CelsiusValue, 6);
}

// Cancelling skips the exchange, so "abc" raises no message and the result is IDCANCEL.
TEST_F(ClientDialogTest, EscapeClosesWithoutReadingTheFields) {
  OpenDialog();
  Type(IDC_FAHRENHEIT, "abc");
  BoxAnswerer answerer;
  QTest::keyClick(Field(IDC_FAHRENHEIT), Qt::Key_Escape);
  EXPECT_FALSE(dialog_.IsOpen());
  EXPECT_EQ(dialog_.Result(), IDCANCEL);
  EXPECT_TRUE(answerer.boxes.empty());
}

// The key travels from the field to the application's ID_HELP command, whose message leaves the
// dialog open.
TEST_F(ClientDialogTest, F1GoesToTheApplicationsHelpHandler) {
  OpenDialog();
  BoxAnswerer answerer;
  QTest::keyClick(Field(IDC_FAHRENHEIT), Qt::Key_F1);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, "No help is available for this program.");
  EXPECT_TRUE(dialog_.IsOpen());
}

// Alt+Space opens the system menu as a popup. Its last two entries are the ones OnInitDialog
// appended after "&Close".
TEST_F(ClientDialogTest, SystemMenuAboutEntryOpensTheAboutBox) {
  OpenDialog();
  QTest::keyClick(dialog_.Window(), Qt::Key_Space, Qt::AltModifier);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "&Close");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "&About QuorvelClient...");

  // The menu carries out its entry from the event loop; the About box then runs modally.
  QString title, version;
  bool seen = false;
  QTimer poll;
  // Runs inside the About box's own event loop. It reads what it needs before sending Return,
  // because the box is gone afterwards; `seen` keeps later ticks from repeating the work.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* about = QApplication::activeModalWidget();
    if (!about || seen) return;
    seen = true;
    title = about->windowTitle();
    for (auto* label : about->findChildren<QLabel*>())
      if (label->text().startsWith("Quorvel")) version = label->text();
    about->grab().save(ArtifactPath("quorvel_client_about.png"));
    QTest::keyClick(about, Qt::Key_Return);  // OK, the default button
  });
  poll.start(5);
  QTest::keyClick(menu, Qt::Key_A);  // the entry's mnemonic chooses it and closes the menu
  // Waits for both the visit and the closing, since `seen` alone is set while the box is still
  // open.
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen && !QApplication::activeModalWidget(); }, 5000));
  EXPECT_EQ(title, "About Quorvel Web Service Client");
  EXPECT_EQ(version, "Quorvel Web Service Client Version 1.0");
  EXPECT_TRUE(dialog_.IsOpen());
  EXPECT_FALSE(menu->isVisible());
}

}  // namespace
