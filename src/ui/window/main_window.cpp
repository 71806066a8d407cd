/*
 * Builds and runs the phone's main window. Menu actions, keys and control notifications end as ids
 * in OnCommand, which serves some itself and passes the rest to the controller. In the other
 * direction Refresh reads the dial text and the controller and sets images, tips and enabled
 * states, while timers drive the flashing lamps and the clock. The settings hold what is to be
 * visible, so a setting is written first and Relayout called after it. controller_ is null until
 * AttachController, and the code here has to allow for that.
 */
#include "ui/window/main_window.h"

#include <algorithm>
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "contacts/address_book.h"
#include "contacts/auto_intercom_list.h"
#include "contacts/quick_transfer_list.h"
#include "foundation/settings_keys.h"
#include "foundation/settings_store.h"
#include "platform/process/program.h"
#include "platform/shell/open_url.h"
#include "setup/install/install_locations.h"
#include "ui/controls/about_picture.h"
#include "ui/controls/buttons.h"
#include "ui/controls/builders.h"
#include "ui/controls/key_capture.h"
#include "ui/controls/level_meter.h"
#include "ui/controls/level_slider.h"
#include "ui/controls/pictures.h"
#include "ui/controls/status_list.h"
#include "ui/contacts/address_book_window.h"
#include "ui/contacts/auto_intercom_dialog.h"
#include "ui/contacts/contact_dialog.h"
#include "ui/contacts/dial_box_suggestions.h"
#include "ui/contacts/quick_transfer_dialogs.h"
#include "ui/dialogs/help.h"
#include "ui/mail/email_settings_dialog.h"
#include "ui/mail/invitations.h"
#include "setup/update/update_check.h"
#include "ui/updates/maker_downloads.h"
#include "ui/window/hint_bubble.h"
#include "ui/window/line_status_panel.h"
#include "ui/window/window_images.h"

namespace telvano {

namespace {

using namespace window_id;

constexpr int kStatusBarHeight = 22;

// Commands.
enum Command : int {
  // These ids share one number space with the control ids of window_id, because OnCommand receives
  // both in the same parameter.
  kCmdDial = 1001,
  kCmdClear = 1002,
  kCmdAnswer = 1005,
  kCmdReject = 1006,
  kCmdHangUp = 1007,
  kCmdDndOn = 1008,
  kCmdDndOff = 1009,
  kCmdOptions = 1011,
  kCmdAudioWizard = 1012,
  kCmdNetworkWizard = 1013,
  kCmdInvite = 1014,
  kCmdAddToBook = 1015,
  kCmdAddIntercom = 1016,
  kCmdAddQuickTransfer = 1017,
  kCmdRedial = 1018,
  kCmdCloseToTray = 1019,
  kCmdTurnOff = 1020,
  kCmdConfigureLine = 1030,
  kCmdAddressBook = 2001,
  kCmdLogs = 2002,
  kCmdRecordings = 2003,
  kCmdShowStatus = 2004,
  kCmdShowToolBar = 2005,
  kCmdOpen = 3001,
  kCmdRejectFromMenu = 4001,
  kCmdHelp = 6000,
  kCmdAbout = 6018,
  kCmdHomePage = 6097,
  kCmdSupportPage = 6098,
  kCmdSignupPage = 6099,
  kCmdIntercomAdd = 8001,
  kCmdIntercomEdit = 8002,
  kCmdIntercomDelete = 8003,
  kCmdHomePageToo = 8004,
  kCmdRelatedPrograms = 980,
  kCmdUpdateCheck = 981,
};

// Keypad keys 103-114 in id order and their letter groups.
constexpr char kKeyChars[] = "123456789*0#";
// In the order of kKeyChars: index 9 is '*' with the caption DEL, index 11 is '#' with ENTER. The
// key grid in Relayout and the id arithmetic in OnCommand count on this order too.
constexpr const char* kKeyLetters[] = {"", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ", "DEL", "", "ENTER"};


// The status bar's information lines, cycled when no message is shown.
constexpr const char* kInfoLines[] = {
    " Telvano 2.02 - six-line SIP softphone",
    " Press F1 to read the manual",
    " Right-click a line button for its menu",
};

QString Q(const std::string& text) { return QString::fromStdString(text); }

// `format` must take exactly one int. snprintf cuts the result at 63 characters instead of writing
// past the buffer.
std::string Format(const char* format, int a) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a);
  return buffer;
}

// The digit key whose letter group holds `letter` (the first in key order).
char KeyOfLetter(char letter) {
  // The captions DEL and ENTER are searched as well, but every letter from A to Z occurs in an
  // earlier group: 'D' is found at '3', not at '*'. Anything that is not a capital letter gives 0.
  for (int k = 0; k < 12; ++k)
    for (const char* c = kKeyLetters[k]; *c; ++c)
      if (*c == letter) return kKeyChars[k];
  return 0;
}

// Every key-down of the window passes here before the window's own and
// the dialog's handling, like a message loop's pre-translation.
class KeyFilter final : public QObject {
 public:
  KeyFilter(QWidget* window, std::function<bool(uint32_t, QObject*)> onKey)
      : window_(window), onKey_(std::move(onKey)) {}

 protected:
  // Installed on the whole application, so events of other windows come through here as well and
  // are let go by the tests below. False leaves an event to Qt's normal handling; true, when
  // onKey_ took the key, ends it here.
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(receiver);
    // isAncestorOf does not look across window borders, so a dialog opened over this window keeps
    // its own keys.
    if (!widget || !(widget == window_ || window_->isAncestorOf(widget))) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Key repeats are not handled.
    if (key->isAutoRepeat()) return false;
    uint32_t code = KeyCodeFromEvent(*key);
    const bool keypad = key->modifiers() & Qt::KeypadModifier;
    // '#' and '*' get the codes of Shift+3 and Shift+8 whatever keys the keyboard layout needs for
    // them, so that OnKeyDown can test one code for each. The keypad's star keeps the code that
    // KeyCodeFromEvent gave it.
    if (key->key() == Qt::Key_NumberSign) code = kKeyShift | '3';
    if (key->key() == Qt::Key_Asterisk && !keypad) code = kKeyShift | '8';
    if (code == 0) return false;
    return onKey_(code, receiver);
  }

 private:
  QWidget* window_;
  std::function<bool(uint32_t, QObject*)> onKey_;
};

// The dial box announces its drop-down before the list opens, so that the
// list can be refilled.
class DialBox final : public QComboBox {
 public:
  explicit DialBox(QWidget* parent, std::function<void()> onDropDown)
      : QComboBox(parent), onDropDown_(std::move(onDropDown)) {}
  // The callback runs first because the base class shows the model as it is at that moment, and
  // FillRecentList puts a new one in place.
  void showPopup() override {
    if (onDropDown_) onDropDown_();
    QComboBox::showPopup();
  }

 private:
  std::function<void()> onDropDown_;
};

SkinnedButton* MakeButton(QWidget& parent, int id, const QString& text, int variants = SkinnedButton::kPlain) {
  auto* button = new SkinnedButton(text, variants, &parent);
  button->setObjectName(ControlName(id));
  // In a QDialog an auto-default button is pressed by Enter when it has the focus, but Enter is
  // needed here for dialling and as a keypad key. With tab focus only, a mouse click leaves the
  // focus where it was, for example in the dial box.
  button->setAutoDefault(false);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

}  // namespace

// ------------------------------------------------------------ building

MainWindow::MainWindow(PhoneEnvironment env, ActivityLog& activityLog, MainWindowOptions options)
    : env_(std::move(env)), activityLog_(activityLog), options_(std::move(options)) {
  // The order of the steps below matters. Build makes the controls that the key filter, the
  // suggestions and the status binding refer to; BuildTray reuses actions made by BuildMenus;
  // Relayout moves the hint bubble, so hint_ must exist; and RestorePlacement needs the size that
  // Relayout sets.
  if (!options_.opener) options_.opener = DesktopLinkOpener();
  // A value in the options overrides what the desktop reports. OnCancel depends on the result:
  // without a tray the window is minimised, since no icon could bring a hidden one back.
  trayAvailable_ = options_.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
  CreateModeless(*this, nullptr, [this](QWidget& w) { Build(w); }, QStringLiteral("Telvano"));
  window()->setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  window()->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  hint_ = new HintBubble(window());
  // Enter in the dial box dials before OnKeyDown sees it. During a normal call it is left to
  // OnKeyDown, which turns it into '#'. The receiver can be the box or its line edit, so both are
  // tested, and the key counts as handled even with no controller attached.
  keyFilter_ = std::make_unique<KeyFilter>(window(), [this](uint32_t code, QObject* receiver) {
    const bool inDialBox = receiver == dialBox_ || receiver == dialBox_->lineEdit();
    if (code == 0x0D && inDialBox && !(controller_ && controller_->HasNormalCurrentCall())) {
      if (controller_) controller_->Dial(false);
      return true;
    }
    return OnKeyDown(code);
  });
  // A filter on the window alone would miss the keys that a focused child consumes, as these are
  // delivered to the child first.
  qApp->installEventFilter(keyFilter_.get());
  // Without a contacts file neither the address book nor the suggestions are made, so the rest of
  // the class tests both pointers before it uses them.
  if (!options_.contactsPath.empty()) {
    AddressBookHost host;
    host.dial = [this](const std::string& number) {
      if (controller_) controller_->DialNumber(number);
    };
    // hook: the controller's transfer to a number (the transfer set-up
    // without its hint, then DialNumber, as for a quick-transfer entry) is
    // installed with SetContactTransferHandler once the controller has one.
    host.transfer = [this](const std::string& number) {
      if (contactTransfer_) contactTransfer_(number);
    };
    host.canTransfer = [this] { return contactTransfer_ && controller_ && controller_->HasNormalCurrentCall(); };
    host.intercomChanged = [this] { Relayout(); };
    host.openWebPage = [this](const std::string& path) { OpenWebPage(path); };
    if (options_.sendMail) {
      host.sendMail = [this](QWidget* owner, const std::string& to) {
        mail::MailMessage message;
        message.to = to;
        message.from = env_.settings.Read(setting::kReplyToEmail);
        options_.sendMail(std::move(message), owner);
      };
    }
    host.emailSettings = [this](QWidget* owner) { ShowEmailSettings(env_.settings, owner); };
    addressBook_ = std::make_unique<AddressBookWindow>(env_.settings, options_.contactsPath, std::move(host),
                                                       options_.contactPrompts);
    // The setting is handed over as a function and not as a value, so that it can be read again
    // whenever it is needed.
    suggestions_ = new DialBoxSuggestions(
        dialBox_, options_.contactsPath, [this] { return env_.settings.Read(setting::kShowAddressBook); },
        [this](const QString& entry) { SetDialText(entry.toStdString()); });
  }
  statusBinding_ = std::make_unique<StatusListBinding>(activityLog_, *statusList_);
  BuildTray();
  UpdateLineCaptions();
  Relayout();
  RestorePlacement();
  FillRecentList();
  statusBar_->setText(kInfoLines[0]);
  env_.gui.SetTimer(kStatusBarTimer, 1000, [this] { OnStatusBarTimer(); });
  // The first tick kills its own timer and sets it again with a handler that leaves it running,
  // which keeps the clock and the call time going.
  env_.gui.SetTimer(kLineStatusTimer, 1000, [this] {
    env_.gui.KillTimer(kLineStatusTimer);
    UpdateLineStatus();
    env_.gui.SetTimer(kLineStatusTimer, 1000, [this] { UpdateLineStatus(); });
  });
  UpdateLineStatus();
}

MainWindow::~MainWindow() {
  // The handlers capture `this`, so each timer has to be gone before the members are.
  for (uintptr_t id : {kStatusBarTimer, kFlashTimer, kTransferHintTimer, kLineStatusTimer, kConferencePausedTimer,
                       kConferenceHintTimer})
    env_.gui.KillTimer(id);
  // From here on no key may reach the handler, which uses members that are about to go.
  if (keyFilter_) qApp->removeEventFilter(keyFilter_.get());
  // The binding was made on the status list, so it is released while that control still exists.
  statusBinding_.reset();
  // The icon goes before the menu it was given. QSystemTrayIcon does not own its context menu, and
  // trayMenu_ has no parent that would delete it.
  delete tray_;
  tray_ = nullptr;
  delete trayMenu_;
  trayMenu_ = nullptr;
}

void MainWindow::Build(QWidget& w) {
  w.setWindowIcon(LoadIcon(1));
  BuildMenus(w);

  auto* bar = new GradientToolBar(&w);
  bar->setObjectName("toolBar");
  const ToolButtonSpec tools[] = {
      {kCmdAddressBook, 12, " Address ", "Open Address Book", kToolButton},
      {kCmdLogs, 7, "Logs", "View Logs", kToolButton},
      {kCmdInvite, 6, "Invite", "Send automatic Telvano install and setup notice to a friend", kToolButton},
      {kCmdOptions, 10, "Settings", "Change Settings, Preferences and Options", kToolButton},
      {kCmdHelp, 11, "Help", "Display the Manual (F1)", kToolButton},
  };
  BuildToolBar(bar, tools, [this](int id) { Command(id, kNotifyClicked); });
  // The toolbar's actions are not in actions_; each is told apart by its object name, which holds
  // the command id as a number.
  for (QAction* a : bar->actions()) {
    const int id = a->objectName().toInt();
    // The address book needs its file.
    if (id == kCmdAddressBook && options_.contactsPath.empty()) a->setEnabled(false);
  }
  toolBar_ = bar;
  auto* separator = new QFrame(&w);
  separator->setObjectName(ControlName(kToolBarSeparator));
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);

  // Opening the list is announced like any other control notification and ends in FillRecentList
  // by way of OnCommand.
  dialBox_ = new DialBox(&w, [this] { Command(kDialBox, kNotifyDropDown); });
  dialBox_->setObjectName(ControlName(kDialBox));
  dialBox_->setEditable(true);
  // An editable box would otherwise add the typed text to its list on Enter, and that list is
  // meant to hold only what FillRecentList puts there.
  dialBox_->setInsertPolicy(QComboBox::NoInsert);
  dialBox_->setIconSize(QSize(16, 16));
  dialBox_->setMaxVisibleItems(16);
  // Entries are one line each: the list need not measure thousands of
  // contacts to lay itself out.
  if (auto* list = qobject_cast<QListView*>(dialBox_->view())) list->setUniformItemSizes(true);
  dialBox_->setToolTip("Type the dial number here");
  QFont dialFont = dialBox_->font();
  dialFont.setPixelSize(15);
  dialBox_->setFont(dialFont);

  auto* dial = MakeButton(w, kDial, {});
  dial->setIconSize(QSize(22, 22));
  auto* hangup = MakeButton(w, kHangup, {});
  hangup->setIconSize(QSize(22, 22));
  (void)dial;
  (void)hangup;

  // All six buttons exist from the start. Relayout captions and shows those that have an entry, so
  // adding or deleting an entry neither makes nor destroys a button.
  for (int n = 0; n < 6; ++n) {
    // An intercom call lasts as long as the button is held, so OnCommand needs the press and the
    // release and not a click.
    auto* b = MakeButton(w, kFirstIntercom + n, {}, SkinnedButton::kPressNotify);
    b->setIcon(WindowImage(kImageIntercomReleased));
    b->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(b, &QWidget::customContextMenuRequested, b,
                     [this, b, n](const QPoint& at) {
                       // The six buttons share one menu, and its Edit and Delete arrive as plain
                       // command ids. The button it was opened for is remembered here.
                       intercomMenuButton_ = n;
                       intercomMenu_->popup(b->mapToGlobal(at));
                     });
    intercomButtons_[static_cast<size_t>(n)] = b;
  }

  auto* frame = new QFrame(&w);
  frame->setObjectName(ControlName(kKeypadFrame));
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Sunken);
  auto* side = new QFrame(&w);
  side->setObjectName(ControlName(kSideFrame));
  side->setFrameShape(QFrame::StyledPanel);
  side->setFrameShadow(QFrame::Sunken);

  lineStatus_ = new LineStatusPanel(&w);
  lineStatus_->setObjectName(ControlName(kLineStatus));

  for (int k = 0; k < 12; ++k) {
    auto* key = MakeButton(w, kFirstKey + k, {});
    // PressKey finds the button again by this property.
    key->setProperty("key", QChar(kKeyChars[k]));
    QPixmap face = KeypadFace(QString(QChar(kKeyChars[k])), kKeyLetters[k], 47, 37, true);
    key->setIcon(QIcon(face));
    key->setIconSize(face.size());
    keys_[static_cast<size_t>(k)] = key;
  }

  for (int n = 0; n < kLineCount; ++n) {
    auto* b = MakeButton(w, kFirstLine + n, QString::number(n + 1));
    b->setIconSize(QSize(12, 12));
    b->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(b, &QWidget::customContextMenuRequested, b, [this, n] { OpenLineMenu(n); });
    lineButtons_[static_cast<size_t>(n)] = b;
  }

  // No member keeps these labels. The window owns them, and Relayout finds them again by their id.
  auto icon = [&w](int id, WindowImageId image) {
    auto* label = new QLabel(&w);
    label->setObjectName(ControlName(id));
    label->setPixmap(WindowImage(image, 12).pixmap(12, 12));
    return label;
  };
  icon(kSpeakerIcon, kImageSpeaker);
  icon(kMicrophoneIcon, kImageMicrophone);
  speakerMeter_ = new LevelMeter(&w);
  speakerMeter_->setObjectName(ControlName(kSpeakerMeter));
  speakerMeter_->setToolTip("Speaker Volume Level Meter");
  microphoneMeter_ = new LevelMeter(&w);
  microphoneMeter_->setObjectName(ControlName(kMicrophoneMeter));
  microphoneMeter_->setToolTip("Microphone Volume Level Meter");
  speakerSlider_ = new LevelSlider(false, &w);
  speakerSlider_->setObjectName(ControlName(kSpeakerSlider));
  speakerSlider_->setToolTip("Speaker Volume Control");
  microphoneSlider_ = new LevelSlider(false, &w);
  microphoneSlider_->setObjectName(ControlName(kMicrophoneSlider));
  microphoneSlider_->setToolTip("Microphone Volume Control");
  speakerSlider_->SetValue(env_.settings.Read(setting::kPlayVolume));
  microphoneSlider_->SetValue(env_.settings.Read(setting::kRecordVolume));

  struct SideButton {
    int id;
    const char* text;
    const char* tip;
    int variants;
    bool enabled;
  };
  const SideButton sideButtons[] = {
      {kHold, "Hold", "Put the call on hold", SkinnedButton::kPlain, true},
      {kTransfer, "Transfer", "Transfer call", SkinnedButton::kSplit, true},
      {kRecord, "Record", "Record call", SkinnedButton::kPlain, true},
      {kConference, "Conference", "Add call to a Conference", SkinnedButton::kPlain, true},
      {kIntercom, "Intercom", nullptr, SkinnedButton::kPressNotify, true},
      {kDoNotDisturb, "Do Not Disturb", "Click to turn off incoming calls", SkinnedButton::kPlain, true},
  };
  for (const SideButton& s : sideButtons) {
    auto* b = MakeButton(w, s.id, s.text, s.variants);
    b->setIconSize(QSize(16, 16));
    if (s.tip) b->setToolTip(s.tip);
    b->setEnabled(s.enabled);
    // These three stand for a state that can stay on, which SetButtonImage shows as pressed on
    // checkable buttons only. A click toggles such a button by itself, and the next Refresh sets
    // it back to the controller's state.
    if (s.id == kTransfer || s.id == kRecord || s.id == kDoNotDisturb) b->setCheckable(true);
  }

  statusList_ = new StatusListPanel({}, &w);
  statusList_->setObjectName(ControlName(kStatusList));
  statusList_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(statusList_, &QWidget::customContextMenuRequested, statusList_,
                   [this](const QPoint& at) { statusMenu_->popup(statusList_->mapToGlobal(at)); });

  statusBar_ = new QLabel(&w);
  statusBar_->setObjectName(ControlName(kStatusBar));
  statusBar_->setFrameShape(QFrame::StyledPanel);
  statusBar_->setFrameShadow(QFrame::Sunken);
  // Leaves room for the status icon, which is a child of the bar and covers x 3 to 18.
  statusBar_->setIndent(22);
  statusBar_->setToolTip("Click to view internet resources and related software");
  statusIcon_ = new QLabel(statusBar_);
  statusIcon_->setObjectName("statusIcon");
  statusIcon_->setGeometry(3, 3, 16, 16);
}

QAction* MainWindow::AddAction(QMenu* menu, int id, const char* text, bool enabled) {
  auto* action = menu->addAction(QString::fromUtf8(text));
  action->setObjectName(ControlName(id));
  action->setEnabled(enabled);
  QObject::connect(action, &QAction::triggered, menu, [this, id] { Command(id, kNotifyClicked); });
  // The first action made for an id is the one that Action() finds. A second one, such as Logs in
  // the status list menu or the exit item in the tray menu, still sends its command, but Refresh
  // and the other callers of Action() do not reach it.
  if (!actions_.count(id)) actions_[id] = action;
  return action;
}

void MainWindow::BuildMenus(QWidget& w) {
  menuBar_ = new QMenuBar(&w);
  menuBar_->setObjectName("menuBar");
  // Kept inside the window even on a desktop with a global menu bar, because Relayout places
  // everything below it.
  menuBar_->setNativeMenuBar(false);

  QMenu* phone = menuBar_->addMenu("&Phone");
  // The text after the tab is a caption only. The keys themselves are handled in OnKeyDown, so a
  // shortcut has to be changed in both places.
  AddAction(phone, kCmdDial, "&Dial\tCtrl+D");
  AddAction(phone, kCmdRedial, "R&eDial\tCtrl+E");
  AddAction(phone, kCmdHangUp, "&Hangup\tCtrl+H");
  AddAction(phone, kCmdAnswer, "&Answer Call\tCtrl+A");
  AddAction(phone, kCmdReject, "&Reject Call\tCtrl+R");
  AddAction(phone, kCmdClear, "&Clear");
  phone->addSeparator();
  AddAction(phone, kCmdDndOn, "Do Not Disturb O&n\tCtrl+N")->setCheckable(true);
  AddAction(phone, kCmdDndOff, "Do Not Disturb &Off\tCtrl+O");
  phone->addSeparator();
  // These three start disabled; Refresh enables them when the dial box has text, this one only if
  // there is an address book as well.
  AddAction(phone, kCmdAddToBook, "Add to Address &Book...", false);
  AddAction(phone, kCmdAddIntercom, "Add &Intercom Button...", false);
  AddAction(phone, kCmdAddQuickTransfer, "Add Quick Trans&fer...", false);
  phone->addSeparator();
  AddAction(phone, kCmdInvite, "In&vite friend...");
  phone->addSeparator();
  AddAction(phone, kCmdTurnOff, "Exit (&Turn off)");
  AddAction(phone, kCmdCloseToTray, "E&xit (C&lose to tray)");

  QMenu* tools = menuBar_->addMenu("&Tools");
  AddAction(tools, kCmdOptions, "O&ptions...");
  AddAction(tools, kCmdConfigureLine, "&Configure Line");
  // The two wizard items are enabled by SetWizardHandlers once there is a handler to run.
  AddAction(tools, kCmdAudioWizard, "Run Audio Setup &Wizard...", false);
  AddAction(tools, kCmdNetworkWizard, "Run &Networking Setup Wizard...", false);
  tools->addSeparator();
  AddAction(tools, kCmdAddressBook, "&Address Book", !options_.contactsPath.empty());
  AddAction(tools, kCmdLogs, "&Logs");
  AddAction(tools, kCmdRecordings, "&Recordings Folder");
  tools->addSeparator();
  AddAction(tools, kCmdShowToolBar, "Show &Toolbar")->setCheckable(true);
  AddAction(tools, kCmdShowStatus, "Show Status &Window")->setCheckable(true);
  tools->addSeparator();
  AddAction(tools, kCmdRelatedPrograms, "Install Related Programs...", false);
  AddAction(tools, kCmdUpdateCheck, "Check for Updates...");

  QMenu* help = menuBar_->addMenu("&Help");
  AddAction(help, kCmdHelp, "&Help Contents");
  help->addSeparator();
  AddAction(help, kCmdHomePage, "Veltrix Home Page");
  AddAction(help, kCmdSupportPage, "Veltrix Support Page");
  AddAction(help, kCmdSignupPage, "Veltrix Signup Page");
  help->addSeparator();
  AddAction(help, kCmdAbout, "&About...");

  // Line button menu: the shared Answer and Reject items.
  lineMenu_ = new QMenu(&w);
  lineMenu_->setObjectName("lineMenu");
  // These are the same QAction objects as in the Phone and Tools menus, so enabling one in Refresh
  // shows in each menu that holds it. The main menus must therefore be filled first.
  lineMenu_->addAction(actions_[kCmdAnswer]);
  lineMenu_->addAction(actions_[kCmdReject]);
  lineMenu_->addAction(actions_[kCmdConfigureLine]);

  // Status list menu.
  statusMenu_ = new QMenu(&w);
  statusMenu_->setObjectName("statusListMenu");
  AddAction(statusMenu_, kCmdLogs, "Open &Logs Folder");
  AddAction(statusMenu_, kIdHelp, "&Help");

  // Intercom button menu.
  intercomMenu_ = new QMenu(&w);
  intercomMenu_->setObjectName("intercomMenu");
  AddAction(intercomMenu_, kCmdIntercomAdd, "&Add...");
  AddAction(intercomMenu_, kCmdIntercomEdit, "&Edit...");
  AddAction(intercomMenu_, kCmdIntercomDelete, "&Delete...");
}

void MainWindow::BuildTray() {
  // Tray menu. It has no parent window: it opens over the desktop.
  trayMenu_ = new QMenu;
  trayMenu_->setObjectName("trayMenu");
  QAction* open = AddAction(trayMenu_, kCmdOpen, "&Open Telvano");
  trayMenu_->setDefaultAction(open);
  trayMenu_->addSeparator();
  trayMenu_->addAction(actions_[kCmdHangUp]);
  trayMenu_->addAction(actions_[kCmdAnswer]);
  trayMenu_->addAction(actions_[kCmdReject]);
  trayMenu_->addSeparator();
  AddAction(trayMenu_, kCmdTurnOff, "E&xit (Turn the phone off)");
  // Without a tray the menu is still made, but tray_ stays null, which ShowBalloon and ClosePhone
  // allow for.
  if (!trayAvailable_) return;
  tray_ = new QSystemTrayIcon(LoadIcon(1));
  tray_->setToolTip("Telvano");
  tray_->setContextMenu(trayMenu_);
  QObject::connect(tray_, &QSystemTrayIcon::activated, tray_, [this](QSystemTrayIcon::ActivationReason reason) {
    // Trigger is the plain click; the context click opens the menu set above.
    if (reason == QSystemTrayIcon::Trigger) Show();
  });
  tray_->show();
}

// -------------------------------------------------------------- layout

void MainWindow::Relayout() {
  // Reads the settings anew on each call, so a caller writes its change first and then calls this.
  // Positions are fixed pixels: `top` is the space taken by the toolbar and `f` the upper edge of
  // the keypad frame, both counted from below the menu bar.
  QWidget* w = window();
  if (!w) return;
  const bool showToolBar = env_.settings.Read(setting::kShowToolBar);
  const bool showStatus = env_.settings.Read(setting::kShowStatus);

  // Intercom row: one button per auto-intercom entry, at most six.
  intercomEntries_ = 0;
  // intercomEntries_ is both the count so far and the index of the next button. Entries after the
  // sixth get no button, and DeleteIntercomButton checks its position against the final count.
  for (auto list = env_.settings.OpenList("AutoIntercom"); list.NextEntry() && intercomEntries_ < 6;) {
    const std::string key = list.EntryKey(list.number());
    const std::string name = env_.settings.Read(setting::kListEntryName.In(key));
    // 0 stands for no hot key, also when a key is stored but switched off; the tip then does not
    // mention one.
    const int hotKey =
        env_.settings.Read(setting::kListEntryUseKey.In(key)) ? env_.settings.Read(setting::kListEntryKey.In(key)) : 0;
    SkinnedButton* b = intercomButtons_[static_cast<size_t>(intercomEntries_)];
    b->setText(Q(name));
    b->setToolTip(hotKey ? QString("Click and hold the button or press [\"%1\"] to intercom \"%2\"")
                               .arg(Q(KeyText(static_cast<uint32_t>(hotKey))), Q(name))
                         : QString("Click and hold the button to intercom \"%1\"").arg(Q(name)));
    ++intercomEntries_;
  }

  // The menu bar's height depends on font and style, so it is asked for and added to every other
  // position.
  const int menuHeight = menuBar_->sizeHint().height();
  menuBar_->setGeometry(0, 0, kClientWidth, menuHeight);
  int top = 0;
  if (showToolBar) {
    const int barHeight = toolBar_->sizeHint().height();
    toolBar_->setGeometry(0, menuHeight, kClientWidth, barHeight);
    Item(kToolBarSeparator)->setGeometry(0, menuHeight + barHeight + 1, kClientWidth, 2);
    // Four pixels more than the bar itself: one of space, two for the separator and one of space
    // again.
    top = barHeight + 4;
  }
  toolBar_->setVisible(showToolBar);
  Item(kToolBarSeparator)->setVisible(showToolBar);

  // Takes y without the menu bar and adds its height here. An id that has no control is passed
  // over.
  auto place = [&](int id, int x, int y, int width, int height) {
    if (QWidget* c = Item(id)) c->setGeometry(x, menuHeight + y, width, height);
  };
  place(kDialBox, 4, top + 4, 246, 29);
  place(kDial, 254, top + 4, 35, 29);
  place(kHangup, 293, top + 4, 35, 29);

  // With no entries the row takes no height, and everything from the keypad down moves up.
  const int intercomRow = intercomEntries_ > 0 ? kIntercomRowHeight : 0;
  for (int n = 0; n < 6; ++n) {
    // Steps of 54 for a width of 52 leave a gap of 2; the sixth button runs from x 274 to 326.
    place(kFirstIntercom + n, 4 + 54 * n, top + 37, 52, 24);
    intercomButtons_[static_cast<size_t>(n)]->setVisible(n < intercomEntries_);
  }

  const int f = top + 37 + intercomRow;  // top of the keypad frame
  place(kKeypadFrame, 4, f, 190, 256);
  place(kLineStatus, 12, f + 8, 174, 40);
  for (int k = 0; k < 12; ++k) place(kFirstKey + k, 10 + 61 * (k % 3), f + 54 + 51 * (k / 3), 53, 43);
  for (int n = 0; n < kLineCount; ++n) place(kFirstLine + n, 206 + 39 * (n % 3), f + 33 * (n / 3), 35, 29);
  place(kSideFrame, 202, f + 64, 122, 62);
  place(kSpeakerIcon, 206, f + 67, 12, 12);
  place(kSpeakerMeter, 218, f + 68, 102, 10);
  place(kSpeakerSlider, 218, f + 80, 102, 14);
  place(kMicrophoneIcon, 206, f + 97, 12, 12);
  place(kMicrophoneMeter, 218, f + 98, 102, 10);
  place(kMicrophoneSlider, 218, f + 110, 102, 14);
  const int sideIds[] = {kHold, kTransfer, kRecord, kConference, kIntercom, kDoNotDisturb};
  // The last of the six starts at f + 233 and ends at f + 253, just above the lower edge of the
  // keypad frame at f + 256.
  for (int i = 0; i < 6; ++i) place(sideIds[i], 206, f + 128 + 21 * i, 114, 20);

  // The status list counts towards the height only while it is shown. It is given its place below
  // in either case.
  clientHeight_ = kBaseClientHeight + (showStatus ? kStatusListHeight : 0) + top + intercomRow;
  place(kStatusList, 4, f + 260, kClientWidth - 8, kStatusListHeight - 4);
  statusList_->setVisible(showStatus);
  // Measured from the bottom, so clientHeight_ must be known by now.
  place(kStatusBar, 0, clientHeight_ - kStatusBarHeight, kClientWidth, kStatusBarHeight);

  // Nothing in this layout stretches, so the window is held at exactly the size worked out above.
  w->setFixedSize(kClientWidth, menuHeight + clientHeight_);
  // A click on a checkable item has already flipped its tick, so it is set from the setting again.
  // setChecked does not emit triggered, and no new command results.
  if (QAction* a = Action(kCmdShowToolBar)) a->setChecked(showToolBar);
  if (QAction* a = Action(kCmdShowStatus)) a->setChecked(showStatus);
  // The control that the bubble points at may have moved.
  hint_->Reposition();
  w->update();
}

void MainWindow::RestorePlacement() {
  QWidget* w = window();
  int x = env_.settings.Read(setting::kWindowX);
  int y = env_.settings.Read(setting::kWindowY);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desk = screen->availableVirtualGeometry();
    const QSize size = w->frameGeometry().size().expandedTo(w->size());
    // right() is the last pixel inside, hence the + 1: a desktop from 0 to 1919 and a window 336
    // wide allow x up to 1584. The inner max matters when the window is larger than the desktop,
    // as std::clamp requires that the lower bound is not above the upper one; the window then
    // starts at the left edge.
    x = std::clamp(x, desk.left(), std::max(desk.left(), desk.right() + 1 - size.width()));
    y = std::clamp(y, desk.top(), std::max(desk.top(), desk.bottom() + 1 - size.height()));
  }
  w->move(x, y);
}

void MainWindow::SavePlacement() {
  QWidget* w = window();
  // A minimised window has no position worth coming back to, so the stored one is kept.
  if (!w || w->isMinimized()) return;
  env_.settings.Write(setting::kWindowX, w->x());
  env_.settings.Write(setting::kWindowY, w->y());
}

void MainWindow::UpdateLineCaptions() {
  // Also called after the options sheet, where the display names may have changed.
  for (int n = 0; n < kLineCount; ++n) {
    const std::string name = env_.settings.Read(setting::kDisplayName.In(env_.settings.AccountSubkey(n)));
    QString tip = QString("Line %1").arg(n + 1);
    if (!name.empty()) tip += QString(" - [%1]").arg(Q(name));
    lineButtons_[static_cast<size_t>(n)]->setToolTip(tip);
  }
}

// ------------------------------------------------------------ the view

std::string MainWindow::DialText() const { return dialBox_->currentText().toStdString(); }

// Closes the suggestions first, since they belong to the old text. Refresh follows because the
// Dial and Hangup buttons and several menu items depend on whether there is any text.
void MainWindow::SetDialText(const std::string& text) {
  if (suggestions_) suggestions_->Close();
  dialBox_->setEditText(Q(text));
  Refresh();
}

// insert() replaces a selection, such as the one CompleteDialText leaves: with "An" typed and "na"
// selected behind it, a 'd' gives "And".
void MainWindow::TypeIntoDialBox(char c) {
  QLineEdit* edit = dialBox_->lineEdit();
  edit->insert(QString(QChar(c)));
  dialBox_->setFocus();
  CompleteDialText();
}

// Completes the text before the caret from the drop-down's entries; the
// completed part is selected, so the next key replaces it.
void MainWindow::CompleteDialText() {
  QLineEdit* edit = dialBox_->lineEdit();
  // Text behind the caret is left out, because it may be the part that an earlier completion
  // added.
  const QString typed = edit->text().left(edit->cursorPosition());
  if (typed.isEmpty()) return;
  for (int i = 0; i < dialBox_->count(); ++i) {
    const QString entry = dialBox_->itemText(i);
    // An entry must be longer than the typed text, or there would be nothing to add. The separator
    // line starts with '_' and is never offered.
    if (entry.size() > typed.size() && entry.startsWith(typed, Qt::CaseInsensitive) && !entry.startsWith('_')) {
      QSignalBlocker block(dialBox_);
      // The typed part keeps the user's capitals: "an" with the entry "Anna <12>" becomes "anna
      // <12>", with the last 7 characters selected.
      edit->setText(typed + entry.mid(typed.size()));
      edit->setSelection(static_cast<int>(typed.size()), static_cast<int>(entry.size() - typed.size()));
      return;
    }
  }
}

void MainWindow::FillRecentList() {
  // Giving the box a new model can change its edit field, so text and caret are saved here and put
  // back at the end. Blocking the box's signals keeps this exchange from looking like an edit by
  // the user.
  QSignalBlocker block(dialBox_);
  QLineEdit* edit = dialBox_->lineEdit();
  const QString text = edit->text();
  const int caret = edit->cursorPosition();
  // The entries go into a new model that is handed to the box whole: with
  // thousands of contacts, adding them one by one to the shown list costs
  // many times more.
  auto* model = new QStandardItemModel(dialBox_);
  auto add = [model](const QIcon& icon, const QString& entry) {
    auto* item = new QStandardItem(icon, entry);
    model->appendRow(item);
    return item;
  };
  RecentCalls recent(env_.settings, env_.clock);
  for (const RecentEntry& entry : recent.Entries())
    add(WindowImage(entry.received ? kImageIncomingCall : kImageOutgoingCall), Q(entry.text))
        ->setData(QVariant::fromValue<qlonglong>(entry.date), Qt::UserRole);
  if (!options_.contactsPath.empty() && env_.settings.Read(setting::kShowAddressBook)) {
    const std::vector<ContactRecord> contacts = AddressBook(options_.contactsPath).Contacts();
    // The separator line cannot be chosen.
    if (!contacts.empty() && model->rowCount() > 0) add(QIcon(), "_____________________")->setEnabled(false);
    // Looked up once and shared by all contact rows.
    const QIcon contactImage = WindowImage(kImageContact);
    for (const ContactRecord& c : contacts)
      add(contactImage, Q(std::string(c.name).append(" <").append(c.phone).append(">")));
  }
  // The box deletes the model it made itself or was given before.
  dialBox_->setModel(model);
  // No entry is to be current after the refill. This can change the edit field, so the text is put
  // back after it, and the caret after the text.
  dialBox_->setCurrentIndex(-1);
  edit->setText(text);
  edit->setCursorPosition(caret);
}

// images_ remembers what each button shows, so Refresh can call this for every button without
// setting an unchanged icon again. ButtonImage answers from the same map.
void MainWindow::SetButtonImage(int id, WindowImageId image, bool pressed) {
  auto* b = Item<SkinnedButton>(id);
  if (!b) return;
  auto it = images_.find(id);
  if (it == images_.end() || it->second != image) {
    images_[id] = image;
    b->setIcon(WindowImage(image, b->iconSize().width()));
  }
  // Outside the test above, because a click can flip a checkable button while its image stays the
  // same.
  if (b->isCheckable()) b->setChecked(pressed);
}

WindowImageId MainWindow::ButtonImage(int id) const {
  auto it = images_.find(id);
  return it == images_.end() ? kImageNone : it->second;
}

QAction* MainWindow::Action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void MainWindow::Refresh() {
  // Works out everything anew from the dial text and the controller and keeps no record of what
  // changed, so it may be called at any time. Without a controller the initial values below show
  // an idle phone.
  if (!window()) return;
  const bool text = !dialBox_->currentText().isEmpty();
  bool ringing = false, call = false, dnd = false, conference = false;
  int transferLine = kNoLine;
  if (controller_) {
    for (int i = 0; i < kLineCount; ++i) ringing |= controller_->slot(i).line().state() == sip::LineState::kRinging;
    call = controller_->HasNormalCurrentCall();
    conference = controller_->conference().mixing;
    dnd = controller_->doNotDisturb();
    transferLine = controller_->transferLine();
  }

  // Text or a ringing line makes the button active, but not during a normal current call. With a
  // ringing line and no text, the tip offers to answer.
  SetButtonImage(kDial, (text || ringing) && !call ? kImageDial : kImageDialIdle);
  Item(kDial)->setToolTip(!text && ringing && !call ? "Answer Call" : "Dial");
  // The first case that holds decides. With one call current and another ringing, the button
  // offers to hang up and not to reject; the dial text counts only when there is nothing to end.
  if (call) {
    SetButtonImage(kHangup, kImageHangUp);
    Item(kHangup)->setToolTip("Hangup call");
  } else if (conference) {
    SetButtonImage(kHangup, kImageHangUp);
    Item(kHangup)->setToolTip("End the conference");
  } else if (ringing) {
    SetButtonImage(kHangup, kImageHangUp);
    Item(kHangup)->setToolTip("Reject incoming call");
  } else if (text) {
    SetButtonImage(kHangup, kImageClearDialText);
    Item(kHangup)->setToolTip("Clear the dial text");
  } else {
    SetButtonImage(kHangup, kImageClearOrHangUp);
    Item(kHangup)->setToolTip("Clear or Hangup call");
  }
  // kNoLine lies above the line indices, so any value below it names the line of a pending
  // transfer.
  SetButtonImage(kTransfer, transferLine < kNoLine ? kImageTransferPending : kImageTransfer, transferLine < kNoLine);
  const bool recording = controller_ && controller_->CurrentLineRecording();
  SetButtonImage(kRecord, recording ? kImageRecording : kImageRecord, recording);
  SetButtonImage(kDoNotDisturb, dnd ? kImageDoNotDisturbOn : kImageDoNotDisturbOff, dnd);
  SetButtonImage(kHold, kImageHold);
  UpdateConferenceButton();
  const bool intercomHeld = controller_ && controller_->intercomAllPressed();
  // The intercom buttons are not checkable, so only their image shows that they are held.
  SetButtonImage(kIntercom, intercomHeld ? kImageIntercomHeld : kImageIntercom, intercomHeld);
  for (int n = 0; n < kLineCount; ++n) {
    const bool held = controller_ && controller_->intercomButtonPressed(n);
    SetButtonImage(kFirstIntercom + n, held ? kImageIntercomHeld : kImageIntercomReleased, held);
  }

  Action(kCmdDial)->setEnabled(text);
  Action(kCmdClear)->setEnabled(text);
  Action(kCmdAddToBook)->setEnabled(text && addressBook_);
  Action(kCmdAddIntercom)->setEnabled(text);
  Action(kCmdAddQuickTransfer)->setEnabled(text);
  Action(kCmdAnswer)->setEnabled(ringing);
  Action(kCmdReject)->setEnabled(ringing);
  Action(kCmdHangUp)->setEnabled(call);
  Action(kCmdDndOn)->setChecked(dnd);
  // During a call typed digits go to the call through OnKeyDown, so the box is locked.
  dialBox_->setEnabled(!call);

  UpdateLineButtons();
  UpdateLineStatus();
}

bool MainWindow::AnyLineFlashing() const {
  if (!controller_) return false;
  for (int i = 0; i < kLineCount; ++i) {
    const int mark = controller_->lineMark(i);
    if (mark == kMarkRinging || mark == kMarkOnHold) return true;
  }
  return false;
}

void MainWindow::UpdateLineButtons() {
  for (int i = 0; i < kLineCount; ++i) {
    const int mark = controller_ ? controller_->lineMark(i) : kMarkIdle;
    bool on = false;
    switch (mark) {
      case kMarkInCall: on = true; break;
      // Ringing flashes once a second, hold twice as fast; the flash timer
      // steps every 500 ms.
      case kMarkRinging: on = (flashStep_ / 2) % 2 == 0; break;
      // Over the steps 0, 1, 2, 3 ringing gives on, on, off, off and hold gives on, off, on, off.
      case kMarkOnHold: on = flashStep_ % 2 == 0; break;
      default: break;
    }
    SetButtonImage(kFirstLine + i, on ? kImageLineLampOn : kImageLineLampOff);
  }
  // Set only when it is not running yet; otherwise frequent calls of Refresh would keep pushing
  // the next step back.
  if (AnyLineFlashing() && !env_.gui.IsTimerArmed(kFlashTimer))
    env_.gui.SetTimer(kFlashTimer, 500, [this] { OnFlashTimer(); });
}

void MainWindow::OnFlashTimer() {
  // Killed first so that UpdateLineButtons finds it unarmed and can set it again. When no line
  // flashes any more, it stays off.
  env_.gui.KillTimer(kFlashTimer);
  ++flashStep_;
  UpdateLineButtons();  // re-arms while a button still flashes
}

// Plain without a conference, lit while the local user is in it, and
// alternating every 500 ms while it is paused.
void MainWindow::UpdateConferenceButton() {
  const ConferenceButton state = controller_ ? controller_->conference().button : ConferenceButton::kPlain;
  bool lit = state == ConferenceButton::kLit;
  if (state == ConferenceButton::kBlinking) {
    // Even steps are lit, so the first picture after a pause begins is the lit one.
    lit = conferenceBlinkStep_ % 2 == 0;
    if (!env_.gui.IsTimerArmed(kConferencePausedTimer))
      env_.gui.SetTimer(kConferencePausedTimer, kConferenceBlinkMs, [this] { OnConferenceBlinkTimer(); });
  } else {
    // Counting starts from 0 again at the next pause, and a timer still running from the last one
    // must not fire into a plain or lit button.
    conferenceBlinkStep_ = 0;
    env_.gui.KillTimer(kConferencePausedTimer);
  }
  SetButtonImage(kConference, lit ? kImageConferenceMixing : kImageConference);
}

void MainWindow::OnConferenceBlinkTimer() {
  env_.gui.KillTimer(kConferencePausedTimer);
  ++conferenceBlinkStep_;
  UpdateConferenceButton();  // re-arms while the conference is still paused
}

void MainWindow::UpdateLineStatus() {
  if (!lineStatus_) return;
  // Picks what the panel shows: the current line, else the first ringing one; else a conference
  // that is set up; else date and time. It runs every second from its timer and at the end of each
  // Refresh.
  int shown = kNoLine;
  if (controller_) {
    shown = controller_->currentLine();
    for (int i = 0; i < kLineCount && shown == kNoLine; ++i)
      if (controller_->slot(i).line().state() == sip::LineState::kRinging) shown = i;
  }
  char buffer[64];
  // A conference without a call of the local user's own: its first line's
  // number and the time since the conference started.
  if (shown == kNoLine && controller_ && controller_->conference().setUp) {
    std::string number;
    for (int i = 0; i < kLineCount && number.empty(); ++i)
      if (controller_->slot(i).inConference) number = controller_->slot(i).line().remoteNumber();
    // Held at 0 so that a clock set back does not show a negative time. 3725 seconds read 1:02:05.
    const long elapsed = static_cast<long>(std::max<int64_t>(0, env_.clock.WallSeconds() - controller_->conference().startTime));
    std::snprintf(buffer, sizeof buffer, "%ld:%.2ld:%.2ld", elapsed / 3600, (elapsed / 60) % 60, elapsed % 60);
    lineStatus_->SetTexts(Q(number), "Conference", buffer);
    return;
  }
  if (shown == kNoLine) {
    const LocalTime t = env_.clock.LocalNow();
    std::snprintf(buffer, sizeof buffer, "%.4d-%.2d-%.2d", t.year, t.month, t.day);
    const QString date = buffer;
    lineStatus_->SetTexts("Telvano          SIP: Veltrix", date, Q(TimeOfDayText(t)));
    return;
  }
  // A line can have been chosen only with a controller attached, so the pointer needs no test
  // here.
  LineSlot& slot = controller_->slot(shown);
  long elapsed = 0;
  // While connectTime is 0, as for a call not yet connected, the time stays at 0:00:00.
  if (slot.connectTime > 0) elapsed = static_cast<long>(std::max<int64_t>(0, env_.clock.WallSeconds() - slot.connectTime));
  std::snprintf(buffer, sizeof buffer, "%ld:%.2ld:%.2ld", elapsed / 3600, (elapsed / 60) % 60, elapsed % 60);
  lineStatus_->SetTexts(Q(slot.line().remoteNumber()), Q(Format("Line %d", shown + 1)), buffer);
}

void MainWindow::ShowStatusMessage(const std::string& text, StatusIcon icon) {
  statusBar_->setText(Q(text));
  const WindowImageId image = icon == StatusIcon::kCalling        ? kImageCalling
                              : icon == StatusIcon::kDisconnected ? kImageDisconnected
                                                                  : kImageNone;
  statusIcon_->setPixmap(image ? WindowImage(image).pixmap(16, 16) : QPixmap());
  // The message stays for 13 seconds; then OnStatusBarTimer clears its icon and goes on with the
  // information lines.
  env_.gui.SetTimer(kStatusBarTimer, 13000, [this] { OnStatusBarTimer(); });
}

QString MainWindow::StatusBarText() const { return statusBar_->text(); }

void MainWindow::OnStatusBarTimer() {
  env_.gui.KillTimer(kStatusBarTimer);
  // Wraps around: with three lines, 2 is followed by 0. Each line then stays for 8 seconds.
  infoLine_ = (infoLine_ + 1) % static_cast<int>(std::size(kInfoLines));
  statusBar_->setText(kInfoLines[infoLine_]);
  statusIcon_->setPixmap(QPixmap());
  env_.gui.SetTimer(kStatusBarTimer, 8000, [this] { OnStatusBarTimer(); });
}

// Gives null for an index out of range. ShowHint passes that on to the bubble, which stays hidden
// when it has no anchor.
QWidget* MainWindow::HintTarget(HintAnchor anchor, int lineIndex) const {
  switch (anchor) {
    case HintAnchor::kDialBox: return dialBox_;
    case HintAnchor::kLineButton:
      return lineIndex >= 0 && lineIndex < kLineCount ? lineButtons_[static_cast<size_t>(lineIndex)] : nullptr;
    case HintAnchor::kConferenceButton: return Item(kConference);
    case HintAnchor::kIntercomButton: return Item(kIntercom);
    case HintAnchor::kTransferButton: return Item(kTransfer);
    case HintAnchor::kDialButton: return Item(kDial);
    case HintAnchor::kHangupButton: return Item(kHangup);
    case HintAnchor::kIntercomEntryButton:
      return lineIndex >= 0 && lineIndex < kLineCount ? intercomButtons_[static_cast<size_t>(lineIndex)] : nullptr;
  }
  return nullptr;
}

void MainWindow::ShowHint(HintAnchor anchor, int lineIndex, const std::string& text, const std::string& title,
                          HintIcon icon) {
  QString body = Q(text);
  // The texts may carry CR LF line ends; only the line feed is passed on to the bubble.
  body.replace("\r\n", "\n");
  hint_->Open(HintTarget(anchor, lineIndex), body, Q(title), static_cast<int>(icon));
}

void MainWindow::CloseHint() { hint_->Close(); }

void MainWindow::ShowBalloon(const std::string& text) {
  // Recorded even when there is no tray icon to show it.
  lastBalloon_ = text;
  QString body = Q(text);
  body.replace("\r\n", "\n");
  if (tray_) tray_->showMessage(QString(), body, QSystemTrayIcon::NoIcon, 15000);
}

void MainWindow::Show() {
  QWidget* w = window();
  w->showNormal();
  w->raise();
  w->activateWindow();
  // This may open the progress window of an update check, so its owner is shown and active by now.
  RunPeriodicOffers();
  hint_->Reposition();
  // Bringing the window to the front counts as having seen the missed calls.
  if (controller_) controller_->ClearMissedCalls();
}

// Each time the window comes to the front: a silent update check every 90
// days. The related-programs offer waits until its wizard exists.
void MainWindow::RunPeriodicOffers() {
  if (DuePeriodicOffer(env_.settings, env_.clock.WallSeconds(), false) == PeriodicOffer::kSilentUpdateCheck)
    CheckForUpdates(window(), env_.settings, true, options_.opener);
}

void MainWindow::Hide() {
  SavePlacement();
  window()->hide();
  // The bubble is a window of its own; Reposition takes it off the screen now that its owner is
  // hidden.
  hint_->Reposition();
}

// ------------------------------------------------------------ commands

void MainWindow::AttachController(PhoneController* controller) {
  // Null is allowed and detaches: Refresh then shows an idle phone. Otherwise the controller is
  // given ClosePhone as its way to close the window.
  controller_ = controller;
  if (controller_) controller_->SetCloseHandler([this] { ClosePhone(); });
  Refresh();
}

void MainWindow::ClosePhone() {
  SavePlacement();
  if (addressBook_ && addressBook_->isOpen()) addressBook_->Command(kIdCancel, kNotifyClicked);
  if (tray_) {
    tray_->hide();
    delete tray_;
    // Null, so that the destructor does not delete the icon again and ShowBalloon finds none.
    tray_ = nullptr;
  }
  hint_->Close();
  window()->hide();
  // Last of all, when the icon, the bubble and the window are off the screen; nothing in this
  // method runs after it.
  if (onClose_) onClose_();
}

bool MainWindow::OnCancel() {
  // The close box never ends the phone: it keeps receiving calls.
  if (trayAvailable_)
    Hide();
  else
    window()->showMinimized();
  // False refuses the close in both cases, as the window has been hidden or minimised in its
  // place.
  return false;
}

void MainWindow::OnHelp() { OpenManual(0); }

bool MainWindow::DialogEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      // Such events already arrive while the window is being built, before the bubble exists.
      if (hint_) hint_->Reposition();
      break;
    default:
      break;
  }
  // The events are only watched here, so each is left to its normal handling.
  return false;
}

// Clicks the on-screen button and so takes the same way as the mouse, through OnCommand to
// SendKey. A character that no button carries does nothing.
void MainWindow::PressKey(char c) {
  for (SkinnedButton* key : keys_) {
    if (key->property("key").toChar() == QChar(c)) {
      key->click();
      return;
    }
  }
}

bool MainWindow::OnKeyDown(uint32_t code) {
  // Until a controller is attached no key is taken here, not even for commands that would work
  // without one.
  if (!controller_) return false;
  // The low 16 bits are the key and the three flags its modifiers. A comparison with the whole
  // `code`, as in the switch below, therefore holds only for exactly the modifiers it names.
  const uint32_t vk = code & 0xFFFF;
  const uint32_t modifiers = code & (kKeyCtrl | kKeyAlt | kKeyShift);
  // During a normal call the keypad has the first claim on plain keys, and letters press their
  // digit: 'P' gives '7'. Ctrl combinations match none of the tests and go on to the commands
  // below.
  if (controller_->HasNormalCurrentCall()) {
    char key = 0;
    // Digits come in two ranges, '0' to '9' and 0x60 to 0x69; in the second, 0x65 gives '0' + 5,
    // which is '5'.
    if (code == 0x0D) key = '#';
    else if (code == 0x1B) key = '*';
    else if (code == (kKeyShift | '3')) key = '#';
    else if (code == (kKeyShift | '8')) key = '*';
    else if (modifiers == 0 && vk >= '0' && vk <= '9') key = static_cast<char>(vk);
    else if (modifiers == 0 && vk >= 0x60 && vk <= 0x69) key = static_cast<char>('0' + (vk - 0x60));
    else if (code == 0x6A) key = '*';
    else if ((modifiers == 0 || modifiers == kKeyShift) && vk >= 'A' && vk <= 'Z') key = KeyOfLetter(static_cast<char>(vk));
    if (key) {
      PressKey(key);
      return true;
    }
  }
  int command = 0;
  switch (code) {
    // Escape gets here only outside a normal call; during one it has already been sent as '*'.
    case 0x1B: command = kCmdClear; break;
    case kKeyCtrl | 'A': command = kCmdAnswer; break;
    case kKeyCtrl | 'D': command = kCmdDial; break;
    case kKeyCtrl | 'E': command = kCmdRedial; break;
    case kKeyCtrl | 'H': command = kCmdHangUp; break;
    case kKeyCtrl | 'N': command = kCmdDndOn; break;
    case kKeyCtrl | 'O': command = kCmdDndOff; break;
    case kKeyCtrl | 'R': command = kCmdReject; break;
    // Pressed directly, in a call or not, because the tests above do not cover this code.
    case 0x6E: PressKey('*'); return true;
    default: break;
  }
  // Any other key goes to the address book's own keys when it is open.
  if (command == 0) return addressBook_ && addressBook_->isOpen() && addressBook_->OnKeyDown(code);
  // Sent whether or not the menu item is enabled, so the handler has to allow for having nothing
  // to act on.
  Command(command, kNotifyClicked);
  return true;
}

void MainWindow::OpenLineMenu(int index) {
  if (index < 0 || index >= kLineCount) return;
  // The menu's Configure Line arrives as a bare command id, so the line it was opened for is left
  // in the settings.
  env_.settings.Write(setting::kLineConfigure, index);
  SkinnedButton* b = lineButtons_[static_cast<size_t>(index)];
  lineMenu_->popup(b->mapToGlobal(QPoint(0, b->height())));
}

void MainWindow::SetSpeakerLevels(std::span<const int8_t> levels) { speakerMeter_->SetLevels(levels); }
void MainWindow::SetMicrophoneLevels(std::span<const int8_t> levels) { microphoneMeter_->SetLevels(levels); }

// The maker's web sites are settings; a page path starting with '+' is on
// the second.
void MainWindow::OpenWebPage(const std::string& path) {
  // "+a/b" opens a/b.html on the second host and "a/b" the same page on the first. An empty path
  // is tested before its first character is read.
  const bool second = !path.empty() && path[0] == '+';
  const std::string host = env_.settings.Read(second ? setting::kMakerWebHost2 : setting::kMakerWebHost);
  options_.opener(std::string("https://").append(host).append("/").append(second ? path.substr(1) : path).append(".html"));
}

void MainWindow::OpenOptions(int startPage) {
  // hook: the USB handset stops while the sheet is open.
  // The system-wide hot keys are released while it is open (a key being
  // captured must reach the sheet) and registered again after it.
  if (controller_) controller_->UnregisterHotKeys();
  // A destructor registers the keys again, so it happens on every way out, the early return after
  // Cancel included. It runs at the end of the function, after the restart below.
  struct Reregister {
    PhoneController* c;
    ~Reregister() {
      if (c) c->RegisterHotKeys();
    }
  } reregister{controller_};
  OptionsContext context{env_.settings, options_.opener, std::string("https://").append(env_.settings.Read(setting::kMakerWebHost)).append("/r/veltrix_signup.html")};
  context.audio = options_.audio;
  context.trace = options_.trace;
  context.tonePlayer = options_.tonePlayer;
  context.runAtLogon = RunAtLogonPlace{install::InstallLocationsOfThisProcess(), platform::OwnProgramPath()};
  context.logFolder = activityLog_.folder();
  // The Audio page's button runs the audio test, the Network page's the
  // networking set-up, over the sheet.
  if (onAudioTest_) context.runAudioWizard = onAudioTest_;
  if (onNetworkWizard_) context.runNetworkWizard = onNetworkWizard_;
  // Only a SettingsStore has a data folder. With any other kind of Settings the contacts file
  // keeps the context's default.
  if (const auto* store = dynamic_cast<const SettingsStore*>(&env_.settings)) {
    context.contactsFile = store->UserDataFolder() + "/" + kContactsFileName;
    // Inside the phone's own data folder, so that a phone run under its
    // own home keeps its recordings there.
    context.recordingsFolder = store->UserDataFolder() + "/Recordings";
  }
  // While "Recorder"\"Folder" is empty the recorder writes to "Telvano" in
  // the documents folder (under TELVANO_HOME, inside that home): the page
  // shows that folder, so that OK keeps the recordings where they were.
  if (const std::string documents = env_.documentsFolder ? env_.documentsFolder() : std::string(); !documents.empty())
    context.recordingsFolder = documents + "/Telvano";
  const bool ok = options_.showOptions ? options_.showOptions(context, window(), startPage)
                                       : ShowOptions(context, window(), startPage);
  // After Cancel nothing restarts, so calls in progress are not disturbed by a mere look at the
  // options.
  if (!ok) return;
  // New settings take effect through a restart: by the handler when one is set, else of the lines
  // alone, never both.
  if (onRestart_)
    onRestart_();
  else if (controller_)
    controller_->RestartLines();
  ShowStoredVolumes();
  UpdateLineCaptions();
}

void MainWindow::ShowStoredVolumes() {
  if (!window()) return;
  // Needed after the options sheet and the audio wizard, since both may have stored new volumes
  // behind the sliders' back.
  speakerSlider_->SetValue(env_.settings.Read(setting::kPlayVolume));
  microphoneSlider_->SetValue(env_.settings.Read(setting::kRecordVolume));
  // The devices take the new volumes now, through the mixer where there is one.
  if (onVolume_) {
    onVolume_(false, speakerSlider_->value());
    onVolume_(true, microphoneSlider_->value());
  }
}

void MainWindow::SetWizardHandlers(WizardHandler audio, WizardHandler networking, WizardHandler audioTest) {
  // An empty handler turns its menu item off. The audio test has no item of its own and is only
  // passed on to the options sheet.
  onAudioWizard_ = std::move(audio);
  onNetworkWizard_ = std::move(networking);
  onAudioTest_ = std::move(audioTest);
  Action(kCmdAudioWizard)->setEnabled(static_cast<bool>(onAudioWizard_));
  Action(kCmdNetworkWizard)->setEnabled(static_cast<bool>(onNetworkWizard_));
}

void MainWindow::OpenLogsFolder() { options_.opener(activityLog_.folder()); }

void MainWindow::ToggleSetting(const BoolSetting& shown) {
  // The setting itself is the state. Relayout reads it back and brings visibility, window height
  // and the menu's tick into line, so the write has to come first.
  env_.settings.Write(shown, !env_.settings.Read(shown));
  Relayout();
}

// Null when there is no contacts file. Otherwise the returned window stays owned by this object.
AddressBookWindow* MainWindow::OpenAddressBook() {
  if (!addressBook_) return nullptr;
  addressBook_->Open(window());
  return addressBook_.get();
}

void MainWindow::AddToAddressBook() {
  if (!addressBook_ || DialText().empty()) return;
  // The dial text can be a list entry of the form "name <number>", as FillRecentList makes them,
  // so only its number part is handed to the dialog. The position -1 stands for a new contact.
  ContactDialog dialog(addressBook_->book(), -1, SplitDialText(DialText()).number, options_.contactPrompts);
  if (dialog.Run(window()) && addressBook_->isOpen()) addressBook_->ReloadList(0);
}

// hook: the system-wide hot keys are released while an intercom dialog is
// open and registered again after it.
void MainWindow::AddIntercomButton(int position) {
  // A negative position adds an entry, any other edits the one at that place. Only a new entry
  // starts with the number from the dial box, which may be empty.
  const std::string preset = position < 0 ? SplitDialText(DialText()).number : std::string();
  AutoIntercomDialog dialog(env_.settings, position, preset, options_.contactPrompts);
  if (controller_) controller_->UnregisterHotKeys();
  if (dialog.Run(window())) Relayout();
  if (controller_) controller_->RegisterHotKeys();
  if (addressBook_ && addressBook_->isOpen()) addressBook_->ReloadList(addressBook_->selectedPosition());
}

void MainWindow::DeleteIntercomButton(int position) {
  if (position < 0 || position >= intercomEntries_) return;
  // CompletePrompts is applied first so that confirm can be called without a test, even if the
  // options set none.
  const ContactPrompts prompts = CompletePrompts(options_.contactPrompts);
  if (!prompts.confirm(window(), "Confirm Delete", "Are you sure you want to delete the selected auto-intercom?"))
    return;
  // Released before the entry goes and registered after it, so that no hot key is left for an
  // entry that no longer exists.
  if (controller_) controller_->UnregisterHotKeys();
  AutoIntercomList(env_.settings).Remove(position);
  if (controller_) controller_->RegisterHotKeys();
  Relayout();
  if (addressBook_ && addressBook_->isOpen()) addressBook_->ReloadList(addressBook_->selectedPosition());
}

void MainWindow::AddQuickTransfer() {
  if (DialText().empty()) return;
  // Here the name part of the dial text is used as well, as the dialog asks for both.
  const QuickTransferItem preset = SplitDialText(DialText());
  QuickTransferDialog dialog(env_.settings, -1, preset.name, preset.number, options_.contactPrompts);
  dialog.Run(window());
  if (addressBook_ && addressBook_->isOpen()) addressBook_->ReloadList(addressBook_->selectedPosition());
}

void MainWindow::OpenQuickTransferList() {
  QuickTransferListDialog dialog(env_.settings, options_.contactPrompts);
  dialog.Run(window());
  if (addressBook_ && addressBook_->isOpen()) addressBook_->ReloadList(addressBook_->selectedPosition());
}

void MainWindow::ExitTurnOff() {
  // 0 goes on in the background, 1 ends the phone and 2 does nothing. The question asks whether to
  // keep receiving calls, so Yes hides the window and No closes the phone.
  int answer = 2;
  if (options_.confirmExit) {
    answer = options_.confirmExit();
  } else {
    const auto button = QMessageBox::question(window(), "Confirm Exit",
                                              "Do you want Telvano to continue to receive calls in the background?",
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    answer = button == QMessageBox::Yes ? 0 : button == QMessageBox::No ? 1 : 2;
  }
  if (answer == 0) Hide();
  if (answer == 1) ClosePhone();
}

void MainWindow::OpenTransferMenu() {
  if (!controller_) return;
  PhoneController& c = *controller_;
  // The entries need a call to transfer and no transfer already pending. The Manage item is
  // enabled exactly when they are not.
  const bool entriesEnabled = c.HasNormalCurrentCall() && c.transferLine() >= kNoLine;
  const std::vector<QuickTransferTarget> targets = c.quickTransferTargets().All();
  if (!transferMenu_) {
    transferMenu_ = new QMenu(window());
    transferMenu_->setObjectName("transferMenu");
  }
  // One menu is kept and refilled at each opening, so it shows the targets as they are now.
  // clear() deletes the old entries, and their connections go with them.
  transferMenu_->clear();
  for (size_t n = 0; n < targets.size(); ++n) {
    QAction* entry = transferMenu_->addAction(QString::fromStdString(QuickTransferTargets::Caption(targets[n])));
    entry->setData(kFirstQuickTransfer + static_cast<int>(n));
    entry->setEnabled(entriesEnabled);
    const int position = static_cast<int>(n);
    QObject::connect(entry, &QAction::triggered, transferMenu_, [this, position] {
      if (controller_) controller_->QuickTransfer(position);
    });
  }
  transferMenu_->addSeparator();
  QAction* manage = transferMenu_->addAction("Manage Quick Transfer List...");
  // With three targets the entries carry the offsets 0 to 2 and this item 4; the offset in between
  // is not used.
  manage->setData(kFirstQuickTransfer + static_cast<int>(targets.size()) + 1);
  manage->setEnabled(!entriesEnabled);
  QObject::connect(manage, &QAction::triggered, transferMenu_, [this] { OpenQuickTransferList(); });
  QWidget* button = Item(kTransfer);
  transferMenu_->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// Menu commands, shortcuts and control notifications all end here. The first switch serves what
// works without a controller and mostly returns at once; the rest needs one. `code` tells a click
// from a press, a release, an arrow or an edit, and is kNotifyClicked for menu commands and
// shortcuts.
void MainWindow::OnCommand(int id, int code) {
  // Commands that need no controller.
  switch (id) {
    case kCmdLogs: OpenLogsFolder(); return;
    case kCmdUpdateCheck: CheckForUpdates(window(), env_.settings, false, options_.opener); return;
    case kCmdShowStatus: ToggleSetting(setting::kShowStatus); return;
    case kCmdShowToolBar: ToggleSetting(setting::kShowToolBar); return;
    case kCmdHelp: OnHelp(); return;
    case kCmdHomePage:
    case kCmdHomePageToo: OpenWebPage("r/veltrix_home"); return;
    case kCmdSupportPage: OpenWebPage("r/veltrix_support"); return;
    case kCmdSignupPage: OpenWebPage("r/veltrix_signup"); return;
    case kCmdInvite: OpenWebPage(kInviteFriendPage); return;
    case kCmdOpen: Show(); return;
    case kCmdOptions: OpenOptions(kOptionsStartGeneral); return;
    case kCmdConfigureLine: OpenOptions(kOptionsStartLines); return;
    case kCmdAudioWizard:
      if (onAudioWizard_) {
        onAudioWizard_(window());
        ShowStoredVolumes();
      }
      return;
    case kCmdNetworkWizard:
      if (onNetworkWizard_) onNetworkWizard_(window());
      return;
    case kCmdCloseToTray: Hide(); return;
    case kCmdTurnOff: ExitTurnOff(); return;
    case kCmdAddressBook: OpenAddressBook(); return;
    // Breaks where its neighbours return: the second switch handles the box too, for its edit
    // notifications and the Refresh.
    case kDialBox:
      // The drop-down's recent calls and contacts need no controller.
      if (code == kNotifyDropDown) FillRecentList();
      break;
    case kCmdAddToBook: AddToAddressBook(); return;
    case kCmdAddIntercom:
      if (!DialText().empty()) AddIntercomButton(-1);
      return;
    case kCmdAddQuickTransfer: AddQuickTransfer(); return;
    // Unlike the Phone menu's item, this one opens the dialog with an empty dial box as well.
    case kCmdIntercomAdd: AddIntercomButton(-1); return;
    case kCmdIntercomEdit: AddIntercomButton(intercomMenuButton_); return;
    case kCmdIntercomDelete: DeleteIntercomButton(intercomMenuButton_); return;
    case kCmdAbout: {
      QDialog about(window());
      about.setWindowTitle("About Telvano");
      auto* layout = new QVBoxLayout(&about);
      auto* picture = new AboutPicture(AboutPicture::Mode::kAbout, &about);
      picture->setObjectName(ControlName(999));
      layout->addWidget(picture);
      auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
      QObject::connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
      layout->addWidget(buttons);
      about.exec();
      return;
    }
    default: break;
  }
  // What needs a controller is dropped without a message until one is attached.
  if (!controller_) return;
  PhoneController& c = *controller_;
  // The ids of a group are consecutive, so the distance from the first gives the key, line or
  // entry: kFirstKey + 9 sends '*'.
  if (id >= kFirstKey && id < kFirstKey + 12) {
    if (code == kNotifyClicked) c.SendKey(kKeyChars[id - kFirstKey]);
    return;
  }
  if (id >= kFirstLine && id < kFirstLine + kLineCount) {
    if (code == kNotifyClicked) c.LineButton(id - kFirstLine);
    return;
  }
  if (id >= kFirstIntercom && id < kFirstIntercom + kLineCount) {
    // A click notification is ignored here, since the press and the release already cover the
    // whole intercom call.
    if (code == kNotifyPressed) c.IntercomPress(id - kFirstIntercom);
    if (code == kNotifyReleased) c.IntercomRelease(id - kFirstIntercom);
    return;
  }
  if (id == kIntercom) {
    if (code == kNotifyPressed) c.IntercomAllPress();
    if (code == kNotifyReleased) c.IntercomAllRelease();
    return;
  }
  switch (id) {
    case kDial: c.Dial(true); break;
    case kHangup: c.HangUpOrReject(); break;
    case kHold: c.HoldButton(); break;
    case kConference: c.StartOrAddToConference(); break;
    case kRecord: c.ToggleRecording(); break;
    case kCmdRecordings: {
      const std::string folder = c.RecordingsFolder();
      if (!folder.empty()) options_.opener(folder);
      break;
    }
    case kTransfer:
      if (code == kNotifyArrow) {
        OpenTransferMenu();
      } else if (code == kNotifyClicked) {
        c.TransferButton();
      }
      break;
    // Toggles the controller's state and not the button's, which the click has already flipped by
    // itself.
    case kDoNotDisturb: c.SetDoNotDisturb(!c.doNotDisturb()); break;
    case kDialBox:
      if (code == kNotifyEditChange) {
        // Each further edit sets the timer again, so the hint waits until the typing has paused
        // for 3 seconds. The handler kills its timer first, which makes the hint appear once.
        if (c.transferLine() < kNoLine) {
          env_.gui.SetTimer(kTransferHintTimer, 3000, [this] {
            env_.gui.KillTimer(kTransferHintTimer);
            ShowHint(HintAnchor::kDialBox, 0, "Click the \"Dial\" button when you finish entering the number",
                     "Transfer", HintIcon::kNone);
          });
        }
        if (c.conference().setUp) {
          env_.gui.SetTimer(kConferenceHintTimer, kConferenceHintDelayMs, [this] {
            env_.gui.KillTimer(kConferenceHintTimer);
            ShowHint(HintAnchor::kDialBox, 0, "Click the \"Dial\" button when you finish entering the number",
                     "Invite to Conference", HintIcon::kNone);
          });
        }
      }
      // For every notification of the box, as its text decides what the buttons and menu items
      // offer.
      Refresh();
      break;
    case kSpeakerSlider:
    case kMicrophoneSlider: {
      const bool microphone = id == kMicrophoneSlider;
      const int value = (microphone ? microphoneSlider_ : speakerSlider_)->value();
      // Stored first and then applied. Without a volume handler the setting alone changes.
      env_.settings.Write(microphone ? setting::kRecordVolume : setting::kPlayVolume, value);
      if (onVolume_) onVolume_(microphone, value);
      break;
    }
    case kCmdDial: c.Dial(false); break;
    case kCmdRedial: {
      const std::string text = RecentCalls(env_.settings, env_.clock).RedialText();
      if (!text.empty()) c.DialNumber(text);
      break;
    }
    case kCmdHangUp: c.HangUp(); break;
    case kCmdAnswer: c.AnswerRinging(); break;
    case kCmdReject:
    case kCmdRejectFromMenu: c.RejectRinging(); break;
    // SetDialText also closes the suggestions and refreshes the buttons, which clearing the box
    // alone would not do.
    case kCmdClear: SetDialText(""); break;
    case kCmdDndOn: c.SetDoNotDisturb(true); break;
    case kCmdDndOff: c.SetDoNotDisturb(false); break;
    default: break;
  }
}

}  // namespace telvano
