/*
 * Builds the page's controls, fills them from the settings when the window opens and writes them
 * back at OK; tone changes and the deletion of recent calls act at once, so Cancel does not undo
 * them. A tone is known by its file name without the extension: the list shows that name, the
 * player receives it and the file path is built from it. New sound data goes into a ".part" file
 * beside the tone and is then renamed over it, so the old tone stays until the new one is
 * complete. While a tone plays, a timer polls the player to keep the Play button's caption right.
 */
#include "ui/options/other_page.h"


#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/settings_keys.h"
#include "phone/tones/factory_tones.h"
#include "setup/install/desktop_integration.h"
#include "ui/controls/builders.h"
#include "ui/dialogs/help.h"
#include "ui/dialogs/progress_task.h"

namespace telvano {

namespace {

using namespace other_id;

constexpr int kHelpContext = 4104;
constexpr int64_t kCopyBlock = 32768;
// Slots are numbered from 0, so the stored names end in 0 to 9.
constexpr int kRecentSlots = 10;
const char* const kCannotPlay =
    "Telvano cannot play the specified file. The file may be missing or corrupted. Click change to set a valid "
    "file for this tone type.";
const char* const kCannotReplace = "Telvano cannot replacing the current tone. Please try again.";

void OtherTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* tones = new QGroupBox("Ring Tones", &w);
  auto* toneLayout = new QHBoxLayout(tones);
  auto* list = new QTreeWidget(tones);
  list->setObjectName(ControlName(kTones));
  // The entry with a null title ends the column table.
  static const ColumnSpec columns[] = {{"Type", 120, 0}, {nullptr, 0, 0}};
  BuildColumns(list, columns);
  toneLayout->addWidget(list, 1);
  auto* toneButtons = new QVBoxLayout;
  AddButton(toneButtons, *tones, kPlay, "&Play");
  AddButton(toneButtons, *tones, kChangeTone, "&Change...");
  AddCheck(toneButtons, *tones, kKeyTone, "Enable &Key Tone");
  toneButtons->addStretch();
  toneLayout->addLayout(toneButtons);
  layout->addWidget(tones);

  auto* emergency = new QGroupBox("Emergency Calls", &w);
  auto* em = new QVBoxLayout(emergency);
  AddCheck(em, *emergency, kRedirectEmergency, "Redirect the below emergency call numbers to ");
  auto* numbers = new QListWidget(emergency);
  numbers->setObjectName(ControlName(kEmergencyNumbers));
  // These entries are only shown; neither loading nor OK reads them back.
  for (const char* n : {"911 (North America)", "000 (Australia)", "999 (UK)", "119 (Parts of Asia)", "112 (Europe)"})
    numbers->addItem(n);
  numbers->setMaximumHeight(90);
  em->addWidget(numbers);
  auto* emForm = new QFormLayout;
  AddEdit(emForm, *emergency, kOtherEmergency, "Other:");
  AddEdit(emForm, *emergency, kRedirectTo, "Redirect to:");
  auto* line = AddList(emForm, *emergency, kEmergencyLine, "Default Line:");
  for (int n = 1; n <= 6; ++n) line->addItem(QString("Line %1").arg(n));
  em->addLayout(emForm);
  layout->addWidget(emergency);

  auto* intercom = new QGroupBox("Intercom", &w);
  auto* ic = new QVBoxLayout(intercom);
  // Both radio buttons share the group box as parent, so Qt clears one when the other is checked.
  AddRadio(ic, *intercom, kAllowAll, "Allow all calls");
  AddRadio(ic, *intercom, kAllowListed, "Allows these callers (comma separated)");
  auto* icForm = new QFormLayout;
  AddEdit(icForm, *intercom, kAllowedCallers, "");
  ic->addLayout(icForm);
  layout->addWidget(intercom);

  auto* general = new QVBoxLayout;
  AddCheck(general, w, kShowMissedCalls, "Display missed calls as a bubble on the tray");
  AddCheck(general, w, kRunAtLogon, "&Run on the tray to receive calls");
  auto* whom = new QComboBox(&w);
  whom->setObjectName(ControlName(kRunForWhom));
  // The order matters: index 1 means this user only, both when the entries are read and when they
  // are stored.
  whom->addItems({"Run when any user logs on.", "Run when this user logs on only."});
  general->addWidget(whom);
  AddCheck(general, w, kShowAddressBook, "Show address &book contacts in the call list");
  auto* row = new QHBoxLayout;
  AddButton(row, w, kDeleteRecent, "&Delete all recent calls from the call list");
  row->addStretch();
  general->addLayout(row);
  layout->addLayout(general);
}

// Copies `from` over `to` in blocks in the progress window; a cancelled
// or failed copy leaves no partial file.
class ToneCopy final : public ProgressTask {
 public:
  ToneCopy(std::string from, std::string to) : ProgressTask("Loading New Tone..."), from_(std::move(from)), to_(std::move(to)) {}
  int Run() override {
    SetLine(0, "Copy File");
    SetLine(1, std::filesystem::path(from_).filename().string());
    std::ifstream in(from_, std::ios::binary);
    if (!in) return kTaskFailed;
    // The part file lies in the target's own folder, so the final rename need not cross file
    // systems.
    const std::string part = to_ + ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return kTaskFailed;
    std::error_code ec;
    // An empty file counts as one byte, which keeps the progress division below from dividing by
    // zero.
    const auto total = std::max<uintmax_t>(std::filesystem::file_size(from_, ec), 1);
    std::vector<char> block(kCopyBlock);
    uintmax_t done = 0;
    while (in) {
      // The last read is usually short and sets the stream's fail state, so the byte count decides
      // what is written. A 70000-byte file gives blocks of 32768, 32768 and 4464 bytes, with
      // progress at about 0.47, 0.94 and 1.0.
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      const std::streamsize got = in.gcount();
      if (got <= 0) break;
      out.write(block.data(), got);
      done += static_cast<uintmax_t>(got);
      SetProgress(static_cast<double>(done) / static_cast<double>(total));
      // Either a cancel or a failed write ends the copy. The file is closed before it is removed,
      // and the stream state then tells the two cases apart.
      if (PumpMessages() || !out) {
        out.close();
        std::filesystem::remove(part, ec);
        return out ? kTaskCancelled : kTaskFailed;
      }
    }
    out.close();
    // Closing flushes the last buffered bytes, so a full disk may show only here. A read error
    // also ends the loop above and must not pass for the end of the file.
    if (!out || in.bad()) {
      std::filesystem::remove(part, ec);
      return kTaskFailed;
    }
    // The rename replaces the existing tone in one step; if it fails, the old tone is kept and the
    // part file removed.
    std::filesystem::rename(part, to_, ec);
    if (ec) std::filesystem::remove(part, ec);
    return ec ? kTaskFailed : kTaskDone;
  }

 private:
  std::string from_, to_;
};

}  // namespace

ToneFileChooser DesktopToneFileChooser() {
  return [](QWidget* owner, const std::string& startFolder) {
    return QFileDialog::getOpenFileName(owner, "Locate the tone", QString::fromStdString(startFolder),
                                        "Audio Files (*.wav)")
        .toStdString();
  };
}

OtherPage::OtherPage(const Settings& settings, TonePlayer* player, MessageAsker ask, ToneFileChooser chooseFile,
                     std::optional<RunAtLogonPlace> runAtLogon)
    : PropertyPage("Other", OtherTemplate),
      settings_(settings),
      player_(player),
      ask_(std::move(ask)),
      chooseFile_(std::move(chooseFile)),
      runAtLogon_(std::move(runAtLogon)) {
  // The button reads "Stop" only while the tone plays.
  playWatch_.setInterval(250);
  // Looks four times a second whether the tone has ended by itself. The player is asked first, so
  // the caption is reset only once it is silent, and the timer then stops itself. Without a window
  // there is no button to relabel.
  QObject::connect(&playWatch_, &QTimer::timeout, [this] {
    if (player_ && player_->TonePlaying()) return;
    playWatch_.stop();
    if (window()) Item<QPushButton>(kPlay)->setText("&Play");
  });
}

void OtherPage::OnInitDialog() {
  FillTones();
  auto* tones = Item<QTreeWidget>(kTones);
  // The window is the context object of both connections, so they end with it and cannot call into
  // the page for a window that is gone.
  QObject::connect(tones, &QTreeWidget::itemSelectionChanged, window(), [this] { UpdateControls(); });
  // A double-click sends the same command as the Play button, so on a playing tone it stops it.
  QObject::connect(tones, &QTreeWidget::itemDoubleClicked, window(), [this] { Command(kPlay, kNotifyClicked); });
  auto* menu = new QMenu(window());
  menu->addAction("Load Wav File...", [this] { ToneCommand(kLoadTone); });
  menu->addAction("Edit Recording...", [this] { ToneCommand(kEditTone); })->setEnabled(false);
  menu->addAction("Reset to Default", [this] { ToneCommand(kResetTone); });
  Item<QPushButton>(kChangeTone)->setMenu(menu);

  SetChecked(*this, kKeyTone, settings_.Read(setting::kEnableKeyTone));
  SetChecked(*this, kRedirectEmergency, settings_.Read(setting::kEnableEmergencyMap));
  SetFieldText(*this, kOtherEmergency, settings_.Read(setting::kOtherEmergency));
  SetFieldText(*this, kRedirectTo, settings_.Read(setting::kEmergencyMap));
  Item<QComboBox>(kEmergencyLine)->setCurrentIndex(std::clamp(settings_.Read(setting::kEmergencyLine), 0, 5));
  SetChecked(*this, settings_.Read(setting::kIntercomAllowAll) ? kAllowAll : kAllowListed, true);
  SetFieldText(*this, kAllowedCallers, settings_.Read(setting::kIntercomAllow));
  SetChecked(*this, kShowMissedCalls, settings_.Read(setting::kShowMissedCalls));
  SetChecked(*this, kShowAddressBook, settings_.Read(setting::kShowAddressBook));
  if (runAtLogon_) {
    // The state comes from the logon entries themselves, not from a setting, so the page shows
    // what is really installed.
    const install::RunAtLogon logon = install::ReadRunAtLogon(runAtLogon_->where);
    SetChecked(*this, kRunAtLogon, logon.enabled);
    Item<QComboBox>(kRunForWhom)->setCurrentIndex(logon.thisUserOnly ? 1 : 0);
  } else {
    Enable(*this, kRunAtLogon, false);
  }
}

// The timer stops with the window, and a tone started for listening does not play on after the
// sheet has closed.
void OtherPage::OnDestroy() {
  playWatch_.stop();
  if (player_ && player_->TonePlaying()) player_->StopTone();
}

void OtherPage::FillTones() {
  auto* list = Item<QTreeWidget>(kTones);
  list->clear();
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a missing or unreadable folder gives an empty list instead of an
  // exception when it is opened.
  for (const auto& entry : std::filesystem::directory_iterator(settings_.ReadFolder(kSystemTonesFolder), ec)) {
    const auto& path = entry.path();
    std::string extension = path.extension().string();
    // Lower-casing lets ".WAV" match too. The cast is needed because tolower is undefined for
    // negative char values, which non-ASCII names can contain.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (entry.is_regular_file(ec) && extension == ".wav") names.push_back(path.stem().string());
  }
  // Directory order is unspecified, so the names are sorted. The comparison is by byte, which puts
  // "Zoo" before "apple".
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) (new QTreeWidgetItem(list))->setText(0, QString::fromStdString(n));
}

// Returns empty text when nothing is selected; callers take that as "no tone" and do nothing.
std::string OtherPage::SelectedTone() const {
  const auto selected = Item<QTreeWidget>(kTones)->selectedItems();
  return selected.isEmpty() ? std::string() : selected.front()->text(0).toStdString();
}

std::string OtherPage::TonePath(const std::string& name) const {
  return settings_.ReadFolder(kSystemTonesFolder) + "/" + name + ".wav";
}

// Goes through the fields from top to bottom, checking each text just before it is written. The
// first refusal returns false at once, which keeps the sheet open, and the fields after it are not
// stored in that pass.
bool OtherPage::OnOK() {
  settings_.Write(setting::kEnableKeyTone, Checked(*this, kKeyTone));
  const bool redirect = Checked(*this, kRedirectEmergency);
  settings_.Write(setting::kEnableEmergencyMap, redirect);
  const std::string other = TrimBlanks(FieldText(*this, kOtherEmergency));
  if (!Accept(*this, kOtherEmergency, CheckUserName(other))) return false;
  settings_.Write(setting::kOtherEmergency, other);
  const std::string redirectTo = TrimBlanks(FieldText(*this, kRedirectTo));
  // The number is required only while redirection is on; otherwise the field may stay empty.
  if (redirect && redirectTo.empty())
    return Refuse(*this, kRedirectTo, "Please enter the number that you want to redirect all emergency calls to.",
                  "Invalid Number");
  if (!Accept(*this, kRedirectTo, CheckStoredText(redirectTo))) return false;
  settings_.Write(setting::kEmergencyMap, redirectTo);
  settings_.Write(setting::kEmergencyLine, Item<QComboBox>(kEmergencyLine)->currentIndex());
  const bool listed = Checked(*this, kAllowListed);
  const std::string allowed = TrimBlanks(FieldText(*this, kAllowedCallers));
  // An empty list is refused only when it would decide who may call.
  if (listed && allowed.empty())
    return Refuse(*this, kAllowedCallers,
                  "Please enter the list of numbers (seperated with comma) that you want to allow incoming intercom.",
                  "Invalid Number List");
  if (!Accept(*this, kAllowedCallers, CheckStoredText(allowed))) return false;
  settings_.Write(setting::kIntercomAllowAll, !listed);
  // The list is stored even when all calls are allowed, so it is still there when the user
  // switches back.
  settings_.Write(setting::kIntercomAllow, allowed);
  settings_.Write(setting::kShowMissedCalls, Checked(*this, kShowMissedCalls));
  settings_.Write(setting::kShowAddressBook, Checked(*this, kShowAddressBook));
  if (runAtLogon_) {
    // With the box checked and the second entry chosen this is {true, true}: enabled, for this
    // user only.
    const install::RunAtLogon choice{Checked(*this, kRunAtLogon), Item<QComboBox>(kRunForWhom)->currentIndex() == 1};
    if (!install::StoreRunAtLogon(runAtLogon_->where, choice, runAtLogon_->program)) {
      // Every user's entries need administrator rights; nothing is said
      // to have changed that did not.
      return Refuse(*this, kRunForWhom,
                    "Starting for every user needs administrator rights. Choose \"Run when this user logs on "
                    "only.\" or ask your administrator.",
                    "Run at Logon");
    }
  }
  return true;
}

void OtherPage::OnHelp() { OpenManual(kHelpContext); }

// Derives every enabled state afresh from the current selection and check boxes, so it can run
// after any change in any order. The Play button needs both a selected tone and a player.
void OtherPage::UpdateControls() {
  const bool tone = !SelectedTone().empty();
  Enable(*this, kPlay, tone && player_);
  Enable(*this, kChangeTone, tone);
  const bool redirect = Checked(*this, kRedirectEmergency);
  for (int id : {kEmergencyNumbers, kOtherEmergency, kRedirectTo, kEmergencyLine}) Enable(*this, id, redirect);
  Enable(*this, kAllowedCallers, Checked(*this, kAllowListed));
  Enable(*this, kRunForWhom, runAtLogon_ && Checked(*this, kRunAtLogon));
}

void OtherPage::PlayOrStop() {
  // The command can also come from a double-click in the list, so a null player is caught here as
  // well as by disabling the button.
  if (!player_) return;
  auto* button = Item<QPushButton>(kPlay);
  // The player decides, not the caption: if the tone has just ended and the button still reads
  // "Stop", a click plays again.
  if (player_->TonePlaying()) {
    player_->StopTone();
    playWatch_.stop();
    button->setText("&Play");
    return;
  }
  const std::string tone = SelectedTone();
  if (tone.empty()) return;
  if (!player_->PlayTone(tone)) {
    ask_(window(), kCannotPlay, "Telvano", QMessageBox::Ok);
    return;
  }
  button->setText("Stop");
  // Started only after playing has begun; an earlier tick would find the player silent and reset
  // the caption.
  playWatch_.start();
}

void OtherPage::ToneCommand(int command) {
  const std::string tone = SelectedTone();
  if (tone.empty()) return;
  if (command == kLoadTone) {
    const std::string chosen = chooseFile_ ? chooseFile_(window(), settings_.Read(setting::kToneDir)) : std::string();
    if (chosen.empty()) return;
    // The folder is remembered as soon as a file is chosen, even if the copy is then cancelled or
    // fails, so the next chooser opens there.
    settings_.Write(setting::kToneDir, std::filesystem::path(chosen).parent_path().string());
    if (player_ && player_->TonePlaying()) player_->StopTone();
    ToneCopy copy(chosen, TonePath(tone));
    const int result = RunWithProgress(copy, window());
    // A cancelled copy is the user's own choice and gets no message.
    if (result == kTaskFailed) ask_(window(), kCannotReplace, "Telvano", QMessageBox::Ok);
  } else if (command == kResetTone) {
    // The factory tones are made by the program itself.
    const std::vector<int16_t> samples = FactoryToneSamples(tone);
    bool written = false;
    // No samples means there is no factory tone to write for this name; the file is left alone and
    // the user gets the same message as for a failed write.
    if (!samples.empty()) {
      const std::string path = TonePath(tone);
      std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
      const std::string bytes = EncodeWave(samples, kFactoryToneRate);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      std::error_code ec;
      // The stream is tested after closing, so bytes that could not be flushed count as a failure
      // and the existing tone is not replaced.
      if (out) std::filesystem::rename(path + ".part", path, ec);
      written = out && !ec;
      if (!written) std::filesystem::remove(path + ".part", ec);
    }
    if (!written) ask_(window(), kCannotReplace, "Telvano", QMessageBox::Ok);
  }
}

void OtherPage::OnCommand(int id, int /*code*/) {
  if (id == kPlay) {
    PlayOrStop();
  } else if (id == kDeleteRecent) {
    const int answer = ask_(window(), "Are you sure you want to delete all recent contacts from the call list?",
                            "Confirm Delete", QMessageBox::Ok | QMessageBox::Cancel);
    // Closing the question with Escape also gives an answer other than OK, so nothing is deleted.
    if (answer != QMessageBox::Ok) return;
    // One recent call is spread over three values with the same slot number, so all three go
    // together; slot 3, for instance, removes each of the three names with "3" appended.
    for (int slot = 0; slot < kRecentSlots; ++slot) {
      settings_.DeleteUserValue(setting::kRecentCall.subkey, std::string(setting::kRecentCall.value) + std::to_string(slot));
      settings_.DeleteUserValue(setting::kRecentCallDate.subkey,
                                std::string(setting::kRecentCallDate.value) + std::to_string(slot));
      settings_.DeleteUserValue(setting::kRecentCallReceived.subkey,
                                std::string(setting::kRecentCallReceived.value) + std::to_string(slot));
    }
  }
}

}  // namespace telvano
