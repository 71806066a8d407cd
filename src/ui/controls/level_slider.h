#pragma once
// The level slider: a value in dB between a minimum (initially -36) and a
// maximum (initially +12) on a horizontal track, with an optional text box
// at its left showing "%ddB" (or "--dB" below -126). Users change the value
// by dragging the thumb, by typing in the box, or, without a box, with the
// numeric keypad's + and -; each such change is announced with
// valueEdited (the owner's "value changed" notification).

#include <QLineEdit>
#include <QWidget>

namespace telvano {

class LevelSlider : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kThumbWidth = 12;

  explicit LevelSlider(bool withTextBox, QWidget* parent = nullptr);

  int value() const { return value_; }
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }
  // Owners set the value through the same clamping setter the user's
  // changes go through; it does not announce the change.
  void SetValue(int db);
  void SetRange(int minimum, int maximum);

  static QString ValueText(int db);
  QLineEdit* textBox() const { return box_; }

  // Geometry of the track and the thumb, as painted.
  QRect TrackRect() const;
  int XForValue(int value) const;
  int ValueForX(int x) const;
  QRect ThumbRect() const;

  QSize sizeHint() const override;

 signals:
  void valueEdited(int value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool SetValueInternal(int db, bool updateBox);
  void OnBoxEdited(const QString& text);
  int BoxAreaWidth() const;

  QLineEdit* box_ = nullptr;
  int value_ = 0;
  int maximum_ = 12;
  int minimum_ = -36;
  bool hot_ = false;       // the mouse is over the thumb
  bool dragging_ = false;  // left button went down on the slider
};

}  // namespace telvano
