#pragma once
// Balloon tips pointing at a control, and the validation warning at a
// dialog field built on them.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace telvano {

enum class BalloonIcon { kNone = 0, kInformation = 1, kWarning = 2 };

// A balloon with an optional icon and bold title above the text (at most
// 300 pixels wide), its stem pointing at a point of the screen.
class BalloonTip : public QWidget {
  // Found among a window's children by type (one balloon per window).
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 300;
  static constexpr int kLifetimeMs = 15000;

  BalloonTip(QWidget* owner, const QString& text, const QString& title, BalloonIcon icon);
  // Points the stem at `globalPoint` (the balloon hangs below it).
  void PointAt(QPoint globalPoint);
  // Closes at the first move, resize, key press, click or non-client mouse
  // move of `window` (or of anything in it), when it hides or is
  // minimised, and after 15000 ms.
  void CloseOnActivityOf(QWidget* window);
  const QString& text() const { return text_; }
  const QString& title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString text_, title_;
  BalloonIcon icon_;
  QRect bodyRect_;
  int stemX_ = 16;
  QPointer<QWidget> watched_;
  QTimer lifetime_;
};

// A balloon pointing at the centre of `control` (2 pixels below it when
// `below`); shown only while the control's window is visible and not
// minimised (null otherwise). One balloon per window: an earlier one closes.
BalloonTip* ShowBalloonAt(QWidget* control, const QString& text, const QString& title, BalloonIcon icon,
                          bool closeOnActivity = true);

// Validation message at a field: the field gets the focus (a page in a
// tabbed sheet or a stack is brought forward first) and a warning balloon
// with `title` points at it.
BalloonTip* ShowFieldWarning(QWidget* dialog, int id, const QString& text, const QString& title);
BalloonTip* ShowFieldWarning(QWidget* control, const QString& text, const QString& title);

}  // namespace telvano
