#pragma once
// The splash and about picture: the program's picture at the top and,
// in an 83-pixel band below it, the product name, the version line and
// the distributor and maker credits. As a splash it is a centred pop-up
// that closes after 7000 ms or on a click; in the About dialog it stays
// and draws a black line along its bottom.

#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace telvano {

class AboutPicture : public QWidget {
 public:
  enum class Mode { kSplash, kAbout };
  static constexpr int kTextBand = 83;
  static constexpr int kSplashMs = 7000;

  explicit AboutPicture(Mode mode, QWidget* parent = nullptr);
  QSize sizeHint() const override;

  // A splash over `owner` (or the screen); it deletes itself when it closes.
  static AboutPicture* ShowSplash(QWidget* owner = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Mode mode_;
  QPixmap picture_;
  QTimer closer_;
};

}  // namespace telvano
