/*
 * Draws a balloon tip and keeps it at its control. Open stores the contents, sizes the window with
 * Layout and leaves the showing to Reposition, which the owner must call again whenever its window
 * moves or changes state. Layout and paintEvent have to agree on margins, title height and
 * pointer, since one measures the space that the other fills.
 */
#include "ui/window/hint_bubble.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace telvano {

namespace {
constexpr int kMargin = 8;
constexpr int kIconSize = 16;
}  // namespace

// The tip must not take the focus from the field it explains, hence the window flag and
// WA_ShowWithoutActivating together.
HintBubble::HintBubble(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), owner_(owner) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
}

void HintBubble::Open(QWidget* anchor, const QString& text, const QString& title, int icon) {
  anchor_ = anchor;
  text_ = text;
  title_ = title;
  icon_ = icon;
  open_ = true;
  resize(Layout());
  update();
  Reposition();
}

void HintBubble::Close() {
  open_ = false;
  hide();
}

QSize HintBubble::Layout() {
  const QFontMetrics fm(font());
  const int textLimit = kMaxWidth - 2 * kMargin;
  // The text wraps at 300 - 2 * 8 = 284 pixels.
  QRect textRect = fm.boundingRect(QRect(0, 0, textLimit, 1000), Qt::TextWordWrap, text_);
  int width = textRect.width();
  int height = textRect.height();
  if (!title_.isEmpty() || icon_ != 0) {
    QFont bold = font();
    bold.setBold(true);
    const int titleWidth = QFontMetrics(bold).horizontalAdvance(title_) + (icon_ ? kIconSize + 6 : 0);
    width = std::max(width, std::min(titleWidth, textLimit));
    height += std::max(kIconSize, QFontMetrics(bold).height()) + 4;
  }
  return {width + 2 * kMargin, height + 2 * kMargin + kPointer};
}

void HintBubble::Reposition() {
  // anchor_ is a QPointer, so a deleted control reads as null. open_ stays set, and a later call
  // can show the tip again.
  if (!open_ || !anchor_ || !owner_->isVisible() || owner_->isMinimized() || !anchor_->isVisible()) {
    hide();
    return;
  }
  // The pointer's tip is drawn at x 20, so the window starts 20 pixels left of the anchor's
  // centre.
  const QPoint tip = anchor_->mapToGlobal(QPoint(anchor_->width() / 2, anchor_->height() / 2 + 2));
  move(tip.x() - 20, tip.y());
  show();
  raise();
}

void HintBubble::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  const QRectF box(0.5, kPointer + 0.5, width() - 1.0, height() - kPointer - 1.0);
  path.addRoundedRect(box, 6, 6);
  QPolygonF pointer;
  pointer << QPointF(20, 0.5) << QPointF(16, kPointer + 1.0) << QPointF(30, kPointer + 1.0);
  path.addPolygon(pointer);
  p.setPen(QColor(118, 118, 118));
  p.setBrush(QColor(255, 255, 225));
  // simplified() merges box and pointer into one outline; otherwise the border would also run
  // through their overlap.
  p.drawPath(path.simplified());

  int y = kPointer + kMargin;
  p.setPen(QColor(0, 0, 0));
  if (!title_.isEmpty() || icon_ != 0) {
    int x = kMargin;
    if (icon_ != 0) {
      const auto sp = icon_ == 2 ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
      p.drawPixmap(x, y, style()->standardIcon(sp).pixmap(kIconSize, kIconSize));
      x += kIconSize + 6;
    }
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    const int lineHeight = std::max(kIconSize, QFontMetrics(bold).height());
    p.drawText(QRect(x, y, width() - x - kMargin, lineHeight), Qt::AlignVCenter, title_);
    p.setFont(font());
    y += lineHeight + 4;
  }
  p.drawText(QRect(kMargin, y, width() - 2 * kMargin, height() - y - kMargin), Qt::TextWordWrap, text_);
}

void HintBubble::mousePressEvent(QMouseEvent*) { Close(); }

}  // namespace telvano
