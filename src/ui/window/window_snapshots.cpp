#include "ui/window/window_snapshots.h"

#include <cstdio>

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace telvano {

WindowSnapshots::WindowSnapshots(QWidget* window, std::string folder)
    : window_(window), folder_(std::move(folder)) {
  QDir().mkpath(QString::fromStdString(folder_));
  connect(&timer_, &QTimer::timeout, this, [this] { Check(); });
  timer_.start(kCheckIntervalMs);
}

void WindowSnapshots::Check() {
  if (saved_ >= kMaxPictures) {
    timer_.stop();
    return;
  }
  if (!window_->isVisible()) return;
  QImage picture = window_->grab().toImage();
  if (picture.isNull() || picture == last_) return;
  last_ = picture;
  char name[32];
  std::snprintf(name, sizeof name, "/window-%02d.png", saved_++);
  picture.save(QString::fromStdString(folder_ + name), "PNG");
}

}  // namespace telvano
