#include "ui/window/window_snapshots.h"

#include <cstdio>
#include <fstream>

#include <QDir>
#include <QAction>
#include <QPixmap>
#include <QToolBar>
#include <QWidget>

#include "ui/window/main_window.h"

namespace telvano {

WindowSnapshots::WindowSnapshots(MainWindow& window, std::string folder)
    : window_(window), folder_(std::move(folder)) {
  QDir().mkpath(QString::fromStdString(folder_));
  connect(&timer_, &QTimer::timeout, this, [this] { Check(); });
  timer_.start(kCheckIntervalMs);
}

std::string WindowSnapshots::Record() const {
  auto place = [this](int id) {
    QWidget* control = window_.Item(id);
    if (!control) return std::string("-");
    const QPoint at = control->mapTo(window_.widget(), QPoint(0, 0));
    return std::to_string(at.x()) + "," + std::to_string(at.y()) + "," + std::to_string(control->width()) + "," +
           std::to_string(control->height());
  };
  // The tool bar's Address Book button.
  auto toolPlace = [this](int command) {
    auto* bar = window_.widget()->findChild<QToolBar*>("toolBar");
    QAction* action = bar ? bar->findChild<QAction*>(ControlName(command)) : nullptr;
    QWidget* button = action ? bar->widgetForAction(action) : nullptr;
    if (!button || !button->isVisible()) return std::string("-");
    const QPoint at = button->mapTo(window_.widget(), QPoint(0, 0));
    return std::to_string(at.x()) + "," + std::to_string(at.y()) + "," + std::to_string(button->width()) + "," +
           std::to_string(button->height());
  };
  auto tip = [this](int id) {
    QWidget* control = window_.Item(id);
    return control ? control->toolTip().toStdString() : std::string("-");
  };
  std::string balloon = window_.lastBalloon();
  for (char& c : balloon)
    if (c == '\r' || c == '\n' || c == '|') c = ' ';
  return "|status=" + window_.StatusBarText().toStdString() + "|balloon=" + balloon +
         "|line1=" + std::to_string(window_.ButtonImage(window_id::kFirstLine)) + "|dial=" + place(window_id::kDial) +
         "|hangup=" + place(window_id::kHangup) + "|addressbook=" + toolPlace(2001) +
         "|hanguptip=" + tip(window_id::kHangup) + "|conference=" + place(window_id::kConference) +
         "|conferenceimage=" + std::to_string(window_.ButtonImage(window_id::kConference)) +
         "|record=" + place(window_id::kRecord) +
         "|recordimage=" + std::to_string(window_.ButtonImage(window_id::kRecord));
}

void WindowSnapshots::Check() {
  if (saved_ >= kMaxPictures) {
    timer_.stop();
    return;
  }
  QWidget* w = window_.widget();
  if (!w || !w->isVisible()) return;
  QImage picture = w->grab().toImage();
  std::string record = Record();
  if (picture.isNull() || (picture == last_ && record == lastRecord_)) return;
  last_ = picture;
  lastRecord_ = record;
  char name[32];
  std::snprintf(name, sizeof name, "window-%02d.png", saved_++);
  picture.save(QString::fromStdString(folder_ + "/" + name), "PNG");
  std::ofstream(folder_ + "/window.txt", std::ios::app) << name << record << "\n";
}

}  // namespace telvano
