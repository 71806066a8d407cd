/*
 * Checks the key codes that combine a virtual key with flag bits for Ctrl, Alt and Shift. The
 * tests follow a code from a Qt key event, through the dialog that captures it, to the text that
 * names it, with 0 standing for no key.
 */
#include "ui/controls/key_capture.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>
#include <QTimer>

namespace telvano {
namespace {

TEST(KeyText, NamesModifiersThenTheX11KeyName) {
  struct Case {
    uint32_t code;
    const char* text;
  };
  // The modifiers come out in the fixed order Ctrl, Alt, Shift, however the flags were combined.
  // Function keys count up from 0x70 for F1, so 0x74 is F5 and 0x87 is F24.
  const Case cases[] = {
      {0, ""},
      {0x74 | kKeyCtrl | kKeyShift, "Ctrl+Shift+F5"},
      {'A' | kKeyAlt | kKeyCtrl | kKeyShift, "Ctrl+Alt+Shift+A"},
      {'7' | kKeyAlt, "Alt+7"},
      {0x6B, "KP_Add"},
      {0x65 | kKeyCtrl, "Ctrl+KP_5"},
      {0x0D, "Return"},
      {0x21, "Prior"},
      {0x87, "F24"},
      {0xBD | kKeyShift, "Shift+minus"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyText(c.code), c.text) << std::hex << c.code;
}

uint32_t CodeOf(int key, Qt::KeyboardModifiers mods) {
  QKeyEvent event(QEvent::KeyPress, key, mods);
  return KeyCodeFromEvent(event);
}

TEST(KeyText, QtKeysMapToTheStoredVirtualKeys) {
  EXPECT_EQ(CodeOf(Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier), 0x74u + 0x60000u);
  EXPECT_EQ(CodeOf(Qt::Key_A, Qt::AltModifier), 'A' + kKeyAlt);
  // Only the keypad modifier tells this key from the 5 in the digit row, whose code would be '5'.
  EXPECT_EQ(CodeOf(Qt::Key_5, Qt::KeypadModifier), 0x65u);
  EXPECT_EQ(CodeOf(Qt::Key_Plus, Qt::KeypadModifier), 0x6Bu);
  // Qt reports the shifted character, so '!' has to be mapped back to the key that carries it.
  // Shift+Tab likewise arrives as Backtab.
  EXPECT_EQ(CodeOf(Qt::Key_Exclam, Qt::ShiftModifier), '1' + kKeyShift);  // Shift+1 on a US layout
  EXPECT_EQ(CodeOf(Qt::Key_Backtab, Qt::ShiftModifier), 0x09u + kKeyShift);
  EXPECT_EQ(CodeOf(Qt::Key_unknown, Qt::NoModifier), 0u);
}

TEST(KeyCaptureDialog, TakesTheFirstRealKeyAndSkipsModifiersEnterAndRepeats) {
  KeyCaptureDialog dialog(nullptr);
  dialog.show();
  QTest::keyPress(&dialog, Qt::Key_Shift, Qt::ShiftModifier);
  QTest::keyPress(&dialog, Qt::Key_Control, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(&dialog, Qt::Key_Return);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F6, Qt::NoModifier, QString(), true);
  QCoreApplication::sendEvent(&dialog, &repeat);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.code(), 0u);
  // QTest presses Ctrl and Shift before F5, so the dialog must pass over those and accept on F5
  // itself.
  QTest::keyPress(&dialog, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.code(), 0x74u + 0x60000u);
  EXPECT_EQ(KeyText(dialog.code()), "Ctrl+Shift+F5");
}

TEST(KeyCaptureDialog, CaptureKeyRunsModallyAndEscapeCancels) {
  auto press = [](int key, Qt::KeyboardModifiers mods) {
    // Copies key and mods, because press has returned by the time the timer fires inside
    // CaptureKey.
    QTimer::singleShot(0, [key, mods] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle(), "Press Key");
      QTest::keyPress(dialog, static_cast<Qt::Key>(key), mods);
    });
  };
  QWidget owner;
  owner.show();
  // Tab must be captured as a key here instead of moving the focus.
  press(Qt::Key_Tab, Qt::AltModifier);
  EXPECT_EQ(CaptureKey(&owner), 0x09u + kKeyAlt);
  press(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_EQ(CaptureKey(&owner), 0u);
}

}  // namespace
}  // namespace telvano
