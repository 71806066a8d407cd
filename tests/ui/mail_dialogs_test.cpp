// The Email Settings dialog driven through its controls over a real
// settings store, and the "Send Email" progress window around a send to a
// real SMTP server.
#include "ui/mail/email_settings_dialog.h"
#include "ui/mail/mail_progress_window.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>

#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "qt_test_app.h"
#include "support/mail_server.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using namespace email_id;

// Mail settings are checked from both ends: EmailSettings fills in the dialog from a table row,
// sends OK and reads back what reached the store, while SendEmailWindow writes the settings itself
// and runs a blocking send. A fresh store under a temporary home directory keeps the tests apart.
// During a send the test's own code is stuck inside SendMailWithProgress, so a repeating timer
// looks at the windows from within that call. The timer therefore has to be started first, and it
// leaves what it saw in members that are checked after the send returns.
struct EmailCase {
  const char* name;
  bool smtp;
  const char* host;
  const char* reply;
  bool desktopMail;     // a desktop mail program can be started
  const char* refusal;  // title of the message shown, "" when OK closes
  // What the hive holds afterwards ("-" absent).
  const char* useMapi;
  const char* storedHost;
  const char* storedReply;
};

// The rows show how far OK gets, since the choice, the host and the reply address are stored one
// after the other. In the third row the reply address is filled in but the host is empty: UseMAPI
// is already "0", yet the reply stays "-" because the refusal comes before it.
const EmailCase kCases[] = {
    {"DesktopMailMissingIsRefusedAndNothingStored", false, "", "", false, "MAPI Not Detected", "-", "-", "-"},
    {"DesktopMailStoresTheFieldsAsTheyAre", false, "", "", true, "", "1", "", ""},
    {"SmtpWithoutHostIsRefusedAfterTheChoiceIsStored", true, "", "me@example.org", true, "Mailhost Required", "0",
     "-", "-"},
    {"SmtpWithoutReplyIsRefusedAfterTheHostIsStored", true, "mail.example.org", "", true, "Reply Email Required", "0",
     "mail.example.org", "-"},
    {"SmtpComplete", true, "mail.example.org:me:pw", "me@example.org", false, "", "0", "mail.example.org:me:pw",
     "me@example.org"},
};

class EmailSettings : public ::testing::TestWithParam<EmailCase> {
 protected:
  // An absent value becomes "-", so that it can be told apart from a value stored as empty text,
  // which the second row expects.
  std::string Stored(const char* value) {
    std::optional<std::string> v = settings.ReadValue(SettingsHive::kUser, "Email", value);
    return v ? *v : "-";
  }
  // Declared before the store, whose paths are derived from it; members are initialised in
  // declaration order.
  test::TempDir home;
  SettingsStore settings{HomePaths::Under(home.path())};
};

TEST_P(EmailSettings, OkStoresOrRefuses) {
  const EmailCase& c = GetParam();
  std::vector<std::string> shown;
  // The first callback answers whether desktop mail can be started, and the second records a
  // message's title instead of opening a box that would wait for a user.
  EmailSettingsDialog dialog(settings, [&] { return c.desktopMail; },
                             [&](const QString& title, const QString&) { shown.push_back(title.toStdString()); });
  QDialog* window = CreateModeless(dialog, nullptr, EmailSettingsTemplate, "Email Settings");
  window->show();
  EXPECT_TRUE(dialog.Item<QRadioButton>(kUseDesktopMail)->isChecked()) << "the desktop mail program by default";
  EXPECT_FALSE(dialog.Item(kSmtpHost)->isEnabled());
  // click() emits clicked as a user's press does, which setChecked() would not.
  if (c.smtp) dialog.Item<QAbstractButton>(kUseSmtp)->click();
  for (int id : {kSmtpHost, kReplyTo, kSmtpHostLabel, kReplyToLabel})
    EXPECT_EQ(dialog.Item(id)->isEnabled(), c.smtp) << "enabled only with SMTP: " << id;
  dialog.Item<QLineEdit>(kSmtpHost)->setText(c.host);
  dialog.Item<QLineEdit>(kReplyTo)->setText(c.reply);
  dialog.Command(kIdOk, kNotifyClicked);

  const bool refused = *c.refusal != 0;
  EXPECT_EQ(dialog.window() != nullptr, refused) << "a refusal keeps the dialog open";
  // An ASSERT, because shown[0] is read next and must exist.
  ASSERT_EQ(shown.size(), refused ? 1u : 0u);
  if (refused) {
    EXPECT_EQ(shown[0], c.refusal);
  }
  EXPECT_EQ(Stored("UseMAPI"), c.useMapi);
  EXPECT_EQ(Stored("MailSMTPHost"), c.storedHost);
  EXPECT_EQ(Stored("ReplyToEmail"), c.storedReply);
  // The host carries the mail password: never in a hive file as typed.
  const std::string hive = test::ReadFile(settings.paths().userHive);
  // Applies to the "me:pw" row. Stored() has just returned the password in plain text, so the
  // check below looks at the raw file instead.
  if (std::string(c.storedHost).find(":pw") != std::string::npos) {
    EXPECT_EQ(hive.find(":pw"), std::string::npos);
  }
  if (dialog.window()) dialog.EndDialog(kIdCancel);
}

// The row names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EmailSettings, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmailSettingsDialog, OpensWithTheStoredChoiceAndValues) {
  test::TempDir home;
  SettingsStore settings{HomePaths::Under(home.path())};
  settings.Write(setting::kUseMapi, false);
  settings.Write(setting::kMailSmtpHost, "smtp.example.org");
  settings.Write(setting::kReplyToEmail, "me@example.org");
  // OK is not pressed here, so neither callback needs to do anything useful.
  EmailSettingsDialog dialog(settings, [] { return true; }, [](const QString&, const QString&) {});
  CreateModeless(dialog, nullptr, EmailSettingsTemplate, "Email Settings")->show();
  EXPECT_TRUE(dialog.Item<QRadioButton>(kUseSmtp)->isChecked());
  EXPECT_TRUE(dialog.Item(kSmtpHost)->isEnabled());
  EXPECT_EQ(dialog.Item<QLineEdit>(kSmtpHost)->text(), "smtp.example.org");
  EXPECT_EQ(dialog.Item<QLineEdit>(kReplyTo)->text(), "me@example.org");
  dialog.EndDialog(kIdCancel);
}

// ---- The "Send Email" progress window ----

class SendEmailWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.Write(setting::kUseMapi, false);
    settings.Write(setting::kReplyToEmail, "alice@example.org");
  }
  // Every 50 ms: the progress window's title and texts while it is up, and
  // the text of any error box, which is then closed.
  void WatchWindows() {
    // Owned twice without harm: when the watcher deletes the timer, it also removes itself from
    // qApp's children.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
          errors.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
          // Answers the box so that a call waiting on it can return.
          box->accept();
        } else if (auto* line = w->findChild<QLabel*>("100")) {
          // The same window is seen on many ticks; a set keeps each title once, while errors is a
          // list so that boxes can be counted.
          titles.insert(w->windowTitle().toStdString());
          if (!line->text().isEmpty()) lines.insert(line->text().toStdString());
          if (cancelWhenUp) {
            if (auto* cancel = w->findChild<QAbstractButton*>("2")) cancel->click();
          }
        }
      }
    });
    timer->start(50);
    watcher.reset(timer);
  }
  test::TempDir home;
  SettingsStore settings{HomePaths::Under(home.path())};
  std::unique_ptr<QTimer> watcher;
  std::set<std::string> titles, lines;
  std::vector<std::string> errors;
  bool cancelWhenUp = false;
};

TEST_F(SendEmailWindow, SendsThroughTheWindowAndShowsTheServersRefusal) {
  test::MailServer server;
  ASSERT_TRUE(server.Start(false)) << server.Log();
  WatchWindows();
  settings.Write(setting::kMailSmtpHost,
                 server.Host(std::string(test::kMailUser) + ":" + test::kMailPassword + "@"));
  EXPECT_EQ(SendMailWithProgress(settings, {"bob@example.org", "Hello", "Body text", {}, ""}, nullptr),
            mail::MailResult::kSent)
      << (errors.empty() ? "" : errors[0]);
  // The server may file the message a little after the client has its answer, so this polls for up
  // to ten seconds.
  ASSERT_TRUE(test::WaitUntil([&] { return server.Received(1); }, std::chrono::seconds(10)));
  EXPECT_EQ(test::ReadFile(server.Message(1) + "/body.txt"), "Body text\r\n");
  EXPECT_TRUE(errors.empty());

  // Same user, wrong password: the connection works and the login is what fails.
  settings.Write(setting::kMailSmtpHost, server.Host(std::string(test::kMailUser) + ":wrong@"));
  EXPECT_EQ(SendMailWithProgress(settings, {"bob@example.org", "", "", {}, ""}, nullptr), mail::MailResult::kFailed);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Error: Email authentication username or password not accepted");
  EXPECT_EQ(titles, std::set<std::string>{"Send Email"});
  EXPECT_TRUE(lines.count("Sending Email")) << "line 1 of the progress window";
}

// A server that takes the connection and never says a word: Cancel ends
// the wait for its greeting at once, with no error box.
TEST_F(SendEmailWindow, CancelEndsASilentServersWaitWithoutAMessage) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the system picks a free one, which getsockname then reports.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening is enough for the connection to succeed from the backlog; accept() is not called, so
  // no greeting is sent.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  settings.Write(setting::kMailSmtpHost, "@127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  // Set before the timer starts, so that the first tick that finds the window presses Cancel.
  cancelWhenUp = true;
  WatchWindows();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendMailWithProgress(settings, {"bob@example.org", "", "", {}, ""}, nullptr),
            mail::MailResult::kCancelled);
  // The greeting wait is 40 s; Cancel is seen within a 200 ms slice.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // errors[0] is evaluated only if the check fails, and then the list has an entry.
  EXPECT_TRUE(errors.empty()) << errors[0];
  ::close(listener);
}

}  // namespace
}  // namespace telvano
