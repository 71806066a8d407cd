/*
 * Paints a two-line status text over a vertical gradient. SetTexts asks for a repaint only when a
 * text differs, which spares work because the main window calls it every second.
 */
#include "ui/window/line_status_panel.h"

#include <QFontMetrics>
#include <QPainter>

namespace telvano {

namespace {

// The dark copy is drawn first so that the light text covers it where they overlap.
void ShadowText(QPainter& p, const QRect& r, int flags, const QString& text, bool enabled) {
  p.setPen(QColor(8, 16, 30));
  p.drawText(r.translated(1, 1), flags, text);
  p.setPen(enabled ? QColor(226, 236, 255) : QColor(150, 156, 170));
  p.drawText(r, flags, text);
}

}  // namespace

LineStatusPanel::LineStatusPanel(QWidget* parent) : PaintedPanel(parent) { SetBuffered(true); }

void LineStatusPanel::SetTexts(const QString& first, const QString& left, const QString& right) {
  if (first == first_ && left == left_ && right == right_) return;
  first_ = first;
  left_ = left;
  right_ = right;
  update();
}

void LineStatusPanel::Paint(QPainter& p) {
  const QRect r = rect();
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, QColor(58, 86, 128));
  g.setColorAt(1, QColor(26, 44, 76));
  p.fillRect(r, g);
  p.setPen(QColor(12, 27, 56));
  p.drawRect(r.adjusted(0, 0, -1, -1));

  QFont font = p.font();
  font.setPixelSize(12);
  font.setBold(true);
  p.setFont(font);
  const int half = r.height() / 2;
  // In the main window's 174 by 40 pixels both lines are 162 wide and 18 high, starting at y 2 and
  // y 20.
  const QRect top(6, 2, r.width() - 12, half - 2);
  const QRect bottom(6, half, r.width() - 12, r.height() - half - 2);
  const bool enabled = isEnabled();
  // A long first line (a long remote address) takes a smaller letter.
  while (font.pixelSize() > 9 && QFontMetrics(font).horizontalAdvance(first_) > top.width()) {
    font.setPixelSize(font.pixelSize() - 1);
    p.setFont(font);
  }
  ShadowText(p, top, Qt::AlignLeft | Qt::AlignVCenter, first_, enabled);
  // Back to 12, since the loop above may have left a smaller size.
  font.setPixelSize(12);
  font.setBold(false);
  p.setFont(font);
  ShadowText(p, bottom, Qt::AlignLeft | Qt::AlignVCenter, left_, enabled);
  ShadowText(p, bottom, Qt::AlignRight | Qt::AlignVCenter, right_, enabled);
}

}  // namespace telvano
