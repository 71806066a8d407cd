#include "ui/controls/buttons.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "ui/controls/pictures.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace {

void Edge(QPainter& p, QRect r, bool sunken) {
  QColor light(255, 255, 255), shade(160, 160, 160), dark(105, 105, 105);
  r.adjust(1, 1, -2, -2);
  p.setPen(sunken ? dark : light);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(sunken ? light : shade);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

}  // namespace

SkinnedButton::SkinnedButton(const QString& text, int variants, QWidget* parent)
    : QPushButton(text, parent), variants_(variants) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  if (variants_ & kPressNotify) {
    connect(this, &QAbstractButton::pressed, this, [this] { emit notify(kNotifyPressed); });
    connect(this, &QAbstractButton::released, this, [this] { emit notify(kNotifyReleased); });
  }
}

void SkinnedButton::SetSkin(QPixmap normal, QPixmap pressed) {
  normal_ = std::move(normal);
  pressed_ = std::move(pressed);
  update();
}

int SkinnedButton::ArrowWidth() const { return 14; }

bool SkinnedButton::event(QEvent* event) {
  if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
  return QPushButton::event(event);
}

void SkinnedButton::mousePressEvent(QMouseEvent* event) {
  if ((variants_ & kSplit) && event->button() == Qt::LeftButton &&
      event->position().x() >= width() - ArrowWidth()) {
    emit notify(kNotifyArrow);
    event->accept();
    return;
  }
  QPushButton::mousePressEvent(event);
}

void SkinnedButton::keyPressEvent(QKeyEvent* event) {
  if ((variants_ & kPressNotify) && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      !event->isAutoRepeat()) {
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void SkinnedButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  const bool down = isDown() || isChecked();
  const QPixmap& skin = down && !pressed_.isNull() ? pressed_ : normal_;
  if (!skin.isNull()) {
    p.drawPixmap(r, skin);
  } else {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, down ? QColor(214, 214, 218) : QColor(250, 250, 252));
    g.setColorAt(1, down ? QColor(236, 236, 238) : QColor(214, 216, 222));
    p.fillRect(r, g);
  }
  Edge(p, r, down);
  p.setPen(down ? QColor(209, 209, 209) : QColor(129, 130, 135));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  if (underMouse() && isEnabled()) {
    p.setPen(QColor(245, 184, 0));
    p.drawRect(r.adjusted(1, 1, -2, -2));
  }

  QRect content = r.adjusted(3, 3, -3, -3);
  if (variants_ & kSplit) {
    const int ax = r.width() - ArrowWidth();
    p.setPen(QColor(129, 130, 135));
    p.drawLine(ax, r.top() + 4, ax, r.bottom() - 4);
    QPixmap arrow = LoadIcon(801).pixmap(9, 9, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    p.drawPixmap(ax + (ArrowWidth() - arrow.width()) / 2, (r.height() - arrow.height()) / 2, arrow);
    content.setRight(ax - 2);
  }
  if (down) content.translate(1, 1);

  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  const QSize iconSz = icon().isNull() ? QSize() : iconSize();
  p.setPen(isEnabled() ? QColor(102, 102, 126) : palette().color(QPalette::Disabled, QPalette::WindowText));
  if (!icon().isNull() && text().isEmpty()) {
    QPixmap pm = icon().pixmap(iconSz, mode);
    p.drawPixmap(content.center().x() - pm.width() / 2 + 1, content.center().y() - pm.height() / 2 + 1, pm);
  } else if (!icon().isNull()) {
    QPixmap pm = icon().pixmap(iconSz, mode);
    int textW = fontMetrics().horizontalAdvance(text());
    int x = content.center().x() - (pm.width() + 4 + textW) / 2;
    p.drawPixmap(x, content.center().y() - pm.height() / 2 + 1, pm);
    p.drawText(QRect(x + pm.width() + 4, content.top(), textW + 2, content.height()), Qt::AlignVCenter, text());
  } else {
    p.drawText(content, Qt::AlignCenter | Qt::TextShowMnemonic, text());
  }
  if (hasFocus()) {
    QPen pen(QColor(60, 60, 60));
    pen.setStyle(Qt::DotLine);
    p.setPen(pen);
    p.drawRect(r.adjusted(2, 2, -3, -3));
  }
}

void MakeHotTracking(QAbstractButton* button) {
  button->setAttribute(Qt::WA_Hover);
  button->setCursor(Qt::PointingHandCursor);
}

}  // namespace telvano
