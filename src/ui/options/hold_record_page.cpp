/*
 * Sets how calls are recorded and what callers on hold hear; each is either a plain file option or
 * a link to a server. OnInitDialog loads the page, UpdateControls greys the fields of the option
 * not chosen, and OnOK runs RecordingOk, stores the automatic recording choice and then runs
 * HoldOk. Both halves refuse a bad field with a warning and return false. Switching a server link
 * on also needs ServerReachable to connect, and the link's flag is stored as on after that.
 */
#include "ui/options/hold_record_page.h"

#include <filesystem>
#include <fstream>

#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "foundation/settings_keys.h"
#include "ui/dialogs/help.h"
#include "ui/dialogs/progress_task.h"
#include "ui/options/server_probe.h"

namespace telvano {

namespace {

using namespace hold_record_id;

constexpr int kHelpContext = 105;
// The ports handed to the connection test. The messages in RecordingOk and HoldOk name the same
// numbers, 4080 and 606, so change them together.
constexpr uint16_t kRecordServerPort = 4080;
constexpr uint16_t kHoldServerPort = 606;
constexpr const char* kSoftwarePage = "https://www.orrisfield.com/software.html";

void HoldRecordTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* record = new QGroupBox("Call Recording", &w);
  auto* rec = new QVBoxLayout(record);
  AddRadio(rec, *record, kWaveFiles, "Record call as simple wave files on  hard drive (Basic Option)");
  auto* folderRow = new QHBoxLayout;
  auto* folderForm = new QFormLayout;
  AddEdit(folderForm, *record, kFolder, "Folder:");
  folderRow->addLayout(folderForm, 1);
  AddButton(folderRow, *record, kBrowse, "...");
  rec->addLayout(folderRow);
  AddRadio(rec, *record, kRecordServer, "Link to Corvessa for archive, compress and search (Professional  Option)");
  auto* serverForm = new QFormLayout;
  AddEdit(serverForm, *record, kRecordServerHost, "Corvessa Server:");
  AddEdit(serverForm, *record, kAccessCode, "Access Code:")->setEchoMode(QLineEdit::Password);
  rec->addLayout(serverForm);
  AddCheck(rec, *record, kAutoRecord, "Record all calls automatically");
  layout->addWidget(record);

  auto* hold = new QGroupBox("On Hold", &w);
  auto* holdLayout = new QVBoxLayout(hold);
  AddRadio(holdLayout, *hold, kHoldFile, "Play On-Hold Ringtone File on repeat (Basic Option)");
  AddRadio(holdLayout, *hold, kHoldServer, "Link to Pellora On-Hold Player (Professional Option)");
  auto* holdForm = new QFormLayout;
  AddEdit(holdForm, *hold, kHoldServerHost, "Pellora Server:");
  holdLayout->addLayout(holdForm);
  layout->addWidget(hold);
  layout->addStretch();
}

// Creates and removes a file in `folder`.
bool FolderWritable(const std::string& folder) {
  // The error_code forms report a failure through the result, so a folder that cannot be looked up
  // gives false instead of an exception.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return false;
  const std::filesystem::path probe = std::filesystem::path(folder) / "__wt";
  {
    // The inner block closes the file before it is removed; on some systems an open file cannot be
    // deleted.
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return false;
  }
  // A folder in which files can be made but not deleted counts as not writable.
  return std::filesystem::remove(probe, ec);
}

}  // namespace

FolderChooser DesktopFolderChooser() {
  return [](QWidget* owner, const std::string& title, const std::string& start) {
    // A cancelled dialog gives an empty text, which OnCommand takes as no change.
    return QFileDialog::getExistingDirectory(owner, QString::fromStdString(title), QString::fromStdString(start))
        .toStdString();
  };
}

std::string DefaultRecordingsFolder() {
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Qt gives an empty text when it can determine no documents folder; the application's data
  // folder then takes its place.
  if (documents.isEmpty()) documents = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  return (documents + "/Telvano").toStdString();
}

HoldRecordPage::HoldRecordPage(const Settings& settings, MessageAsker ask, FolderChooser chooseFolder,
                               std::string defaultFolder)
    : PropertyPage("Hold/Record", HoldRecordTemplate),
      settings_(settings),
      ask_(std::move(ask)),
      chooseFolder_(std::move(chooseFolder)),
      defaultFolder_(std::move(defaultFolder)) {}

void HoldRecordPage::OnInitDialog() {
  SetChecked(*this, settings_.Read(setting::kCorvessaLink) ? kRecordServer : kWaveFiles, true);
  const std::string folder = settings_.Read(setting::kRecorderFolder);
  SetFieldText(*this, kFolder, folder.empty() ? defaultFolder_ : folder);
  SetFieldText(*this, kRecordServerHost, settings_.Read(setting::kCorvessaHost));
  auto* code = Item<QLineEdit>(kAccessCode);
  // The saved code is not put into the field; a placeholder says that there is one.
  if (!settings_.Read(setting::kCorvessaAccessCode).empty()) code->setPlaceholderText("<Access code saved - type to change>");
  // textEdited fires for the user's typing and not for setText, so the flag tells a field left
  // alone from one the user emptied.
  QObject::connect(code, &QLineEdit::textEdited, window(), [this] { accessCodeTyped_ = true; });
  SetChecked(*this, kAutoRecord, settings_.Read(setting::kRecorderAuto));
  SetChecked(*this, settings_.Read(setting::kUsePelloraServer) ? kHoldServer : kHoldFile, true);
  SetFieldText(*this, kHoldServerHost, settings_.Read(setting::kPelloraServer));
}

bool HoldRecordPage::ServerReachable(const std::string& server, uint16_t port, const char* testTitle,
                                     const char* serverName) {
  // Three outcomes: connected gives true, cancelled gives false without a message, and anything
  // else asks about installing. The answer Yes leads to a second message and still gives false, so
  // the caller does not switch the link on.
  const int result = TestServerConnection(window(), testTitle, server, port);
  if (result == kTaskDone) return true;
  if (result == kTaskCancelled) return false;
  // The two texts are filled in together: for "Corvessa", %1 becomes "Corvessa Recorder" and each
  // %2 "Corvessa". The std::string makes the comparison one of text, not of pointers.
  const QString text = QString("Unable to connect to the %1 Server.\r\n\r\nIf you have already installed %2, please "
                               "check it is running and your server settings and that it is not being blocked by "
                               "the firewall then try again.\r\n\r\nOtherwise, do you want to install %2 now? Click "
                               "Yes to install %2 onto this PC now.")
                           .arg(serverName == std::string("Corvessa") ? "Corvessa Recorder" : "Pellora On-Hold Player",
                                serverName);
  const int answer = ask_(window(), text, "Connection Failed", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (answer != QMessageBox::Yes) return false;
  // This build fetches no components: the user installs the server.
  ask_(window(),
       QString("Cannot download and install the program \"%1\". Please download it manually following the links from ")
               .arg(serverName) +
           kSoftwarePage,
       QString("Installing %1").arg(serverName), QMessageBox::Ok);
  return false;
}

bool HoldRecordPage::RecordingOk() {
  if (Checked(*this, kRecordServer)) {
    const std::string host = TrimBlanks(FieldText(*this, kRecordServerHost));
    // An untouched field is empty on screen, so the stored code is used in its place; reading the
    // field would refuse a line that already has a code.
    const std::string code =
        accessCodeTyped_ ? TrimBlanks(FieldText(*this, kAccessCode)) : settings_.Read(setting::kCorvessaAccessCode);
    if (host.empty())
      return Refuse(*this, kRecordServerHost, "Please enter a valid Corvessa Recording Server.\r\nThe default is: localhost:4080",
                    "Invalid Server");
    if (!Accept(*this, kRecordServerHost, CheckHostField(host, "Invalid Server"))) return false;
    if (code.empty())
      return Refuse(*this, kAccessCode,
                    "Please enter the access code for the Corvessa VoIP Line. This code is used to indentify the "
                    "line to the Corvessa server.",
                    "Invalid Access Code");
    if (!Accept(*this, kAccessCode, CheckStoredText(code))) return false;
    // Stored before the test, so what the user typed is kept when the server cannot be reached;
    // the link flag stays off then.
    settings_.Write(setting::kCorvessaHost, host);
    if (accessCodeTyped_) settings_.Write(setting::kCorvessaAccessCode, code);
    // The test runs when the link is being switched on; with the link already stored as on, OK
    // goes through without connecting.
    if (!settings_.Read(setting::kCorvessaLink) &&
        !ServerReachable(host, kRecordServerPort, "Testing Corvessa Server", "Corvessa"))
      return false;
    settings_.Write(setting::kCorvessaLink, true);
    return true;
  }
  settings_.Write(setting::kCorvessaLink, false);
  const std::string folder = TrimBlanks(FieldText(*this, kFolder));
  if (folder.empty())
    return Refuse(*this, kFolder, "Please enter a valid folder that you want to store the call recordings.",
                  "Invalid Folder");
  if (!Accept(*this, kFolder, CheckStoredText(folder))) return false;
  // The default folder is made on first use.
  if (folder == defaultFolder_) {
    // Other folders must already exist. An error here is left to FolderWritable, which refuses a
    // folder that is not there.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  if (!FolderWritable(folder)) return Refuse(*this, kFolder, "This folder cannot be written to.", "Invalid Folder");
  settings_.Write(setting::kRecorderFolder, folder);
  return true;
}

bool HoldRecordPage::HoldOk() {
  if (!Checked(*this, kHoldServer)) {
    settings_.Write(setting::kUsePelloraServer, false);
    return true;
  }
  const std::string host = TrimBlanks(FieldText(*this, kHoldServerHost));
  const char* invalid = "Please enter a valid Pellora server name and port.\r\nThe default value is localhost:606";
  if (host.empty()) return Refuse(*this, kHoldServerHost, invalid, "Invalid Pellora Server");
  if (!Accept(*this, kHoldServerHost, CheckHostField(host, "Invalid Pellora Server"))) return false;
  // Same order as in RecordingOk: the host first, then the test if the link was off, then the
  // flag.
  settings_.Write(setting::kPelloraServer, host);
  if (!settings_.Read(setting::kUsePelloraServer) &&
      !ServerReachable(host, kHoldServerPort, "Testing Pellora Server", "Pellora"))
    return false;
  settings_.Write(setting::kUsePelloraServer, true);
  return true;
}

bool HoldRecordPage::OnOK() {
  // A refused recording half ends OK before the automatic choice and the hold half are looked at.
  if (!RecordingOk()) return false;
  settings_.Write(setting::kRecorderAuto, Checked(*this, kAutoRecord));
  return HoldOk();
}

void HoldRecordPage::OnHelp() { OpenManual(kHelpContext); }

void HoldRecordPage::UpdateControls() {
  const bool files = Checked(*this, kWaveFiles);
  Enable(*this, kFolder, files);
  Enable(*this, kBrowse, files);
  Enable(*this, kRecordServerHost, !files);
  Enable(*this, kAccessCode, !files);
  Enable(*this, kHoldServerHost, Checked(*this, kHoldServer));
}

void HoldRecordPage::OnCommand(int id, int /*code*/) {
  // Without a chooser the button does nothing. A chosen folder goes into the field and is stored
  // when OK accepts it.
  if (id != kBrowse || !chooseFolder_) return;
  const std::string chosen = chooseFolder_(window(), "Locate folder:", FieldText(*this, kFolder));
  if (!chosen.empty()) SetFieldText(*this, kFolder, chosen);
}

}  // namespace telvano
