#include "ui/controls/key_capture.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/controls/pictures.h"

namespace telvano {

namespace {

struct KeyRow {
  uint32_t virtualKey;
  const char* name;  // X11 key name
};

// Virtual keys that are not letters, digits or function keys.
constexpr KeyRow kNamedKeys[] = {
    {0x03, "Cancel"},    {0x08, "BackSpace"},  {0x09, "Tab"},         {0x0C, "Clear"},
    {0x0D, "Return"},    {0x10, "Shift_L"},    {0x11, "Control_L"},   {0x12, "Alt_L"},
    {0x13, "Pause"},     {0x14, "Caps_Lock"},  {0x1B, "Escape"},      {0x20, "space"},
    {0x21, "Prior"},     {0x22, "Next"},       {0x23, "End"},         {0x24, "Home"},
    {0x25, "Left"},      {0x26, "Up"},         {0x27, "Right"},       {0x28, "Down"},
    {0x29, "Select"},    {0x2A, "Print"},      {0x2B, "Execute"},     {0x2C, "Print"},
    {0x2D, "Insert"},    {0x2E, "Delete"},     {0x2F, "Help"},        {0x5B, "Super_L"},
    {0x5C, "Super_R"},   {0x5D, "Menu"},       {0x6A, "KP_Multiply"}, {0x6B, "KP_Add"},
    {0x6C, "KP_Separator"}, {0x6D, "KP_Subtract"}, {0x6E, "KP_Decimal"}, {0x6F, "KP_Divide"},
    {0x90, "Num_Lock"},  {0x91, "Scroll_Lock"}, {0xBA, "semicolon"},  {0xBB, "equal"},
    {0xBC, "comma"},     {0xBD, "minus"},      {0xBE, "period"},      {0xBF, "slash"},
    {0xC0, "grave"},     {0xDB, "bracketleft"}, {0xDC, "backslash"},  {0xDD, "bracketright"},
    {0xDE, "apostrophe"},
};

// Qt keys of symbols that map to one virtual key without the keypad;
// shifted symbols map to the key that carries them on a US layout.
struct QtRow {
  int qtKey;
  uint32_t virtualKey;
};
constexpr QtRow kQtKeys[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},       {Qt::Key_Backtab, 0x09},   {Qt::Key_Clear, 0x0C},
    {Qt::Key_Return, 0x0D},    {Qt::Key_Enter, 0x0D},     {Qt::Key_Shift, 0x10},     {Qt::Key_Control, 0x11},
    {Qt::Key_Alt, 0x12},       {Qt::Key_AltGr, 0x12},     {Qt::Key_Pause, 0x13},     {Qt::Key_CapsLock, 0x14},
    {Qt::Key_Escape, 0x1B},    {Qt::Key_Space, 0x20},     {Qt::Key_PageUp, 0x21},    {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},       {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},      {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},     {Qt::Key_Down, 0x28},      {Qt::Key_Select, 0x29},    {Qt::Key_Print, 0x2C},
    {Qt::Key_Execute, 0x2B},   {Qt::Key_Insert, 0x2D},    {Qt::Key_Delete, 0x2E},    {Qt::Key_Help, 0x2F},
    {Qt::Key_Meta, 0x5B},      {Qt::Key_Super_L, 0x5B},   {Qt::Key_Super_R, 0x5C},   {Qt::Key_Menu, 0x5D},
    {Qt::Key_NumLock, 0x90},   {Qt::Key_ScrollLock, 0x91},
    {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Colon, 0xBA},     {Qt::Key_Equal, 0xBB},     {Qt::Key_Plus, 0xBB},
    {Qt::Key_Comma, 0xBC},     {Qt::Key_Less, 0xBC},      {Qt::Key_Minus, 0xBD},     {Qt::Key_Underscore, 0xBD},
    {Qt::Key_Period, 0xBE},    {Qt::Key_Greater, 0xBE},   {Qt::Key_Slash, 0xBF},     {Qt::Key_Question, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0}, {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_BracketLeft, 0xDB}, {Qt::Key_BraceLeft, 0xDB},
    {Qt::Key_Backslash, 0xDC}, {Qt::Key_Bar, 0xDC},       {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD},
    {Qt::Key_Apostrophe, 0xDE}, {Qt::Key_QuoteDbl, 0xDE},
    {Qt::Key_Exclam, '1'},     {Qt::Key_At, '2'},         {Qt::Key_NumberSign, '3'}, {Qt::Key_Dollar, '4'},
    {Qt::Key_Percent, '5'},    {Qt::Key_AsciiCircum, '6'}, {Qt::Key_Ampersand, '7'}, {Qt::Key_Asterisk, '8'},
    {Qt::Key_ParenLeft, '9'},  {Qt::Key_ParenRight, '0'},
};

// Keys of the numeric keypad.
constexpr QtRow kKeypadKeys[] = {
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B}, {Qt::Key_Minus, 0x6D}, {Qt::Key_Period, 0x6E},
    {Qt::Key_Comma, 0x6E},    {Qt::Key_Slash, 0x6F}, {Qt::Key_Enter, 0x0D},
    {Qt::Key_Insert, 0x60},   {Qt::Key_End, 0x61},   {Qt::Key_Down, 0x62},  {Qt::Key_PageDown, 0x63},
    {Qt::Key_Left, 0x64},     {Qt::Key_Clear, 0x65}, {Qt::Key_Right, 0x66}, {Qt::Key_Home, 0x67},
    {Qt::Key_Up, 0x68},       {Qt::Key_PageUp, 0x69}, {Qt::Key_Delete, 0x6E},
};

}  // namespace

std::string VirtualKeyName(uint32_t vk) {
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::string(1, static_cast<char>(vk));
  // Appended rather than "KP_" + ...: GCC 12 at -O3 takes that for an
  // overlapping copy (-Wrestrict).
  if (vk >= 0x60 && vk <= 0x69) return std::string("KP_").append(std::to_string(vk - 0x60));
  if (vk >= 0x70 && vk <= 0x87) return std::string("F").append(std::to_string(vk - 0x70 + 1));
  for (const KeyRow& row : kNamedKeys)
    if (row.virtualKey == vk) return row.name;
  return {};
}

std::string KeyText(uint32_t code) {
  if (code == 0) return {};
  std::string text;
  if (code & kKeyCtrl) text += "Ctrl+";
  if (code & kKeyAlt) text += "Alt+";
  if (code & kKeyShift) text += "Shift+";
  return text + VirtualKeyName(code & 0xFFFF);
}

uint32_t VirtualKeyFromEvent(const QKeyEvent& event) {
  const int key = event.key();
  if (event.modifiers() & Qt::KeypadModifier) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return 0x60 + static_cast<uint32_t>(key - Qt::Key_0);
    for (const QtRow& row : kKeypadKeys)
      if (row.qtKey == key) return row.virtualKey;
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return '0' + static_cast<uint32_t>(key - Qt::Key_0);
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 'A' + static_cast<uint32_t>(key - Qt::Key_A);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + static_cast<uint32_t>(key - Qt::Key_F1);
  for (const QtRow& row : kQtKeys)
    if (row.qtKey == key) return row.virtualKey;
  return 0;
}

uint32_t KeyCodeFromEvent(const QKeyEvent& event) {
  uint32_t vk = VirtualKeyFromEvent(event);
  if (vk == 0) return 0;
  uint32_t code = vk;
  Qt::KeyboardModifiers m = event.modifiers();
  if (m & Qt::ControlModifier) code |= kKeyCtrl;
  if (m & Qt::AltModifier) code |= kKeyAlt;
  if (m & Qt::ShiftModifier) code |= kKeyShift;
  return code;
}

KeyCaptureDialog::KeyCaptureDialog(QWidget* owner) : QDialog(owner) {
  setObjectName("LKeyChangeDlg");
  setWindowTitle(tr("Press Key"));
  setWindowIcon(LoadIcon(1));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(tr("Press key or key combination."), this);
  layout->addWidget(label);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  cancel->setObjectName("2");
  // The keys belong to the capture, not to the button.
  cancel->setFocusPolicy(Qt::NoFocus);
  cancel->setAutoDefault(false);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  setFocusPolicy(Qt::StrongFocus);
}

bool KeyCaptureDialog::event(QEvent* event) {
  // Tab and Backtab would move the focus before keyPressEvent sees them.
  if (event->type() == QEvent::KeyPress) {
    keyPressEvent(static_cast<QKeyEvent*>(event));
    return true;
  }
  return QDialog::event(event);
}

void KeyCaptureDialog::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (event->isAutoRepeat()) return;
  const int key = event->key();
  if (key == Qt::Key_Escape) {
    code_ = 0;
    reject();
    return;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return;
  const uint32_t vk = VirtualKeyFromEvent(*event);
  if (vk == 0 || vk == 0x10 || vk == 0x11 || vk == 0x12) return;
  code_ = KeyCodeFromEvent(*event);
  accept();
}

uint32_t CaptureKey(QWidget* owner) {
  KeyCaptureDialog dialog(owner);
  return dialog.exec() == QDialog::Accepted ? dialog.code() : 0;
}

}  // namespace telvano
