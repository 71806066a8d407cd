// The options sheet's Lines and Network pages driven through their
// fields, over a real settings store.
#include "options_fixture.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "qt_test_app.h"
#include "support/test_env.h"
#include "ui/dialogs/field_warning.h"

namespace telvano {
namespace {

using namespace lines_id;

class OptionsTest : public OptionsFixture {
 protected:
  // Looked up anew on each call, so a helper used after another Open() reaches the sheet that
  // `options` holds then.
  QWidget* Lines() { return options->lines().window(); }
  QLineEdit* Edit(int id) { return FindControl<QLineEdit>(Lines(), id); }
  void Type(int id, const QString& text) { OptionsFixture::Type(Lines(), id, text); }
  void Choose(int entry) {
    auto* list = FindControl<QComboBox>(Lines(), kEntry);
    list->setCurrentIndex(entry + 1);
    emit list->activated(entry + 1);
  }
};

TEST_F(OptionsTest, SheetOpensOnTheDefaultLineOrOnTheConfiguredLine) {
  settings.WriteUserInt("Settings", "LineConfigure", 3);
  Open(kOptionsStartGeneral);
  EXPECT_EQ(options->sheet().windowTitle(), "Settings");
  EXPECT_EQ(options->sheet().currentIndex(), kAudioPageIndex);
  Page(kLinesPageIndex);
  EXPECT_EQ(options->lines().shownEntry(), kDefaultLineEntry);
  EXPECT_EQ(settings.ReadUserInt("Settings", "LineConfigure", 0), -1);
  // The default entry cannot defer to itself, so its check box is disabled while its fields stay
  // open for typing.
  EXPECT_FALSE(FindControl(Lines(), kUseDefault)->isEnabled());
  EXPECT_TRUE(Edit(kUserName)->isEnabled());
  EXPECT_EQ(Edit(kUserName)->placeholderText(), "<7 Digit Virtual Number>");

  settings.WriteUserInt("Settings", "LineConfigure", 3);
  settings.WriteUserText("DefaultLine", "UserName", "alice");
  Open(kOptionsStartLines);
  EXPECT_EQ(options->sheet().currentIndex(), kLinesPageIndex);
  EXPECT_EQ(options->lines().shownEntry(), 3);
  EXPECT_EQ(FindControl<QComboBox>(Lines(), kEntry)->currentText(), "Line 4");
  // Line 4 uses the default settings: they are shown, greyed.
  EXPECT_TRUE(FindControl<QCheckBox>(Lines(), kUseDefault)->isChecked());
  EXPECT_EQ(Edit(kUserName)->text(), "alice");
  EXPECT_FALSE(Edit(kUserName)->isEnabled());
  EXPECT_FALSE(Edit(kPassword)->isEnabled());
  test::SaveShot(options->sheet(), "options_lines");
}

// Field, typed text, and what OK stores in "DefaultLine" or the warning
// shown at the field (nothing is stored then).
TEST_F(OptionsTest, LinesFieldsStoreWhatIsTypedOrWarnAtTheField) {
  // One row types into one field. An empty `warning` means OK must be accepted and `stored` is
  // then compared; otherwise `stored` is not looked at and the value has to stay absent.
  struct Case {
    int field;
    QString typed;
    const char* value;
    std::string stored;   // when OK is accepted
    std::string warning;  // title of the warning, when refused
  };
  // What is expected of the 10000 character row: the excess is dropped without a warning. The row
  // of 200 two-byte characters fits that count but is refused for its size in bytes.
  const std::string x259(259, 'x');
  const Case cases[] = {
      {kUserName, "  alice  ", "UserName", "alice", ""},
      {kUserName, "ali ce", "UserName", "", "Invalid SIP Number"},
      {kUserName, "alice@example.com", "UserName", "", "Invalid SIP Number"},
      {kUserName, QString::fromUtf8("jos\u00e9"), "UserName", "", "Invalid SIP Number"},
      {kDisplayName, QString::fromUtf8("Jos\u00e9 M\u00fcller"), "DisplayName", "Jos\u00e9 M\u00fcller", ""},
      {kDisplayName, QString(10000, 'x'), "DisplayName", x259, ""},  // the field keeps 259
      {kDisplayName, QString(200, QChar(0xE9)), "DisplayName", "", "Entry Too Long"},  // 400 bytes
      {kDisplayName, "Al\tice", "DisplayName", "", "Invalid Characters"},
      {kDisplayName, "Al\"ice", "DisplayName", "", "Invalid Name"},
      {kServer, " 127.0.0.1:5060 ", "Proxy", "127.0.0.1:5060", ""},
      {kServer, "sip.example.com", "Proxy", "sip.example.com", ""},
      {kServer, "[::1]:5070", "Proxy", "[::1]:5070", ""},
      {kServer, "sip example.com", "Proxy", "", "Invalid SIP Server"},
      {kServer, "sip.example.com:0", "Proxy", "", "Invalid SIP Server"},
      {kServer, "sip.example.com:65536", "Proxy", "", "Invalid SIP Server"},
      {kServer, "sip.example.com:abc", "Proxy", "", "Invalid SIP Server"},
      {kServer, QString::fromUtf8("s\u00efp.example.com"), "Proxy", "", "Invalid SIP Server"},
      {kServer, "sip\x01.example.com", "Proxy", "", "Invalid Characters"},
      {kPassword, "  s3cret  ", "ProxyPassword", "s3cret", ""},
      {kPassword, "pa\nss", "ProxyPassword", "", "Invalid Characters"},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters so that the 10000 character row does not flood a failure message.
    SCOPED_TRACE(c.typed.left(40).toStdString());
    // Clears what the row before stored. Without this, "ali ce" would find the "alice" of the
    // first row and the check for "<absent>" would fail although nothing was written.
    settings.DeleteUserValue("DefaultLine", c.value);
    Open(kOptionsStartLines);
    Type(c.field, c.typed);
    const bool accepted = options->sheet().Apply();
    EXPECT_EQ(accepted, c.warning.empty());
    if (accepted) {
      EXPECT_EQ(settings.ReadUserText("DefaultLine", c.value, "<absent>"), c.stored);
    } else {
      // Compares the title only, since the warning's text follows it: for "Invalid SIP Number" the
      // first 18 characters. A shorter or empty warning is simply unequal, because substr from 0
      // does not throw.
      EXPECT_EQ(Warning().substr(0, c.warning.size()), c.warning);
      // The refused field also has the focus, so the user can correct it at once.
      EXPECT_EQ(options->sheet().focusWidget(), Edit(c.field));
      EXPECT_EQ(settings.ReadUserText("DefaultLine", c.value, "<absent>"), "<absent>");
    }
  }
}

TEST_F(OptionsTest, EntryIsSavedBeforeTheNextIsShownAndABadOneKeepsTheSelection) {
  Open(kOptionsStartLines);
  Type(kUserName, "alice");
  Type(kServer, "127.0.0.1");
  Choose(1);  // Line 2: saves the default settings first
  EXPECT_EQ(settings.ReadUserText("DefaultLine", "UserName", ""), "alice");
  EXPECT_EQ(options->lines().shownEntry(), 1);

  // Line 2 gets an account of its own.
  QTest::mouseClick(FindControl<QCheckBox>(Lines(), kUseDefault), Qt::LeftButton);
  EXPECT_TRUE(Edit(kUserName)->isEnabled());
  EXPECT_EQ(Edit(kUserName)->text(), "");  // its own (empty) account
  Type(kUserName, "bob");
  Type(kDisplayName, "Bob");
  Choose(kDefaultLineEntry);
  // The fallback is the opposite of the expected value, so the check passes only if false was
  // really stored. The same check at the end of the test falls back to false for the same reason.
  EXPECT_FALSE(settings.ReadUserBool("Line2", "UseDefault", true));
  EXPECT_EQ(settings.ReadUserText("Line2", "UserName", ""), "bob");
  EXPECT_EQ(Edit(kUserName)->text(), "alice");

  // A bad field keeps the entry shown and stores nothing of it.
  Type(kUserName, "al ice");
  Choose(2);
  EXPECT_EQ(options->lines().shownEntry(), kDefaultLineEntry);
  // Choose(2) had already moved the list to index 3, so the page must put the selection back as
  // well as keep its fields.
  EXPECT_EQ(FindControl<QComboBox>(Lines(), kEntry)->currentIndex(), 0);
  EXPECT_EQ(Warning().substr(0, 18), "Invalid SIP Number");
  EXPECT_EQ(settings.ReadUserText("DefaultLine", "UserName", ""), "alice");

  // A line that goes back to the default settings keeps its own account.
  Type(kUserName, "alice");
  Choose(1);
  QTest::mouseClick(FindControl<QCheckBox>(Lines(), kUseDefault), Qt::LeftButton);
  // The fields now show the default account, yet OK must not copy it into Line2: "bob" is expected
  // there below.
  EXPECT_EQ(Edit(kUserName)->text(), "alice");
  ASSERT_TRUE(options->sheet().Apply());
  EXPECT_TRUE(settings.ReadUserBool("Line2", "UseDefault", false));
  EXPECT_EQ(settings.ReadUserText("Line2", "UserName", ""), "bob");
}

TEST_F(OptionsTest, CancelWritesNothing) {
  settings.WriteUserText("DefaultLine", "UserName", "alice");
  // Taken after the preset but before Open, and compared as a whole, so any write by opening,
  // typing or cancelling would show, also to values this test does not name.
  const std::string before = UserHive();
  Open(kOptionsStartLines);
  Type(kUserName, "mallory");
  Type(kPassword, "secret");
  // A second page is edited too, so Cancel has to drop the changes of more than the page in front.
  FindControl<QLineEdit>(Page(kNetworkPageIndex), network_id::kSipPort)->setText("6000");
  options->sheet().Cancel();
  EXPECT_EQ(options->sheet().result(), 2);
  EXPECT_EQ(UserHive(), before);
}

TEST_F(OptionsTest, PasswordIsStoredProtectedAndNeverShown) {
  Open(kOptionsStartLines);
  Type(kUserName, "alice");
  Type(kPassword, "Tr0ub4dor&3");
  ASSERT_TRUE(options->sheet().Apply());
  // The store gives back the plain text, while the hive's raw contents must not hold it. The
  // search leaves out "&3", so a form that merely escaped the "&" would still be found.
  EXPECT_EQ(settings.ReadUserText("DefaultLine", "ProxyPassword", ""), "Tr0ub4dor&3");
  EXPECT_EQ(UserHive().find("Tr0ub4dor"), std::string::npos);

  // Shown again: masked, empty, with a prompt that one is kept; OK
  // without typing keeps it.
  Open(kOptionsStartLines);
  EXPECT_EQ(Edit(kPassword)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Edit(kPassword)->text(), "");
  EXPECT_FALSE(Edit(kPassword)->placeholderText().isEmpty());
  // Another field changes while the password box stays untouched, so OK has something to store and
  // must still leave the password alone.
  Type(kUserName, "alice2");
  ASSERT_TRUE(options->sheet().Apply());
  EXPECT_EQ(settings.ReadUserText("DefaultLine", "ProxyPassword", ""), "Tr0ub4dor&3");

  // Typed empty: the password is removed.
  Open(kOptionsStartLines);
  // The box opens empty even when a password is kept, so setting it to empty straight away would
  // leave its text as it was. Typing "x" first makes the second call a real change to empty, which
  // OK takes as removal.
  Type(kPassword, "x");
  Type(kPassword, "");
  ASSERT_TRUE(options->sheet().Apply());
  EXPECT_EQ(settings.Read(setting::kProxyPassword), "");
}

TEST_F(OptionsTest, NetworkPortsAreStoredInBothHivesOrRefusedWithTheDefault) {
  struct Case {
    QString sipPort, rtpBase;
    int storedSip, storedRtp;  // 0: refused
    std::string warning;
  };
  const std::string sipWarning =
      "Invalid Local Port Number: Please enter a valid local SIP port number.\r\nThe default value is 5069";
  const std::string rtpWarning =
      "Invalid Local RTP Port Number: Please enter a valid start local RTP port number.\r\nThe default value is 8000";
  // The first row has to be an accepted one. The refused rows expect the earlier port in each
  // hive, and with nothing stored those reads would give 0 while `sipBefore` would be the default
  // 5069.
  const Case cases[] = {
      {"5070", "9000", 5070, 9000, ""},
      {" 6000 ", "8000", 6000, 8000, ""},
      {"0", "8000", 0, 0, sipWarning},
      {"-5", "8000", 0, 0, sipWarning},
      {"65536", "8000", 0, 0, sipWarning},
      {"abc", "8000", 0, 0, sipWarning},
      {"99999999999", "8000", 0, 0, sipWarning},
      {"5071", "0", 5071, 0, rtpWarning},  // the port is stored before the RTP check
      {"5072", "65535", 5072, 0, rtpWarning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sipPort.toStdString() + " " + c.rtpBase.toStdString());
    Open();
    QWidget* page = Page(kNetworkPageIndex);
    // The page shows what the rows before left behind: the row typing "0" opens with 6000, stored
    // without its blanks by the row above it.
    EXPECT_EQ(FindControl<QLineEdit>(page, network_id::kSipPort)->text(),
              QString::number(settings.ReadInt("SIP", "Port", 5069)));
    FindControl<QLineEdit>(page, network_id::kSipPort)->setText(c.sipPort);
    FindControl<QLineEdit>(page, network_id::kRtpPortBase)->setText(c.rtpBase);
    // Both values are read before Apply, for the rows that must leave them alone. With "5071" and
    // "0" the SIP port becomes 5071 while the RTP base stays at the 8000 stored earlier.
    const int sipBefore = settings.ReadInt("SIP", "Port", 5069);
    const int rtpBefore = settings.ReadInt("SIP", "RTPPortBase", 8000);
    EXPECT_EQ(options->sheet().Apply(), c.warning.empty());
    EXPECT_EQ(Warning(), c.warning);
    // Each hive is read by itself with 0 as fallback, so a port missing from either one fails the
    // check.
    EXPECT_EQ(settings.ReadUserInt("SIP", "Port", 0), c.storedSip ? c.storedSip : sipBefore);
    EXPECT_EQ(settings.ReadMachineInt("SIP", "Port", 0), c.storedSip ? c.storedSip : sipBefore);
    EXPECT_EQ(settings.ReadInt("SIP", "RTPPortBase", 8000), c.storedRtp ? c.storedRtp : rtpBefore);
    if (!c.warning.empty()) {
      // A refused OK leaves the user on the page with the bad field.
      EXPECT_EQ(options->sheet().currentIndex(), kNetworkPageIndex);
    }
  }
}

}  // namespace
}  // namespace telvano
