#include "ui/controls/painted_panel.h"

#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "ui/controls/key_capture.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

PaintedPanel::PaintedPanel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setCursor(Qt::ArrowCursor);
}

void PaintedPanel::Attach(QWidget* dialog, int id) {
  QWidget* placeholder = FindControl(dialog, id);
  if (placeholder && placeholder != this) {
    QWidget* parent = placeholder->parentWidget();
    setParent(parent);
    if (parent && parent->layout() && parent->layout()->indexOf(placeholder) >= 0) {
      delete parent->layout()->replaceWidget(placeholder, this);
    } else {
      setGeometry(placeholder->geometry());
    }
    setSizePolicy(placeholder->sizePolicy());
    setMinimumSize(placeholder->minimumSize());
    setToolTip(placeholder->toolTip());
    delete placeholder;
  } else if (!placeholder) {
    setParent(dialog);
  }
  setObjectName(ControlName(id));
  show();
}

void PaintedPanel::PaintBuffered(QPainter& painter) {
  QPixmap buffer(size() * devicePixelRatioF());
  buffer.setDevicePixelRatio(devicePixelRatioF());
  {
    QPainter off(&buffer);
    off.setFont(font());
    Paint(off);
  }
  painter.drawPixmap(0, 0, buffer);
}

void PaintedPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (buffered_) {
    PaintBuffered(painter);
  } else {
    Paint(painter);
  }
}

void PaintedPanel::enterEvent(QEnterEvent*) { OnMouseEnter(); }
void PaintedPanel::leaveEvent(QEvent*) { OnMouseLeave(); }

void PaintedPanel::mouseMoveEvent(QMouseEvent* event) {
  OnMouseMove(static_cast<int>(event->position().x()), static_cast<int>(event->position().y()));
}

void PaintedPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    OnLButtonDown(static_cast<int>(event->position().x()), static_cast<int>(event->position().y()));
  } else {
    QWidget::mousePressEvent(event);
  }
}

void PaintedPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    OnLButtonUp(static_cast<int>(event->position().x()), static_cast<int>(event->position().y()));
  } else {
    QWidget::mouseReleaseEvent(event);
  }
}

void PaintedPanel::keyPressEvent(QKeyEvent* event) {
  if (!event->isAutoRepeat() && OnKey(KeyCodeFromEvent(*event))) return;
  QWidget::keyPressEvent(event);
}

void PaintedPanel::resizeEvent(QResizeEvent*) { update(); }

void PaintedPanel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

}  // namespace telvano
