#include "ui/controls/status_list.h"

#include <algorithm>

#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <QWheelEvent>

namespace telvano {

namespace {
constexpr int kTimeX = 4;
constexpr int kIconX = 47;
constexpr int kTextX = 60;
constexpr int kIconSize = 12;
const QColor kBackground(12, 27, 56);
const QColor kErrorText(246, 40, 80);
const QColor kText(240, 240, 240);
}  // namespace

StatusListPanel::StatusListPanel(EntrySource entries, QWidget* parent)
    : PaintedPanel(parent), entries_(std::move(entries)), bar_(new QScrollBar(Qt::Vertical, this)) {
  SetBuffered(true);
  QFont f = font();
  f.setPixelSize(13);
  f.setWeight(QFont::Normal);
  setFont(f);
  bar_->setRange(kTop, 0);
  bar_->setPageStep(kPage);
  bar_->setSingleStep(1);
  bar_->setValue(0);
  bar_->hide();
  connect(bar_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub: Scroll(ScrollCommand::kLineUp); break;
      case QAbstractSlider::SliderSingleStepAdd: Scroll(ScrollCommand::kLineDown); break;
      case QAbstractSlider::SliderPageStepSub: Scroll(ScrollCommand::kPageUp); break;
      case QAbstractSlider::SliderPageStepAdd: Scroll(ScrollCommand::kPageDown); break;
      case QAbstractSlider::SliderToMinimum: Scroll(ScrollCommand::kTop); break;
      case QAbstractSlider::SliderToMaximum: Scroll(ScrollCommand::kBottom); break;
      case QAbstractSlider::SliderMove: Scroll(ScrollCommand::kThumb, bar_->sliderPosition()); break;
      default: break;
    }
    // Our rule, not the bar's own step, decides where it goes.
    bar_->setSliderPosition(position_);
  });
  connect(bar_, &QAbstractSlider::valueChanged, this, [this](int value) {
    if (!syncing_ && value != position_) Scroll(ScrollCommand::kThumb, value);
  });
}

void StatusListPanel::SetSource(EntrySource entries) {
  entries_ = std::move(entries);
  update();
}

bool StatusListPanel::scrollBarShown() const { return !bar_->isHidden(); }

void StatusListPanel::OnStatusAdded() {
  if (QThread::currentThread() == thread()) {
    EntryAdded();
  } else {
    // Dropped with the panel if it is gone before the call runs.
    QMetaObject::invokeMethod(this, [this] { EntryAdded(); }, Qt::QueuedConnection);
  }
}

void StatusListPanel::EntryAdded() {
  // Scrolled back: keep the same entries on screen.
  if (position_ >= kTop + 1 && position_ <= -6) SetPosition(position_ - 1);
  update();
}

void StatusListPanel::SetPosition(int position) {
  position_ = std::clamp(position, kTop, 0);
  syncing_ = true;
  bar_->setValue(position_);
  syncing_ = false;
  update();
}

void StatusListPanel::Scroll(ScrollCommand command, int thumb) {
  int p = position_;
  switch (command) {
    case ScrollCommand::kLineUp: p = std::max(p - 1, kTop); break;
    case ScrollCommand::kLineDown: p = std::min(p + 1, 0); break;
    case ScrollCommand::kPageUp:
      if (p >= kTop + 6) p -= kPage;
      break;
    case ScrollCommand::kPageDown: p = p >= -kPage ? 0 : p + kPage; break;
    case ScrollCommand::kThumb: p = thumb; break;
    case ScrollCommand::kTop: p = kTop; break;
    case ScrollCommand::kBottom: p = 0; break;
  }
  SetPosition(p);
}

void StatusListPanel::PlaceBar() {
  int w = bar_->sizeHint().width();
  bar_->setGeometry(width() - w, 0, w, height());
}

void StatusListPanel::resizeEvent(QResizeEvent* event) {
  PlaceBar();
  PaintedPanel::resizeEvent(event);
}

void StatusListPanel::wheelEvent(QWheelEvent* event) {
  int steps = event->angleDelta().y() / 40;  // three lines a notch
  for (int i = 0; i < std::abs(steps); ++i) Scroll(steps > 0 ? ScrollCommand::kLineUp : ScrollCommand::kLineDown);
  event->accept();
}

void StatusListPanel::Paint(QPainter& p) {
  p.fillRect(rect(), kBackground);
  const std::vector<StatusEntry> entries = entries_ ? entries_() : std::vector<StatusEntry>();
  const QFontMetrics fm(font());
  // The columns sit at 4, 47 and 60; a wider font pushes the icon and the
  // message right so the time is never covered.
  const int iconX = std::max(kIconX, kTimeX + fm.horizontalAdvance(QStringLiteral("00:00:00")) + 4);
  const int textX = iconX + (kTextX - kIconX);
  const int barWidth = scrollBarShown() ? bar_->width() : 0;
  const int textWidth = std::max(width() - textX - barWidth - 2, 20);
  auto heightOf = [&](const StatusEntry& e) {
    QRect r = fm.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, QString::fromStdString(e.text));
    return std::max(r.height(), fm.height()) + 1;
  };

  // The first time the entries do not fit, the scroll bar appears.
  if (!scrollBarShown()) {
    int total = 0;
    for (const StatusEntry& e : entries) {
      total += heightOf(e);
      if (total > height()) break;
    }
    if (total > height()) {
      PlaceBar();
      bar_->show();
      update();
    }
  }

  const int n = static_cast<int>(entries.size());
  int y = height();
  painted_.clear();
  for (int i = n - 1 + position_; i >= 0 && y > 0; --i) {
    const StatusEntry& e = entries[i];
    const int h = heightOf(e);
    y -= h;
    painted_.insert(painted_.begin(), e);
    p.setPen(e.level == kLogError ? kErrorText : kText);
    p.drawText(QRect(kTimeX, y, iconX - kTimeX, fm.height()), Qt::AlignLeft | Qt::AlignTop,
               QString::fromStdString(e.time));
    QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
    if (e.level == kLogError) icon = QStyle::SP_MessageBoxCritical;
    if (e.level == kLogWarning) icon = QStyle::SP_MessageBoxWarning;
    if (e.level == kLogInformation) icon = QStyle::SP_MessageBoxInformation;
    if (icon != QStyle::SP_CustomBase) {
      p.drawPixmap(iconX, y + (fm.height() - kIconSize) / 2,
                   style()->standardIcon(icon).pixmap(kIconSize, kIconSize));
    }
    p.drawText(QRect(textX, y, textWidth, h), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
               QString::fromStdString(e.text));
  }
}

}  // namespace telvano
