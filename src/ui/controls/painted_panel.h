#pragma once
// A base for panels that paint themselves: the mouse and key events come
// as a handful of operations, and painting can go through an off-screen
// picture of the panel's size.

#include <cstdint>

#include <QWidget>

class QPainter;

namespace telvano {

class PaintedPanel : public QWidget {
 public:
  explicit PaintedPanel(QWidget* parent = nullptr);

  // Takes the place of the dialog's control `id` (its geometry, its place
  // in a layout and its id); the placeholder is deleted. Without such a
  // control the panel just becomes a child of the dialog with that id.
  void Attach(QWidget* dialog, int id);

 protected:
  virtual void Paint(QPainter& painter) = 0;
  virtual void OnMouseEnter() {}
  virtual void OnMouseLeave() {}
  virtual void OnMouseMove(int /*x*/, int /*y*/) {}
  virtual void OnLButtonDown(int /*x*/, int /*y*/) {}
  virtual void OnLButtonUp(int /*x*/, int /*y*/) {}
  // A key-down (not an auto-repeat) as a key code with modifier bits;
  // true when handled.
  virtual bool OnKey(uint32_t /*code*/) { return false; }
  // Paint through an off-screen picture of the panel's size.
  void PaintBuffered(QPainter& painter);
  void SetBuffered(bool buffered) { buffered_ = buffered; }

  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool buffered_ = false;
};

}  // namespace telvano
