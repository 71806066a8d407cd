/*
 * Provides the message boxes used where a caller supplies no prompts, and cuts field text to a
 * byte limit for storage.
 */
#include "ui/contacts/contact_prompts.h"

#include <QMessageBox>

namespace telvano {

ContactPrompts DesktopPrompts() {
  ContactPrompts p;
  p.confirm = [](QWidget* owner, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel, owner);
    return box.exec() == QMessageBox::Ok;
  };
  p.tell = [](QWidget* owner, const QString& caption, const QString& text, PromptIcon icon) {
    QMessageBox box(icon == PromptIcon::kError ? QMessageBox::Critical : QMessageBox::Information, caption, text,
                    QMessageBox::Ok, owner);
    box.exec();
  };
  return p;
}

ContactPrompts CompletePrompts(ContactPrompts prompts) {
  ContactPrompts desktop = DesktopPrompts();
  // Each part is filled in separately, so a caller may replace one and keep the desktop's other.
  if (!prompts.confirm) prompts.confirm = desktop.confirm;
  if (!prompts.tell) prompts.tell = desktop.tell;
  return prompts;
}

std::string FieldText(const QString& text, size_t maxBytes) {
  std::string bytes = text.toStdString();
  if (bytes.size() <= maxBytes) return bytes;
  // bytes[cut] is the first byte dropped, and it exists because the text is longer than maxBytes.
  // With a limit of 4, "abcé" has 5 bytes; byte 4 is the second half of "é", so cut becomes 3 and
  // "abc" remains.
  size_t cut = maxBytes;
  // Back off continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xc0) == 0x80) --cut;
  bytes.resize(cut);
  return bytes;
}

}  // namespace telvano
