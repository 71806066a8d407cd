#pragma once
// Pictures of the main window for looking at it without a screen (tests on
// a private X server): while it runs, every change of the window's look is
// saved as "window-NN.png" in a folder, up to a bounded number of files,
// and "window.txt" gets a line for it: the picture's name, the status-bar
// text, the last balloon text, the image of line button 1, where the Dial,
// Hangup and Conference buttons are in the window (x,y,width,height), the
// Hangup button's tip and the Conference button's image.

#include <string>

#include <QImage>
#include <QObject>
#include <QTimer>

namespace telvano {

class MainWindow;

class WindowSnapshots final : public QObject {
 public:
  static constexpr int kMaxPictures = 120;
  static constexpr int kCheckIntervalMs = 250;

  WindowSnapshots(MainWindow& window, std::string folder);

 private:
  void Check();

  std::string Record() const;

  MainWindow& window_;
  std::string folder_;
  QTimer timer_;
  QImage last_;
  std::string lastRecord_;
  int saved_ = 0;
};

}  // namespace telvano
