#include "ui/controls/level_meter.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>

#include "ui/controls/pictures.h"

namespace telvano {

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

int LevelMeter::ClampDb(int db) { return std::clamp(db, kMinDb, kMaxDb); }

int LevelMeter::XForDb(int db, int width) {
  return (ClampDb(db) - kMinDb) * std::max(width - 1, 0) / (kMaxDb - kMinDb);
}

std::pair<int, int> LevelMeter::BandRows(int k, int n, int height) {
  int span = std::max(height - 1, 0);
  return {k * span / n, (k + 1) * span / n};
}

QRegion LevelMeter::SetLevels(std::span<const int8_t> levels) {
  int count = static_cast<int>(std::min<size_t>(levels.size(), kMaxChannels));
  QRegion dirty;
  if (count != count_) {
    count_ = count;
    for (int i = 0; i < count; ++i) levels_[i] = static_cast<int8_t>(ClampDb(levels[i]));
    dirty = rect();
  } else {
    for (int i = 0; i < count; ++i) {
      int next = ClampDb(levels[i]);
      if (next == levels_[i]) continue;
      int x0 = XForDb(levels_[i], width());
      int x1 = XForDb(next, width());
      levels_[i] = static_cast<int8_t>(next);
      auto [top, bottom] = BandRows(i, count, height());
      dirty += QRect(std::min(x0, x1), top, std::abs(x1 - x0) + 1, bottom - top + 1);
    }
  }
  if (!dirty.isEmpty()) update(dirty);
  return dirty;
}

void LevelMeter::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

void LevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width();
  const int h = height();
  if (count_ == 0 || !isEnabled()) {
    p.fillRect(rect(), QColor(160, 160, 160));
  } else {
    const QPixmap green = LoadPicture("ldb_green");
    const QPixmap red = LoadPicture("ldb_red");
    const int zero = XForDb(0, w);
    for (int k = 0; k < count_; ++k) {
      auto [top, bottom] = BandRows(k, count_, h);
      const int rows = bottom - top + 1;
      const int level = levels_[k];
      // The band pictures are aligned to the band's top row.
      QBrush greenBrush(green);
      greenBrush.setTransform(QTransform::fromTranslate(0, top));
      QBrush redBrush(red);
      redBrush.setTransform(QTransform::fromTranslate(0, top));
      const int xGreen = XForDb(std::min(level, 0), w);
      p.fillRect(QRect(0, top, xGreen, rows), greenBrush);
      int x = xGreen;
      if (level > 0) {
        const int xRed = XForDb(level, w);
        p.fillRect(QRect(zero, top, xRed - zero, rows), redBrush);
        x = xRed;
      }
      p.fillRect(QRect(x, top, w - x, rows), Qt::black);
    }
  }
  p.setPen(Qt::white);
  p.drawLine(0, h - 1, w - 1, h - 1);
  p.drawLine(w - 1, 0, w - 1, h - 1);
}

}  // namespace telvano
