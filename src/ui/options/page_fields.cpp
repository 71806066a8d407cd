/*
 * Gives the option pages one way to create controls, read and set them by id, and turn down bad
 * input. The creating functions name each control with ControlName(id), and the others look it up
 * by that id. A control that is not found reads as empty or unchecked, and setting it does
 * nothing.
 */
#include "ui/options/page_fields.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "ui/dialogs/field_warning.h"

namespace telvano {

MessageAsker DesktopMessageAsker() {
  return [](QWidget* owner, const QString& text, const QString& title, int buttons) {
    const auto set = QMessageBox::StandardButtons(buttons);
    // Only a lone OK button makes a warning; any other set, such as OK and Cancel, asks a
    // question.
    const bool choice = set != QMessageBox::Ok;
    QMessageBox box(choice ? QMessageBox::Question : QMessageBox::Warning, title, text, set, owner);
    return box.exec();
  };
}

QLineEdit* AddEdit(QFormLayout* form, QWidget& window, int id, const char* label, int maxLength) {
  auto* edit = new QLineEdit(&window);
  edit->setObjectName(ControlName(id));
  // A longer paste is cut here; the byte limit of the store is checked on OK.
  edit->setMaxLength(maxLength);
  // The form layout makes the label and sets the field as its buddy, which is how Enable finds it.
  form->addRow(label, edit);
  return edit;
}

QCheckBox* AddCheck(QBoxLayout* layout, QWidget& window, int id, const char* text) {
  auto* box = new QCheckBox(text, &window);
  box->setObjectName(ControlName(id));
  layout->addWidget(box);
  return box;
}

QRadioButton* AddRadio(QBoxLayout* layout, QWidget& window, int id, const char* text) {
  auto* radio = new QRadioButton(text, &window);
  radio->setObjectName(ControlName(id));
  layout->addWidget(radio);
  return radio;
}

QPushButton* AddButton(QBoxLayout* layout, QWidget& window, int id, const char* text) {
  auto* button = new QPushButton(text, &window);
  button->setObjectName(ControlName(id));
  // In a dialog, Qt would otherwise let Enter press whichever button has the focus; this leaves
  // Enter to the default button.
  button->setAutoDefault(false);
  layout->addWidget(button);
  return button;
}

QComboBox* AddList(QFormLayout* form, QWidget& window, int id, const char* label) {
  auto* list = new QComboBox(&window);
  list->setObjectName(ControlName(id));
  form->addRow(label, list);
  return list;
}

void AddDialogButtons(QBoxLayout* layout, QWidget& window) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  AddButton(row, window, kIdOk, "OK")->setDefault(true);
  AddButton(row, window, kIdCancel, "Cancel");
  AddButton(row, window, kIdHelp, "Help");
  layout->addLayout(row);
}

std::string FieldText(const DialogBase& d, int id) {
  if (auto* edit = d.Item<QLineEdit>(id)) return edit->text().toStdString();
  if (auto* combo = d.Item<QComboBox>(id)) return combo->currentText().toStdString();
  return {};
}

void SetFieldText(const DialogBase& d, int id, const std::string& text) {
  if (auto* edit = d.Item<QLineEdit>(id)) edit->setText(QString::fromStdString(text));
  // This reaches only an editable combo box; one that just lists entries has no edit text and
  // keeps its selection.
  if (auto* combo = d.Item<QComboBox>(id)) combo->setEditText(QString::fromStdString(text));
}

bool Checked(const DialogBase& d, int id) {
  auto* button = d.Item<QAbstractButton>(id);
  return button && button->isChecked();
}

void SetChecked(const DialogBase& d, int id, bool on) {
  if (auto* button = d.Item<QAbstractButton>(id)) button->setChecked(on);
}

void Enable(const DialogBase& d, int id, bool on) {
  QWidget* w = d.Item(id);
  if (!w) return;
  w->setEnabled(on);
  // A field's label greys with it.
  for (QLabel* label : d.window()->findChildren<QLabel*>())
    if (label->buddy() == w) label->setEnabled(on);
}

// The result is false in every case, so a page can warn and refuse in one return statement.
bool Refuse(const DialogBase& d, int id, const QString& text, const QString& title) {
  ShowFieldWarning(d.window(), id, text, title);
  return false;
}

// An empty warning means the check passed; otherwise its text is shown at the field and the caller
// gets false.
bool Accept(const DialogBase& d, int id, const std::optional<FieldWarning>& warning) {
  if (!warning) return true;
  return Refuse(d, id, QString::fromStdString(warning->text), QString::fromStdString(warning->title));
}

}  // namespace telvano
