#pragma once
// The line status panel above the keypad: two lines of light text with a
// dark shadow one pixel down and to the right. The first line is centred
// at the left; the second has a text at the left and one at the right.

#include <QString>

#include "ui/controls/painted_panel.h"

namespace telvano {

class LineStatusPanel final : public PaintedPanel {
 public:
  explicit LineStatusPanel(QWidget* parent = nullptr);

  // Repaints only when a text changed.
  void SetTexts(const QString& first, const QString& left, const QString& right);
  const QString& first() const { return first_; }
  const QString& left() const { return left_; }
  const QString& right() const { return right_; }

 protected:
  void Paint(QPainter& painter) override;

 private:
  QString first_, left_, right_;
};

}  // namespace telvano
