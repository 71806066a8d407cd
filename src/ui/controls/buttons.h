#pragma once
// Skinned and hot-tracking push buttons of the main window. A skinned
// button paints a normal or pressed background picture with a raised or
// sunken edge, highlights itself while the mouse is over it (hand cursor),
// and draws its icon and text. Variants:
//  - press-notify: announces the left button going down (kNotifyPressed)
//    and up (kNotifyReleased), for push-and-hold buttons; Enter clicks;
//  - split: a click on the arrow part at the right announces kNotifyArrow
//    instead of the click.

#include <QPixmap>
#include <QPushButton>

namespace telvano {

class SkinnedButton : public QPushButton {
  Q_OBJECT

 public:
  enum Variant { kPlain = 0, kPressNotify = 1, kSplit = 2 };

  explicit SkinnedButton(const QString& text = {}, int variants = kPlain, QWidget* parent = nullptr);

  void SetSkin(QPixmap normal, QPixmap pressed);
  int variants() const { return variants_; }
  // Width of the arrow part of a split button.
  int ArrowWidth() const;

 signals:
  // A notification code (kNotifyPressed, kNotifyReleased, kNotifyArrow).
  void notify(int code);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int variants_;
  QPixmap normal_, pressed_;
};

// Hot tracking for a plain button: the hand cursor and a repaint when the
// mouse comes and goes.
void MakeHotTracking(QAbstractButton* button);

}  // namespace telvano
