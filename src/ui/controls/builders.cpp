#include "ui/controls/builders.h"

#include <algorithm>

#include <QAction>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

#include "ui/controls/pictures.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace {

QColor Scaled(QColor c, double factor) {
  auto ch = [factor](int v) { return std::min(255, static_cast<int>(v * factor)); };
  return QColor(ch(c.red()), ch(c.green()), ch(c.blue()));
}

}  // namespace

GradientToolBar::GradientToolBar(QWidget* parent) : QToolBar(parent) {
  setMovable(false);
  setFloatable(false);
  setIconSize(QSize(22, 24));
  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
}

void GradientToolBar::resizeEvent(QResizeEvent* event) {
  // Rebuilt for the new size, one row at a time.
  background_ = QPixmap(std::max(width(), 1), std::max(height(), 1));
  const QColor face = palette().color(QPalette::Button);
  const QColor top = Scaled(face, 1.1);
  const QColor bottom = Scaled(face, 0.87);
  QPainter p(&background_);
  const int h = background_.height();
  for (int y = 0; y < h; ++y) {
    double t = h > 1 ? static_cast<double>(y) / (h - 1) : 0;
    p.setPen(QColor(static_cast<int>(top.red() + (bottom.red() - top.red()) * t),
                    static_cast<int>(top.green() + (bottom.green() - top.green()) * t),
                    static_cast<int>(top.blue() + (bottom.blue() - top.blue()) * t)));
    p.drawLine(0, y, background_.width() - 1, y);
  }
  QToolBar::resizeEvent(event);
}

void GradientToolBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, background_);
}

QIcon StandardToolImage(QWidget* widget, int image) {
  if (image < 0) {
    QIcon icon = LoadIcon(-image);
    return icon;
  }
  QStyle::StandardPixmap sp = QStyle::SP_FileIcon;
  switch (image) {
    case 5: sp = QStyle::SP_TrashIcon; break;
    case 6: sp = QStyle::SP_FileIcon; break;
    case 7: sp = QStyle::SP_DialogOpenButton; break;
    case 8: sp = QStyle::SP_DialogSaveButton; break;
    case 10: sp = QStyle::SP_FileDialogDetailedView; break;
    case 11: sp = QStyle::SP_DialogHelpButton; break;
    case 12: sp = QStyle::SP_FileDialogContentsView; break;
    default: sp = QStyle::SP_FileIcon; break;
  }
  return widget->style()->standardIcon(sp);
}

void BuildToolBar(QToolBar* bar, std::span<const ToolButtonSpec> table, std::function<void(int)> onCommand) {
  bar->setIconSize(QSize(22, 24));
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  auto handler = std::make_shared<std::function<void(int)>>(std::move(onCommand));
  for (const ToolButtonSpec& row : table) {
    if (row.style == kToolSeparator) {
      bar->addSeparator();
      continue;
    }
    QAction* action = bar->addAction(StandardToolImage(bar, row.image), QString::fromUtf8(row.text ? row.text : ""));
    action->setObjectName(ControlName(row.command));
    if (row.tip) action->setToolTip(QString::fromUtf8(row.tip));
    action->setCheckable(row.style == kToolCheck);
    const int command = row.command;
    QObject::connect(action, &QAction::triggered, bar, [handler, command] {
      if (*handler) (*handler)(command);
    });
  }
}

void BuildColumns(QTreeWidget* view, const ColumnSpec* table) {
  QStringList titles;
  int count = 0;
  for (const ColumnSpec* c = table; c->title; ++c, ++count) titles << QString::fromUtf8(c->title);
  view->setColumnCount(count);
  view->setHeaderLabels(titles);
  view->setRootIsDecorated(false);
  view->setAllColumnsShowFocus(true);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setUniformRowHeights(true);
  int used = 0;
  int rest = -1;
  for (int i = 0; i < count; ++i) {
    const Qt::Alignment align = table[i].format == 1 ? Qt::AlignRight : table[i].format == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    view->headerItem()->setTextAlignment(i, align | Qt::AlignVCenter);
    if (table[i].width < 0) {
      rest = i;
    } else {
      view->setColumnWidth(i, table[i].width);
      used += table[i].width;
    }
  }
  if (rest >= 0) view->setColumnWidth(rest, std::max(view->viewport()->width() - used, 40));
}

std::vector<QIcon> SmallIconList(const int* ids) {
  std::vector<QIcon> icons;
  for (const int* id = ids; id && *id; ++id) icons.push_back(LoadIcon(*id));
  return icons;
}

void StretchColumn(QTreeWidget* view, int column, int minimum) {
  int others = 0;
  for (int i = 0; i < view->columnCount(); ++i)
    if (i != column) others += view->columnWidth(i);
  view->setColumnWidth(column, std::max(view->viewport()->width() - others, minimum));
}

}  // namespace telvano
