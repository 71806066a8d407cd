#pragma once
// Small behaviours added to ordinary controls: hyperlink labels, edit
// fields with a grey prompt, tool tips. Each has a form that takes the
// dialog window and the control's id.

#include <functional>
#include <initializer_list>
#include <string>

#include <QString>

class QLabel;
class QLineEdit;
class QWidget;

namespace telvano {

// Opens a link with the desktop's default program; true when started.
using LinkOpener = std::function<bool(const std::string& link)>;
LinkOpener DesktopLinkOpener();

// The label becomes a link: underlined, RGB(0,0,192), hand cursor; a left
// or right press opens `link`, or the label's own text when `link` is empty.
void MakeHyperlink(QLabel* label, const std::string& link = {}, LinkOpener opener = DesktopLinkOpener());
void MakeHyperlink(QWidget* dialog, int id, const std::string& link = {}, LinkOpener opener = DesktopLinkOpener());

// The field shows `prompt` in grey while it is empty and has no focus. The
// prompt is never the field's text: an untouched field reads as empty.
void SetPrompt(QLineEdit* edit, const QString& prompt);
void SetPrompt(QWidget* dialog, int id, const QString& prompt);
// True while the prompt is what the field shows.
bool PromptActive(const QLineEdit* edit);

struct TooltipSpec {
  int id;
  const char* text;
};
void AddTooltip(QWidget* dialog, int id, const QString& text);
void SetTooltip(QWidget* dialog, int id, const QString& text);
void AddTooltips(QWidget* dialog, std::initializer_list<TooltipSpec> table);

}  // namespace telvano
