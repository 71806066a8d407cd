/*
 * Shows and stores the account fields of one entry at a time, either the default settings or one
 * of six lines. Load fills the page for an entry, and SaveShown checks and writes it back, both on
 * OK and before SelectEntry moves to another entry. shown_ names the entry that the fields belong
 * to, so it must change only together with them. passwordTyped_ records whether the password field
 * holds new input, since a stored password is represented there only by a prompt.
 */
#include "ui/options/lines_page.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "foundation/settings_keys.h"
#include "ui/dialogs/field_warning.h"
#include "ui/dialogs/help.h"
#include "ui/options/account_fields.h"
#include "ui/options/advanced_line_dialog.h"

namespace telvano {

namespace {

using namespace lines_id;

constexpr int kHelpContext = 107;
const char* const kPasswordKept = "<Password saved - type to change>";

void LinesTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* entry = new QComboBox(&w);
  entry->setObjectName(ControlName(kEntry));
  entry->addItem("Default Line Settings");
  for (int n = 1; n <= 6; ++n) entry->addItem(QString("Line %1").arg(n));
  layout->addWidget(entry);
  auto* useDefault = new QCheckBox("Use the &Default Line Settings for this line", &w);
  useDefault->setObjectName(ControlName(kUseDefault));
  layout->addWidget(useDefault);

  auto* form = new QFormLayout;
  auto field = [&](int id, const char* label) {
    auto* edit = new QLineEdit(&w);
    edit->setObjectName(ControlName(id));
    // A longer paste is cut here; the byte limit of the store is checked on save.
    edit->setMaxLength(static_cast<int>(kMaxTextLength));
    form->addRow(label, edit);
    return edit;
  };
  field(kDisplayName, "Your &Name:");
  field(kUserName, "SIP &Number:");
  field(kServer, "SIP &Server:");
  field(kPassword, "&Password:")->setEchoMode(QLineEdit::Password);
  layout->addLayout(form);

  auto* advanced = new QPushButton("Advanced Line Settings", &w);
  advanced->setObjectName(ControlName(kAdvanced));
  // Without this, Qt could make the button the dialog's default, and Enter in a field would open
  // the advanced settings.
  advanced->setAutoDefault(false);
  layout->addWidget(advanced);
  auto* signUp = new QLabel("Sign Up For An Veltrix Account Here", &w);
  signUp->setObjectName(ControlName(kSignUp));
  layout->addWidget(signUp);
  layout->addStretch();
}

QLineEdit* Edit(const DialogBase& page, int id) { return page.Item<QLineEdit>(id); }
std::string Text(const DialogBase& page, int id) { return Edit(page, id)->text().toStdString(); }

}  // namespace

LinesPage::LinesPage(const Settings& settings, LinkOpener opener, std::string signUpLink)
    : PropertyPage("Lines", LinesTemplate),
      settings_(settings),
      opener_(std::move(opener)),
      signUpLink_(std::move(signUpLink)) {}

void LinesPage::OnInitDialog() {
  QWidget* w = window();
  SetPrompt(w, kUserName, "<7 Digit Virtual Number>");
  SetPrompt(w, kDisplayName, "<Type your name here>");
  SetPrompt(w, kServer, "<Type the SIP server name here>");
  AddTooltips(w, {
                     {kEntry, "Select the line that you want to change the settings"},
                     {kDisplayName, "Enter your name or any other information you want to use to identify you to the "
                                    "other side of the call"},
                     {kUserName, "Enter the SIP number that you were assigned when you signed up with a SIP service "
                                 "provider"},
                     {kServer, "Enter the SIP server name that was given to you by your SIP service provider"},
                     {kPassword, "Enter the password you chose or were supplied  when signing up with your SIP "
                                 "service provider"},
                 });
  MakeHyperlink(w, kSignUp, signUpLink_, opener_);
  // Only what the user types counts as a new password.
  QObject::connect(Edit(*this, kPassword), &QLineEdit::textEdited, w, [this] { passwordTyped_ = true; });
  const int entry = std::clamp(settings_.Read(setting::kLineConfigure), -1, 5);
  Load(entry);
  // A new user starts typing at the name.
  if (Item(kDisplayName)->isEnabled()) Item(kDisplayName)->setFocus();
}

// Any value but -1 is passed on as a line index, so callers must first rule out the -2 that shown_
// holds before the first load.
std::string LinesPage::EntryKey(int entry) const {
  return entry == kDefaultLineEntry ? std::string(kDefaultLineSubkey) : LineSubkey(entry);
}

// Replaces whatever the fields hold without saving it, so SelectEntry calls SaveShown first.
// shown_ is set at the start because RefreshAdvancedCaption and UpdateControls read it.
void LinesPage::Load(int entry) {
  shown_ = entry;
  {
    // The row is set by code here, and the blocked signal keeps that from being taken for a
    // selection by the user.
    QSignalBlocker block(Item(kEntry));
    Item<QComboBox>(kEntry)->setCurrentIndex(entry + 1);
  }
  bool useDefault = false;
  // Only lines have this switch; the default entry has nothing to fall back on and always shows
  // its own values.
  if (entry != kDefaultLineEntry) useDefault = settings_.Read(setting::kUseDefault.In(EntryKey(entry)));
  Item<QCheckBox>(kUseDefault)->setChecked(useDefault);
  LoadFields(useDefault ? std::string(kDefaultLineSubkey) : EntryKey(entry));
  RefreshAdvancedCaption();
  UpdateControls();
}

// The key may differ from the shown entry's own: a line that uses the default settings is
// displayed from the default key.
void LinesPage::LoadFields(const std::string& key) {
  Edit(*this, kDisplayName)->setText(QString::fromStdString(settings_.Read(setting::kDisplayName.In(key))));
  Edit(*this, kUserName)->setText(QString::fromStdString(settings_.Read(setting::kUserName.In(key))));
  Edit(*this, kServer)->setText(QString::fromStdString(settings_.Read(setting::kProxy.In(key))));
  QLineEdit* password = Edit(*this, kPassword);
  password->clear();
  // The password is read only to learn whether one is stored; the text itself goes no further than
  // this test.
  const bool kept = !settings_.Read(setting::kProxyPassword.In(key)).empty();
  password->setPlaceholderText(kept ? kPasswordKept : "");
  // Clearing the field by code does not emit textEdited, so after a load the flag stays false
  // until the user types.
  passwordTyped_ = false;
}

bool LinesPage::SelectEntry(int entry) {
  if (entry == shown_) return true;
  if (!SaveShown()) {
    QSignalBlocker block(Item(kEntry));
    Item<QComboBox>(kEntry)->setCurrentIndex(shown_ + 1);
    return false;
  }
  Load(entry);
  return true;
}

// Returns false only when a field was refused, after its warning was shown. All checks come before
// the first write, so a refused entry leaves its stored values as they were.
bool LinesPage::SaveShown() {
  // With no entry loaded or no window there is nothing to save, which counts as success so that OK
  // is not held up.
  if (shown_ < kDefaultLineEntry || !window()) return true;
  const std::string key = EntryKey(shown_);
  const bool isLine = shown_ != kDefaultLineEntry;
  const bool useDefault = isLine && Item<QCheckBox>(kUseDefault)->isChecked();
  if (useDefault) {
    // The fields show the default settings; the line's own account stays
    // as it is for when the line stops using them.
    settings_.Write(setting::kUseDefault.In(key), true);
    return true;
  }
  const std::string name = Text(*this, kDisplayName);
  const std::string user = TrimBlanks(Text(*this, kUserName));
  const std::string server = TrimBlanks(Text(*this, kServer));
  const std::string password = TrimBlanks(Text(*this, kPassword));
  struct Check {
    int id;
    std::optional<FieldWarning> warning;
  };
  // The order sets which warning comes first when several fields are bad, since the loop stops at
  // the first one. An untouched password field is empty even when a password is stored, so it is
  // checked only after typing.
  const Check checks[] = {
      {kDisplayName, CheckDisplayName(name)},
      {kUserName, CheckUserName(user)},
      {kServer, CheckServer(server)},
      {kPassword, passwordTyped_ ? CheckPassword(password) : std::nullopt},
  };
  for (const Check& c : checks) {
    if (!c.warning) continue;
    ShowFieldWarning(window(), c.id, QString::fromStdString(c.warning->text), QString::fromStdString(c.warning->title));
    return false;
  }
  // The default entry has no such switch, so it is written for lines only.
  if (isLine) settings_.Write(setting::kUseDefault.In(key), false);
  settings_.Write(setting::kDisplayName.In(key), name);
  settings_.Write(setting::kUserName.In(key), user);
  settings_.Write(setting::kProxy.In(key), server);
  // Without typing, the stored password is left alone; writing the empty field would wipe it.
  if (passwordTyped_) {
    settings_.Write(setting::kProxyPassword.In(key), password);
    // The field is emptied again; what is stored is never shown.
    LoadFields(key);
  }
  return true;
}

bool LinesPage::OnOK() { return SaveShown(); }

void LinesPage::OnHelp() { OpenManual(kHelpContext); }

void LinesPage::UpdateControls() {
  if (!window()) return;
  const bool isLine = shown_ != kDefaultLineEntry;
  // The default entry always counts as having its own fields, whatever the check box says. A
  // line's fields are locked while it uses the defaults, because they then show another key's
  // values.
  const bool own = !isLine || !Item<QCheckBox>(kUseDefault)->isChecked();
  Item(kUseDefault)->setEnabled(isLine);
  for (int id : {kDisplayName, kUserName, kServer, kPassword}) Item(id)->setEnabled(own);
}

// Ticking or clearing the default switch only changes what is displayed; the switch itself is
// stored later by SaveShown.
void LinesPage::OnCommand(int id, int code) {
  if (id == kEntry && code == kNotifySelChange) {
    SelectEntry(Item<QComboBox>(kEntry)->currentIndex() - 1);
  } else if (id == kUseDefault && code == kNotifyClicked && shown_ != kDefaultLineEntry) {
    // Shows what the line will use: the default settings or its own.
    LoadFields(Item<QCheckBox>(kUseDefault)->isChecked() ? std::string(kDefaultLineSubkey) : EntryKey(shown_));
  } else if (id == kAdvanced && shown_ >= kDefaultLineEntry) {
    // The window is tested again after the nested dialog, since the page may have closed while it
    // ran.
    if (RunAdvancedLineDialog(settings_, EntryKey(shown_), window()) && window()) RefreshAdvancedCaption();
  }
}

void LinesPage::OnSetActive() {
  // The page can be activated before an entry is loaded, and then there is no key to read.
  if (shown_ >= kDefaultLineEntry) RefreshAdvancedCaption();
}

// Reads the shown entry's own key, even when the line uses the default settings. Either setting
// being nonzero is enough for the bold "[Modified]" caption.
void LinesPage::RefreshAdvancedCaption() {
  auto* button = Item<QPushButton>(kAdvanced);
  const std::string key = EntryKey(shown_);
  const bool modified = settings_.Read(setting::kUseOutboundServer.In(key)) != 0 ||
                        settings_.Read(setting::kUseAuthentication.In(key)) != 0;
  QFont font = button->font();
  font.setWeight(modified ? QFont::Bold : QFont::Normal);
  button->setFont(font);
  button->setText(modified ? "Advanced Line Settings [Modified]" : "Advanced Line Settings");
}

}  // namespace telvano
