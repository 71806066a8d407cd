/*
 * Builds an options sheet whose settings, files and folders lie under a temporary home, and
 * replaces each question or chooser with a value the test sets. A test first sets the members that
 * Context() copies, then calls Open() for a new sheet and Page() to bring up one page. It then
 * types into the controls, applies the sheet, and compares the settings store, Warning() and the
 * recorded questions and links with what it expects.
 */
#pragma once
// The options sheet over a real settings store in a temporary home, with
// the questions, choosers and key capture answered by the test.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>

#include "foundation/settings_store.h"
#include "support/test_env.h"
#include "ui/dialogs/field_warning.h"
#include "ui/options/options_sheet.h"

namespace telvano {

class OptionsFixture : public ::testing::Test {
 protected:
  // audio, trace and systemAutostart are copied here, so they must be set before Open(). answer,
  // chosenPath and capturedKey are read through this when a callback runs, so they can change
  // while the sheet is open.
  OptionsContext Context() {
    OptionsContext c{settings, opener, "https://example.test/signup"};
    c.audio = audio;
    c.trace = trace;
    c.logFolder = home.path() + "/logs";
    c.contactsFile = home.path() + "/contacts.ini";
    c.recordingsFolder = home.path() + "/Recordings";
    c.ask = [this](QWidget*, const QString& text, const QString& title, int) {
      asked.push_back((title + ": " + text).toStdString());
      return answer;
    };
    c.chooseFolder = [this](QWidget*, const std::string&, const std::string&) { return chosenPath; };
    c.chooseToneFile = [this](QWidget*, const std::string&) { return chosenPath; };
    c.captureKey = [this](QWidget*) { return capturedKey; };
    install::InstallLocations logon = install::InstallLocationsFor(home.path() + "/h", "", "", "", false);
    logon.systemAutostart = systemAutostart;
    c.runAtLogon = RunAtLogonPlace{logon, "/opt/telvano/telvano"};
    return c;
  }
  OptionsSheet& Open(int startPage = kOptionsStartGeneral) {
    // The old sheet is destroyed first; assignment alone would build the new one while the old one
    // still existed.
    options.reset();
    options = std::make_unique<OptionsSheet>(Context(), nullptr, startPage);
    options->sheet().show();
    return *options;
  }
  // The page at `index` of the sheet, made by showing it.
  QWidget* Page(int index) {
    options->sheet().SwitchTo(index);
    return index == kAudioPageIndex        ? options->audio().window()
           : index == kLinesPageIndex      ? options->lines().window()
           : index == kNetworkPageIndex    ? options->network().window()
           : index == kHoldRecordPageIndex ? options->holdRecord().window()
           : index == kControlPageIndex    ? options->control().window()
                                           : options->other().window();
  }
  // Typing replaces the field's text the way the user does.
  static void Type(QWidget* page, int id, const QString& text) {
    auto* edit = FindControl<QLineEdit>(page, id);
    ASSERT_NE(edit, nullptr) << id;
    edit->setText(text);
    // QLineEdit::setText emits textChanged but not textEdited, so code listening for the user's
    // typing needs this signal sent by hand.
    emit edit->textEdited(edit->text());
  }
  // The warning balloon shown anywhere, as "title: text", or "".
  static std::string Warning() {
    for (QWidget* w : QApplication::allWidgets())
      if (auto* b = dynamic_cast<BalloonTip*>(w); b && b->isVisible())
        return (b->title() + ": " + b->text()).toStdString();
    return "";
  }
  // The raw text of the file on disk, for checking how a value is written, not what the store
  // reads back.
  std::string UserHive() {
    std::ifstream in(settings.paths().userHive);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declared first because systemAutostart and settings are initialized from its path. Members are
  // destroyed in reverse order, so options goes before the store and the folder.
  test::TempDir home;
  // Stands for every user's autostart folder.
  std::string systemAutostart = home.path() + "/system-autostart";
  SettingsStore settings{HomePaths::Under(home.path())};
  AudioSystem* audio = nullptr;
  SipTrace* trace = nullptr;
  std::vector<std::string> opened;
  LinkOpener opener = [this](const std::string& link) {
    opened.push_back(link);
    return true;
  };
  // Each question put to the user, in order, as "title: text".
  std::vector<std::string> asked;
  int answer = QMessageBox::No;
  std::string chosenPath;
  uint32_t capturedKey = 0;
  std::unique_ptr<OptionsSheet> options;
};

}  // namespace telvano
