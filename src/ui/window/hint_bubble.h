#pragma once
// A balloon tip that points at a control: a rounded box with an optional
// icon and bold title above the text, at most 300 pixels wide, whose
// pointer touches the control's centre two pixels below it. It stays until
// closed; it is only on the screen while its window is visible and not
// minimised.

#include <QPointer>
#include <QString>
#include <QWidget>

namespace telvano {

class HintBubble final : public QWidget {
 public:
  static constexpr int kMaxWidth = 300;

  explicit HintBubble(QWidget* owner);

  // icon: 0 none, 1 information, 2 warning.
  void Open(QWidget* anchor, const QString& text, const QString& title, int icon);
  void Close();
  // Follows the anchor after the owner moved, was shown, hidden or
  // minimised.
  void Reposition();

  bool isOpen() const { return open_; }
  QWidget* anchor() const { return anchor_; }
  const QString& text() const { return text_; }
  const QString& title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  static constexpr int kPointer = 10;
  QSize Layout();

  QWidget* owner_;
  QPointer<QWidget> anchor_;
  QString text_, title_;
  int icon_ = 0;
  bool open_ = false;
};

}  // namespace telvano
