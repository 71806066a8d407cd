/*
 * Drives the controls with synthetic mouse, key and focus events and checks what they report and
 * show. Many of the tests build a small dialog by hand and name its children with ControlName(id),
 * because the helpers under test find a control by its number. Widgets that close themselves are
 * watched through a QPointer, and the tests flush deferred deletes by hand since no event loop
 * runs between the steps. Tests that depend on keyboard focus wait until their window is active.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "qt_test_app.h"
#include "ui/controls/about_picture.h"
#include "ui/controls/builders.h"
#include "ui/controls/buttons.h"
#include "ui/controls/field_helpers.h"
#include "ui/controls/key_capture.h"
#include "ui/controls/painted_panel.h"
#include "ui/controls/pictures.h"
#include "ui/dialogs/dialog_base.h"
#include "ui/dialogs/field_warning.h"

namespace telvano {
namespace {

TEST(Controls, HyperlinkOpensItsLinkOrItsOwnText) {
  QWidget dialog;
  auto* own = new QLabel("https://example.net/telvano", &dialog);
  own->setObjectName(ControlName(1201));
  auto* named = new QLabel("Home page", &dialog);
  named->setObjectName(ControlName(1202));
  std::vector<std::string> opened;
  // Collects the links, so the clicks can be checked without opening a browser.
  auto opener = [&](const std::string& link) {
    opened.push_back(link);
    return true;
  };
  // With an empty link the label's own text is the target. Label 1202 shows "Home page" but opens
  // the address given here.
  MakeHyperlink(&dialog, 1201, {}, opener);
  MakeHyperlink(&dialog, 1202, "https://example.net/home.html", opener);
  QTest::mouseClick(own, Qt::LeftButton);
  // The right button opens the link too: the expected list holds an entry for this press and none
  // for the middle one.
  QTest::mouseClick(named, Qt::RightButton);
  QTest::mouseClick(named, Qt::MiddleButton);  // not a link press
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.net/telvano", "https://example.net/home.html"}));
  EXPECT_TRUE(named->font().underline());
  EXPECT_EQ(named->palette().color(QPalette::WindowText), QColor(0, 0, 192));
}

TEST(Controls, PromptEditReadsEmptyAndShowsThePromptOnlyWithoutFocus) {
  QWidget dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* edit = new QLineEdit(&dialog);
  edit->setObjectName(ControlName(130));
  auto* other = new QLineEdit(&dialog);
  layout->addWidget(edit);
  layout->addWidget(other);
  SetPrompt(&dialog, 130, "Type the dial number here");
  dialog.show();
  // Focus only reaches a widget in the active window, so the focus checks below mean nothing
  // before this wait succeeds.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  other->setFocus();
  EXPECT_TRUE(PromptActive(edit));
  EXPECT_EQ(edit->text(), "");  // submitted untouched: empty, not the prompt
  test::SaveShot(dialog, "prompt_edit");
  // The prompt lives in the placeholder text, so text() stays empty throughout. Gaining focus
  // clears the placeholder and losing it puts the prompt back.
  edit->setFocus();
  EXPECT_FALSE(PromptActive(edit));
  EXPECT_EQ(edit->placeholderText(), "");
  other->setFocus();
  EXPECT_EQ(edit->placeholderText(), "Type the dial number here");
  // The focus is still on the other field here, so it is the content alone that makes the prompt
  // inactive.
  edit->setText("100");
  EXPECT_FALSE(PromptActive(edit));
}

TEST(Controls, FieldWarningFocusesTheFieldOnItsPageAndClosesOnAKey) {
  QWidget dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* tabs = new QTabWidget(&dialog);
  layout->addWidget(tabs);
  tabs->addTab(new QLabel("first page"), "Audio");
  // The page needs no parent here because addTab takes ownership of it.
  auto* page = new QWidget;
  auto* pageLayout = new QVBoxLayout(page);
  auto* port = new QLineEdit(page);
  port->setObjectName(ControlName(3102));
  pageLayout->addWidget(port);
  tabs->addTab(page, "Network");
  dialog.resize(300, 160);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

  // The port field sits on the second tab while the first one is showing. A field on a hidden page
  // cannot hold the focus, so the warning has to switch to index 1 as well as focus the field.
  QPointer<BalloonTip> balloon = ShowFieldWarning(&dialog, 3102, "Enter a port number between 1 and 65535.", "Port");
  ASSERT_TRUE(balloon);
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(QApplication::focusWidget(), port);
  EXPECT_LE(balloon->width(), BalloonTip::kMaxWidth + 1);
  test::SaveShot(*balloon, "field_warning_balloon");
  // The key goes to the field, not to the balloon, which still has to close. Its deletion is
  // deferred, so the QPointer becomes null only after the flush on the next line.
  QTest::keyClick(port, Qt::Key_5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(balloon);

  dialog.hide();
  EXPECT_EQ(ShowFieldWarning(&dialog, 3102, "text", "title"), nullptr);  // only while visible
}

TEST(Controls, SkinnedButtonVariantsNotify) {
  // kPressNotify reports going down and coming up separately; kSplit reports a press on its arrow
  // part and gives an ordinary click elsewhere.
  SkinnedButton hold("Intercom", SkinnedButton::kPressNotify);
  SkinnedButton transfer("Transfer", SkinnedButton::kSplit);
  hold.resize(114, 24);
  transfer.resize(114, 24);
  QSignalSpy holdNotes(&hold, &SkinnedButton::notify);
  QSignalSpy transferNotes(&transfer, &SkinnedButton::notify);
  QSignalSpy transferClicks(&transfer, &QAbstractButton::clicked);
  QTest::mousePress(&hold, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseRelease(&hold, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::keyClick(&hold, Qt::Key_Return);  // Enter is a click: down and up
  // Two notes come from the mouse press and release, and two more from Return.
  ASSERT_EQ(holdNotes.count(), 4);
  EXPECT_EQ(holdNotes[0][0].toInt(), kNotifyPressed);
  EXPECT_EQ(holdNotes[1][0].toInt(), kNotifyReleased);
  // The button is 114 pixels wide, so x = 110 lies in the arrow at the right edge and x = 20 in
  // the main part. Of the two clicks one gives only a note and the other only clicked().
  QTest::mouseClick(&transfer, Qt::LeftButton, {}, QPoint(110, 12));  // the arrow part
  QTest::mouseClick(&transfer, Qt::LeftButton, {}, QPoint(20, 12));
  ASSERT_EQ(transferNotes.count(), 1);
  EXPECT_EQ(transferNotes[0][0].toInt(), kNotifyArrow);
  EXPECT_EQ(transferClicks.count(), 1);
}

// Logs what PaintedPanel passes to its virtual handlers, so that whole sequences can be compared,
// including events that must not arrive.
class KeyPanel : public PaintedPanel {
 public:
  std::vector<uint32_t> keys;
  std::vector<std::string> mouse;

 protected:
  void Paint(QPainter&) override {}
  bool OnKey(uint32_t code) override {
    keys.push_back(code);
    return true;
  }
  void OnLButtonDown(int x, int y) override { mouse.push_back("down " + std::to_string(x) + "," + std::to_string(y)); }
  void OnLButtonUp(int, int) override { mouse.push_back("up"); }
};

TEST(Controls, PaintedPanelTakesThePlaceholdersPlaceAndGetsKeyCodes) {
  QWidget dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* above = new QLabel("above", &dialog);
  auto* placeholder = new QWidget(&dialog);
  placeholder->setObjectName(ControlName(150));
  layout->addWidget(above);
  layout->addWidget(placeholder);
  // Attach must delete the placeholder at once: the check after it runs without flushing deferred
  // deletes.
  QPointer<QWidget> gone = placeholder;
  auto* panel = new KeyPanel;
  // The panel takes over both the number 150 and the layout slot, index 1 below the label, so
  // lookups by number and the dialog's arrangement keep working.
  panel->Attach(&dialog, 150);
  EXPECT_FALSE(gone);
  EXPECT_EQ(FindControl(&dialog, 150), panel);
  EXPECT_EQ(layout->indexOf(panel), 1);

  // F5 is virtual key 0x74, so it arrives as 0x74 | kKeyCtrl. QTest presses Ctrl (0x11) before it,
  // and that press already carries the Ctrl flag.
  QTest::keyClick(panel, Qt::Key_F5, Qt::ControlModifier);
  // The last argument marks the press as an auto-repeat, which is why the event is built by hand.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(), true);
  QCoreApplication::sendEvent(panel, &repeat);  // repeats are not keys
  // Ctrl itself comes first, as a key of its own.
  EXPECT_EQ(panel->keys, (std::vector<uint32_t>{0x11 | kKeyCtrl, 0x74 | kKeyCtrl}));
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(3, 4));
  EXPECT_EQ(panel->mouse, (std::vector<std::string>{"down 3,4", "up"}));
}

TEST(Controls, SplashClosesOnAClick) {
  QPointer<AboutPicture> splash = AboutPicture::ShowSplash();
  ASSERT_TRUE(splash);
  EXPECT_TRUE(splash->isVisible());
  test::SaveShot(*splash, "splash");
  // The test never deletes the splash itself; the click has to both close it and schedule its
  // deletion.
  QTest::mouseClick(splash, Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(splash);
}

TEST(Controls, GalleryOfTheOtherControls) {
  // Buttons in their states.
  QWidget row;
  auto* rowLayout = new QHBoxLayout(&row);
  auto* dial = new SkinnedButton("Dial");
  auto* checked = new SkinnedButton("Record");
  checked->setCheckable(true);
  checked->setChecked(true);
  auto* split = new SkinnedButton("Transfer", SkinnedButton::kSplit);
  auto* disabled = new SkinnedButton("Hold");
  disabled->setEnabled(false);
  auto* icon = new SkinnedButton();
  icon->setIcon(LoadIcon(1));
  icon->setIconSize(QSize(16, 16));
  for (SkinnedButton* b : {dial, checked, split, disabled, icon}) {
    b->setFixedSize(b == icon ? 35 : 80, 29);
    // The buttons were created without a parent; adding them to the layout makes them children of
    // row, which then deletes them.
    rowLayout->addWidget(b);
  }
  row.show();
  test::SaveShot(row, "skinned_buttons");

  // About picture: the picture plus the 83-pixel text band.
  AboutPicture about(AboutPicture::Mode::kAbout);
  about.resize(about.sizeHint());
  EXPECT_EQ(about.sizeHint(), QSize(LoadPicture("splash").width() + 4, LoadPicture("splash").height() + 88));
  about.show();
  test::SaveShot(about, "about_picture");

  // Tool bar and list columns from tables.
  const ToolButtonSpec tools[] = {
      {2001, -1, " Address ", "Open Address Book", kToolButton},
      {2002, 7, "Logs", "View Logs", kToolButton},
      {0, 0, nullptr, nullptr, kToolSeparator},
      {1011, 10, "Settings", "Change Settings, Preferences and Options", kToolButton},
      {6000, 11, "Help", "Display the Manual (F1)", kToolButton},
  };
  GradientToolBar bar;
  std::vector<int> commands;
  // Each action gets the object name ControlName(id), which the lookups below rely on, and the
  // callback receives that id. Triggering the entry 1011 therefore leaves {1011} in commands.
  BuildToolBar(&bar, tools, [&](int id) { commands.push_back(id); });
  bar.resize(332, 44);
  bar.show();
  bar.findChild<QAction*>(ControlName(1011))->trigger();
  EXPECT_EQ(commands, std::vector<int>{1011});
  EXPECT_EQ(bar.findChild<QAction*>(ControlName(6000))->toolTip(), "Display the Manual (F1)");
  test::SaveShot(bar, "tool_bar");

  QTreeWidget list;
  list.resize(300, 120);
  // The null name ends the table, so three entries give two columns.
  const ColumnSpec columns[] = {{"Name", 120, 0}, {"Number", -1, 0}, {nullptr, 0, 0}};
  BuildColumns(&list, columns);
  list.show();
  // Column 1 has no fixed width in the table (-1). It is sized here, after show(), and gets at
  // least 60 pixels, while column 0 keeps its 120.
  StretchColumn(&list, 1, 60);
  EXPECT_EQ(list.columnCount(), 2);
  EXPECT_EQ(list.columnWidth(0), 120);
  EXPECT_GE(list.columnWidth(1), 60);
  // The 0 ends the list, so two icons are loaded.
  const int icons[] = {1, 801, 0};
  EXPECT_EQ(SmallIconList(icons).size(), 2u);

  KeyCaptureDialog capture(nullptr);
  capture.show();
  test::SaveShot(capture, "key_capture");
}

}  // namespace
}  // namespace telvano
