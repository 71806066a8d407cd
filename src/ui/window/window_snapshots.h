#pragma once
// Pictures of the main window for looking at it without a screen (tests on
// a private X server): while it runs, every change of the window's look is
// saved as "window-NN.png" in a folder, up to a bounded number of files.

#include <string>

#include <QImage>
#include <QObject>
#include <QTimer>

class QWidget;

namespace telvano {

class WindowSnapshots final : public QObject {
 public:
  static constexpr int kMaxPictures = 60;
  static constexpr int kCheckIntervalMs = 250;

  WindowSnapshots(QWidget* window, std::string folder);

 private:
  void Check();

  QWidget* window_;
  std::string folder_;
  QTimer timer_;
  QImage last_;
  int saved_ = 0;
};

}  // namespace telvano
