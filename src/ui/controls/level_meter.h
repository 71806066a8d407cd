#pragma once
// The level meter: up to eight horizontal bands on a scale from -36 dB at
// the left edge to +12 dB at the right, green up to 0 dB, red above it,
// black beyond the level. Setting new levels repaints only the spans that
// changed.

#include <cstdint>
#include <span>

#include <QRegion>
#include <QWidget>

namespace telvano {

class LevelMeter : public QWidget {
 public:
  static constexpr int kMinDb = -36;
  static constexpr int kMaxDb = 12;
  static constexpr int kMaxChannels = 8;

  explicit LevelMeter(QWidget* parent = nullptr);

  static int ClampDb(int db);
  // Pixel column of a level on a meter `width` pixels wide: 48 dB over
  // width - 1 pixels, 0 dB at three quarters.
  static int XForDb(int db, int width);
  // Rows of band `k` of `n` on a meter `height` pixels high: [top, bottom].
  static std::pair<int, int> BandRows(int k, int n, int height);

  // Stores each channel's clamped level (at most eight channels) and
  // repaints the span between each changed band's old and new level; a new
  // channel count repaints everything. Returns what was marked for repaint.
  QRegion SetLevels(std::span<const int8_t> levels);
  int channelCount() const { return count_; }
  int level(int channel) const { return levels_[channel]; }

  QSize sizeHint() const override { return {102, 12}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int count_ = 0;
  int8_t levels_[kMaxChannels] = {};
};

}  // namespace telvano
