#include "ui/window/window_images.h"

#include <cmath>

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace telvano {

namespace {

const QColor kGreen(46, 160, 67);
const QColor kRed(212, 44, 44);
const QColor kGrey(150, 150, 158);
const QColor kBlue(52, 101, 164);
const QColor kAmber(230, 160, 20);

// A telephone handset: a curved handle with the ear and mouth pieces at
// its ends; lifted (tilted up) to dial, laid down to hang up.
void Handset(QPainter& p, double s, const QColor& colour, bool down) {
  p.save();
  p.translate(s / 2, s / 2);
  p.rotate(down ? 180 : -25);
  const double rx = s * 0.36, ry = s * 0.3;
  p.setPen(QPen(colour, s * 0.16, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(-rx, -ry + s * 0.12, 2 * rx, 2 * ry), 25 * 16, 130 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  for (double angle : {25.0, 155.0}) {
    const double a = angle * M_PI / 180;
    const QPointF end(rx * std::cos(a), s * 0.12 - ry * std::sin(a));
    p.save();
    p.translate(end);
    p.rotate(angle < 90 ? 30 : -30);
    p.drawRoundedRect(QRectF(-s * 0.15, -s * 0.02, s * 0.3, s * 0.17), s * 0.06, s * 0.06);
    p.restore();
  }
  p.restore();
}

void Lamp(QPainter& p, double s, const QColor& colour) {
  QRadialGradient g(s * 0.4, s * 0.4, s * 0.5);
  g.setColorAt(0, colour.lighter(170));
  g.setColorAt(1, colour);
  p.setBrush(g);
  p.setPen(QPen(colour.darker(160), 1));
  p.drawEllipse(QRectF(s * 0.15, s * 0.15, s * 0.7, s * 0.7));
}

void Person(QPainter& p, double x, double s, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QRectF(x + s * 0.12, s * 0.12, s * 0.26, s * 0.26));
  p.drawRoundedRect(QRectF(x, s * 0.45, s * 0.5, s * 0.45), s * 0.15, s * 0.15);
}

void Speaker(QPainter& p, double s, const QColor& colour, bool waves) {
  QPolygonF cone;
  cone << QPointF(s * 0.1, s * 0.38) << QPointF(s * 0.3, s * 0.38) << QPointF(s * 0.55, s * 0.15)
       << QPointF(s * 0.55, s * 0.85) << QPointF(s * 0.3, s * 0.62) << QPointF(s * 0.1, s * 0.62);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPolygon(cone);
  if (!waves) return;
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(colour, std::max(1.0, s / 12)));
  p.drawArc(QRectF(s * 0.45, s * 0.3, s * 0.3, s * 0.4), -60 * 16, 120 * 16);
  p.drawArc(QRectF(s * 0.4, s * 0.15, s * 0.5, s * 0.7), -60 * 16, 120 * 16);
}

void Arrow(QPainter& p, double s, const QColor& colour, bool incoming) {
  p.save();
  p.translate(s / 2, s / 2);
  p.rotate(incoming ? 135 : -45);
  p.setPen(QPen(colour, std::max(1.5, s / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(-s * 0.3, 0), QPointF(s * 0.3, 0));
  p.drawLine(QPointF(s * 0.3, 0), QPointF(s * 0.1, -s * 0.2));
  p.drawLine(QPointF(s * 0.3, 0), QPointF(s * 0.1, s * 0.2));
  p.restore();
}

bool Draw(QPainter& p, WindowImageId image, double s) {
  switch (image) {
    case kImageConference: Person(p, s * 0.05, s, kGrey); Person(p, s * 0.45, s, kGrey); return true;
    case kImageConferenceMixing: Person(p, s * 0.05, s, kBlue); Person(p, s * 0.45, s, kGreen); return true;
    case kImageIntercom: Speaker(p, s, kBlue, true); return true;
    case kImageIntercomReleased: Speaker(p, s, kBlue.lighter(130), true); return true;
    case kImageIntercomHeld: Speaker(p, s, kAmber, true); return true;
    case kImageLineLampOn: Lamp(p, s, kGreen); return true;
    case kImageLineLampOff: Lamp(p, s, kGrey); return true;
    case kImageHold:
      p.setPen(Qt::NoPen);
      p.setBrush(kBlue);
      p.drawRect(QRectF(s * 0.25, s * 0.2, s * 0.17, s * 0.6));
      p.drawRect(QRectF(s * 0.58, s * 0.2, s * 0.17, s * 0.6));
      return true;
    case kImageDial: Handset(p, s, kGreen, false); return true;
    case kImageDialIdle: Handset(p, s, kGrey, false); return true;
    case kImageHangUp: Handset(p, s, kRed, true); return true;
    case kImageClearOrHangUp: Handset(p, s, kGrey, true); return true;
    case kImageClearDialText: {
      // A backspace key: clears the dial text.
      QPolygonF key;
      key << QPointF(s * 0.05, s * 0.5) << QPointF(s * 0.3, s * 0.2) << QPointF(s * 0.95, s * 0.2)
          << QPointF(s * 0.95, s * 0.8) << QPointF(s * 0.3, s * 0.8);
      p.setPen(QPen(kRed.darker(120), 1));
      p.setBrush(kRed.lighter(150));
      p.drawPolygon(key);
      p.setPen(QPen(Qt::white, std::max(1.5, s / 10)));
      p.drawLine(QPointF(s * 0.45, s * 0.35), QPointF(s * 0.75, s * 0.65));
      p.drawLine(QPointF(s * 0.75, s * 0.35), QPointF(s * 0.45, s * 0.65));
      return true;
    }
    case kImageDoNotDisturbOn:
    case kImageDoNotDisturbOff: {
      const QColor c = image == kImageDoNotDisturbOn ? kRed : kGrey;
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(s * 0.25, s * 0.42, s * 0.5, s * 0.16));
      return true;
    }
    case kImageRecording:
    case kImageRecord:
      p.setPen(QPen(image == kImageRecording ? kRed.darker(140) : kGrey.darker(130), 1));
      p.setBrush(image == kImageRecording ? kRed : kGrey);
      p.drawEllipse(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6));
      return true;
    case kImageTransferPending:
    case kImageTransfer: {
      const QColor c = image == kImageTransferPending ? kAmber : kBlue;
      p.setPen(QPen(c, std::max(1.5, s / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(s * 0.15, s * 0.5), QPointF(s * 0.85, s * 0.5));
      p.drawLine(QPointF(s * 0.85, s * 0.5), QPointF(s * 0.6, s * 0.25));
      p.drawLine(QPointF(s * 0.85, s * 0.5), QPointF(s * 0.6, s * 0.75));
      return true;
    }
    case kImageSpeaker: Speaker(p, s, QColor(70, 70, 80), true); return true;
    case kImageMicrophone:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(70, 70, 80));
      p.drawRoundedRect(QRectF(s * 0.35, s * 0.05, s * 0.3, s * 0.55), s * 0.15, s * 0.15);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor(70, 70, 80), std::max(1.0, s / 12)));
      p.drawArc(QRectF(s * 0.22, s * 0.2, s * 0.56, s * 0.55), 180 * 16, 180 * 16);
      p.drawLine(QPointF(s * 0.5, s * 0.75), QPointF(s * 0.5, s * 0.95));
      return true;
    case kImageContact: Person(p, s * 0.25, s, kBlue); return true;
    case kImageOutgoingCall: Arrow(p, s, kGreen, false); return true;
    case kImageIncomingCall: Arrow(p, s, kBlue, true); return true;
    case kImageCalling: Handset(p, s, kGreen, false); return true;
    case kImageDisconnected: Handset(p, s, kRed, true); return true;
    default: return false;
  }
}

}  // namespace

QIcon WindowImage(WindowImageId image, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  if (!Draw(p, image, size)) return QIcon();
  p.end();
  return QIcon(pixmap);
}

QPixmap KeypadFace(const QString& digit, const QString& letters, int width, int height, bool enabled) {
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QColor ink = enabled ? QColor(60, 62, 84) : QColor(150, 150, 150);
  QFont big;
  big.setPixelSize(height * 2 / 5);
  big.setBold(true);
  p.setFont(big);
  p.setPen(ink);
  const int digitBottom = letters.isEmpty() ? height : height * 2 / 3;
  p.drawText(QRect(0, 0, width, digitBottom), Qt::AlignCenter, digit);
  if (!letters.isEmpty()) {
    QFont small;
    small.setPixelSize(std::max(8, height / 5));
    p.setFont(small);
    p.setPen(enabled ? QColor(102, 102, 126) : QColor(160, 160, 160));
    p.drawText(QRect(0, digitBottom - 3, width, height - digitBottom + 3), Qt::AlignHCenter | Qt::AlignTop, letters);
  }
  return pixmap;
}

}  // namespace telvano
