#pragma once
// The questions and messages the address book and list windows put to the
// user. By default they are the desktop's message boxes; tests supply
// their own to answer and to see what was asked.
//
// GUI thread.

#include <functional>
#include <string>

#include <QString>

class QWidget;

namespace telvano {

enum class PromptIcon { kInformation, kError };

struct ContactPrompts {
  // An OK/Cancel question with the question icon; true on OK.
  std::function<bool(QWidget* owner, const QString& caption, const QString& text)> confirm;
  // A message with an OK button.
  std::function<void(QWidget* owner, const QString& caption, const QString& text, PromptIcon icon)> tell;
};

// Message boxes over the owner.
ContactPrompts DesktopPrompts();
// `prompts` with every missing part taken from DesktopPrompts.
ContactPrompts CompletePrompts(ContactPrompts prompts);

// A field's text as stored: UTF-8, cut at the last whole character
// within `maxBytes`.
std::string FieldText(const QString& text, size_t maxBytes);

}  // namespace telvano
