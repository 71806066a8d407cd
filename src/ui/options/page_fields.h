#pragma once
// What the option pages and their dialogs share: building their controls
// from a few calls, reading and setting them by id, and refusing a field
// with its warning. GUI thread.

#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "ui/dialogs/dialog_base.h"
#include "ui/options/account_fields.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace telvano {

// A question or message box: the button pressed (QMessageBox values).
// `buttons` are QMessageBox::StandardButtons; the icon follows from them
// (a question when there is a choice, else a warning).
using MessageAsker = std::function<int(QWidget* owner, const QString& text, const QString& title, int buttons)>;
MessageAsker DesktopMessageAsker();

// ---- Building a template ----
QLineEdit* AddEdit(QFormLayout* form, QWidget& window, int id, const char* label, int maxLength = 259);
QCheckBox* AddCheck(QBoxLayout* layout, QWidget& window, int id, const char* text);
QRadioButton* AddRadio(QBoxLayout* layout, QWidget& window, int id, const char* text);
QPushButton* AddButton(QBoxLayout* layout, QWidget& window, int id, const char* text);
QComboBox* AddList(QFormLayout* form, QWidget& window, int id, const char* label);
// OK (1), Cancel (2) and Help (9) of a dialog.
void AddDialogButtons(QBoxLayout* layout, QWidget& window);

// ---- Reading and setting controls by id ----
std::string FieldText(const DialogBase& d, int id);
void SetFieldText(const DialogBase& d, int id, const std::string& text);
bool Checked(const DialogBase& d, int id);
void SetChecked(const DialogBase& d, int id, bool on);
void Enable(const DialogBase& d, int id, bool on);

// Shows the warning at field `id` and returns false; true when there is
// none.
bool Accept(const DialogBase& d, int id, const std::optional<FieldWarning>& warning);
bool Refuse(const DialogBase& d, int id, const QString& text, const QString& title);

}  // namespace telvano
