#include "ui/controls/level_slider.h"

#include <algorithm>

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace telvano {

namespace {

void Bar(QPainter& p, const QRect& r, QColor fill, QColor outline) {
  if (r.width() <= 0) return;
  p.fillRect(r, fill);
  p.setPen(outline);
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

// A leading integer (optional sign, digits); false when there is none.
bool ParseLeadingInt(const QString& text, int* out) {
  QString t = text.trimmed();
  int i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  int digits = 0;
  long value = 0;
  while (i < t.size() && t[i].isDigit() && digits < 6) {
    value = value * 10 + t[i++].digitValue();
    ++digits;
  }
  if (digits == 0) return false;
  *out = static_cast<int>(negative ? -value : value);
  return true;
}

}  // namespace

LevelSlider::LevelSlider(bool withTextBox, QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setCursor(Qt::ArrowCursor);
  if (withTextBox) {
    box_ = new QLineEdit(this);
    box_->setObjectName("100");
    box_->setFrame(false);
    box_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box_->setTextMargins(0, 0, 0, 0);
    box_->setText(ValueText(value_));
    connect(box_, &QLineEdit::textEdited, this, &LevelSlider::OnBoxEdited);
    connect(box_, &QLineEdit::editingFinished, this, [this] { box_->setText(ValueText(value_)); });
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(nullptr);
  } else {
    setFocusPolicy(Qt::StrongFocus);
  }
}

QString LevelSlider::ValueText(int db) {
  if (db < -126) return QStringLiteral("--dB");
  return QStringLiteral("%1dB").arg(db);
}

QSize LevelSlider::sizeHint() const { return {102, 18}; }

int LevelSlider::BoxAreaWidth() const {
  if (!box_) return 0;
  return QFontMetrics(box_->font()).horizontalAdvance(QStringLiteral("-00dB")) + 2 + 2;
}

QRect LevelSlider::TrackRect() const {
  int left = BoxAreaWidth();
  int right = width() - 1;
  return QRect(QPoint(left, 2), QPoint(std::max(left, right - 1), std::max(2, height() - 3)));
}

int LevelSlider::XForValue(int v) const {
  QRect track = TrackRect();
  int span = std::max(maximum_ - minimum_, 1);
  return track.left() + (std::clamp(v, minimum_, maximum_) - minimum_) * track.width() / span;
}

int LevelSlider::ValueForX(int x) const {
  QRect track = TrackRect();
  int w = std::max(track.width(), 1);
  return minimum_ + std::clamp(x - track.left(), 0, w) * (maximum_ - minimum_) / w;
}

QRect LevelSlider::ThumbRect() const {
  QRect track = TrackRect();
  int left = XForValue(value_) - kThumbWidth / 2;
  left = std::clamp(left, track.left(), std::max(track.left(), track.right() + 1 - kThumbWidth));
  return QRect(left, track.top(), kThumbWidth, track.height());
}

void LevelSlider::SetValue(int db) { SetValueInternal(db, true); }

void LevelSlider::SetRange(int minimum, int maximum) {
  minimum_ = std::clamp(std::min(minimum, maximum), -128, 127);
  maximum_ = std::clamp(std::max(minimum, maximum), -128, 127);
  SetValueInternal(value_, true);
  update();
}

bool LevelSlider::SetValueInternal(int db, bool updateBox) {
  int next = std::clamp(db, minimum_, maximum_);
  bool changed = next != value_;
  if (changed) {
    // Repaint the span between the old and the new thumb.
    int x0 = XForValue(value_);
    int x1 = XForValue(next);
    value_ = next;
    update(QRect(std::min(x0, x1) - kThumbWidth, 0, std::abs(x1 - x0) + 2 * kThumbWidth, height()));
  }
  if (updateBox && box_ && box_->text() != ValueText(value_)) box_->setText(ValueText(value_));
  return changed;
}

void LevelSlider::OnBoxEdited(const QString& text) {
  int typed = 0;
  if (!ParseLeadingInt(text, &typed)) return;
  if (typed == value_) return;
  // The box keeps what is being typed; the value follows it, clamped.
  if (SetValueInternal(typed, false)) emit valueEdited(value_);
}

void LevelSlider::resizeEvent(QResizeEvent*) {
  if (box_) box_->setGeometry(1, 1, BoxAreaWidth() - 2, std::max(height() - 2, 0));
  update();
}

void LevelSlider::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

void LevelSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  QRect track = TrackRect();
  QRect thumb = ThumbRect();
  const int zero = std::clamp(XForValue(0), track.left(), track.right() + 1);
  const int thumbX = XForValue(value_);
  const bool enabled = isEnabled();
  const QColor grey(128, 128, 128);
  if (value_ < 0 || zero <= track.left()) {
    Bar(p, QRect(track.left(), track.top(), thumbX - track.left(), track.height()),
        enabled ? QColor(153, 204, 102) : grey, enabled ? QColor(102, 153, 51) : grey);
  } else {
    Bar(p, QRect(track.left(), track.top(), zero - track.left(), track.height()),
        enabled ? QColor(153, 204, 102) : grey, enabled ? QColor(102, 153, 51) : grey);
    Bar(p, QRect(zero, track.top(), thumbX - zero, track.height()), enabled ? QColor(192, 0, 85) : grey,
        enabled ? QColor(135, 10, 22) : grey);
  }
  Bar(p, QRect(thumbX, track.top(), track.right() + 1 - thumbX, track.height()),
      enabled ? QColor(167, 174, 166) : grey, enabled ? QColor(113, 123, 111) : grey);

  // The thumb: lighter unless captured or focused, 3-D border, two grips.
  bool active = dragging_ || hot_ || hasFocus() || (box_ && box_->hasFocus());
  p.fillRect(thumb, active ? QColor(204, 204, 204) : QColor(230, 230, 230));
  QRect r = thumb.adjusted(0, 0, -1, -1);
  p.setPen(Qt::white);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(QColor(113, 123, 111));
  p.drawLine(r.left() + 1, r.bottom() - 1, r.right() - 1, r.bottom() - 1);
  p.drawLine(r.right() - 1, r.top() + 1, r.right() - 1, r.bottom() - 1);
  p.setPen(QColor(75, 81, 84));
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
  p.setPen(QColor(136, 143, 147));
  p.drawLine(thumb.left() + 4, thumb.top() + 3, thumb.left() + 4, thumb.bottom() - 3);
  p.drawLine(thumb.left() + 6, thumb.top() + 3, thumb.left() + 6, thumb.bottom() - 3);
}

void LevelSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging_ = true;
  update(ThumbRect());
}

void LevelSlider::mouseMoveEvent(QMouseEvent* event) {
  const int x = static_cast<int>(event->position().x());
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    if (SetValueInternal(ValueForX(x), true)) emit valueEdited(value_);
    return;
  }
  bool over = ThumbRect().contains(event->position().toPoint());
  if (over != hot_) {
    hot_ = over;
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update(ThumbRect());
  }
}

void LevelSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  update(ThumbRect());
}

void LevelSlider::leaveEvent(QEvent* event) {
  if (hot_) {
    hot_ = false;
    setCursor(Qt::ArrowCursor);
    update(ThumbRect());
  }
  QWidget::leaveEvent(event);
}

void LevelSlider::keyPressEvent(QKeyEvent* event) {
  if (!box_ && (event->modifiers() & Qt::KeypadModifier) &&
      (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Minus)) {
    if (SetValueInternal(value_ + (event->key() == Qt::Key_Plus ? 1 : -1), true)) emit valueEdited(value_);
    return;
  }
  QWidget::keyPressEvent(event);
}

void LevelSlider::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (box_) {
    // Focus given to the slider goes to its box with the text selected.
    box_->setFocus(event->reason());
    box_->selectAll();
  }
  update(ThumbRect());
}

}  // namespace telvano
