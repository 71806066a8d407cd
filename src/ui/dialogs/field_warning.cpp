#include "ui/dialogs/field_warning.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>

#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace {
constexpr int kStem = 12;
constexpr int kPad = 8;
constexpr int kIconSize = 16;
}  // namespace

BalloonTip::BalloonTip(QWidget* owner, const QString& text, const QString& title, BalloonIcon icon)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint), text_(text), title_(title), icon_(icon) {
  setObjectName("balloon");
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_TranslucentBackground);
  QFont bold = font();
  bold.setBold(true);
  const QFontMetrics fm(font());
  const QFontMetrics fb(bold);
  int headW = 0, headH = 0;
  if (icon_ != BalloonIcon::kNone || !title_.isEmpty()) {
    headW = (icon_ != BalloonIcon::kNone ? kIconSize + 6 : 0) + fb.horizontalAdvance(title_);
    headH = std::max(kIconSize, fb.height()) + 4;
  }
  QRect textRect = fm.boundingRect(QRect(0, 0, kMaxWidth - 2 * kPad, 10000), Qt::TextWordWrap, text_);
  int bodyW = std::min(kMaxWidth, std::max(headW, textRect.width()) + 2 * kPad);
  int bodyH = headH + textRect.height() + 2 * kPad;
  bodyRect_ = QRect(0, kStem, bodyW, bodyH);
  setFixedSize(bodyW + 1, bodyH + kStem + 1);
  lifetime_.setSingleShot(true);
  connect(&lifetime_, &QTimer::timeout, this, &QWidget::close);
  lifetime_.start(kLifetimeMs);
}

void BalloonTip::PointAt(QPoint globalPoint) {
  stemX_ = std::min(16, width() / 2);
  move(globalPoint.x() - stemX_, globalPoint.y());
}

void BalloonTip::CloseOnActivityOf(QWidget* window) {
  watched_ = window;
  qApp->installEventFilter(this);
}

bool BalloonTip::eventFilter(QObject* watched, QEvent* event) {
  if (!watched_) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget == this) return false;
  const bool inWindow = widget->window() == watched_->window();
  if (!inWindow) return false;
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      if (widget == watched_->window()) close();
      break;
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
      close();
      break;
    default:
      break;
  }
  return false;
}

void BalloonTip::mousePressEvent(QMouseEvent*) { close(); }

void BalloonTip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(bodyRect_).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  QPainterPath stem;
  stem.moveTo(stemX_, 0.5);
  stem.lineTo(stemX_ + 4, kStem + 1);
  stem.lineTo(stemX_ + 16, kStem + 1);
  stem.closeSubpath();
  path = path.united(stem);
  p.setPen(QColor(118, 118, 118));
  p.setBrush(QColor(255, 255, 225));
  p.drawPath(path);
  p.setRenderHint(QPainter::Antialiasing, false);

  int x = bodyRect_.left() + kPad;
  int y = bodyRect_.top() + kPad;
  QFont bold = font();
  bold.setBold(true);
  if (icon_ != BalloonIcon::kNone || !title_.isEmpty()) {
    int headH = std::max(kIconSize, QFontMetrics(bold).height());
    if (icon_ != BalloonIcon::kNone) {
      QStyle::StandardPixmap sp =
          icon_ == BalloonIcon::kWarning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
      p.drawPixmap(x, y + (headH - kIconSize) / 2, style()->standardIcon(sp).pixmap(kIconSize, kIconSize));
      x += kIconSize + 6;
    }
    p.setFont(bold);
    p.setPen(Qt::black);
    p.drawText(QRect(x, y, bodyRect_.right() - x, headH), Qt::AlignVCenter, title_);
    y += headH + 4;
  }
  p.setFont(font());
  p.setPen(Qt::black);
  p.drawText(QRect(bodyRect_.left() + kPad, y, bodyRect_.width() - 2 * kPad, bodyRect_.bottom() - y),
             Qt::TextWordWrap, text_);
}

BalloonTip* ShowBalloonAt(QWidget* control, const QString& text, const QString& title, BalloonIcon icon,
                          bool closeOnActivity) {
  if (!control) return nullptr;
  QWidget* window = control->window();
  if (!window->isVisible() || window->isMinimized()) return nullptr;
  for (BalloonTip* old : window->findChildren<BalloonTip*>(QString(), Qt::FindDirectChildrenOnly)) old->close();
  auto* balloon = new BalloonTip(window, text, title, icon);
  QRect r = control->rect();
  balloon->PointAt(control->mapToGlobal(QPoint(r.center().x(), r.center().y() + 2)));
  if (closeOnActivity) balloon->CloseOnActivityOf(window);
  balloon->show();
  return balloon;
}

BalloonTip* ShowFieldWarning(QWidget* control, const QString& text, const QString& title) {
  if (!control) return nullptr;
  // Bring the page that holds the field forward (a sheet's tab, a stack).
  for (QWidget* child = control; child && child->parentWidget(); child = child->parentWidget()) {
    QWidget* parent = child->parentWidget();
    if (auto* stack = qobject_cast<QStackedWidget*>(parent)) {
      if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) {
        tabs->setCurrentWidget(child);
      } else {
        stack->setCurrentWidget(child);
      }
    }
  }
  control->setFocus(Qt::OtherFocusReason);
  return ShowBalloonAt(control, text, title, BalloonIcon::kWarning);
}

BalloonTip* ShowFieldWarning(QWidget* dialog, int id, const QString& text, const QString& title) {
  return ShowFieldWarning(FindControl(dialog, id), text, title);
}

}  // namespace telvano
