#include <gtest/gtest.h>

#include <array>

#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "qt_test_app.h"
#include "ui/controls/level_meter.h"
#include "ui/controls/level_slider.h"

namespace telvano {
namespace {

struct MeterCase {
  int db;
  int width;
  int x;
};

TEST(LevelMeter, LevelsMapOntoTheScaleAndAreClamped) {
  // 48 dB over width - 1 pixels; 0 dB at three quarters.
  const MeterCase cases[] = {
      {-36, 97, 0}, {0, 97, 72}, {12, 97, 96}, {-50, 97, 0}, {20, 97, 96}, {-12, 97, 48}, {6, 101, 87}, {0, 1, 0},
  };
  for (const MeterCase& c : cases) EXPECT_EQ(LevelMeter::XForDb(c.db, c.width), c.x) << c.db << " dB, " << c.width;
  EXPECT_EQ(LevelMeter::BandRows(0, 2, 21), std::make_pair(0, 10));
  EXPECT_EQ(LevelMeter::BandRows(1, 2, 21), std::make_pair(10, 20));
}

QRgb Pixel(QWidget& w, int x, int y) { return w.grab().toImage().pixel(x, y); }

TEST(LevelMeter, PaintsGreenRedAndBlackAndRepaintsOnlyWhatChanged) {
  LevelMeter meter;
  meter.resize(97, 21);
  const std::array<int8_t, 2> levels = {-50, 20};
  EXPECT_EQ(meter.SetLevels(levels), QRegion(meter.rect()));  // new channel count: everything
  EXPECT_EQ(meter.level(0), -36);
  EXPECT_EQ(meter.level(1), 12);
  test::SaveShot(meter, "level_meter");

  // -50 dB: an empty (black) band; +20 dB: green to 0 dB, red beyond.
  EXPECT_EQ(Pixel(meter, 1, 5), qRgb(0, 0, 0));
  EXPECT_EQ(Pixel(meter, 60, 5), qRgb(0, 0, 0));
  const QColor green = QColor(Pixel(meter, 30, 15));
  const QColor red = QColor(Pixel(meter, 85, 15));
  EXPECT_GT(green.green(), green.red());
  EXPECT_GT(red.red(), red.green());
  EXPECT_EQ(Pixel(meter, 96, 5), qRgb(255, 255, 255));  // the white right edge
  EXPECT_EQ(Pixel(meter, 40, 20), qRgb(255, 255, 255));  // and bottom

  // Band 1 falls from +12 to 0 dB: only columns 72..96 of its rows.
  const std::array<int8_t, 2> next = {-50, 0};
  EXPECT_EQ(meter.SetLevels(next), QRegion(QRect(72, 10, 25, 11)));
  EXPECT_TRUE(meter.SetLevels(next).isEmpty());  // nothing changed
  EXPECT_EQ(QColor(Pixel(meter, 85, 15)), QColor(Qt::black));

  meter.setEnabled(false);
  EXPECT_EQ(Pixel(meter, 30, 5), qRgb(160, 160, 160));
}

TEST(LevelSlider, TextBoxShowsTheValueAndTypingSetsIt) {
  LevelSlider slider(true);
  slider.resize(140, 20);
  QSignalSpy edited(&slider, &LevelSlider::valueEdited);
  slider.SetValue(-36);
  EXPECT_EQ(slider.textBox()->text(), "-36dB");
  slider.SetValue(-80);  // clamped at the minimum
  EXPECT_EQ(slider.value(), -36);
  slider.SetRange(-127, 12);
  slider.SetValue(-127);
  EXPECT_EQ(slider.textBox()->text(), "--dB");
  EXPECT_EQ(edited.count(), 0);  // owners' changes are not announced
  EXPECT_EQ(LevelSlider::ValueText(-126), "-126dB");

  struct Typed {
    const char* text;
    int value;
    int announcements;
  };
  const Typed typed[] = {
      {"-5", -5, 1},   // a number: taken
      {"-5dB", -5, 0}, // same value: no announcement
      {"", -5, 0},     // not a number: ignored, not read as 0
      {"abc", -5, 0},
      {"50", 12, 2},   // "5" then "50", clamped to the maximum
  };
  for (const Typed& t : typed) {
    edited.clear();
    slider.textBox()->clear();
    QTest::keyClicks(slider.textBox(), t.text);
    EXPECT_EQ(slider.value(), t.value) << t.text;
    EXPECT_EQ(edited.count(), t.announcements) << t.text;
  }
}

TEST(LevelSlider, KeypadKeysStepTheValueWithoutATextBox) {
  LevelSlider slider(false);
  slider.resize(102, 18);
  QSignalSpy edited(&slider, &LevelSlider::valueEdited);
  slider.SetValue(11);
  QTest::keyClick(&slider, Qt::Key_Plus, Qt::KeypadModifier);
  QTest::keyClick(&slider, Qt::Key_Plus, Qt::KeypadModifier);  // already at +12
  EXPECT_EQ(slider.value(), 12);
  EXPECT_EQ(edited.count(), 1);
  QTest::keyClick(&slider, Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_EQ(slider.value(), 11);
  QTest::keyClick(&slider, Qt::Key_Minus);  // not the keypad's
  EXPECT_EQ(slider.value(), 11);
  EXPECT_EQ(slider.textBox(), nullptr);
}

TEST(LevelSlider, DraggingMapsThePointerOntoTheTrack) {
  LevelSlider slider(false);
  slider.resize(97, 18);  // track 0..95: 96 pixels for 48 dB
  const QRect track = slider.TrackRect();
  EXPECT_EQ(track, QRect(0, 2, 96, 14));
  EXPECT_EQ(slider.XForValue(0), 72);
  struct Drag {
    int x;
    int value;
  };
  const Drag drags[] = {{-20, -36}, {0, -36}, {48, -12}, {72, 0}, {95, 11}, {96, 12}, {300, 12}};
  QSignalSpy edited(&slider, &LevelSlider::valueEdited);
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(50, 9));
  EXPECT_EQ(slider.value(), 0);  // pressing alone does not move the value
  for (const Drag& d : drags) {
    QMouseEvent move(QEvent::MouseMove, QPointF(d.x, 9), slider.mapToGlobal(QPointF(d.x, 9)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &move);
    EXPECT_EQ(slider.value(), d.value) << d.x;
  }
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(96, 9));
  EXPECT_EQ(edited.count(), 5);  // -36 was already the value at 0; 12 twice
  // The thumb stays inside the track at the ends.
  EXPECT_EQ(slider.ThumbRect().right(), track.right());
  slider.SetValue(-36);
  EXPECT_EQ(slider.ThumbRect().left(), track.left());
}

TEST(LevelSlider, PaintsItsBars) {
  LevelSlider slider(true);
  slider.resize(150, 20);
  slider.SetValue(6);
  const QImage image = slider.grab().toImage();
  test::SaveShot(slider, "level_slider");
  const int zero = slider.XForValue(0);
  EXPECT_EQ(QColor(image.pixel(zero - 4, 10)), QColor(153, 204, 102));  // green up to 0 dB
  EXPECT_EQ(QColor(image.pixel(zero + 3, 10)), QColor(192, 0, 85));     // red 0 dB to the thumb
  EXPECT_EQ(QColor(image.pixel(slider.width() - 5, 10)), QColor(167, 174, 166));
  slider.setEnabled(false);
  EXPECT_EQ(QColor(slider.grab().toImage().pixel(zero + 3, 10)), QColor(128, 128, 128));
}

}  // namespace
}  // namespace telvano
