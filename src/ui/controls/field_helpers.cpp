#include "ui/controls/field_helpers.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include "platform/shell/open_url.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace {

class HyperlinkFilter final : public QObject {
 public:
  HyperlinkFilter(QLabel* label, std::string link, LinkOpener opener)
      : QObject(label), label_(label), link_(std::move(link)), opener_(std::move(opener)) {}

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton) return false;
    std::string target = link_.empty() ? label_->text().toStdString() : link_;
    if (opener_) opener_(target);
    return true;
  }

 private:
  QLabel* label_;
  std::string link_;
  LinkOpener opener_;
};

constexpr char kPromptProperty[] = "telvanoPrompt";

class PromptFilter final : public QObject {
 public:
  PromptFilter(QLineEdit* edit, QString prompt) : QObject(edit), edit_(edit), prompt_(std::move(prompt)) {}

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) edit_->setPlaceholderText(QString());
    if (event->type() == QEvent::FocusOut) edit_->setPlaceholderText(prompt_);
    return false;
  }

 private:
  QLineEdit* edit_;
  QString prompt_;
};

}  // namespace

LinkOpener DesktopLinkOpener() {
  return [](const std::string& link) { return platform::OpenWithDesktop(link); };
}

void MakeHyperlink(QLabel* label, const std::string& link, LinkOpener opener) {
  if (!label) return;
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 192));
  label->setPalette(palette);
  label->setAutoFillBackground(false);
  label->setCursor(Qt::PointingHandCursor);
  label->installEventFilter(new HyperlinkFilter(label, link, std::move(opener)));
}

void MakeHyperlink(QWidget* dialog, int id, const std::string& link, LinkOpener opener) {
  MakeHyperlink(FindControl<QLabel>(dialog, id), link, std::move(opener));
}

void SetPrompt(QLineEdit* edit, const QString& prompt) {
  if (!edit) return;
  QPalette palette = edit->palette();
  palette.setColor(QPalette::PlaceholderText, QColor(107, 107, 107));
  edit->setPalette(palette);
  edit->setProperty(kPromptProperty, prompt);
  edit->setPlaceholderText(edit->hasFocus() ? QString() : prompt);
  edit->installEventFilter(new PromptFilter(edit, prompt));
}

void SetPrompt(QWidget* dialog, int id, const QString& prompt) { SetPrompt(FindControl<QLineEdit>(dialog, id), prompt); }

bool PromptActive(const QLineEdit* edit) {
  return edit && edit->text().isEmpty() && !edit->hasFocus() && !edit->placeholderText().isEmpty() &&
         edit->property(kPromptProperty).isValid();
}

void AddTooltip(QWidget* dialog, int id, const QString& text) {
  if (QWidget* control = FindControl(dialog, id)) control->setToolTip(text);
}

void SetTooltip(QWidget* dialog, int id, const QString& text) { AddTooltip(dialog, id, text); }

void AddTooltips(QWidget* dialog, std::initializer_list<TooltipSpec> table) {
  for (const TooltipSpec& row : table) AddTooltip(dialog, row.id, QString::fromUtf8(row.text));
}

}  // namespace telvano
