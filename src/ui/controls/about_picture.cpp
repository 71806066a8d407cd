#include "ui/controls/about_picture.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "ui/controls/pictures.h"

namespace telvano {

namespace {
const char kProduct[] = "Telvano";
const char kVersion[] = "Version 2.02 - SIP softphone";
const char kDistributor[] = "Distributed by Veltrix";
const char kMaker[] = "Made by Orrisfield";
}  // namespace

AboutPicture::AboutPicture(Mode mode, QWidget* parent)
    : QWidget(parent, mode == Mode::kSplash ? Qt::SplashScreen | Qt::FramelessWindowHint : Qt::Widget),
      mode_(mode),
      picture_(LoadPicture("splash")) {
  setObjectName(mode == Mode::kAbout ? "999" : "LAW");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  if (mode == Mode::kSplash) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(sizeHint());
    closer_.setSingleShot(true);
    connect(&closer_, &QTimer::timeout, this, &QWidget::close);
    closer_.start(kSplashMs);
  }
}

QSize AboutPicture::sizeHint() const { return {picture_.width() + 4, picture_.height() + 88}; }

AboutPicture* AboutPicture::ShowSplash(QWidget* owner) {
  auto* splash = new AboutPicture(Mode::kSplash, owner);
  QRect area = owner ? owner->frameGeometry() : QGuiApplication::primaryScreen()->availableGeometry();
  QRect r(QPoint(), splash->size());
  r.moveCenter(area.center());
  splash->move(r.topLeft());
  splash->show();
  return splash;
}

void AboutPicture::mousePressEvent(QMouseEvent*) {
  if (mode_ == Mode::kSplash) close();
}

void AboutPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int x = (width() - picture_.width()) / 2;
  p.drawPixmap(x, 2, picture_);
  QRect band(2, 2 + picture_.height() + 2, width() - 4, kTextBand);
  QFont bold = font();
  bold.setPixelSize(16);
  bold.setWeight(QFont::Bold);
  QFont normal = bold;
  normal.setWeight(QFont::Normal);
  p.setPen(Qt::black);
  const int flags = Qt::TextWordWrap;
  QRect used;
  p.setFont(bold);
  p.drawText(band, flags | Qt::AlignLeft | Qt::AlignTop, kProduct, &used);
  band.setTop(used.bottom() + 1);
  p.setFont(normal);
  p.drawText(band, flags | Qt::AlignLeft | Qt::AlignTop, kVersion, &used);
  band.setTop(used.bottom() + 3);
  p.setPen(QColor(70, 70, 70));
  p.drawText(band, flags | Qt::AlignRight | Qt::AlignTop, kDistributor, &used);
  band.setTop(used.bottom() + 1);
  p.drawText(band, flags | Qt::AlignRight | Qt::AlignTop, kMaker, &used);
  if (mode_ == Mode::kAbout) {
    p.setPen(Qt::black);
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
  }
}

}  // namespace telvano
