#pragma once
// Tool bars and list-view columns built from tables.

#include <functional>
#include <span>
#include <vector>

#include <QIcon>
#include <QPixmap>
#include <QToolBar>

class QTreeWidget;

namespace telvano {

struct ToolButtonSpec {
  int command;       // command id, also the action's object name
  int image;         // a standard image number, or -n for picture resource n
  const char* text;  // caption under the image (may be null)
  const char* tip;   // tool tip
  int style;         // kToolButton, kToolSeparator, kToolCheck
};
inline constexpr int kToolButton = 0;
inline constexpr int kToolSeparator = 1;
inline constexpr int kToolCheck = 2;

// A tool bar whose background is a vertical gradient from the button face
// colour brightened by 1.1 at the top to darkened by 0.87 at the bottom.
class GradientToolBar : public QToolBar {
 public:
  explicit GradientToolBar(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPixmap background_;
};

// Adds the table's buttons (22 x 24, text below the image) to `bar`;
// `onCommand` receives the command id of a pressed button.
void BuildToolBar(QToolBar* bar, std::span<const ToolButtonSpec> table, std::function<void(int)> onCommand);
// The image of a standard tool-bar image number.
QIcon StandardToolImage(QWidget* widget, int image);

struct ColumnSpec {
  const char* title;  // null ends the table
  int width;          // pixels; -1 takes the rest of the width
  int format;         // 0 left, 1 right, 2 centre
};
// Columns from the table; full-row selection, no tree decoration.
void BuildColumns(QTreeWidget* view, const ColumnSpec* table);
// Icons from a zero-terminated list of icon resource numbers.
std::vector<QIcon> SmallIconList(const int* ids);
// Column `column` takes the width the others leave, at least `minimum`.
void StretchColumn(QTreeWidget* view, int column, int minimum);

}  // namespace telvano
